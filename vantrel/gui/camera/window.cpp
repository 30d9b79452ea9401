/*
 * Shows live camera views in one frame and answers questions about what those views display. The
 * frame makes its pool of ViewPanels once, at construction, lends a free one to a camera when that
 * camera's enable event arrives, and then lays the grid out afresh. The free functions at the end
 * reach the frame through gWindow and find a camera's view with viewFor, so they depend on
 * makeWindow having run and on the camera being enabled in a view.
 */
#include "vantrel/gui/camera/window.h"

#include <wx/panel.h>
#include <wx/sizer.h>

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "vantrel/depot.h"
#include "vantrel/gui/camera/viewPanel.h"
#include "vantrel/gui/evtEmitter.h"
#include "vantrel/gui/imageViewer/viewCanvas.h"
#include "vantrel/gui/keyboard.h"
#include "vantrel/gui/viewFileDropTarget.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {
namespace {

CamerasWindow* gWindow = nullptr;

}  // namespace

CamerasWindow::CamerasWindow(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, "Camera views", wxPoint(675, 280), wxDefaultSize,
              wxCAPTION | wxFRAME_NO_TASKBAR | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX) {
  panel_ = new wxPanel(this);
  grid_ = new wxFlexGridSizer(2, 5, 5);
  panel_->SetSizer(grid_);
  numCameras_ = static_cast<int>(depot().getHandlersOfType(CAMERA).size());
  // One view per camera known at this moment. The pool does not grow later, so the camera handlers
  // must be in the depot before the window is made.
  for (int i = 0; i < numCameras_; ++i) views_.push_back(new ViewPanel(panel_));
  if (views_.empty()) views_.push_back(new ViewPanel(panel_));  // still room to show "No camera"

  enableEmitter_ = new EvtEmitter(this, events::CAMERA_ENABLE);
  enableEmitter_->Bind(EVT_VANTREL, [this](VantrelEvent& e) {
    if (e.EventData.size() < 2) return;
    try {
      onCameraEnable(handlerFromValue(e.EventData[0]), e.EventData[1].truthy());
    } catch (...) {
      reportCurrentException("Error updating the camera views");
    }
  });
  pixelEmitter_ = new EvtEmitter(this, "image pixel info");
  pixelEmitter_->Bind(EVT_VANTREL, [this](VantrelEvent& e) {
    const auto& args = e.EventData;
    if (args.size() < 2 || !args[0].isSequence() || args[0].size() < 2) return;
    double value = args[1].asDouble();
    // Casting a NaN or an infinity to an integer is undefined, so such a value shows as 0. Other
    // values lose their fraction: 812.7 shows as 812.
    long long shown = std::isfinite(value) ? static_cast<long long>(value) : 0;
    SetTitle(wxString::FromUTF8(fmt::format("Camera views    ({}, {}): {}", args[0][0].asInt(), args[0][1].asInt(), shown)));
  });
  SetDropTarget(new ViewFileDropTarget(this));
  setKeyboardHandlers(this);
  Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
    events::publish(events::PROGRAM_EXIT);
    e.Skip();
  });
  // Cameras already enabled before the window existed.
  for (auto& h : depot().getHandlersOfType(CAMERA))
    if (auto c = std::dynamic_pointer_cast<CameraHandler>(h); c && c->getIsEnabled()) onCameraEnable(h, true);
  resetGrid();
}

CamerasWindow::~CamerasWindow() {
  // From here on window() and the free functions see null instead of a dead frame.
  if (gWindow == this) gWindow = nullptr;
}

ViewPanel* CamerasWindow::viewFor(const HandlerPtr& camera) const {
  if (!camera) return nullptr;
  for (ViewPanel* v : views_)
    if (v->getIsEnabled() && v->curCamera() == camera) return v;
  return nullptr;
}

// A repeated enable finds the camera's view already in place and takes no second one. When no view
// is free, the search ends without assigning the camera.
void CamerasWindow::onCameraEnable(const HandlerPtr& handler, bool enabled) {
  auto camera = std::dynamic_pointer_cast<CameraHandler>(handler);
  if (!camera) return;
  if (enabled && !viewFor(camera)) {
    for (ViewPanel* v : views_)
      if (!v->getIsEnabled()) {
        v->enable(camera);
        break;
      }
  } else if (!enabled) {
    for (ViewPanel* v : views_)
      if (v->curCamera() == camera) v->disable();
  }
  resetGrid();
}

void CamerasWindow::resetGrid() {
  for (ViewPanel* v : views_) v->Hide();
  // Passing false detaches the views without deleting them. The panel still owns them, and they
  // are added again below.
  grid_->Clear(false);
  for (ViewPanel* v : views_)
    if (v->getIsEnabled()) {
      grid_->Add(v);
      v->Show();
    }
  // Live views come first, then the empty ones, of which just the first is shown. With three views
  // and two cameras enabled, the live pair fills the top row and the empty view starts the second.
  bool emptyShown = false;
  for (ViewPanel* v : views_)
    if (!v->getIsEnabled()) {
      grid_->Add(v);
      if (!emptyShown) v->Show();
      emptyShown = true;
    }
  grid_->Layout();
  panel_->Fit();
  SetClientSize(panel_->GetSize());
}

void CamerasWindow::rescaleViews() {
  for (ViewPanel* v : views_)
    if (v->getIsEnabled() && v->canvas()) v->canvas()->resetPixelScale();
}

CamerasWindow* makeWindow(wxWindow* parent) {
  gWindow = new CamerasWindow(parent);
  gWindow->Show();
  return gWindow;
}

CamerasWindow* window() { return gWindow; }

void rescaleViews() {
  if (gWindow) gWindow->rescaleViews();
}

std::pair<double, double> getCameraScaling(const HandlerPtr& camera) {
  ViewPanel* v = gWindow ? gWindow->viewFor(camera) : nullptr;
  auto scaling = v ? v->getScaling() : std::nullopt;
  if (!v) throw std::runtime_error(fmt::format("Tried to get camera scalings for non-active camera [{}]", camera ? camera->name : "None"));
  // A view whose first image has not arrived has no points yet.
  return scaling.value_or(std::pair{0.0, 1.0});
}

std::pair<double, double> getRelativeCameraScaling(const HandlerPtr& camera) {
  ViewPanel* v = gWindow ? gWindow->viewFor(camera) : nullptr;
  if (!v) throw std::runtime_error(fmt::format("Tried to get camera scalings for non-active camera [{}]", camera ? camera->name : "None"));
  return v->getRelativeScaling();
}

std::shared_ptr<const NdArray> getImageForCamera(const HandlerPtr& camera) {
  // Unlike the scaling queries, a camera without a view gives null here, not an exception.
  ViewPanel* v = gWindow ? gWindow->viewFor(camera) : nullptr;
  return v ? v->getPixelData() : nullptr;
}

}  // namespace vantrel::gui
