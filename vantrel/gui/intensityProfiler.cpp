/*
 * Shows a projection of a loaded data file beside a plot of intensity profiles, and lets the user
 * place a box on it with mouse, keys and spin controls. The profiler object holds the data, bead
 * centre, half width and phase count; the input handlers write to it and painting reads back from
 * it. loadFile() has to succeed first, as it fills the profiler and calls showProjection(), which
 * sets the bitmap and the scale that painting and clicking share. Changing an input does not
 * update the plot: calculate() does that, on Go or Enter.
 */
#include "vantrel/gui/intensityProfiler.h"

#include <fmt/format.h>
#include <wx/artprov.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/plot/plotPanel.h"

namespace vantrel::gui {

namespace {

// Not an owner: the destroy handler bound in makeWindow() sets it back to null, so window() does
// not return a dead frame.
IntensityProfilerFrame* gWindow = nullptr;

// A name missing from the table gives black rather than an error.
Rgb colourNamed(const std::string& name) {
  static const std::map<std::string, Rgb> named = {{"red", {255, 0, 0}}, {"green", {0, 128, 0}}, {"blue", {0, 0, 255}}};
  auto it = named.find(name);
  return it == named.end() ? Rgb{0, 0, 0} : it->second;
}

void message(wxWindow* parent, const std::string& text, const std::string& title, long icon) {
  wxMessageDialog dialog(parent, wxString::FromUTF8(text), wxString::FromUTF8(title), wxOK | icon);
  showModal(dialog);
}

// The drawing surface of the projection: takes the keys (arrows and Enter included) and clicks.
class BeadCanvas : public wxWindow {
 public:
  BeadCanvas(wxWindow* parent)
      : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(INTENSITY_CANVAS_SIZE, INTENSITY_CANVAS_SIZE),
                 wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE) {
    // wxAutoBufferedPaintDC in paintCanvas() requires this style; it also stops the background
    // being erased before each paint, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(INTENSITY_CANVAS_SIZE, INTENSITY_CANVAS_SIZE));
  }
};

}  // namespace

IntensityProfilerFrame::IntensityProfilerFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, INTENSITY_PROFILER_TITLE) {
  buildToolbar();
  auto* panel = new wxPanel(this);
  canvas_ = new BeadCanvas(panel);
  plot_ = new PlotPanel(panel, wxID_ANY, wxSize(INTENSITY_CANVAS_SIZE, INTENSITY_CANVAS_SIZE));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(canvas_, 0, wxALL, 2);
  row->Add(plot_, 0, wxALL, 2);
  panel->SetSizer(row);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frameSizer);

  CreateStatusBar(2);
  // The help text needs most of the width; the second field holds a clicked plot point.
  const int widths[] = {-3, -1};
  // Negative widths are proportions, not pixels: the fields share the variable width 3 to 1.
  SetStatusWidths(2, widths);
  SetStatusText(INTENSITY_PROFILER_HELP, 0);

  plot_->setTitle("Intensity profiles");
  plot_->setXLabel(profileXLabel(0));
  plot_->setYLabel("counts");
  plot_->setClickHandler([this](const PlotPoint& p) {
    SetStatusText(wxString::FromUTF8(fmt::format("Z: {:3.3g},  counts: {:3.3g}", p.x, p.yLeft)), 1);
  });

  canvas_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { paintCanvas(); });
  canvas_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    handleKey(e.GetKeyCode(), e.ShiftDown());
  });
  canvas_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    // The handler does not skip the event, so the default focus change on a click is not to be
    // relied on; without focus the canvas gets no key events.
    canvas_->SetFocus();
    clickImage(e.GetPosition());
  });
}

