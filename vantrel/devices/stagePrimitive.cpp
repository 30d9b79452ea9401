/*
 * Turns a line of text into an outline: the line is split into words, the first word picks the
 * shape, and the rest must be exactly the finite numbers it needs. The constructors compute the
 * corner points once, in double, and store them as flat x, y floats.
 */
#include "vantrel/devices/stagePrimitive.h"

#include <cmath>
#include <numbers>
#include <optional>

#include "vantrel/util/ini.h"

namespace vantrel {

namespace {

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  for (char c : line) {
    // Quotes vanish without ending a word, so a quoted line reads the same as a bare one.
    if (c == '"' || c == '\'') continue;
    if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '|') {
      // Runs of separators give no empty words: in "20000, 6000" the comma ends the first number
      // and the space finds nothing to add.
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::optional<std::vector<double>> numbers(const std::vector<std::string>& words, size_t count) {
  // The kind counts as a word too, so a circle needs 4 words and a rectangle 5.
  if (words.size() != count + 1) return std::nullopt;
  std::vector<double> out;
  try {
    for (size_t i = 1; i < words.size(); ++i) out.push_back(parseIniFloat(words[i]));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (double v : out)
    if (!std::isfinite(v)) return std::nullopt;
  return out;
}

}  // namespace

std::unique_ptr<Primitive> Primitive::factory(const std::string& line) {
  auto words = tokens(line);
  if (words.empty()) return nullptr;
  const std::string& kind = words[0];
  if (kind == "c" || kind == "C") {
    if (auto n = numbers(words, 3)) return std::make_unique<Circle>((*n)[0], (*n)[1], (*n)[2]);
  } else if (kind == "r" || kind == "R") {
    if (auto n = numbers(words, 4)) return std::make_unique<Rectangle>((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
  }
  return nullptr;
}

Circle::Circle(double x0, double y0, double radius) {
  for (int i = 0; i < CIRCLE_SEGMENTS; ++i) {
    // The last point lies at 31/32 of a turn: the first is not repeated, so whoever draws the
    // outline has to close it.
    double angle = 2 * std::numbers::pi * i / CIRCLE_SEGMENTS;
    vertices_.push_back(static_cast<float>(x0 + radius * std::cos(angle)));
    vertices_.push_back(static_cast<float>(y0 + radius * std::sin(angle)));
  }
}

Rectangle::Rectangle(double x0, double y0, double width, double height) {
  double dx = width / 2, dy = height / 2;
  // Corners go round the outline in order: "r 12500 6000 3000 3000" gives (11000, 4500), (14000,
  // 4500), (14000, 7500), (11000, 7500).
  for (auto [x, y] : {std::pair{x0 - dx, y0 - dy}, {x0 + dx, y0 - dy}, {x0 + dx, y0 + dy}, {x0 - dx, y0 + dy}}) {
    vertices_.push_back(static_cast<float>(x));
    vertices_.push_back(static_cast<float>(y));
  }
}

}  // namespace vantrel
