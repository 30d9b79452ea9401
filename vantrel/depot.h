#pragma once
// The registry of every device and handler of the running program: builds the devices of the
// device configuration in dependency order, adds simulated substitutes for what is missing,
// finalises everything in parallel, and answers look-ups by name, type and group.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/devices/device.h"
#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class DepotConfig;

// Device-type names.
inline constexpr const char* CAMERA = "camera";
inline constexpr const char* DRAWER = "drawer";
inline constexpr const char* EXECUTOR = "experiment executor";
inline constexpr const char* GENERIC_DEVICE = "generic device";
inline constexpr const char* GENERIC_POSITIONER = "generic positioner";
inline constexpr const char* IMAGER = "imager";
inline constexpr const char* LIGHT_FILTER = "light filter";
inline constexpr const char* LIGHT_POWER = "light power";
inline constexpr const char* LIGHT_TOGGLE = "light source";
inline constexpr const char* OBJECTIVE = "objective";
inline constexpr const char* POWER_CONTROL = "power control";
inline constexpr const char* SERVER = "server";
inline constexpr const char* STAGE_POSITIONER = "stage positioner";

// Sections that configure built-in devices instead of naming devices of their own.
inline const std::vector<std::string> SKIP_CONFIG = {"objectives", "server"};

// Class names of the devices the depot builds by itself.
inline constexpr const char* SERVER_CLASS = "vantrel.devices.server.VantrelServer";
inline constexpr const char* OBJECTIVE_CLASS = "vantrel.devices.objective.ObjectiveDevice";
inline constexpr const char* DUMMY_Z_CLASS = "vantrel.devices.dummyZStage.DummyZStage";
inline constexpr const char* DUMMY_XY_CLASS = "vantrel.devices.dummyXYStage.DummyMover";
inline constexpr const char* DUMMY_CAMERA_CLASS = "vantrel.devices.dummyCamera.DummyCamera";
inline constexpr const char* DUMMY_IMAGER_CLASS = "vantrel.devices.imager.DummyImagerDevice";

class DeviceDepot {
 public:
  // Builds everything; `report` gets each device's name before it is initialised, then
  // "dummy-devices" once substitutes, the ambient light and finalisation are done.
  void initialize(const DepotConfig& config, const std::function<void(const std::string&)>& report = {});
  void makeInitialPublications();

  HandlerPtr getHandlerWithName(const std::string& name) const;  // exact, else ignoring case
  std::vector<HandlerPtr> getHandlersOfType(const std::string& deviceType) const;
  std::vector<HandlerPtr> getHandlersInGroup(const std::string& groupName) const;
  std::vector<HandlerPtr> getAllHandlers() const;
  std::vector<DevicePtr> getAllDevices() const;
  DevicePtr getDeviceWithName(const std::string& name) const;  // exact name only
  DevicePtr getDeviceOfHandler(const HandlerPtr& handler) const;
  // The handlers of that type of a device (by object or name): none, one, or several.
  std::vector<HandlerPtr> getHandler(const DevicePtr& device, const std::string& deviceType) const;
  std::vector<HandlerPtr> getHandler(const std::string& deviceName, const std::string& deviceType) const;

  // Registers one handler; a second handler with the same name is an error naming both devices.
  void addHandler(const HandlerPtr& handler, const DevicePtr& device);

  // Enabled camera handlers, in registration order.
  std::vector<HandlerPtr> getActiveCameras() const;
  // Per axis, its stage positioners from the largest hard-limit range to the smallest (ties in
  // registration order): index 0 is the coarsest mover, the last the finest.
  std::map<int, std::vector<HandlerPtr>> getSortedStageMovers() const;

  // Handlers produced by devices, in production order (the ambient light is not one).
  std::vector<HandlerPtr> producedHandlers() const;

 private:
  void registerDevice(const DevicePtr& device);
  void initDevice(const DevicePtr& device);
  DevicePtr construct(const std::string& className, const std::string& name, const DepotConfig* config,
                      const std::string& section);
  void addSubstitutes(const DepotConfig& config);
  void addAmbientLight();

  std::vector<DevicePtr> devices_;  // insertion order
  std::map<std::string, DevicePtr> deviceByName_;
  std::map<const Device*, std::vector<HandlerPtr>> deviceHandlers_;
  std::map<const DeviceHandler*, DevicePtr> handlerDevice_;
  std::vector<HandlerPtr> produced_;
  std::vector<HandlerPtr> all_;  // registration order
  std::map<std::string, std::vector<HandlerPtr>> byType_;
  std::map<std::string, HandlerPtr> byName_;
  std::map<std::string, std::vector<HandlerPtr>> byGroup_;
};

// The process-wide depot.
DeviceDepot& depot();
// A fresh, empty depot (tests).
void resetDepot();

// Runs each job on a pool of `threads` workers and waits for all; failures are swallowed.
void runOnPool(const std::vector<std::function<void()>>& jobs, int threads);

}  // namespace vantrel
