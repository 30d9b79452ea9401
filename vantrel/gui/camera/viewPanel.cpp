/*
 * Shows one camera's images below a clickable title and turns double clicks into stage moves.
 * enable() creates a canvas and subscribes it to the camera's new-image event; disable() ends the
 * subscription and lets the canvas go. The subscriber never touches the panel: it shares only
 * link_, whose mutex guards the canvas pointer and the stage position recorded for the shown
 * image. A late event therefore finds a null canvas instead of a destroyed panel. The title's menu
 * toggles cameras and offers the canvas's own actions.
 */
#include "vantrel/gui/camera/viewPanel.h"

#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "vantrel/depot.h"
#include "vantrel/gui/evtEmitter.h"
#include "vantrel/gui/imageViewer/viewCanvas.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/imageMath.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

ViewPanel::ViewPanel(wxWindow* parent) : wxPanel(parent) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  selector_ = new wxStaticText(this, wxID_ANY, "No camera", wxDefaultPosition, wxSize(VIEW_WIDTH, 30),
                               wxRAISED_BORDER | wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  selector_->SetDoubleBuffered(true);
  selector_->SetBackgroundColour(wxColour(180, 180, 180));
  selector_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { showMenu(); });
  sizer->Add(selector_, 0);
  canvasPanel_ = new wxPanel(this);
  canvasPanel_->SetMinSize(wxSize(VIEW_WIDTH, VIEW_HEIGHT));
  sizer->Add(canvasPanel_, 0);
  SetSizerAndFit(sizer);
  filterEmitter_ = new EvtEmitter(this, "filter change");
  filterEmitter_->Bind(EVT_VANTREL, [this](VantrelEvent&) {
    // renewTitle() dereferences the current camera, so a filter change is ignored while none is
    // shown.
    if (curCamera_) renewTitle();
  });
  // The canvas passes its double clicks up to here.
  Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    try {
      moveStageForClick(e.GetPosition().x, e.GetPosition().y);
    } catch (...) {
      // Errors from the stage are reported here so that no exception escapes into the wx event
      // loop.
      reportCurrentException("Error moving the stage to the clicked point");
    }
  });
}

ViewPanel::~ViewPanel() {
  // Unsubscribing comes first; taking the lock then waits for a callback that is already using the
  // canvas, and any later one sees null. The callback's own copy of link_ keeps the mutex alive
  // after the panel is gone.
  if (imageSubscription_) events::unsubscribe(imageEvent_, imageSubscription_);
  std::lock_guard lock(link_->mutex);
  link_->canvas = nullptr;
}

void ViewPanel::renewTitle() {
  selector_->SetLabel(wxString::FromUTF8(curCamera_->descriptiveName()));
  Rgb c = curCamera_->color();
  selector_->SetBackgroundColour(wxColour(c[0], c[1], c[2]));
  selector_->Refresh();
}

void ViewPanel::enable(const std::shared_ptr<CameraHandler>& camera) {
  // Releasing the previous camera first keeps the panel to one subscription and one canvas at a
  // time.
  if (curCamera_) disable();
  curCamera_ = camera;
  renewTitle();
  canvas_ = new ViewCanvas(canvasPanel_, wxID_ANY, wxPoint(0, 0), wxSize(VIEW_WIDTH, VIEW_HEIGHT));
  canvas_->resetView();
  {
    // The canvas is published before the subscription starts, so the first image already has
    // somewhere to go.
    std::lock_guard lock(link_->mutex);
    link_->canvas = canvas_;
    link_->imagePos.reset();
  }
  imageEvent_ = events::named(events::NEW_IMAGE, camera->name);
  // Capturing this copy rather than `this` lets the callback outlive the panel.
  auto link = link_;
  imageSubscription_ = events::subscribe(imageEvent_, [link](const events::Event& e) {
    if (e.args.empty() || !e.args[0].isArray()) return;
    std::lock_guard lock(link->mutex);
    if (!link->canvas) return;
    link->canvas->setImage(e.args[0].asArray());  // only queues
    // A new image makes the recorded stage position stale; the next click records it afresh.
    link->imagePos.reset();
  });
}

