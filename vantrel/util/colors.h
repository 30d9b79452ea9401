#pragma once
// Display colours of lights, cameras and objectives, from wavelengths and dye names.
#include <array>
#include <optional>
#include <string>

namespace vantrel {

using Rgb = std::array<int, 3>;        // 0 to 255
using RgbUnit = std::array<double, 3>;  // 0 to 1

// Hue in degrees (taken modulo 360), saturation and value 0 to 1.
RgbUnit hsvToRgb(double hue, double saturation, double value);
// Wavelength 0 gives (192, 192, 192); otherwise a rainbow hue that darkens outside 400-650 nm.
Rgb wavelengthToColor(double wavelength, double saturation = 1.0);
// A known dye's colour, else the wavelength's, else the colour of "ND".
Rgb dyeToColor(const std::optional<std::string>& dye, std::optional<double> wavelength = std::nullopt);

}  // namespace vantrel
