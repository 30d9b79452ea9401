/*
 * Shows one plane of a five-dimensional array at a time. Sliders and arrow keys lead to setIndex,
 * which clamps the index, moves the slider and calls showImage. That either hands the canvas a
 * view into the array or, for a plane listed as incomplete, clears the canvas and shows a notice.
 * Pixel positions and values come back as bus events and appear in the window title.
 */
#include "vantrel/gui/imageSequenceViewer.h"

#include <wx/accel.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "vantrel/gui/evtEmitter.h"
#include "vantrel/gui/imageViewer/viewCanvas.h"

namespace vantrel::gui {
namespace {

constexpr const char* AXIS_CAPTIONS[3] = {"Wavelength", "Time", "Z"};

}  // namespace

ImageSequenceViewer::ImageSequenceViewer(NdArray images, std::string title, wxWindow* parent)
    // Titled from the start: viewers opened together (a calibration's raw and corrected images)
    // must be told apart before the mouse is over them.
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(title)), images_(std::move(images)), title_(std::move(title)) {
  // The code below reads shape[0] to shape[4] without further checks.
  if (images_.shape.size() != 5) throw std::invalid_argument("an image sequence has five dimensions");
  auto* panel = new wxPanel(this);
  panel->SetBackgroundColour(*wxWHITE);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* sliderRow = new wxBoxSizer(wxHORIZONTAL);
  for (int axis = 0; axis < 3; ++axis) {
    // An axis with a single plane has nowhere to step to and gets no slider.
    if (images_.shape[axis] <= 1) continue;
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(new wxStaticText(panel, wxID_ANY, AXIS_CAPTIONS[axis]), 0, wxALIGN_CENTER);
    auto* slider = new wxSlider(panel, wxID_ANY, 0, 0, static_cast<int>(images_.shape[axis] - 1),
                                wxDefaultPosition, wxDefaultSize,
                                wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_VALUE_LABEL);
    slider->Bind(wxEVT_SLIDER, [this, axis, slider](wxCommandEvent&) { setIndex(axis, slider->GetValue()); });
    box->Add(slider, 0, wxEXPAND);
    sliderRow->Add(box, 1, wxALL, 5);
    sliders_[axis] = slider;
  }
  column->Add(sliderRow, 0, wxEXPAND);
  notice_ = new wxStaticText(panel, wxID_ANY, wxEmptyString);
  notice_->SetForegroundColour(wxColour(170, 0, 0));
  notice_->Hide();
  column->Add(notice_, 0, wxALL, 5);
  // The shape has rows first, while wxSize takes the width first. The added height is the
  // histogram strip, so an image starts at one screen pixel per image pixel.
  int rows = static_cast<int>(images_.shape[3]), cols = static_cast<int>(images_.shape[4]);
  canvas_ = new ViewCanvas(panel, wxID_ANY, wxDefaultPosition, wxSize(cols, rows + HISTOGRAM_HEIGHT));
  canvas_->SetMinSize(wxSize(cols, rows + HISTOGRAM_HEIGHT));
  column->Add(canvas_, 0);
  panel->SetSizer(column);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frameSizer);

  // Keys: keypad * resets the contrast, Left/Right step Z, Up/Down step time.
  const int resetId = wxWindow::NewControlId(), zDown = wxWindow::NewControlId(), zUp = wxWindow::NewControlId(),
            tDown = wxWindow::NewControlId(), tUp = wxWindow::NewControlId();
  // Accelerators arrive as menu events, hence the fresh ids and the wxEVT_MENU handlers below. Up
  // goes to the earlier time and Down to the later one.
  wxAcceleratorEntry keys[] = {{wxACCEL_NORMAL, WXK_NUMPAD_MULTIPLY, resetId}, {wxACCEL_NORMAL, WXK_LEFT, zDown},
                               {wxACCEL_NORMAL, WXK_RIGHT, zUp}, {wxACCEL_NORMAL, WXK_UP, tDown},
                               {wxACCEL_NORMAL, WXK_DOWN, tUp}};
  SetAcceleratorTable(wxAcceleratorTable(5, keys));
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { canvas_->resetPixelScale(); }, resetId);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { stepIndex(2, -1); }, zDown);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { stepIndex(2, +1); }, zUp);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { stepIndex(1, -1); }, tDown);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { stepIndex(1, +1); }, tUp);

  // Pixel information from any canvas, delivered on this window's thread while it lives.
  pixelInfo_ = new EvtEmitter(this, "image pixel info");
  pixelInfo_->Bind(EVT_VANTREL, [this](VantrelEvent& e) {
    const auto& args = e.EventData;
    // The expected arguments are a (column, row) pair and a value; an event of another form is
    // ignored. Column 12, row 7 and value 103 give a title ending in "(12, 7): 103.00".
    if (args.size() < 2 || !args[0].isSequence() || args[0].size() < 2) return;
    SetTitle(wxString::FromUTF8(fmt::format("{}: ({}, {}): {:.2f}", title_, args[0][0].asInt(), args[0][1].asInt(),
                                            args[1].asDouble())));
  });
  Show();
  showImage();
}

