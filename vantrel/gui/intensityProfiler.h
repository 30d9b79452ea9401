#pragma once
// The "SIM intensity profile" window: a bead stack's projection with the bead and its box on the
// left (mouse and keys move them), the pattern orders' magnitudes through Z plotted on the right.
// A secondary window of the program, and the whole of vantrel-simprofiler.
#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <filesystem>

#include "vantrel/util/intensity.h"

class wxSpinCtrl;

namespace vantrel::gui {

class PlotPanel;

inline constexpr const char* INTENSITY_PROFILER_TITLE = "SIM intensity profile";
inline constexpr const char* INTENSITY_PROFILER_HELP =
    "Cursors, PgUp/Dn to set box. (Shift) space to (global) find bead. Enter or Return to calculate.";
inline constexpr const char* INTENSITY_NO_DATA = "No data loaded.";
inline constexpr const char* INTENSITY_CANCELLED = "Cancelled - no data loaded.";
inline constexpr int INTENSITY_CANVAS_SIZE = 512;
inline constexpr int INTENSITY_BEAD_RADIUS = 10;
inline constexpr int INTENSITY_MIN_BOX = 10;
inline constexpr int INTENSITY_MAX_BOX = 65536;
// Steps of the arrow and page keys, and with Shift.
inline constexpr int INTENSITY_KEY_STEP = 1;
inline constexpr int INTENSITY_SHIFT_STEP = 6;

class IntensityProfilerFrame : public wxFrame {
 public:
  enum ToolId { OPEN_TOOL = wxID_HIGHEST + 1, GO_TOOL };

  explicit IntensityProfilerFrame(wxWindow* parent = nullptr);

  // "Open": asks for a file, then loads it.
  void openFile();
  // What "Open" does with the chosen file. A file that cannot be read shows the "IO Error"
  // message and changes nothing (false).
  bool loadFile(const std::filesystem::path& path);
  // "Go": calculates and plots, or says why not.
  void calculate();
  // The spin controls' actions.
  void applyPhases(int n);
  void applyBoxSize(int halfWidth);
  // What the image canvas's keys do (Shift as given).
  void handleKey(int keyCode, bool shift);
  // A click on the image canvas at a canvas pixel.
  void clickImage(wxPoint canvasPixel);

  IntensityProfiler& profiler() { return profiler_; }
  wxWindow* imageCanvas() const { return canvas_; }
  PlotPanel* plot() const { return plot_; }
  wxSpinCtrl* phasesControl() const { return phases_; }
  wxSpinCtrl* boxControl() const { return box_; }
  wxString statusText(int field) const;
  // Canvas pixels per image pixel: the projection is shown scaled to fit the canvas.
  double imageScale() const { return scale_; }
  // The projection as shown (grey, scaled to 0-255), unscaled in size; empty without data.
  const wxImage& shownImage() const { return image_; }

 private:
  void buildToolbar();
  void paintCanvas();
  void showProjection();
  void showIoError();
  void showNotAStack(const std::string& text);
  void redraw();

  IntensityProfiler profiler_;
  wxWindow* canvas_ = nullptr;
  PlotPanel* plot_ = nullptr;
  wxSpinCtrl* phases_ = nullptr;
  wxSpinCtrl* box_ = nullptr;
  wxImage image_;
  wxBitmap shown_;  // image_ scaled to the canvas
  double scale_ = 1;
};

namespace intensityProfilerWindow {
// Makes the single window, hidden until the user shows it.
IntensityProfilerFrame* makeWindow(wxWindow* parent);
IntensityProfilerFrame* window();
}  // namespace intensityProfilerWindow

}  // namespace vantrel::gui