void IntensityProfilerFrame::buildToolbar() {
  wxToolBar* bar = CreateToolBar(wxTB_HORIZONTAL | wxTB_TEXT);
  const wxSize icon(16, 16);
  bar->SetToolBitmapSize(icon);
  bar->AddTool(OPEN_TOOL, "Open", wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_TOOLBAR, icon),
               "Open a dataset.");
  bar->SetToolLongHelp(OPEN_TOOL, INTENSITY_PROFILER_HELP);
  bar->AddSeparator();
  bar->AddControl(new wxStaticText(bar, wxID_ANY, "# phases: "));
  phases_ = new wxSpinCtrl(bar, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(48, -1),
                           wxSP_ARROW_KEYS | wxTE_PROCESS_ENTER, 1, 5, INTENSITY_DEFAULT_PHASES);
  bar->AddControl(phases_);
  bar->AddSeparator();
  bar->AddControl(new wxStaticText(bar, wxID_ANY, "box size: "));
  box_ = new wxSpinCtrl(bar, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                        wxSP_ARROW_KEYS | wxTE_PROCESS_ENTER, INTENSITY_MIN_BOX, INTENSITY_MAX_BOX,
                        INTENSITY_DEFAULT_HALF_WIDTH);
  bar->AddControl(box_);
  bar->AddSeparator();
  bar->AddTool(GO_TOOL, "Go", wxArtProvider::GetBitmap(wxART_TIP, wxART_TOOLBAR, icon), "Evaluate intensity profile");
  bar->SetToolLongHelp(GO_TOOL, INTENSITY_PROFILER_HELP);
  bar->Realize();

  Bind(wxEVT_TOOL, [this](wxCommandEvent&) { openFile(); }, OPEN_TOOL);
  Bind(wxEVT_TOOL, [this](wxCommandEvent&) { calculate(); }, GO_TOOL);
  phases_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& e) { applyPhases(e.GetPosition()); });
  phases_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { applyPhases(phases_->GetValue()); });
  box_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& e) { applyBoxSize(e.GetPosition()); });
  box_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { applyBoxSize(box_->GetValue()); });
}

wxString IntensityProfilerFrame::statusText(int field) const { return GetStatusBar()->GetStatusText(field); }

void IntensityProfilerFrame::showIoError() {
  message(this, INTENSITY_IO_ERROR_TEXT, INTENSITY_IO_ERROR_TITLE, wxICON_ERROR);
}

void IntensityProfilerFrame::showNotAStack(const std::string& text) {
  SetStatusText(wxString::FromUTF8(text), 0);
  message(this, text, INTENSITY_PROFILER_TITLE, wxICON_WARNING);
}

