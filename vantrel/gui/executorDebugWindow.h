#pragma once
// A window to drive an executor's lines by hand: one toggle button per digital line and a
// field per analogue line.
#include <wx/frame.h>

#include <memory>
#include <vector>

#include "vantrel/handlers/executor.h"

class wxTextCtrl;
class wxToggleButton;

namespace vantrel::gui {

class ExecutorDebugWindow : public wxFrame {
 public:
  ExecutorDebugWindow(std::shared_ptr<ExecutorHandler> executor, wxWindow* parent);
  const std::vector<wxToggleButton*>& lineButtons() const { return lineButtons_; }
  const std::vector<wxTextCtrl*>& analogFields() const { return analogFields_; }
  // What Enter in the field of analogue line `line` does.
  void applyAnalog(int line);

 private:
  std::shared_ptr<ExecutorHandler> executor_;
  std::vector<wxToggleButton*> lineButtons_;
  std::vector<wxTextCtrl*> analogFields_;
};

// Installs the opener that keeps one debug window for the whole program.
void installExecutorDebugWindow();

}  // namespace vantrel::gui
