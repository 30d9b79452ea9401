/*
 * Feeds typed lines to the Python interpreter one statement at a time and shows what comes back.
 * enterLine echoes a line, joins it to any open block and submits the whole; a helper thread waits
 * for the result and posts it to the GUI thread, where the block is kept open or closed before
 * finished() lets a typed-ahead line go. running_ gates that cycle, so pending_ is settled before
 * the next line is joined to it. Work posted from other threads checks alive_ before it touches
 * the console.
 */
#include "vantrel/gui/shellConsole.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fmt/format.h>

#include <algorithm>

#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/gui/messages.h"
#include "vantrel/scripting/interpreter.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {
constexpr const char* PROMPT = ">>> ";
constexpr const char* MORE = "... ";
constexpr const char* BANNER =
    "Python with the vantrel module: vantrel.depot(), vantrel.stage(), vantrel.imager(), vantrel.events, "
    "vantrel.experiments ... help(vantrel) tells more.\n";

wxFont consoleFont() { return wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL); }

// The longest text every completion starts with.
std::string commonPrefix(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::string prefix = words.front();
  // The prefix starts as the first word and can only shrink: "stage" and "stack" leave "sta".
  for (auto& w : words) {
    size_t n = 0;
    while (n < prefix.size() && n < w.size() && prefix[n] == w[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}
}  // namespace

ShellConsole::ShellConsole(wxWindow* parent) : wxPanel(parent) {
  askName = [this](const std::string& question) {
    return getNumberFromUser(this, "Bind file", wxString::FromUTF8(question), "", false);
  };
  showError = [this](const std::string& message) { showMessage(message, this); };

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  output_ = new wxTextCtrl(this, wxID_ANY, BANNER, wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxHSCROLL, wxDefaultValidator, "console output");
  output_->SetFont(consoleFont());
  sizer->Add(output_, 1, wxEXPAND);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  prompt_ = new wxStaticText(this, wxID_ANY, PROMPT);
  prompt_->SetFont(consoleFont());
  // wxTE_PROCESS_ENTER makes the field send wxEVT_TEXT_ENTER, and wxTE_PROCESS_TAB lets Tab reach
  // onKey instead of moving the focus.
  input_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB,
                          wxDefaultValidator, "console input");
  input_->SetFont(consoleFont());
  interruptButton_ = new wxButton(this, wxID_ANY, "Interrupt");
  interruptButton_->SetToolTip("Stop the running statement (Ctrl+C)");
  interruptButton_->Disable();
  row->Add(prompt_, 0, wxALIGN_CENTRE_VERTICAL | wxLEFT, 3);
  row->Add(input_, 1, wxEXPAND);
  row->Add(interruptButton_, 0, wxEXPAND);
  sizer->Add(row, 0, wxEXPAND);
  SetSizer(sizer);

  input_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
    std::string line = input_->GetValue().utf8_string();
    input_->Clear();
    enterLine(line);
  });
  input_->Bind(wxEVT_KEY_DOWN, &ShellConsole::onKey, this);
  interruptButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { interrupt(); });
  input_->SetFocus();
}

ShellConsole::~ShellConsole() {
  *alive_ = false;
  // A statement still running has nowhere to write: stop it.
  if (running_ > 0) interrupt();
}

void ShellConsole::append(const std::string& text) {
  output_->SetInsertionPointEnd();
  output_->AppendText(wxString::FromUTF8(text));
}

void ShellConsole::enterLine(const std::string& line) {
  // Typed ahead while a statement runs: taken once it is done, when it is known whether the
  // line continues a block.
  if (running_ > 0) {
    typedAhead_.push_back(line);
    return;
  }
  append((pending_.empty() ? PROMPT : MORE) + line + "\n");
  // An empty line or a repeat of the newest entry is not stored, so Up does not stop twice on the
  // same text.
  if (!line.empty() && (history_.empty() || history_.back() != line)) history_.push_back(line);
  // One past the newest entry means that no entry is shown; the next Up then gives the newest.
  historyIndex_ = history_.size();
  // The interpreter gets the block from its first line each time: after "for i in x:" the line "
  // f(i)" is submitted as both lines joined by a newline.
  std::string source = pending_.empty() ? line : pending_ + "\n" + line;
  // A blank line at the main prompt is only echoed. Inside a block it is submitted, because an
  // empty line is what ends a block in interactive Python.
  if (source.find_first_not_of(" \t") == std::string::npos && pending_.empty()) return;

  // Output arrives on the worker thread; the area belongs to this one.
  std::weak_ptr<bool> token = alive_;
  auto sink = [this, token](const std::string& text) {
    // The token is checked in the posted call and not in the sink itself, as the console may be
    // destroyed between the two.
    callInMainThread([this, token, text] {
      if (auto live = token.lock(); live && *live) append(text);
    });
  };
  ++running_;
  interruptButton_->Enable();
  // A std::future cannot be copied, so a shared_ptr holds it for the lambda that carries it to the
  // waiting thread.
  auto future = std::make_shared<std::future<scripting::StatementResult>>(
      scripting::Interpreter::instance().submitStatement(source, sink, sink));
  // Whether the block goes on is known at once (nothing runs then), so the prompt can follow;
  // the result of a statement that runs is waited for off this thread.
  callInNewThread("console statement", [this, token, future, source] {
    // Blocks until the statement ends, which is why it has a thread of its own.
    scripting::StatementResult result = future->get();
    callInMainThread([this, token, result, source] {
      auto live = token.lock();
      if (!live || !*live) return;
      if (result.status == scripting::StatementResult::Status::INCOMPLETE) {
        // Keeps the whole source, not just the last line, since the next line is appended to it.
        pending_ = source;
        prompt_->SetLabel(MORE);
      } else {
        pending_.clear();
        prompt_->SetLabel(PROMPT);
        if (result.status == scripting::StatementResult::Status::EXITED)
          append(fmt::format("(SystemExit {} ignored: the console stays open)\n", result.exitCode));
      }
      // Comes after pending_ and the prompt are set: it may enter a typed-ahead line at once, and
      // that line reads pending_.
      finished();
    });
  });
}

