// Handlers as Python classes: each kind of handler with the operations a script needs. Handlers
// reach Python as their most derived bound class.
#include <pybind11/stl.h>

#include "vantrel/depot.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/drawer.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/handlers/genericPositioner.h"
#include "vantrel/handlers/imager.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/handlers/powerControl.h"
#include "vantrel/handlers/simpleExecutor.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/scripting/bindings.h"
#include "vantrel/scripting/pyValue.h"

namespace vantrel::scripting {
namespace {

// Builds Python objects, so the GIL must be held; callers that released it for a device call take
// it back first. A missing filter becomes None.
py::object optionalFilter(const std::optional<Filter>& f) {
  if (!f) return py::none();
  return py::make_tuple(f->position, f->label, toPython(f->value));
}

}  // namespace

// The base class is bound first because pybind11 needs it registered before any derived one. Calls
// that may take time give up the GIL, either through Released() or by hand inside a lambda. The
// manual form is used where Python objects have to be read before the device call or built after
// it.
void bindHandlers(py::module_& m) {
  // Carries what is common to the kinds of handler. The enabling calls are bound to queryEnabled
  // and applyEnabled under the names getIsEnabled and setEnabled; a class below that binds those
  // names itself hides these versions for its own objects. Held by shared_ptr, so a handler a
  // script still refers to stays alive.
  py::class_<DeviceHandler, std::shared_ptr<DeviceHandler>>(m, "DeviceHandler",
                                                            "One controllable function of the instrument.")
      .def_readonly("name", &DeviceHandler::name, "The handler's unique name.")
      .def_readonly("groupName", &DeviceHandler::groupName, "The group the handler belongs to.")
      .def_readonly("deviceType", &DeviceHandler::deviceType, "The kind of handler (vantrel.CAMERA ...).")
      .def("getIdentifier", &DeviceHandler::getIdentifier, "'<device type>:<name>', the key of its user settings.")
      .def("getIsEligibleForExperiments", &DeviceHandler::getIsEligibleForExperiments,
           "Whether experiments may use this handler.")
      .def("getIsEnabled", &DeviceHandler::queryEnabled, Released(),
           "Whether the handler is enabled (False for kinds that cannot tell).")
      .def("setEnabled", &DeviceHandler::applyEnabled, py::arg("enable") = true, Released(),
           "Enables or disables the handler and waits until that is done.")
      .def("toggleState", &DeviceHandler::toggleState, Released(),
           "Flips enabled and disabled in the background, as the handler's button does.")
      .def("state", &DeviceHandler::state, "The handler's state (vantrel.STATES), or None.")
      .def("getSavefileInfo", &DeviceHandler::getSavefileInfo, Released(), "The text the handler adds to file titles.")
      .def("__repr__", &DeviceHandler::str)
      .def("__str__", &DeviceHandler::str);

  // Binds its own setEnabled and getIsEnabled, which Python finds before those of DeviceHandler.
  // Calls bound without Released() keep the GIL, so other Python threads stand still until they
  // return.
  py::class_<CameraHandler, DeviceHandler, std::shared_ptr<CameraHandler>>(
      m, "CameraHandler", "A camera. Its images arrive as the event 'new image <name>' (see vantrel.events).")
      .def("setEnabled", &CameraHandler::setEnabled, py::arg("enable") = true, Released(),
           "Enables (or disables) the camera and waits until it is ready.")
      .def("getIsEnabled", &CameraHandler::getIsEnabled, "Whether the camera is enabled.")
      .def("getImageSize", &CameraHandler::getImageSize, Released(), "(width, height) in pixels.")
      .def("getImageSizes", &CameraHandler::getImageSizes, Released(), "The image sizes the camera offers.")
      .def("setImageSize", &CameraHandler::setImageSize, py::arg("size"), Released(), "Selects one of getImageSizes().")
      .def(
          "setExposureTime",
          [](CameraHandler& c, py::handle ms) {
            // The number is taken as a raw Python object and converted by decimalFrom(), so it is
            // not first forced into a binary double by the binding. This reads a Python object and
            // so must come before the GIL is released.
            Decimal t = decimalFrom(ms);
            py::gil_scoped_release r;
            c.setExposureTime(t);
          },
          py::arg("ms"), "Sets the exposure time in milliseconds.")
      .def(
          "getExposureTime", [](CameraHandler& c) { return toFloat(c.getExposureTime(true)); }, Released(),
          "The exposure time in milliseconds.")
      .def(
          "getTimeBetweenExposures", [](CameraHandler& c) { return toFloat(c.getTimeBetweenExposures(true)); },
          Released(), "The readout time between exposures in milliseconds.")
      .def(
          "getMinExposureTime", [](CameraHandler& c) { return toFloat(c.getMinExposureTime(true)); }, Released(),
          "The shortest exposure time in milliseconds.")
      .def("exposureMode", &CameraHandler::exposureMode, "The trigger mode (vantrel.TRIGGER_...).")
      .def("setExposureMode", &CameraHandler::setExposureMode, py::arg("mode"), Released(), "Sets the trigger mode.")
      .def("hasSoftTrigger", &CameraHandler::hasSoftTrigger, "Whether the camera can be triggered in software.")
      .def(
          "softTrigger",
          [](CameraHandler& c) {
            // Checked up front so that a script gets a ValueError naming the camera and
            // softTrigger() is not called on one that lacks it. triggerNow, by contrast, uses the
            // trigger line and has no such check here.
            if (!c.hasSoftTrigger()) throw py::value_error(c.name + " has no software trigger.");
            py::gil_scoped_release r;
            c.softTrigger();
          },
          "Takes one image by the camera's software trigger.")
      .def("triggerNow", &CameraHandler::triggerNow, Released(), "Pulses the camera's trigger line once.")
      .def("dye", &CameraHandler::dye, "The dye in front of the camera, or None.")
      .def("wavelength", &CameraHandler::wavelength, "The emission wavelength in front of the camera, or None.")
      .def("descriptiveName", &CameraHandler::descriptiveName, "The camera's name with its dye.");

  // Unlike the other handlers, a light is set to a state and not just to on or off, so setEnabled
  // is a lambda that accepts either form. getIsEnabled and getIsExposingContinuously are separate
  // questions for the same reason.
  py::class_<LightHandler, DeviceHandler, std::shared_ptr<LightHandler>>(m, "LightHandler", "A light source.")
      .def_readonly("wavelength", &LightHandler::wavelength, "Wavelength in nanometres.")
      .def(
          "setEnabled",
          [](LightHandler& l, py::handle state) {
            // True/False as for any handler; an int is a STATES value (CONSTANT: on continuously).
            int s = py::isinstance<py::bool_>(state) ? STATES::fromEnabled(state.cast<bool>()) : state.cast<int>();
            // The state has been read from Python by now, so the GIL can go. The bool test above
            // has to come before the cast to int: True is also an int in Python and would
            // otherwise be taken as the state number 1.
            py::gil_scoped_release r;
            l.setEnabled(s);
          },
          py::arg("state") = true,
          "Enables the light for imaging (True), switches it off (False), or sets a STATES value "
          "(vantrel.STATES.constant: on continuously).")
      .def("getIsEnabled", &LightHandler::getIsEnabled, "Whether the light takes part in imaging.")
      .def("getIsExposingContinuously", &LightHandler::getIsExposingContinuously,
           "Whether the light is on continuously.")
      .def("setExposingNow", &LightHandler::setExposingNow, Released(), "Toggles continuous emission and waits.")
      .def("triggerNow", &LightHandler::triggerNow, Released(), "Pulses the light's trigger line once.")
      .def(
          "setExposureTime",
          [](LightHandler& l, py::handle ms) {
            // As for the camera, the conversion needs the GIL and the device call does not, so the
            // two are kept in this order.
            Decimal t = decimalFrom(ms);
            py::gil_scoped_release r;
            l.setExposureTime(t);
          },
          py::arg("ms"), "Sets the exposure time (ms) used for imaging.")
      .def(
          "getExposureTime", [](LightHandler& l) { return toFloat(l.getExposureTime()); }, Released(),
          "The exposure time (ms) used for imaging.");

  // A handler of its own, apart from the LightHandler of the same light; wavelength is what both
  // have in common here. getPower goes to the device and gives up the GIL meanwhile, while
  // lastPower returns a value already read and is the one to use in a tight loop.
  py::class_<LightPowerHandler, DeviceHandler, std::shared_ptr<LightPowerHandler>>(
      m, "LightPowerHandler", "The output power of a light.")
      .def_readonly("wavelength", &LightPowerHandler::wavelength, "Wavelength in nanometres.")
      .def_readonly("units", &LightPowerHandler::units, "The unit of the power values.")
      .def("setPower", &LightPowerHandler::setPower, py::arg("power"), Released(), "Sets the output power.")
      .def("getPower", &LightPowerHandler::getPower, Released(), "Reads the output power from the device.")
      .def("lastPower", &LightPowerHandler::lastPower, "The power last read back.")
      .def("minPower", &LightPowerHandler::minPower, "The lowest power that can be set.")
      .def("maxPower", &LightPowerHandler::maxPower, "The highest power that can be set.")
      .def("getIsEnabled", &LightPowerHandler::getIsEnabled, "Whether the power control is on.")
      .def("setEnabled", &LightPowerHandler::setEnabled, py::arg("enable") = true, Released(),
           "Switches the power control on or off.");

  // One object per axis, so a move in X and Y takes two calls. Moves are only started by these
  // methods, so a position read straight afterwards may still be one on the way. moveStep depends
  // on the step size in force at that moment; a script that needs a definite distance should use
  // moveRelative.
  py::class_<PositionerHandler, DeviceHandler, std::shared_ptr<PositionerHandler>>(
      m, "PositionerHandler", "One axis of a stage; positions in micrometres.")
      .def_readonly("axis", &PositionerHandler::axis, "0 for X, 1 for Y, 2 for Z.")
      .def("moveAbsolute", &PositionerHandler::moveAbsolute, py::arg("position"), Released(),
           "Starts a move to the position (within the soft limits).")
      .def("moveRelative", &PositionerHandler::moveRelative, py::arg("delta"), Released(), "Starts a move by delta.")
      .def("moveStep", &PositionerHandler::moveStep, py::arg("direction"), Released(),
           "Moves one step (of getStepSize()) in the direction's sign.")
      .def("getPosition", &PositionerHandler::getPosition, Released(), "The axis's position.")
      .def("getStepSize", &PositionerHandler::getStepSize, "The current step size.")
      .def("getStepSizes", &PositionerHandler::getStepSizes, "The ladder of step sizes.")
      .def("changeStepSize", &PositionerHandler::changeStepSize, py::arg("delta"), Released(),
           "Moves along the ladder of steps.")
      .def("getHardLimits", &PositionerHandler::getHardLimits, "(min, max) the hardware allows.")
      .def("getSoftLimits", &PositionerHandler::getSoftLimits, "(min, max) moves are kept within.")
      .def("setSoftLimit", &PositionerHandler::setSoftLimit, py::arg("value"), py::arg("isMax"), Released(),
           "Sets the lower (isMax False) or upper soft limit.");

  // Not derived from PositionerHandler, so an isinstance test for that class fails here, and there
  // are no axis, step sizes or limits to ask for.
  py::class_<GenericPositionerHandler, DeviceHandler, std::shared_ptr<GenericPositionerHandler>>(
      m, "GenericPositionerHandler", "A positioner without an axis (an analogue line, a rotator ...).")
      .def("moveAbsolute", &GenericPositionerHandler::moveAbsolute, py::arg("position"), Released(), "Moves to position.")
      .def("moveRelative", &GenericPositionerHandler::moveRelative, py::arg("delta"), Released(), "Moves by delta.")
      .def("getPosition", &GenericPositionerHandler::getPosition, Released(), "The position.");

  // Pixel size, offset and lens ID describe the objective in use at the time of the call. Values
  // read before changeObjective have to be read again afterwards.
  py::class_<ObjectiveHandler, DeviceHandler, std::shared_ptr<ObjectiveHandler>>(m, "ObjectiveHandler",
                                                                                 "The objectives.")
      .def("curObjective", &ObjectiveHandler::curObjective, "The objective in use.")
      .def("changeObjective", &ObjectiveHandler::changeObjective, py::arg("name"), Released(),
           "Changes to the named objective.")
      .def("names", &ObjectiveHandler::names, "The objectives' names.")
      .def("getPixelSize", &ObjectiveHandler::getPixelSize, "Micrometres per pixel with the current objective.")
      .def("getOffset", &ObjectiveHandler::getOffset, "The current objective's (x, y, z) offset in micrometres.")
      .def("getLensID", &ObjectiveHandler::getLensID, "The current objective's lens ID.");

  // The three lambdas share one pattern: a variable outside an inner block, the device call inside
  // it with the GIL released, and Python objects only after the block has ended and the GIL is
  // back.
  py::class_<FilterHandler, DeviceHandler, std::shared_ptr<FilterHandler>>(m, "FilterHandler", "A filter wheel.")
      .def(
          "filters",
          [](FilterHandler& f) {
            // Declared outside the inner block so that the result outlives the release of the GIL.
            std::vector<Filter> all;
            {
              py::gil_scoped_release r;
              all = f.filters();
            }
            py::list out;
            // Each Filter converts to a filled optional on the way in, so every entry of this list
            // is a tuple and none is None.
            for (auto& filter : all) out.append(optionalFilter(filter));
            return out;
          },
          "The filters as (position, label, value) tuples.")
      .def(
          "currentFilter",
          [](FilterHandler& f) {
            // Empty until the call returns, and still empty when the handler reports no filter;
            // the script then sees None.
            std::optional<Filter> now;
            {
              py::gil_scoped_release r;
              now = f.currentFilter();
            }
            return optionalFilter(now);
          },
          "The filter in place as (position, label, value), or None.")
      .def(
          "setFilter",
          [](FilterHandler& f, py::handle which) {
            // The list is fetched anew at each call, so the choice is checked against the filters
            // the handler reports now.
            std::vector<Filter> all;
            {
              py::gil_scoped_release r;
              all = f.filters();
            }
            // An int is compared with positions and a string with labels, never across: 2 means
            // position 2, while "2" means a filter labelled 2. If two filters share a label, the
            // first in the list is taken.
            for (auto& filter : all)
              if ((py::isinstance<py::int_>(which) && filter.position == which.cast<int>()) ||
                  (py::isinstance<py::str>(which) && filter.label == which.cast<std::string>())) {
                // Released only once a match is found, because the comparisons read the Python
                // argument. filter refers into the local list, which lives until the call has
                // returned.
                py::gil_scoped_release r;
                f.setFilter(filter);
                return;
              }
            // Reached only when no filter matched, including when the argument is neither an int
            // nor a string. repr() keeps the quotes, so the message shows whether 2 or '2' was
            // asked for.
            throw py::value_error(f.name + " has no filter " + std::string(py::repr(which)));
          },
          py::arg("positionOrLabel"), "Moves the wheel to the filter at that position or with that label.");

  // changeDrawer has more than one form in C++, so overload_cast picks the one that takes an
  // index. A script that has a name can look up its place in names() first.
  py::class_<DrawerHandler, DeviceHandler, std::shared_ptr<DrawerHandler>>(m, "DrawerHandler",
                                                                           "The sets of fixed filters.")
      .def("settingIndex", &DrawerHandler::settingIndex, "The index of the drawer in place.")
      .def(
          "names",
          [](DrawerHandler& d) {
            // Copies just the names, in the order of settings(), so the settings type itself needs
            // no Python binding.
            std::vector<std::string> names;
            for (auto& s : d.settings()) names.push_back(s.name);
            return names;
          },
          "The drawers' names.")
      .def("changeDrawer", py::overload_cast<int>(&DrawerHandler::changeDrawer), py::arg("index"), Released(),
           "Puts the drawer at that index in place.");

  // Gives direct access to the board's lines. setDigital changes a single line, whereas
  // writeDigital replaces the word for all of them, so a script that wants to keep the other lines
  // has to start from readDigital.
  py::class_<ExecutorHandler, DeviceHandler, std::shared_ptr<ExecutorHandler>>(
      m, "ExecutorHandler", "A timing board with digital and analogue lines.")
      .def("numDigitalLines", &ExecutorHandler::numDigitalLines, "The number of digital lines, or None.")
      .def("numAnalogLines", &ExecutorHandler::numAnalogLines, "The number of analogue lines.")
      .def(
          "setDigital",
          [](ExecutorHandler& e, int line, bool state) {
            // Released at once, because pybind11 has already turned both arguments into C++
            // values. The handler takes its line as a Value, but scripts can pass only an int
            // here.
            py::gil_scoped_release r;
            e.setDigital(Value(line), state);
          },
          py::arg("line"), py::arg("state"), "Sets one digital line high or low.")
      .def("readDigital", &ExecutorHandler::readDigital, Released(), "The word of all digital lines.")
      .def("writeDigital", &ExecutorHandler::writeDigital, py::arg("word"), Released(),
           "Sets all digital lines from a word.")
      .def("setAnalogLine", &ExecutorHandler::setAnalogLine, py::arg("line"), py::arg("level"), Released(),
           "Sets an analogue line to a level in the board's units.")
      .def("getAnalogLine", &ExecutorHandler::getAnalogLine, py::arg("line"), Released(), "An analogue line's level.")
      .def("takeImage", &ExecutorHandler::takeImage, Released(),
           "Takes one image with the enabled cameras and lights on the board.");

  // Starts an image and does not hand it back: the pictures reach a script through the cameras'
  // 'new image' events, so it should be listening before it calls takeImage.
  py::class_<ImagerHandler, DeviceHandler, std::shared_ptr<ImagerHandler>>(m, "ImagerHandler",
                                                                           "Something that starts an image.")
      .def("takeImage", &ImagerHandler::takeImage, Released(), "Starts one image.");

  // Adds no counterpart to disable for powering on; besides these two calls, scripts have what the
  // base class offers.
  py::class_<PowerControlHandler, DeviceHandler, std::shared_ptr<PowerControlHandler>>(
      m, "PowerControlHandler", "A device that can be powered off.")
      .def("disable", &PowerControlHandler::disable, Released(), "Powers the device off.")
      .def("getIsOn", &PowerControlHandler::getIsOn, Released(), "Whether the device is powered.");

  // Operations are reached by name at run time, so a device can offer new ones without a change to
  // this binding. hasOperation lets a script test for one before calling it.
  py::class_<SimpleExecutor, DeviceHandler, std::shared_ptr<SimpleExecutor>>(
      m, "SimpleExecutor", "A device that runs its own part of an experiment in software.")
      .def("hasOperation", &SimpleExecutor::hasOperation, py::arg("operation"), "Whether the device offers it.")
      .def(
          "call",
          [](SimpleExecutor& e, const std::string& operation, py::args args) {
            // The arguments are copied into C++ values while the GIL is still held, since the call
            // itself must not touch Python objects. call("scan", 3, True) passes a list of two
            // values, 3 and True.
            Value::List list;
            for (py::handle a : args) list.push_back(fromPython(a));
            // Declared out here so that the result is still there once the block below has ended
            // and the GIL has been taken back for toPython().
            Value out;
            {
              py::gil_scoped_release r;
              out = e.call(operation, list);
            }
            return toPython(out);
          },
          py::arg("operation"), "Calls one of the device's operations with positional arguments.");

  // Kind names and constants.
  for (auto [name, value] : {std::pair{"CAMERA", CAMERA},
                             {"DRAWER", DRAWER},
                             {"EXECUTOR", EXECUTOR},
                             {"GENERIC_DEVICE", GENERIC_DEVICE},
                             {"GENERIC_POSITIONER", GENERIC_POSITIONER},
                             {"IMAGER", IMAGER},
                             {"LIGHT_FILTER", LIGHT_FILTER},
                             {"LIGHT_POWER", LIGHT_POWER},
                             {"LIGHT_TOGGLE", LIGHT_TOGGLE},
                             {"OBJECTIVE", OBJECTIVE},
                             {"POWER_CONTROL", POWER_CONTROL},
                             {"SERVER", SERVER},
                             {"STAGE_POSITIONER", STAGE_POSITIONER}})
    m.attr(name) = value;
  // These are copies made when the module is loaded: assigning to them in Python changes nothing
  // in C++. Scripts pass them to CameraHandler.setExposureMode and compare them with
  // exposureMode().
  m.attr("TRIGGER_AFTER") = TRIGGER_AFTER;
  m.attr("TRIGGER_BEFORE") = TRIGGER_BEFORE;
  m.attr("TRIGGER_DURATION") = TRIGGER_DURATION;
  m.attr("TRIGGER_SOFT") = TRIGGER_SOFT;
  m.attr("TRIGGER_DURATION_PSEUDOGLOBAL") = TRIGGER_DURATION_PSEUDOGLOBAL;
  // A submodule serves as a namespace, so that scripts write vantrel.STATES.enabled and short
  // names such as error and busy do not end up in the main module.
  py::module_ states = m.def_submodule("STATES", "Handler states.");
  // These are the numbers that state() returns and that LightHandler.setEnabled takes when it is
  // given an int, so scripts should use the names and not the bare numbers.
  states.attr("error") = STATES::error;
  states.attr("disabled") = STATES::disabled;
  states.attr("enabled") = STATES::enabled;
  states.attr("enabling") = STATES::enabling;
  states.attr("constant") = STATES::constant;
  states.attr("busy") = STATES::busy;
}

}  // namespace vantrel::scripting