void ViewPanel::disable() {
  if (imageSubscription_) events::unsubscribe(imageEvent_, imageSubscription_);
  imageSubscription_ = 0;
  {
    // The shared pointer is cleared before the canvas itself, so no image can be queued on a
    // canvas being taken down.
    std::lock_guard lock(link_->mutex);
    link_->canvas = nullptr;
    link_->imagePos.reset();
  }
  curCamera_.reset();
  selector_->SetLabel("No camera");
  selector_->SetBackgroundColour(wxColour(180, 180, 180));
  selector_->Refresh();
  if (canvas_) canvas_->clear(true);
  canvas_ = nullptr;
}

std::optional<std::pair<double, double>> ViewPanel::getScaling() const {
  return canvas_ ? canvas_->getScaling() : std::nullopt;
}

std::shared_ptr<const NdArray> ViewPanel::getPixelData() const {
  return canvas_ ? canvas_->getImageData() : nullptr;
}

std::optional<std::array<double, 3>> ViewPanel::imagePos() const {
  std::lock_guard lock(link_->mutex);
  return link_->imagePos;
}

void ViewPanel::moveStageForClick(double x, double y) {
  if (!canvas_ || !canvas_->getImageData()) return;
  std::array<double, 3> recorded;
  {
    std::lock_guard lock(link_->mutex);
    // The stage is read at the first click on an image and the value kept until the next image
    // arrives. A second click on the same image is thus still measured from the first click's
    // starting position, although the stage has moved since.
    if (!link_->imagePos) link_->imagePos = stageMover::get().getPosition();
    recorded = *link_->imagePos;
  }
  auto objectives = depot().getHandlersOfType(OBJECTIVE);
  // Only the first objective handler is consulted for the pixel size; without one, the click moves
  // nothing.
  auto objective = objectives.empty() ? nullptr : std::dynamic_pointer_cast<ObjectiveHandler>(objectives.front());
  if (!objective) return;
  auto centre = canvas_->glToIndices(0, 0);
  auto clicked = canvas_->canvasToIndices(x, y);
  auto [targetX, targetY] = imageMath::clickMoveTarget(recorded[0], recorded[1], centre, clicked, objective->getPixelSize());
  stageMover::get().goToXY({targetX, targetY});
}

void ViewPanel::showMenu() {
  wxMenu menu;
  std::vector<std::function<void()>> actions;
  auto add = [&](const std::string& label, std::function<void()> fn) {
    // The id encodes the entry's place in `actions`, so it must be computed before the push_back.
    // The third action gets wxID_HIGHEST + 3, which maps back to index 2 below; separators take no
    // index.
    menu.Append(static_cast<int>(wxID_HIGHEST + 1 + actions.size()), wxString::FromUTF8(label));
    actions.push_back(std::move(fn));
  };
  if (curCamera_) {
    // The actions hold their own reference to the camera, so it stays alive even if toggling it
    // leads to disable() resetting curCamera_.
    auto camera = curCamera_;
    add("Disable " + camera->descriptiveName(), [camera] { camera->toggleState(); });
    menu.AppendSeparator();
    if (canvas_)
      for (auto& [label, fn] : canvas_->getMenuActions()) add(label, fn);
    menu.AppendSeparator();
    for (const std::string& size : camera->getImageSizes())
      add("Set image size to " + size, [camera, size] { camera->setImageSize(size); });
  } else {
    std::vector<std::shared_ptr<CameraHandler>> cameras;
    // Cameras that are already enabled are left out, since toggling one would switch it off.
    for (auto& h : depot().getHandlersOfType(CAMERA))
      if (auto c = std::dynamic_pointer_cast<CameraHandler>(h); c && !c->getIsEnabled()) cameras.push_back(c);
    std::sort(cameras.begin(), cameras.end(),
              [](auto& a, auto& b) { return a->descriptiveName() < b->descriptiveName(); });
    for (auto& c : cameras) add("Enable " + c->descriptiveName(), [c] { c->toggleState(); });
  }
  int chosen = GetPopupMenuSelectionFromUser(menu);
  int index = chosen - (wxID_HIGHEST + 1);
  // Dismissing the menu gives wxID_NONE, and the range check keeps any foreign id from indexing
  // `actions`.
  if (chosen == wxID_NONE || index < 0 || index >= static_cast<int>(actions.size())) return;
  try {
    actions[index]();
  } catch (...) {
    reportCurrentException("Error in camera view menu");
  }
}

}  // namespace vantrel::gui
