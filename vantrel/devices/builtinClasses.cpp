// The table of the program's own device classes, by full dotted name.
#include <array>

#include "vantrel/deviceClasses.h"
#include "vantrel/devices/aerotechAxis.h"
#include "vantrel/devices/boulderSLM.h"
#include "vantrel/devices/clarity.h"
#include "vantrel/devices/drawer.h"
#include "vantrel/devices/dummyAnalog.h"
#include "vantrel/devices/sampleCamera.h"
#include "vantrel/devices/dummyCamera.h"
#include "vantrel/devices/dummyStages.h"
#include "vantrel/devices/executorDevices.h"
#include "vantrel/devices/imager.h"
#include "vantrel/devices/light.h"
#include "vantrel/devices/linkamStage.h"
#include "vantrel/devices/microscopeCamera.h"
#include "vantrel/devices/microscopeDevice.h"
#include "vantrel/devices/nanomover.h"
#include "vantrel/devices/ni6036e.h"
#include "vantrel/devices/nicRIO.h"
#include "vantrel/devices/objective.h"
#include "vantrel/devices/physikInstrumenteM687.h"
#include "vantrel/devices/picomotor.h"
#include "vantrel/devices/piDIO.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/devices/polarizationRotator.h"
#include "vantrel/devices/server.h"
#include "vantrel/devices/shutter.h"
#include "vantrel/devices/simplePiezo.h"
#include "vantrel/devices/softCamera.h"
#include "vantrel/devices/sr470.h"

namespace vantrel {
namespace {

// Pairs a name with a factory for T. T must derive from Device and be constructible from a name
// and a configuration map, otherwise the instantiation does not compile.
template <class T>
DeviceClass deviceClass(const char* name) {
  // The lambda captures nothing, so the factory depends on T alone and not on the registered name.
  // The stated return type gives every factory the same signature, whatever T is.
  return {name, [](const std::string& deviceName, DeviceConfigMap config) -> std::shared_ptr<Device> {
            // Shared ownership from the start matters: BoulderSLM, for one, calls weak_from_this
            // and shared_from_this on itself. An exception from T's constructor, such as one for a
            // bad key, passes to the caller.
            return std::make_shared<T>(deviceName, std::move(config));
          }};
}

// Classes of the model whose drivers are not built yet (none at present).
constexpr std::array<std::string_view, 0> PLANNED_CLASSES{};

}  // namespace

// True only for a listed name that has no registered class, so the answer for a listed name can
// change once registration has run.
bool isPlannedDeviceClass(std::string_view name) {
  for (std::string_view planned : PLANNED_CLASSES)
    if (planned == name) return !findDeviceClass(name);
  // Reached for each unlisted name; while the list is empty, that is every name.
  return false;
}

// Has to run before these names are looked up. A new device class needs its header above and an
// entry here.
void registerBuiltinDeviceClasses() {
  registerDeviceClass(deviceClass<DummyCamera>("vantrel.devices.dummyCamera.DummyCamera"));
  // Where a constant is used, the name is defined outside this table, so changing it there changes
  // the key registered here.
  registerDeviceClass(deviceClass<SampleCamera>(SAMPLE_CAMERA_CLASS));
  // The string is a key, not a C++ path: it says dummyXYStage although the included header is
  // dummyStages.h. Renaming the C++ class leaves the key valid, while editing the string breaks
  // lookups by the old name.
  registerDeviceClass(deviceClass<DummyMover>("vantrel.devices.dummyXYStage.DummyMover"));
  registerDeviceClass(deviceClass<DummyZStage>("vantrel.devices.dummyZStage.DummyZStage"));
  registerDeviceClass(deviceClass<DummyImagerDevice>("vantrel.devices.imager.DummyImagerDevice"));
  registerDeviceClass(deviceClass<ObjectiveDevice>("vantrel.devices.objective.ObjectiveDevice"));
  registerDeviceClass(deviceClass<Drawer>("vantrel.devices.drawer.Drawer"));
  registerDeviceClass(deviceClass<PlaybackExecutor>(PLAYBACK_EXECUTOR_CLASS));
  registerDeviceClass(deviceClass<ExecutorDevice>(EXECUTOR_DEVICE_CLASS));
  registerDeviceClass(deviceClass<LegacyDSP>(LEGACY_DSP_CLASS));
  registerDeviceClass(deviceClass<NIcRIO>(NICRIO_CLASS));
  registerDeviceClass(deviceClass<AerotechZStage>(AEROTECH_CLASS));
  registerDeviceClass(deviceClass<PicoMotorDevice>(PICOMOTOR_CLASS));
  registerDeviceClass(deviceClass<SimpleLight>(SIMPLE_LIGHT_CLASS));
  registerDeviceClass(deviceClass<SimplePiezo>(SIMPLE_PIEZO_CLASS));
  registerDeviceClass(deviceClass<DummyAnalogDevice>(DUMMY_ANALOG_CLASS));
  registerDeviceClass(deviceClass<PolarizationDevice>(POLARIZATION_DEVICE_CLASS));
  registerDeviceClass(deviceClass<ShutterDevice>(SHUTTER_CLASS));
  registerDeviceClass(deviceClass<Clarity>(CLARITY_CLASS));
  registerDeviceClass(deviceClass<BoulderSLM>(BOULDER_SLM_CLASS));
  registerDeviceClass(deviceClass<StanfordShutter>(STANFORD_SHUTTER_CLASS));
  registerDeviceClass(deviceClass<PhysikInstrumenteM687>(PHYSIK_INSTRUMENTE_M687_CLASS));
  registerDeviceClass(deviceClass<RaspberryPi>(RASPBERRY_PI_CLASS));
  registerDeviceClass(deviceClass<NI6036e>(NI6036E_CLASS));
  registerDeviceClass(deviceClass<VantrelServer>("vantrel.devices.server.VantrelServer"));
  // Names are registered per class, not per module, so each of the classes under microscopeDevice
  // has its own entry.
  registerDeviceClass(deviceClass<MicroscopeGenericDevice>("vantrel.devices.microscopeDevice.MicroscopeGenericDevice"));
  registerDeviceClass(
      deviceClass<MicroscopeSwitchableDevice>("vantrel.devices.microscopeDevice.MicroscopeSwitchableDevice"));
  registerDeviceClass(deviceClass<MicroscopeLaser>("vantrel.devices.microscopeDevice.MicroscopeLaser"));
  registerDeviceClass(deviceClass<MicroscopeFilter>("vantrel.devices.microscopeDevice.MicroscopeFilter"));
  registerDeviceClass(deviceClass<MicroscopeCamera>("vantrel.devices.microscopeCamera.MicroscopeCamera"));
  registerDeviceClass(deviceClass<LinkamStage>(LINKAM_STAGE_CLASS));
  registerDeviceClass(deviceClass<Nanomover>(NANOMOVER_CLASS));
  registerDeviceClass(deviceClass<SoftCamera>("vantrel.devices.softCamera.SoftCamera"));
}

}  // namespace vantrel
