#pragma once
// The camera views window: every enabled camera's live view side by side, two to a row, with
// one empty view from which a camera can be enabled.
#include <wx/frame.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vantrel/handlers/deviceHandler.h"
#include "vantrel/util/ndarray.h"

class wxFlexGridSizer;
class wxPanel;

namespace vantrel::gui {

class EvtEmitter;
class ViewPanel;

class CamerasWindow : public wxFrame {
 public:
  explicit CamerasWindow(wxWindow* parent);
  ~CamerasWindow() override;

  // Reacting to "camera enable", on the GUI thread.
  void onCameraEnable(const HandlerPtr& camera, bool enabled);
  void resetGrid();
  void rescaleViews();
  // The view showing that camera, or none.
  ViewPanel* viewFor(const HandlerPtr& camera) const;
  const std::vector<ViewPanel*>& views() const { return views_; }
  int numCameras() const { return numCameras_; }

 private:
  int numCameras_ = 0;
  std::vector<ViewPanel*> views_;
  wxPanel* panel_ = nullptr;
  wxFlexGridSizer* grid_ = nullptr;
  EvtEmitter* enableEmitter_ = nullptr;
  EvtEmitter* pixelEmitter_ = nullptr;
};

// The single window, made at start-up.
CamerasWindow* makeWindow(wxWindow* parent);
CamerasWindow* window();
void rescaleViews();
// Black and white points of the view showing `camera`; fails when none does.
std::pair<double, double> getCameraScaling(const HandlerPtr& camera);
std::pair<double, double> getRelativeCameraScaling(const HandlerPtr& camera);
// The image on display in that camera's view, or null.
std::shared_ptr<const NdArray> getImageForCamera(const HandlerPtr& camera);

}  // namespace vantrel::gui
