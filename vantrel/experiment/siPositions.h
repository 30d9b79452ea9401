#pragma once
// The order in which a structured-illumination run visits its pattern angles, phases and Z slices.
#include <array>
#include <string_view>
#include <vector>

namespace vantrel {

struct CollectionOrder {
  std::string_view name;
  std::string_view letters;  // a (angle), p (phase), z: slowest first
};

inline constexpr std::array<CollectionOrder, 2> COLLECTION_ORDERS{{
    {"Z, Angle, Phase", "zap"},
    {"Z, Phase, Angle", "zpa"},
}};

// The order of that name; fails (std::invalid_argument) for any other name.
const CollectionOrder& collectionOrder(std::string_view name);

struct SIPosition {
  int angle = 0;
  int phase = 0;
  double z = 0;
};

// Every (angle, phase, z) of a run in the collection order: z = zStart + slice index x sliceHeight.
std::vector<SIPosition> genSIPositions(const CollectionOrder& order, int numAngles, int numPhases, int numSlices,
                                       double zStart, double sliceHeight);

}  // namespace vantrel