ImageSequenceViewer::~ImageSequenceViewer() {
  if (pixelInfo_) pixelInfo_->Destroy();
}

// The map is ordered by axis, so the result ascends: a shape beginning 1, 5, 20 gives axes 1 and
// 2.
std::vector<int> ImageSequenceViewer::sliderAxes() const {
  std::vector<int> out;
  for (auto& [axis, slider] : sliders_) out.push_back(axis);
  return out;
}

void ImageSequenceViewer::setIndex(int axis, int64_t value) {
  if (axis < 0 || axis > 2) return;
  // Stepping past either end stays there: on an axis of 4 planes, 3 + 1 is held at 3.
  curViewIndex_[axis] = std::clamp<int64_t>(value, 0, images_.shape[axis] - 1);
  auto it = sliders_.find(axis);
  if (it != sliders_.end()) it->second->SetValue(static_cast<int>(curViewIndex_[axis]));
  showImage();
}

void ImageSequenceViewer::stepIndex(int axis, int delta) {
  // Checked here as well as in setIndex, because the current index is read before that call.
  if (axis < 0 || axis > 2) return;
  setIndex(axis, curViewIndex_[axis] + delta);
}

// The result points into the pixels of images_ and copies none, so that memory must stay valid
// while a canvas shows the plane.
std::shared_ptr<const NdArray> ImageSequenceViewer::plane() const {
  auto out = std::make_shared<NdArray>(images_);
  int64_t rows = images_.shape[3], cols = images_.shape[4];
  // Planes lie one after another with Z varying fastest. For 2 wavelengths, 3 times and 4 Z
  // planes, index (1, 2, 3) gives (1 * 3 + 2) * 4 + 3 = 23, the last of 24.
  int64_t planeIndex = (curViewIndex_[0] * images_.shape[1] + curViewIndex_[1]) * images_.shape[2] + curViewIndex_[2];
  out->shape = {rows, cols};
  out->data = images_.data + static_cast<size_t>(planeIndex * rows * cols) * dtypeSize(images_.dtype);
  return out;
}

void ImageSequenceViewer::setIncompletePlanes(std::vector<std::array<int64_t, 3>> planes) {
  // Both lookups of the current plane use binary search, which needs this order.
  std::sort(planes.begin(), planes.end());
  incomplete_ = std::move(planes);
  showImage();
}

std::string ImageSequenceViewer::incompleteNotice() const {
  if (incomplete_.empty()) return {};
  const int64_t total = images_.shape[0] * images_.shape[1] * images_.shape[2];
  std::string text = fmt::format("{} of {} planes are incomplete (not written by the save).", incomplete_.size(), total);
  const std::array<int64_t, 3> here{curViewIndex_[0], curViewIndex_[1], curViewIndex_[2]};
  if (std::binary_search(incomplete_.begin(), incomplete_.end(), here))
    text = "This plane is incomplete: it holds no data to show. " + text;
  return text;
}

void ImageSequenceViewer::showImage() {
  const std::string notice = incompleteNotice();
  // Layout is redone only when the text changed or the visibility disagrees with it: a shown label
  // with no text, or a hidden one with some. Ordinary stepping skips the work.
  if (notice_->GetLabel().utf8_string() != notice || notice_->IsShown() == notice.empty()) {
    notice_->SetLabel(wxString::FromUTF8(notice));
    notice_->Show(!notice.empty());
    notice_->GetParent()->Layout();
    const wxSize best = GetBestSize(), now = GetSize();
    // The window grows when the notice needs room but is not shrunk here, so a size chosen by the
    // user is kept where it suffices.
    if (best.x > now.x || best.y > now.y) Fit();
    Layout();
  }
  const std::array<int64_t, 3> here{curViewIndex_[0], curViewIndex_[1], curViewIndex_[2]};
  // Clearing keeps the previous plane's pixels from standing under the index of a plane that has
  // none.
  if (std::binary_search(incomplete_.begin(), incomplete_.end(), here))
    canvas_->clear();
  else
    canvas_->setImage(plane());
}

}  // namespace vantrel::gui
