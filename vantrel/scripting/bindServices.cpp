// The program-wide services as Python objects: the depot, the stage mover with its sites, the
// imager and the user settings. Each entry point returns the program's own instance.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/scripting/bindings.h"
#include "vantrel/scripting/interpreter.h"
#include "vantrel/scripting/pyValue.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::scripting {
namespace {

// The images of one takeImage, one per enabled camera, gathered from their "new image" events.
struct ImageCollector {
  // Guards images, since the subscribers write it and the waiting call reads it, possibly on
  // different threads.
  std::mutex mutex;
  std::condition_variable arrived;
  // Keyed by camera name, so its size is the number of cameras that have delivered, and a second
  // image from one of them leaves it unchanged.
  std::map<std::string, Value> images;
};

// Subscribes to the image events, starts the exposure, waits for the images, and only then builds
// Python objects. It returns an image for all the enabled cameras or raises; a partial set is
// never handed out. Call it with the interpreter lock held, as it raises Python errors and
// releases the lock itself where it waits.
py::dict takeImages(Imager& imager, double timeout) {
  auto cameras = imager.activeCameras();
  if (cameras.empty()) throw py::value_error("There are no cameras enabled.");
  // The imager would quietly take nothing, and the call would wait for the images in vain.
  if (experiments::isRunning())
    throw py::value_error("An experiment is running: the imager takes no images until it has finished.");
  // Shared with the subscribers, whose closures hold their own reference: the collector stays
  // valid for a callback even when this call has been left by an exception.
  auto collector = std::make_shared<ImageCollector>();
  // Declared here so that its destructor also removes the subscriptions when the wait below raises
  // KeyboardInterrupt.
  Subscriptions subscriptions;
  // The subscriptions must be in place before takeImage, or an image that came at once would be
  // missed.
  for (auto& camera : cameras)
    subscriptions.add(events::named(events::NEW_IMAGE, camera->name),
                      [collector, name = camera->name](const events::Event& e) {
                        // The callback takes this mutex and stores the Value as it came; the
                        // conversion to Python is left to the calling thread, which holds the
                        // interpreter lock.
                        std::lock_guard l(collector->mutex);
                        // The first image of each camera is this call's.
                        collector->images.emplace(name, e.args.empty() ? Value() : e.args[0]);
                        collector->arrived.notify_all();
                      });
  {
    py::gil_scoped_release r;
    imager.takeImage(true);
  }
  // wait_for tests the count before it sleeps, so images that arrived during takeImage end the
  // wait at once. With two cameras, the first image wakes the wait but leaves it unfinished (1 of
  // 2), and the second completes it.
  bool complete = waitInterruptibly(timeout, [&](double slice) {
    std::unique_lock l(collector->mutex);
    return collector->arrived.wait_for(l, std::chrono::duration<double>(slice),
                                       [&] { return collector->images.size() == cameras.size(); });
  });
  subscriptions.clear();
  std::lock_guard l(collector->mutex);
  if (!complete) {
    std::string missing;
    // Lists the silent cameras for the message: if A, B and C are enabled and only B delivered,
    // missing becomes "A, C".
    for (auto& c : cameras)
      if (!collector->images.count(c->name)) missing += (missing.empty() ? "" : ", ") + c->name;
    throw py::value_error(fmt::format("No image came from {} within {} s.", missing, timeout));
  }
  py::dict out;
  // The map is sorted by name, so the dict is filled in that order and not in the order of
  // arrival.
  for (auto& [name, image] : collector->images) out[py::str(name)] = toPython(image);
  return out;
}

// Built by hand because pybind11 would turn a std::array into a Python list, and positions are
// promised as tuples.
py::tuple position(const std::array<double, 3>& p) { return py::make_tuple(p[0], p[1], p[2]); }

}  // namespace

