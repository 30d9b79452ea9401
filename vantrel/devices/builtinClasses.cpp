// The table of the program's own device classes, by full dotted name.
#include "vantrel/deviceClasses.h"
#include "vantrel/devices/drawer.h"
#include "vantrel/devices/dummyCamera.h"
#include "vantrel/devices/dummyStages.h"
#include "vantrel/devices/imager.h"
#include "vantrel/devices/light.h"
#include "vantrel/devices/objective.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/devices/server.h"
#include "vantrel/devices/simplePiezo.h"

namespace vantrel {
namespace {

template <class T>
DeviceClass deviceClass(const char* name) {
  return {name, [](const std::string& deviceName, DeviceConfigMap config) -> std::shared_ptr<Device> {
            return std::make_shared<T>(deviceName, std::move(config));
          }};
}

}  // namespace

void registerBuiltinDeviceClasses() {
  registerDeviceClass(deviceClass<DummyCamera>("vantrel.devices.dummyCamera.DummyCamera"));
  registerDeviceClass(deviceClass<DummyMover>("vantrel.devices.dummyXYStage.DummyMover"));
  registerDeviceClass(deviceClass<DummyZStage>("vantrel.devices.dummyZStage.DummyZStage"));
  registerDeviceClass(deviceClass<DummyImagerDevice>("vantrel.devices.imager.DummyImagerDevice"));
  registerDeviceClass(deviceClass<ObjectiveDevice>("vantrel.devices.objective.ObjectiveDevice"));
  registerDeviceClass(deviceClass<Drawer>("vantrel.devices.drawer.Drawer"));
  registerDeviceClass(deviceClass<PlaybackExecutor>(PLAYBACK_EXECUTOR_CLASS));
  registerDeviceClass(deviceClass<SimpleLight>(SIMPLE_LIGHT_CLASS));
  registerDeviceClass(deviceClass<SimplePiezo>(SIMPLE_PIEZO_CLASS));
  registerDeviceClass(deviceClass<VantrelServer>("vantrel.devices.server.VantrelServer"));
}

}  // namespace vantrel
