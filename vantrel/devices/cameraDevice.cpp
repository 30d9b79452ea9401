/*
 * Keeps a camera's image orientation and gives its handler starting filter values. The constructor
 * parses the fixed base orientation; each updateTransform combines that base, not the previous
 * result, with the light path's, so repeated calls do not accumulate. A mutex guards the combined
 * value.
 */
#include "vantrel/devices/cameraDevice.h"

#include <charconv>
#include <regex>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/handlers/camera.h"

namespace vantrel {

Orientation parseTransform(const std::string& text) {
  static const std::regex pattern(R"(^\s*\(\s*([01])\s*,\s*([01])\s*,\s*([01])\s*\)\s*$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern))
    throw std::invalid_argument("Bad camera transform '" + text + "': expected (lr, ud, rot) with each 0 or 1");
  return {m[1] == "1", m[2] == "1", m[3] == "1"};
}

Orientation combineTransforms(const Orientation& base, const Orientation& path) {
  Orientation out{bool(base[0] ^ path[0]), bool(base[1] ^ path[1]), bool(base[2] ^ path[2])};
  // Base (1,0,1) with path (0,0,1) gives (1,0,0) by exclusive-or, then (0,1,0) after both flips
  // invert.
  if (base[2] && path[2]) {
    out[0] = !out[0];
    out[1] = !out[1];
  }
  return out;
}

CameraDevice::CameraDevice(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
  convertTypedKeys({{"wavelength", KeyType::FLOAT}});
  checkRange("wavelength", 0, MAX_WAVELENGTH, true);
  if (hasConfig("transform")) baseTransform_ = parseTransform(configText("transform"));
  transform_ = baseTransform_;
}

Orientation CameraDevice::currentTransform() const {
  std::lock_guard l(mutex_);
  return transform_;
}

void CameraDevice::updateTransform(const Orientation& pathTransform) {
  Orientation combined = combineTransforms(baseTransform_, pathTransform);
  std::lock_guard l(mutex_);
  transform_ = combined;
}

void CameraDevice::finalizeInitialization() {
  auto handlers = depot().getHandler(shared_from_this(), CAMERA);
  // With no camera handler, or several, nothing is set.
  if (handlers.size() != 1) return;
  auto camera = std::static_pointer_cast<CameraHandler>(handlers[0]);
  // Either value already present keeps both configured ones from being applied.
  if (camera->wavelength() || camera->dye()) return;
  std::optional<std::string> dye;
  std::optional<double> wavelength;
  if (hasConfig("dye")) dye = configText("dye");
  if (const Value* w = config.find("wavelength"); w && w->isNumber()) wavelength = w->asDouble();
  camera->updateFilter(dye, wavelength);
}

}  // namespace vantrel
