#pragma once
// The shell window's Python console: an output area and an input line. Statements run on the
// interpreter's worker thread, one after the other, so a long loop never freezes the program;
// their output and errors come back into the output area. Up and Down walk the history, Tab
// completes, Ctrl+C (with nothing selected) or the Interrupt button stops the running statement.
#include <wx/panel.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxButton;
class wxStaticText;
class wxTextCtrl;

namespace vantrel::gui {

class ShellConsole : public wxPanel {
 public:
  explicit ShellConsole(wxWindow* parent);
  ~ShellConsole() override;

  // Enters one line as if typed and Return pressed.
  void enterLine(const std::string& line);
  // Stops the running statement; false when none runs.
  bool interrupt();
  bool isBusy() const;
  // Binds each dropped file to a name the user gives ("Bind the contents of %s to a variable
  // named:"); an empty answer skips the file, a name Python cannot take is refused with a message.
  void bindFiles(const std::vector<std::string>& files);

  wxTextCtrl* output() const { return output_; }
  wxTextCtrl* input() const { return input_; }
  wxStaticText* prompt() const { return prompt_; }
  // How names and messages are asked and shown; tests replace them.
  std::function<std::optional<std::string>(const std::string& question)> askName;
  std::function<void(const std::string& message)> showError;

 private:
  void append(const std::string& text);
  void onKey(wxKeyEvent& event);
  void complete();
  void showHistory(int step);
  void finished();

  wxTextCtrl* output_ = nullptr;
  wxTextCtrl* input_ = nullptr;
  wxStaticText* prompt_ = nullptr;
  wxButton* interruptButton_ = nullptr;
  std::string pending_;  // the lines of an unfinished block
  std::vector<std::string> typedAhead_;
  std::vector<std::string> history_;
  size_t historyIndex_ = 0;
  int running_ = 0;      // statements submitted and not yet finished
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel::gui
