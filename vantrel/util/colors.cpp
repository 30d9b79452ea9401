/*
 * Turns a dye name or a wavelength into a display colour. A dye found in the table wins over the
 * wavelength, which is otherwise mapped to a hue and a brightness and passed through the HSV
 * conversion.
 */
#include "vantrel/util/colors.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vantrel {

RgbUnit hsvToRgb(double hue, double s, double v) {
  if (s == 0) return {v, v, v};
  // fmod keeps the sign of its argument, so -30 stays -30 here and the next line makes it 330.
  double h = std::fmod(hue, 360.0);
  if (h < 0) h += 360.0;
  h /= 60.0;
  int sector = static_cast<int>(h) % 6;
  double f = h - std::floor(h);
  double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (sector) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

Rgb wavelengthToColor(double wavelength, double saturation) {
  if (wavelength == 0) return {192, 192, 192};
  double hue = std::clamp(650.0 - wavelength, 0.0, 300.0);
  // For example, 380 nm has hue 270 and decay 20, so value 0.9, which gives {114, 0, 229} at full
  // saturation. From 100 nm outside the band onwards the value stays at 0.5.
  double decay = wavelength < 400 ? 400 - wavelength : wavelength > 650 ? wavelength - 650 : 0;
  double value = std::max(0.5, 1 - decay / 200);
  RgbUnit c = hsvToRgb(hue, saturation, value);
  return {static_cast<int>(c[0] * 255), static_cast<int>(c[1] * 255), static_cast<int>(c[2] * 255)};
}

Rgb dyeToColor(const std::optional<std::string>& dye, std::optional<double> wavelength) {
  static const std::map<std::string, Rgb> DYES = {
      {"Cy5", {0, 255, 255}},   {"DAPI", {184, 0, 184}}, {"DIC", {128, 128, 128}},  {"FITC", {80, 255, 150}},
      {"GFP", {0, 255, 0}},     {"mCherry", {255, 0, 0}}, {"RFP", {255, 0, 0}},      {"Rhod", {255, 80, 20}},
      {"YFP", {255, 255, 0}},   {"TRITC", {255, 165, 0}}, {"ND", {200, 200, 200}}};
  if (dye) {
    auto it = DYES.find(*dye);
    if (it != DYES.end()) return it->second;
  }
  if (wavelength) return wavelengthToColor(*wavelength);
  return DYES.at("ND");
}

}  // namespace vantrel
