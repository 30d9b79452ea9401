/*
 * Collects the process's output into two read-only text areas and keeps a second copy for the log.
 * Text enters through write, which stores it at once on the calling thread and queues the
 * on-screen part for the GUI thread. Capture has to end before the stored text is logged or the
 * window is torn down, and stopCapture serves both.
 */
#include "vantrel/gui/loggingWindow.h"

#include <wx/textctrl.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace loggingWindow {
LoggingWindow* window = nullptr;
}

LoggingWindow::LoggingWindow(wxWindow* parent, bool capture)
    : wxFrame(parent, wxID_ANY, "Logging panels", wxDefaultPosition, wxSize(600, 460),
              wxCAPTION | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR),
      self_(std::make_shared<LoggingWindow*>(this)) {
  aui_.SetManagedWindow(this);
  auto makeArea = [this] {
    return new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          wxTE_MULTILINE | wxTE_READONLY | wxSUNKEN_BORDER);
  };
  errArea_ = makeArea();
  outArea_ = makeArea();
  aui_.AddPane(errArea_, wxAuiPaneInfo().Name("stderr").Caption("Standard error").Top().CloseButton(false)
                             .MinSize(-1, 194).BestSize(-1, 194));
  aui_.AddPane(outArea_, wxAuiPaneInfo().Name("stdout").Caption("Standard out").Center().CloseButton(false)
                             .MinSize(-1, 194));
  aui_.Update();
  // Capture starts last, when both areas that write() fills exist.
  if (capture) {
    capture_ = std::make_unique<StreamCapture>([this](StreamTarget target, std::string piece) {
      write(target, {std::move(piece)});
    });
    log::setStandardErrorLogged(true);
  }
}

LoggingWindow::~LoggingWindow() {
  // No new pieces may arrive while the window is taken apart. The AUI manager must also be
  // detached before the frame it manages is destroyed.
  stopCapture();
  *self_ = nullptr;
  if (loggingWindow::window == this) loggingWindow::window = nullptr;
  aui_.UnInit();
}

void LoggingWindow::stopCapture() {
  // capture_ stays set after stopping, so WriteToLogger followed by the destructor calls stop()
  // twice.
  if (!capture_) return;
  capture_->stop();
  log::setStandardErrorLogged(false);
}

void LoggingWindow::write(StreamTarget target, const std::vector<std::string>& pieces) {
  // {"a", "b"} becomes "a b"; no line break is added.
  std::string text = fmt::format("{}", fmt::join(pieces, " "));
  text_.append(target, text);
  // Holds the shared self_ rather than `this`, as the window may be gone when the call runs.
  callInMainThread([self = self_, target, text] {
    try {
      if (LoggingWindow* w = *self) w->area(target)->AppendText(wxString::FromUTF8(text));
    } catch (...) {
      reportCurrentException("logging window");
    }
  });
}

void LoggingWindow::WriteToLogger() {
  stopCapture();
  text_.writeToLogger();
}

LoggingWindow* loggingWindow::makeWindow(wxWindow* parent, const std::vector<std::string>& depotFiles) {
  window = new LoggingWindow(parent);
  window->Show();
  // Printed after the window is made, so the line lands in its "Standard out" pane.
  std::printf("Device configuration read from: %s\n", fmt::format("{}", fmt::join(depotFiles, ", ")).c_str());
  return window;
}

}  // namespace vantrel::gui
