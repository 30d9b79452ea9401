/*
 * Joins a plot model, the canvas that draws it and a toolbar into one panel. Setters change the
 * model first and then ask the canvas for a redraw through changed(), so a run of calls costs one
 * drawing at the next paint, and a change the model refuses causes none. Appended points take a
 * shorter way as long as the view stays the same. The canvas reports the mouse position back
 * through a handler that fills the coordinates in the toolbar. Saving renders the same model off
 * screen at the canvas's size.
 */
#include "vantrel/gui/plot/plotPanel.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <fmt/format.h>

#include "vantrel/gui/plot/model/timeTicks.h"

namespace vantrel::gui {

namespace {

// Numbered from above wxWidgets' own ids, so no tool is mistaken for a stock command.
enum ToolId { HOME_TOOL = wxID_HIGHEST + 1, PAN_TOOL, ZOOM_TOOL, SAVE_TOOL };
constexpr int ICON = 16;

// A four-way arrow: wxArtProvider has no icon for moving a view.
wxBitmap panIcon() {
  wxBitmap bitmap(ICON, ICON, 24);
  {
    // The inner block ends this DC, and with it its hold on the bitmap, before the bitmap is
    // converted below.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(*wxBLACK, 2));
    dc.SetBrush(*wxBLACK_BRUSH);
    int c = ICON / 2;
    dc.DrawLine(2, c, ICON - 2, c);
    dc.DrawLine(c, 2, c, ICON - 2);
    // Tip first, then the two base corners. With ICON = 16 and c = 8 the upper head is (8, 0), (5,
    // 4), (11, 4) and the lower one (8, 15), (5, 11), (11, 11).
    wxPoint heads[4][3] = {{{c, 0}, {c - 3, 4}, {c + 3, 4}},
                           {{c, ICON - 1}, {c - 3, ICON - 5}, {c + 3, ICON - 5}},
                           {{0, c}, {4, c - 3}, {4, c + 3}},
                           {{ICON - 1, c}, {ICON - 5, c - 3}, {ICON - 5, c + 3}}};
    dc.SetPen(wxPen(*wxBLACK, 1));
    for (auto& head : heads) dc.DrawPolygon(3, head);
  }
  wxImage image = bitmap.ConvertToImage();
  // The 24-bit bitmap has no transparency, so its white background becomes the mask and the
  // toolbar shows through.
  image.SetMaskColour(255, 255, 255);
  return wxBitmap(image);
}

}  // namespace

PlotPanel::PlotPanel(wxWindow* parent, wxWindowID id, const wxSize& plotSize) : wxPanel(parent, id) {
  canvas_ = new PlotCanvas(this, model_, plotSize);
  canvas_->SetMinSize(plotSize);
  // Has to run before the sizer takes toolbar_ and before a hover can write to coordinates_; both
  // are created in there.
  buildToolbar();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(canvas_, 1, wxEXPAND);
  sizer->Add(toolbar_, 0, wxEXPAND);
  SetSizer(sizer);
  canvas_->setHoverHandler([this](const PlotPoint* p) {
    if (!p) {
      coordinates_->SetLabel("");
      return;
    }
    // Times show seconds whatever the axis format is; numbers get six significant digits, so
    // 1234.5678 reads 1234.57.
    std::string x = model_.timeAxis ? formatLocalTime(p->x, "%H:%M:%S") : fmt::format("{:.6g}", p->x);
    std::string text = fmt::format("x={}  y={:.6g}", x, p->yLeft);
    if (model_.hasRightAxis()) text += fmt::format("  y2={:.6g}", p->yRight);
    coordinates_->SetLabel(wxString::FromUTF8(text));
  });
}

void PlotPanel::buildToolbar() {
  toolbar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER);
  wxSize icon(ICON, ICON);
  toolbar_->SetToolBitmapSize(icon);
  toolbar_->AddTool(HOME_TOOL, "Home", wxArtProvider::GetBitmap(wxART_GO_HOME, wxART_TOOLBAR, icon),
                    "Back to the whole data");
  toolbar_->AddCheckTool(PAN_TOOL, "Pan", panIcon(), wxNullBitmap, "Drag to move the view");
  toolbar_->AddCheckTool(ZOOM_TOOL, "Zoom", wxArtProvider::GetBitmap(wxART_FIND, wxART_TOOLBAR, icon), wxNullBitmap,
                         "Drag a rectangle to zoom into");
  toolbar_->AddTool(SAVE_TOOL, "Save", wxArtProvider::GetBitmap(wxART_FILE_SAVE, wxART_TOOLBAR, icon),
                    "Save the figure as PNG");
  toolbar_->AddSeparator();
  // Given its width while still empty, because Realize lays out the toolbar with the size the
  // control has then.
  coordinates_ = new wxStaticText(toolbar_, wxID_ANY, "", wxDefaultPosition, wxSize(320, -1));
  toolbar_->AddControl(coordinates_);
  toolbar_->Realize();
  toolbar_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { home(); }, HOME_TOOL);
  // IsChecked is the state after the click, so clicking the active tool again switches it off.
  toolbar_->Bind(wxEVT_TOOL, [this](wxCommandEvent& e) { setTool(e.IsChecked() ? PlotTool::Pan : PlotTool::None); },
                 PAN_TOOL);
  toolbar_->Bind(wxEVT_TOOL, [this](wxCommandEvent& e) { setTool(e.IsChecked() ? PlotTool::Zoom : PlotTool::None); },
                 ZOOM_TOOL);
  toolbar_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { onSave(); }, SAVE_TOOL);
}