void IntensityProfilerFrame::openFile() {
  wxFileDialog dialog(this, "Open", wxEmptyString, wxEmptyString, wxFileSelectorDefaultWildcardStr,
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (showModal(dialog) != wxID_OK) {
    SetStatusText(INTENSITY_CANCELLED, 0);
    return;
  }
  loadFile(std::filesystem::path(dialog.GetPath().utf8_string()));
}

bool IntensityProfilerFrame::loadFile(const std::filesystem::path& path) {
  try {
    // Work on a copy, so that a file that fails at any of these steps leaves the current data,
    // centre and box untouched. The projection is fetched inside the try block too, so its errors
    // are reported before the copy is committed.
    IntensityProfiler next = profiler_;
    next.setDataSource(path);
    next.guessBeadCentre(false);
    next.getProjection();
    profiler_ = std::move(next);
  } catch (const IntensityDataError&) {
    showIoError();
    return false;
  }
  // The spin control shows the box in use, also below its usual minimum for small images.
  box_->SetRange(std::min(INTENSITY_MIN_BOX, profiler_.getHalfWidth()), INTENSITY_MAX_BOX);
  // The range has to be set first, because the control holds its value within the range: a half
  // width of 3 under a minimum of 5 would not show as 3.
  box_->SetValue(profiler_.getHalfWidth());
  showProjection();
  plot_->clear();
  SetStatusText(INTENSITY_PROFILER_HELP, 0);
  SetStatusText(wxEmptyString, 1);
  redraw();
  // Comes last because it writes its text over the help text in the same status field. The data
  // stays loaded and the result is still true: this is a warning, not a failed load.
  if (auto problem = profiler_.stackProblem()) showNotAStack(*problem);
  return true;
}

// Rebuilds image_ (one pixel per data pixel, used for click bounds), shown_ (enlarged or reduced
// for painting) and scale_. An empty projection leaves both images invalid, which paintCanvas()
// and clickImage() test for.
void IntensityProfilerFrame::showProjection() {
  const FloatPlane& p = profiler_.getProjection();
  image_ = wxImage();
  shown_ = wxBitmap();
  if (p.rows <= 0 || p.cols <= 0) return;
  const auto [lo, hi] = std::minmax_element(p.values.begin(), p.values.end());
  const double low = *lo, span = double(*hi) - low;
  image_ = wxImage(int(p.cols), int(p.rows), false);
  unsigned char* rgb = image_.GetData();
  for (size_t i = 0; i < p.values.size(); ++i) {
    // Stretches the range to 0..255: with values from 10 to 210, 60 becomes 50 / 200 * 255 =
    // 63.75, stored as 63. A flat image has span 0 and is drawn black instead of dividing by zero,
    // as are non-finite values.
    const double v = span > 0 && std::isfinite(p.values[i]) ? (p.values[i] - low) / span * 255.0 : 0.0;
    const auto grey = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey;
  }
  // The longer side fills the canvas and the aspect ratio is kept, so a 100 x 50 image covers the
  // full width and half the height.
  scale_ = double(INTENSITY_CANVAS_SIZE) / double(std::max(p.cols, p.rows));
  // A very narrow image could round to 0 pixels, which is no valid size for scaling.
  const int w = std::max(1, int(std::lround(p.cols * scale_)));
  const int h = std::max(1, int(std::lround(p.rows * scale_)));
  // Nearest neighbour keeps each data pixel a plain block, without blended values between them.
  shown_ = wxBitmap(image_.Scale(w, h, wxIMAGE_QUALITY_NEAREST));
}

void IntensityProfilerFrame::paintCanvas() {
  wxAutoBufferedPaintDC dc(canvas_);
  dc.SetBackground(*wxBLACK_BRUSH);
  dc.Clear();
  if (!shown_.IsOk()) return;
  dc.DrawBitmap(shown_, 0, 0);
  const auto& centre = profiler_.getBeadCentre();
  if (!centre) return;
  // Pixel centres: image pixel (x, y) covers canvas [x, x + 1) x scale.
  const double cx = (centre->x + 0.5) * scale_, cy = (centre->y + 0.5) * scale_;
  // Half the side of the box on the canvas: the rectangle runs from centre - w to centre + w, so
  // its side is 2 * w.
  const double w = profiler_.getHalfWidth() * scale_;
  dc.SetPen(wxPen(*wxRED, 1));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawCircle(wxPoint(int(cx), int(cy)), int(std::lround(INTENSITY_BEAD_RADIUS * scale_)));
  dc.DrawRectangle(int(std::lround(cx - w)), int(std::lround(cy - w)), int(std::lround(2 * w)),
                   int(std::lround(2 * w)));
}

void IntensityProfilerFrame::redraw() { canvas_->Refresh(); }

// Only stores the count, at least 1; the plot keeps its old lines until calculate() runs.
void IntensityProfilerFrame::applyPhases(int n) {
  profiler_.setPhases(std::max(1, n));
}

void IntensityProfilerFrame::applyBoxSize(int halfWidth) {
  profiler_.setHalfWidth(std::max(0, halfWidth));
  redraw();
}

// Inverse of the mapping in paintCanvas(): at scale 4, canvas x = 10 gives 2.5, so image pixel 2.
// Clicks on the black margin beside a non-square image fall outside image_ and are ignored.
void IntensityProfilerFrame::clickImage(wxPoint canvasPixel) {
  if (!profiler_.hasData() || !image_.IsOk()) return;
  const int x = int(std::floor(canvasPixel.x / scale_)), y = int(std::floor(canvasPixel.y / scale_));
  if (x < 0 || y < 0 || x >= image_.GetWidth() || y >= image_.GetHeight()) return;
  profiler_.setBeadCentre({x, y});
  redraw();
}

void IntensityProfilerFrame::handleKey(int keyCode, bool shift) {
  const int step = shift ? INTENSITY_SHIFT_STEP : INTENSITY_KEY_STEP;
  auto move = [&](int dx, int dy) {
    // Without a centre there is nothing to move, and the key only causes a repaint.
    if (const auto& c = profiler_.getBeadCentre()) profiler_.setBeadCentre({c->x + dx * step, c->y + dy * step});
    redraw();
  };
  try {
    switch (keyCode) {
      case WXK_LEFT: move(-1, 0); break;
      case WXK_RIGHT: move(1, 0); break;
      case WXK_UP: move(0, -1); break;
      case WXK_DOWN: move(0, 1); break;
      case WXK_PAGEUP:
      case WXK_PAGEDOWN: {
        const int change = keyCode == WXK_PAGEUP ? step : -step;
        // Clamps to the control's current range rather than the constants, since loadFile() may
        // have lowered the minimum for a small image.
        const int value = std::clamp(box_->GetValue() + change, box_->GetMin(), box_->GetMax());
        box_->SetValue(value);
        // SetValue() on a spin control sends no event, so the handler bound in buildToolbar() does
        // not run and the profiler has to be told here.
        applyBoxSize(value);
        break;
      }
      case WXK_RETURN:
      case WXK_NUMPAD_ENTER: calculate(); break;
      case WXK_SPACE:
      case WXK_NUMPAD0:
      case WXK_NUMPAD_DECIMAL:
        // Shift passes false, the same guess that loadFile() makes; the plain key passes true.
        profiler_.guessBeadCentre(!shift);
        redraw();
        break;
      default: break;
    }
  } catch (const IntensityDataError&) {
    showIoError();
  }
}

// Needs loaded data. On either error it returns before the plot is cleared, so the previous
// profiles stay visible.
void IntensityProfilerFrame::calculate() {
  if (!profiler_.hasData()) {
    SetStatusText(INTENSITY_NO_DATA, 0);
    return;
  }
  try {
    profiler_.calculateInstensity();
  } catch (const NotABeadStack& e) {
    showNotAStack(e.what());
    return;
  } catch (const IntensityDataError&) {
    showIoError();
    return;
  }
  redraw();
  // Read only after the calculation has returned without throwing, since the dereference needs
  // results to be present.
  const IntensityResults& r = *profiler_.results();
  plot_->clear();
  plot_->setXLabel(profileXLabel(profiler_.getZDelta()));
  for (const ProfileLine& line : profileLines(r, profiler_.getZDelta())) {
    TraceOptions options;
    options.colour = colourNamed(line.colour);
    options.style = line.dotted ? LineStyle::Dotted : LineStyle::Solid;
    plot_->addTrace(line.label, line.xs, line.ys, options);
  }
  plot_->home();
  // An empty note means there is nothing to report, and the help text replaces whatever message
  // was there.
  const std::string note = unseparatedOrdersNote(r.phases);
  SetStatusText(note.empty() ? wxString(INTENSITY_PROFILER_HELP) : wxString::FromUTF8(note), 0);
}

namespace intensityProfilerWindow {

// Makes a new frame on each call and leaves showing it to the caller; window() then returns the
// newest one.
IntensityProfilerFrame* makeWindow(wxWindow* parent) {
  gWindow = new IntensityProfilerFrame(parent);
  gWindow->Bind(wxEVT_DESTROY, [](wxWindowDestroyEvent& e) {
    // Destroy events of child windows propagate up to the frame, and an older frame may close
    // after a newer one was made; the comparison ignores both.
    if (e.GetEventObject() == gWindow) gWindow = nullptr;
    e.Skip();
  });
  return gWindow;
}

// Null before the first makeWindow() call and after the latest frame is destroyed, so callers have
// to check.
IntensityProfilerFrame* window() { return gWindow; }

}  // namespace intensityProfilerWindow

}  // namespace vantrel::gui
