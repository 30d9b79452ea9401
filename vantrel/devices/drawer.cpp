/*
 * Builds the drawers entirely in the constructor, so a malformed section throws before a Drawer
 * exists. Each key's text is cut into one filter per camera, and each filter into a dye and a
 * wavelength, matched to the cameras by position. getHandlers() hands the finished list to a
 * single handler.
 */
#include "vantrel/devices/drawer.h"

#include <stdexcept>

namespace vantrel {

std::vector<std::string> splitList(const std::string& text, const std::string& separators) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    // A piece made only of blanks has no first character to find and is dropped. "a, b;;c" split
    // at ",;" gives a, b and c.
    size_t a = piece.find_first_not_of(" \t"), b = piece.find_last_not_of(" \t");
    if (a != std::string::npos) out.push_back(piece.substr(a, b - a + 1));
    piece.clear();
  };
  for (char c : text) {
    if (separators.find(c) != std::string::npos)
      flush();
    else
      piece += c;
  }
  // The last piece has no separator after it to trigger the flush.
  flush();
  return out;
}

Drawer::Drawer(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {
  // Space is a separator here, so a camera name cannot contain one.
  std::vector<std::string> cameras = splitList(configText("cameras"), ";, ");
  for (auto& [key, value] : this->config) {
    if (key == "type" || key == "cameras") continue;
    // Space is not a separator here, which keeps "dye: 525" in one piece.
    std::vector<std::string> filters = splitList(value.isString() ? value.asString() : value.str(), ",;");
    if (filters.size() != cameras.size())
      throw std::runtime_error("Drawer: mismatch between number of cameras and filters.");
    std::vector<std::string> dyes, wavelengths;
    for (const std::string& f : filters) {
      // Only the first colon splits; later ones stay in the wavelength, which is kept as text.
      size_t colon = f.find(':');
      if (colon == std::string::npos)
        throw std::runtime_error("Drawer: a filter must be written dye: wavelength, not '" + f + "'.");
      std::string dye = f.substr(0, colon), wavelength = f.substr(colon + 1);
      auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
      };
      dyes.push_back(trim(dye));
      wavelengths.push_back(trim(wavelength));
    }
    drawers_.emplace_back(key, cameras, std::move(dyes), std::move(wavelengths));
  }
}

std::vector<HandlerPtr> Drawer::getHandlers() { return {DrawerHandler::create("drawer", "miscellaneous", drawers_, 0)}; }

}  // namespace vantrel
