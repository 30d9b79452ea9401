#pragma once
// Rewrites a structured-illumination MRC file, saved with each camera's Z axis in collection
// order, so that the axis holds (angle, Z, phase). The file is streamed plane by plane into a
// replacement beside it, which takes the file's name only once complete: memory use does not grow
// with the file, and a failure leaves the collection-order file as it was.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view SI_WANTED_ORDER = "azp";

// `zOrder`: the letters a, p, z of the collection order, slowest first; `zLengths`: the numbers
// of angles, phases and slices in that order. The header's Z axis must hold exactly their
// product; a file cut short after its header holds the planes present, padded with zero (NaN for
// floating-point pixels) up to the lengths that hold them. Fails with MrcError naming the file.
// `afterPlane` (for tests) runs after each image plane has been written, with its index.
void reorderSIFile(const std::filesystem::path& path, std::string_view zOrder, std::array<int64_t, 3> zLengths,
                   std::string_view zWanted = SI_WANTED_ORDER,
                   const std::function<void(int64_t plane)>& afterPlane = {});

}  // namespace vantrel
