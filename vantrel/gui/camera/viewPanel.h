#pragma once
// ViewPanel: one camera's live view under a coloured title bar naming the camera.
#include <wx/panel.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vantrel/events.h"
#include "vantrel/util/ndarray.h"

class wxStaticText;

namespace vantrel {
class CameraHandler;
}

namespace vantrel::gui {

class EvtEmitter;
class ViewCanvas;

class ViewPanel : public wxPanel {
 public:
  static constexpr int VIEW_WIDTH = 512;
  static constexpr int VIEW_HEIGHT = 552;

  explicit ViewPanel(wxWindow* parent);
  ~ViewPanel() override;

  void enable(const std::shared_ptr<CameraHandler>& camera);
  void disable();
  bool getIsEnabled() const { return bool(curCamera_); }
  std::shared_ptr<CameraHandler> curCamera() const { return curCamera_; }
  std::optional<std::pair<double, double>> getScaling() const;
  std::pair<double, double> getRelativeScaling() const { return {0.0, 1.0}; }
  std::shared_ptr<const NdArray> getPixelData() const;
  ViewCanvas* canvas() const { return canvas_; }
  wxStaticText* selector() const { return selector_; }
  // The double-click stage move for a click at canvas pixel (x, y).
  void moveStageForClick(double x, double y);
  std::optional<std::array<double, 3>> imagePos() const;

 private:
  // Shared with the new-image subscriber, which runs on the camera's thread.
  struct Link {
    std::mutex mutex;
    ViewCanvas* canvas = nullptr;
    std::optional<std::array<double, 3>> imagePos;
  };

  void renewTitle();
  void showMenu();

  std::shared_ptr<CameraHandler> curCamera_;
  wxStaticText* selector_ = nullptr;
  wxPanel* canvasPanel_ = nullptr;
  ViewCanvas* canvas_ = nullptr;
  EvtEmitter* filterEmitter_ = nullptr;
  std::shared_ptr<Link> link_ = std::make_shared<Link>();
  std::string imageEvent_;
  events::SubscriptionId imageSubscription_ = 0;
};

}  // namespace vantrel::gui
