/*
 * Flattens a run's three-letter order into the list of positions it visits, by nesting one loop
 * per letter with the last letter running fastest.
 */
#include "vantrel/experiment/siPositions.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vantrel {

const CollectionOrder& collectionOrder(std::string_view name) {
  for (const auto& order : COLLECTION_ORDERS)
    if (order.name == name) return order;
  throw std::invalid_argument(fmt::format("unknown collection order \"{}\"", name));
}

std::vector<SIPosition> genSIPositions(const CollectionOrder& order, int numAngles, int numPhases, int numSlices,
                                       double zStart, double sliceHeight) {
  auto count = [&](char letter) { return letter == 'a' ? numAngles : letter == 'p' ? numPhases : numSlices; };
  const int n0 = count(order.letters[0]), n1 = count(order.letters[1]), n2 = count(order.letters[2]);
  std::vector<SIPosition> out;
  // A count of zero or less on one axis leaves nothing to visit, so the list comes back empty.
  if (n0 <= 0 || n1 <= 0 || n2 <= 0) return out;
  out.reserve(static_cast<size_t>(n0) * n1 * n2);
  for (int i0 = 0; i0 < n0; ++i0)
    for (int i1 = 0; i1 < n1; ++i1)
      for (int i2 = 0; i2 < n2; ++i2) {
        int index[3] = {i0, i1, i2};
        SIPosition pos;
        int slice = 0;
        // Each loop counter goes to the axis its letter names. With "zap" and 2 slices, 1 angle
        // and 3 phases, counters 1, 0, 2 give angle 0, phase 2 and z = zStart + sliceHeight.
        for (int k = 0; k < 3; ++k) {
          char letter = order.letters[k];
          if (letter == 'a') pos.angle = index[k];
          else if (letter == 'p') pos.phase = index[k];
          else slice = index[k];
        }
        pos.z = zStart + slice * sliceHeight;
        out.push_back(pos);
      }
  return out;
}

}  // namespace vantrel
