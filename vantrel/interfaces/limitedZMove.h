#pragma once
// A Z move made with whichever Z positioner can make it: the selected one if the move keeps it
// inside its soft limits, else the next coarser one. Used by the Z stack panel and the
// touchscreen's load and unload.
namespace vantrel {

class StageMover;

// Moves the summed Z position to `target` (not blocking). When no positioner can make the move
// it writes "Move too large for any Z mover." to standard output, moves nothing and returns
// false. The selected positioner index is the same afterwards.
bool moveZCheckMoverLimits(StageMover& mover, double target);
// The same on the process-wide stage mover.
bool moveZCheckMoverLimits(double target);

}  // namespace vantrel
