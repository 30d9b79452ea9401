/*
 * Tries the Z positioners from the selected index down to 0 and moves with the first one whose own
 * soft limits allow it.
 */
#include "vantrel/interfaces/limitedZMove.h"

#include <iostream>

#include "vantrel/interfaces/stageMover.h"

namespace vantrel {

namespace {
constexpr int Z_AXIS = 2;
}

bool moveZCheckMoverLimits(StageMover& mover, double target) {
  const int original = mover.getCurHandlerIndex();
  // A target of 120 with the summed Z at 100 is a shift of 20, which one positioner must carry
  // alone: standing at 95 with an upper limit of 100, it is passed over.
  const double offset = target - mover.getPositionForAxis(Z_AXIS);
  const auto limits = mover.getIndividualSoftLimits(Z_AXIS);
  const auto positions = mover.getAllPositions();
  for (int index = original; index >= 0; --index) {
    if (index >= static_cast<int>(limits.size())) continue;
    double end = positions[index][Z_AXIS] + offset;
    if (end < limits[index].first || end > limits[index].second) continue;
    // A destructor restores the selection, so it also happens when goToZ throws.
    struct Restore {
      StageMover& mover;
      int index;
      ~Restore() { mover.setCurHandlerIndex(index); }
    } restore{mover, original};
    mover.setCurHandlerIndex(index);
    mover.goToZ(target);
    return true;
  }
  std::cout << "Move too large for any Z mover." << std::endl;
  return false;
}

bool moveZCheckMoverLimits(double target) { return moveZCheckMoverLimits(stageMover::get(), target); }

}  // namespace vantrel