// Check tools are independent of each other, so both are set here: choosing one releases the
// other, and None releases both. ToggleTool sends no tool event, so this does not call itself.
void PlotPanel::setTool(PlotTool tool) {
  canvas_->setTool(tool);
  toolbar_->ToggleTool(PAN_TOOL, tool == PlotTool::Pan);
  toolbar_->ToggleTool(ZOOM_TOOL, tool == PlotTool::Zoom);
}

void PlotPanel::onSave() {
  // The overwrite question is asked here, since the writer replaces an existing file without
  // asking.
  wxFileDialog dialog(this, "Save the figure", "", "plot.png", "PNG images (*.png)|*.png",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  SaveResult result = saveImage(dialog.GetPath().utf8_string());
  if (!result.ok) wxMessageBox(wxString::FromUTF8(result.message), "Save failed", wxOK | wxICON_ERROR, this);
}

void PlotPanel::changed() { canvas_->requestRedraw(); }

void PlotPanel::setTitle(const std::string& text) {
  model_.title = text;
  changed();
}
void PlotPanel::setXLabel(const std::string& text) {
  model_.xLabel = text;
  changed();
}
void PlotPanel::setYLabel(const std::string& text) {
  model_.yLabel = text;
  changed();
}
void PlotPanel::setY2Label(const std::string& text) {
  model_.y2Label = text;
  changed();
}
// Only the reading of the x values changes, not the data: 3600 becomes the local time one hour
// after the epoch. The format takes strftime codes.
void PlotPanel::setTimeAxis(const std::string& format) {
  model_.timeAxis = true;
  model_.timeFormat = format;
  changed();
}
void PlotPanel::setNumberAxis() {
  model_.timeAxis = false;
  changed();
}
void PlotPanel::setLegend(bool shown, LegendPlace place) {
  model_.legendShown = shown;
  model_.legendPlace = place;
  changed();
}
void PlotPanel::setPlotArea(const PlotArea& area) {
  model_.area = area;
  changed();
}

int PlotPanel::addTrace(const std::string& label, std::vector<double> xs, std::vector<double> ys,
                        const TraceOptions& options) {
  int id = model_.addTrace(label, std::move(xs), std::move(ys), options);
  if (id >= 0) changed();
  return id;
}

bool PlotPanel::removeTrace(int id) {
  if (!model_.removeTrace(id)) return false;
  changed();
  return true;
}

bool PlotPanel::setTraceData(int id, std::vector<double> xs, std::vector<double> ys) {
  if (!model_.setTraceData(id, std::move(xs), std::move(ys))) return false;
  changed();
  return true;
}

bool PlotPanel::setTraceAxis(int id, YAxis axis) {
  if (!model_.setTraceAxis(id, axis)) return false;
  changed();
  return true;
}

// Draws just the new points if the view is unchanged, otherwise the whole figure, as the old
// pixels would no longer fit the scale. While the view follows the data, even a point inside the
// margin can change it: x data from 0 to 100 shows -5 to 105, and appending 101 moves the upper
// end to 106.05. After a pan or zoom the view is fixed and the short way is taken.
bool PlotPanel::appendPoints(int id, std::span<const double> xs, std::span<const double> ys) {
  const Trace* t = model_.trace(id);
  if (!t) return false;
  // Size and view must be read before the append. With 100 points present, from is 100, the index
  // of the first new one, and the painter joins it to point 99.
  size_t from = t->xs.size();
  ViewRanges before = model_.view();
  if (!model_.append(id, xs, ys)) return false;
  if (model_.view() == before)
    canvas_->drawAppended(id, from);
  else
    changed();
  return true;
}

void PlotPanel::clear() {
  model_.clear();
  changed();
}

// The view follows the data again from here on, so later points can move it.
void PlotPanel::home() {
  model_.home();
  changed();
}

bool PlotPanel::setView(const ViewRanges& view) {
  if (!model_.setView(view)) return false;
  changed();
  return true;
}

void PlotPanel::setClickHandler(std::function<void(const PlotPoint&)> handler) {
  canvas_->setClickHandler(std::move(handler));
}

// Reads the model rather than the screen, so a redraw still pending does not matter. A canvas
// without a size yet gives a failed result with a message, not an empty file.
SaveResult PlotPanel::saveImage(const std::string& path) {
  wxSize size = canvas_->GetClientSize();
  return savePlotPng(model_, size.x, size.y, path);
}

}  // namespace vantrel::gui
