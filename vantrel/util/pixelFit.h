#pragma once
// Straight lines fitted to every pixel at once: for planes taken at the values xs, each pixel's
// least-squares slope and intercept of its values against xs.
#include <vector>

#include "vantrel/util/floatPlane.h"

namespace vantrel {

struct PixelLines {
  FloatPlane slopes, intercepts;
};

// Fails (std::invalid_argument) unless there are as many planes as xs, all of one size, and the
// xs are not all equal (fewer than two xs are).
PixelLines fitPixelLines(const std::vector<double>& xs, const std::vector<const FloatPlane*>& planes);

}  // namespace vantrel
