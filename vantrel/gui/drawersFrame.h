#pragma once
// The "Drawers" frame: one toggle button per drawer of a drawer handler, the selected one lit.
#include <wx/frame.h>

#include <memory>
#include <vector>

namespace vantrel {
class DrawerHandler;
}

namespace vantrel::gui {

class ToggleButton;

class DrawersFrame : public wxFrame {
 public:
  DrawersFrame(wxWindow* parent, std::shared_ptr<DrawerHandler> handler);
  ~DrawersFrame() override;

  const std::vector<ToggleButton*>& buttons() const { return buttons_; }

 private:
  void showSelection(int index);

  std::shared_ptr<DrawerHandler> handler_;
  std::vector<ToggleButton*> buttons_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Lets drawer handlers open their frame when the main window asks them for controls.
void installDrawersFrame();

}  // namespace vantrel::gui
