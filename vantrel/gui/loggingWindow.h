#pragma once
// The window that shows what the process writes to standard output and standard error, and
// keeps the whole text for the log at exit.
#include <wx/aui/framemanager.h>
#include <wx/frame.h>

#include <memory>
#include <string>
#include <vector>

#include "vantrel/util/capturedText.h"
#include "vantrel/util/streamCapture.h"

class wxTextCtrl;

namespace vantrel::gui {

class LoggingWindow : public wxFrame {
 public:
  // `capture`: whether the process's streams are redirected into this window.
  explicit LoggingWindow(wxWindow* parent, bool capture = true);
  ~LoggingWindow() override;

  // Joins `pieces` with single spaces and appends them to `target`'s area and text. Any thread.
  void write(StreamTarget target, const std::vector<std::string>& pieces);
  // Ends the capture (everything written so far arrives first), then writes both texts to the log.
  void WriteToLogger();
  std::string text(StreamTarget target) const { return text_.whole(target); }
  wxTextCtrl* area(StreamTarget target) const { return target == StreamTarget::ERR ? errArea_ : outArea_; }

 private:
  void stopCapture();

  wxAuiManager aui_;
  wxTextCtrl* errArea_ = nullptr;
  wxTextCtrl* outArea_ = nullptr;
  CapturedText text_;
  // Cleared on the GUI thread when the window goes: queued area updates then do nothing.
  std::shared_ptr<LoggingWindow*> self_;
  std::unique_ptr<StreamCapture> capture_;
};

namespace loggingWindow {
// The window made at start-up (null before it and after it is gone).
extern LoggingWindow* window;
// Makes, shows and keeps the window; the process's streams write into it from now on.
LoggingWindow* makeWindow(wxWindow* parent, const std::vector<std::string>& depotFiles);
}  // namespace loggingWindow

}  // namespace vantrel::gui