// Registers the classes together with the functions that hand out their instances. Those functions
// look the instance up when they are called, not when the module is built, so the module can be
// imported before the imager and the stage mover have been set up.
void bindServices(py::module_& m) {
  // The nodelete holder leaves ownership with the program: when Python drops its last reference,
  // the depot itself is untouched. StageMover and Imager are bound in the same way.
  py::class_<DeviceDepot, std::unique_ptr<DeviceDepot, py::nodelete>>(
      m, "Depot", "Every handler of the instrument, by name, type and group.")
      .def("getHandlerWithName", &DeviceDepot::getHandlerWithName, py::arg("name"),
           "The handler of that name (exact, else ignoring case), or None.")
      .def("getHandlersOfType", &DeviceDepot::getHandlersOfType, py::arg("deviceType"),
           "The handlers of a kind, e.g. vantrel.CAMERA.")
      .def("getHandlersInGroup", &DeviceDepot::getHandlersInGroup, py::arg("groupName"), "The handlers of a group.")
      .def("getAllHandlers", &DeviceDepot::getAllHandlers, "Every handler, in registration order.")
      .def("getActiveCameras", &DeviceDepot::getActiveCameras, Released(), "The enabled cameras.")
      .def(
          "getSortedStageMovers",
          [](DeviceDepot& d) {
            // The dict is filled by hand so that its keys are plain Python integers.
            py::dict out;
            for (auto& [axis, handlers] : d.getSortedStageMovers()) out[py::int_(axis)] = py::cast(handlers);
            return out;
          },
          "Per axis, its positioners from the coarsest to the finest.")
      .def(
          "__getitem__",
          [](DeviceDepot& d, const std::string& name) {
            // Uses the same lookup as getHandlerWithName, but a missing name raises KeyError here,
            // as indexing a dict would, where the method returns None.
            HandlerPtr h = d.getHandlerWithName(name);
            if (!h) throw py::key_error(name);
            return h;
          },
          "depot['Camera 1']: the handler of that name.");
  m.def(
      "depot", [] { return std::unique_ptr<DeviceDepot, py::nodelete>(&depot()); }, py::return_value_policy::reference,
      "The instrument's depot of handlers.");

  py::class_<Site>(m, "Site", "A saved stage position.")
      .def(py::init([](std::array<double, 3> position, std::optional<std::string> group) { return Site(position, group); }),
           py::arg("position"), py::arg("group") = py::none(), "A new site (it takes the next ID).")
      .def_readwrite("position", &Site::position, "(x, y, z) in micrometres.")
      .def_readwrite("group", &Site::group, "The site's group, or None.")
      .def_readwrite("color", &Site::color, "(r, g, b) 0 to 255.")
      .def_readwrite("size", &Site::size, "The marker size.")
      .def_readonly("uniqueID", &Site::uniqueID, "The site's ID.")
      .def("__repr__", [](const Site& s) { return "<Site " + s.serialize() + ">"; });

  // Released() covers just the C++ call: pybind11 converts the arguments before it and the result
  // after it, both with the lock held. A lambda that builds Python objects itself cannot use it
  // and has to release the lock in a narrower scope, as getPosition does.
  py::class_<StageMover, std::unique_ptr<StageMover, py::nodelete>>(
      m, "StageMover", "Moves the sample: positions are (x, y, z) tuples in micrometres.")
      .def(
          "getPosition",
          [](StageMover& s) {
            // Declared outside the inner block so that the stage is read without the interpreter
            // lock and the tuple is made after the lock has been taken back.
            std::array<double, 3> p;
            {
              py::gil_scoped_release r;
              p = s.getPosition();
            }
            return position(p);
          },
          "The stage position (x, y, z).")
      .def("getPositionForAxis", &StageMover::getPositionForAxis, py::arg("axis"), Released(), "One axis's position.")
      .def("goTo", &StageMover::goTo, py::arg("position"), py::arg("wait") = true, Released(),
           "Moves to (x, y, z); with wait, returns when the stage has stopped.")
      .def("goToXY", &StageMover::goToXY, py::arg("position"), py::arg("wait") = true, Released(), "Moves to (x, y).")
      .def("goToZ", &StageMover::goToZ, py::arg("z"), py::arg("wait") = true, Released(), "Moves to the altitude z.")
      .def("moveRelative", &StageMover::moveRelative, py::arg("offset"), py::arg("wait") = true, Released(),
           "Moves by (dx, dy, dz).")
      .def("waitForStop", &StageMover::waitForStop, py::arg("timeout") = 5, Released(),
           "Waits until every axis has stopped.")
      .def("getCurHandlerIndex", &StageMover::getCurHandlerIndex, "The selected mover (0 is the coarsest).")
      .def("setCurHandlerIndex", &StageMover::setCurHandlerIndex, py::arg("index"), Released(), "Selects the mover.")
      .def("numStages", &StageMover::numStages, "The number of movers per axis.")
      .def("changeMover", &StageMover::changeMover, Released(), "Selects the next mover.")
      .def("getSoftLimits", &StageMover::getSoftLimits, "Per axis, (min, max) moves are kept within.")
      .def("getHardLimits", &StageMover::getHardLimits, "Per axis, (min, max) the hardware allows.")
      .def(
          "saveSite",
          [](StageMover& s, std::optional<Site> site) {
            // The lock can stay released to the end: site is already a C++ value (None became an
            // empty optional), and the returned ID is converted after this lambda has returned.
            py::gil_scoped_release r;
            return s.saveSite(site);
          },
          py::arg("site") = py::none(), "Saves a site (the current position by default); returns its ID.")
      .def("deleteSite", &StageMover::deleteSite, py::arg("id"), Released(), "Forgets a site.")
      .def("getSite", &StageMover::getSite, py::arg("id"), "The site with that ID, or None.")
      .def("getAllSites", &StageMover::getAllSites, "Every saved site, in saving order.")
      .def("goToSite", &StageMover::goToSite, py::arg("id"), py::arg("wait") = true, Released(), "Moves to a site.")
      .def("loadSites", &StageMover::loadSites, py::arg("path"), Released(), "Adds the sites of a site file.")
      .def("writeSitesToFile", &StageMover::writeSitesToFile, py::arg("path"), Released(),
           "Writes every site to a file.")
      .def("optimisedSiteOrder", &StageMover::optimisedSiteOrder, py::arg("ids"), "A short path through the sites.");
  m.def(
      "stage",
      [] {
        // Checked before get(), so that a script asking too early receives a ValueError it can
        // catch.
        if (!stageMover::exists()) throw py::value_error("The stage mover is not set up.");
        return std::unique_ptr<StageMover, py::nodelete>(&stageMover::get());
      },
      py::return_value_policy::reference, "The stage mover.");

  // takeImage is bound to takeImages above, without Released(), because that function needs the
  // lock for its errors and its dict and gives it up around the exposure and the wait.
  py::class_<Imager, std::unique_ptr<Imager, py::nodelete>>(m, "Imager", "Takes images outside experiments.")
      .def("takeImage", &takeImages, py::arg("timeout") = 5.0,
           "Takes one image with the enabled cameras and lights and returns {camera name: image}; "
           "each image is a read-only numpy array sharing the program's buffer.")
      .def("videoMode", &Imager::videoMode, Released(), "Starts video mode, or stops it when it runs.")
      .def("stopVideo", &Imager::stopVideo, Released(), "Stops video mode.")
      .def("isVideoRunning", &Imager::isVideoRunning, "Whether video mode runs.")
      .def("activeCameras", &Imager::activeCameras, "The enabled cameras.")
      .def("activeLights", &Imager::activeLights, "The enabled lights.");
  m.def(
      "imager",
      [] {
        if (!imager::exists()) throw py::value_error("The imager is not set up.");
        return std::unique_ptr<Imager, py::nodelete>(&imager::get());
      },
      py::return_value_policy::reference, "The imager.");

  py::module_ settings = m.def_submodule("settings", "The user settings, kept between sessions.");
  settings.def(
      "getValue",
      [](const std::string& key, py::handle fallback) {
        // Reading a Python object needs the lock, so the fallback is converted before the release,
        // even when the key turns out to have a stored value.
        Value v = fromPython(fallback);
        // Lives outside the released block because toPython needs the lock again.
        Value out;
        {
          py::gil_scoped_release r;
          out = userConfig::getValue(key, v);
        }
        return toPython(out);
      },
      py::arg("key"), py::arg("default") = py::none(),
      "The stored value of key; without one, stores default and returns it.");
  settings.def(
      "setValue",
      [](const std::string& key, py::handle value) {
        // The conversion has to precede the release; from then on only the C++ copy v is used, so
        // the lock stays free while the value is stored.
        Value v = fromPython(value);
        py::gil_scoped_release r;
        userConfig::setValue(key, v);
      },
      py::arg("key"), py::arg("value"), "Stores a value (numbers, text, lists, tuples, dicts) and writes the file.");
  settings.def("filePath", &userConfig::filePath, "The settings file.");
}

}  // namespace vantrel::scripting
