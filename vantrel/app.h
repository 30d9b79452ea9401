#pragma once
// The application object: start-up in a fixed order behind a progress dialog, and the exit
// sequence run when "program exit" is published.
#include <wx/app.h>

#include <functional>
#include <memory>
#include <vector>

#include "vantrel/config.h"

class wxActivateEvent;
class wxProgressDialog;
class wxTopLevelWindow;
class wxWindow;

namespace vantrel {

namespace gui {
class ShellWindow;
}

class VantrelApp : public wxApp {
 public:
  explicit VantrelApp(std::shared_ptr<VantrelConfig> config);

  bool OnInit() override;
  const VantrelConfig& Config() const { return *config_; }

  std::vector<wxWindow*> primaryWindows;
  std::vector<wxWindow*> secondaryWindows;

  // Moves every top-level window whose title has a stored position there.
  void SetWindowPositions();

 private:
  void onActivateApp(wxActivateEvent& event);
  void onExit();
  void saveWindowPositions();
  void applyWindowStateRule();
  void progress(wxProgressDialog& dialog, const wxString& message);

  std::shared_ptr<VantrelConfig> config_;
  int progressCount_ = 0;
  gui::ShellWindow* shell_ = nullptr;
};

// The running application (null before it exists).
VantrelApp* app();

// Runs the program: configuration, log, directories, then the toolkit's main loop, or, with
// --script, the installed script runner without any window.
int runProgram(int argc, char** argv);

// What runs a --script command line once the configuration, log and directories are set up; it
// returns the exit status. The program's entry point installs it; the GUI library knows nothing
// of the interpreter behind it.
using ScriptRunner = std::function<int(const VantrelConfig& config)>;
void setScriptRunner(ScriptRunner runner);

}  // namespace vantrel
