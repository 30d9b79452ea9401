#pragma once
// The windows the camera calibration runs open when they end: the image sequence viewers of
// raw and corrected images, and the progress dialog while a collection is processed. The
// linearity plots are left to whoever installs a plot frame into the same hooks.
namespace vantrel::gui {

void installCalibrationDisplay();

}  // namespace vantrel::gui