// Ends one statement: the button goes off only when the count reaches zero, and then the oldest
// typed-ahead line is entered.
void ShellConsole::finished() {
  if (running_ > 0) --running_;
  if (running_ > 0) return;
  interruptButton_->Disable();
  if (!typedAhead_.empty()) {
    std::string next = typedAhead_.front();
    typedAhead_.erase(typedAhead_.begin());
    enterLine(next);
  }
}

bool ShellConsole::isBusy() const { return running_ > 0; }

bool ShellConsole::interrupt() { return scripting::Interpreter::instance().interrupt(); }

// Keys handled here return without Skip(), so the text field does not act on them as well.
void ShellConsole::onKey(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_UP) return showHistory(-1);
  if (key == WXK_DOWN) return showHistory(+1);
  if (key == WXK_TAB) return complete();
  if (event.GetModifiers() == wxMOD_CONTROL && key == 'C') {
    long from = 0, to = 0;
    input_->GetSelection(&from, &to);
    // With text selected, or with nothing running, Ctrl+C goes on to the field as an ordinary
    // copy.
    if (from == to && running_ > 0) {
      interrupt();
      return;
    }
  }
  event.Skip();
}

void ShellConsole::showHistory(int step) {
  if (history_.empty()) return;
  // Signed arithmetic, because a step of -1 from index 0 would wrap around in size_t. With three
  // entries the index runs from 0 to 3: Up at 0 stays there, and Down from 2 gives 3, the empty
  // line.
  long next = long(historyIndex_) + step;
  next = std::clamp(next, 0L, long(history_.size()));
  historyIndex_ = size_t(next);
  input_->SetValue(historyIndex_ < history_.size() ? wxString::FromUTF8(history_[historyIndex_]) : wxString());
  input_->SetInsertionPointEnd();
}

// Replaces the dotted name before the cursor with the longest start its completions share, keeping
// the text on both sides. In "x = vantrel.st" the word is "vantrel.st", and "x = " stays.
void ShellConsole::complete() {
  const long cursor = input_->GetInsertionPoint();
  const std::string before = input_->GetRange(0, cursor).utf8_string();
  const std::string after = input_->GetRange(cursor, input_->GetLastPosition()).utf8_string();
  // The word being typed: back to the last character that cannot be part of a dotted name.
  size_t start = before.size();
  while (start > 0) {
    char c = before[start - 1];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) break;
    --start;
  }
  const std::string word = before.substr(start);
  // With no name before the cursor, Tab indents by four spaces.
  if (word.empty()) {
    input_->WriteText("    ");
    return;
  }
  std::vector<std::string> options = scripting::Interpreter::instance().completions(word);
  if (options.empty()) return;
  std::string common = commonPrefix(options);
  if (options.size() > 1) {
    std::string list;
    for (auto& o : options) list += (list.empty() ? "" : "  ") + o;
    append(list + "\n");
  }
  // Rewritten only if the shared start adds something; otherwise the list printed above is the
  // whole answer.
  if (common.size() > word.size()) {
    input_->SetValue(wxString::FromUTF8(before.substr(0, start) + common + after));
    // The cursor counts characters while the std::strings count UTF-8 bytes, so the position is
    // measured on the converted text.
    input_->SetInsertionPoint(long(wxString::FromUTF8(before.substr(0, start) + common).length()));
  }
}

void ShellConsole::bindFiles(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    std::optional<std::string> name = askName(fmt::format("Bind the contents of {} to a variable named:", file));
    if (!name || name->empty()) continue;
    try {
      // The file name never becomes statement text: the document is opened and bound directly.
      scripting::Interpreter::instance().bindDataDoc(*name, file);
      append(fmt::format("{} = vantrel.DataDoc(\"{}\")\n", *name, file));
    } catch (const std::exception& e) {
      // A failure concerns this file only; the loop goes on with the next one.
      showError(e.what());
    }
  }
}

}  // namespace vantrel::gui
