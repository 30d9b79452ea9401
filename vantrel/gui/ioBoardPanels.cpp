/*
 * Builds the excitation path controls for two kinds of I/O board and the Raspberry Pi's window of
 * output lines. A press on a path button only starts choosePath(), which works on another thread;
 * the pressed look comes back through the board's path watch, which queues showCurrent() on the
 * GUI thread. BoardStatus follows the board's link in the same way. These listeners hold a weak
 * token of their owner's alive flag, because a queued call can run after the owner is gone.
 * installIoBoardPanels() registers the makers that create the panels and the window.
 */
#include "vantrel/gui/ioBoardPanels.h"

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include <fmt/format.h>

#include <map>

#include "vantrel/devices/ni6036e.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/messages.h"
#include "vantrel/gui/toggleButton.h"
#include "vantrel/handlers/deviceLink.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

// Refreshes a panel on the GUI thread when the board's path changes, unless it is gone.
template <class Panel>
uint64_t followPath(IoBoard& board, Panel* panel, const std::shared_ptr<bool>& alive) {
  // The watcher holds a weak token, so it does not prolong the flag's life. The token is tested
  // inside the queued job, on the GUI thread, since the panel can go away between the path change
  // and the job.
  std::weak_ptr<bool> token = alive;
  return board.watchPath([panel, token](const std::string&) {
    callInMainThread([panel, token] {
      if (auto live = token.lock(); live && *live) panel->showCurrent();
    });
  });
}

}  // namespace

BoardStatus::BoardStatus(wxWindow* parent, std::shared_ptr<IoBoard> board) : board_(std::move(board)) {
  text_ = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(STATES::toStr(STATES::error)));
  text_->SetForegroundColour(*wxRED);
  std::weak_ptr<bool> token = alive_;
  board_->link()->onChange([this, token](DeviceLink::State) {
    callInMainThread([this, token] {
      if (auto live = token.lock(); live && *live) show();
    });
  });
  show();
}

BoardStatus::~BoardStatus() { *alive_ = false; }

// The two flags are equal just when the label is wrong: shown with a usable link, or hidden with
// an unusable one. Only then is it flipped and the parent laid out again; the tooltip is renewed
// on each call.
void BoardStatus::show() {
  bool usable = board_->link()->usable();
  text_->SetToolTip(wxString::FromUTF8(board_->link()->describe()));
  if (text_->IsShown() == usable) {
    text_->Show(!usable);
    if (wxWindow* parent = text_->GetParent()) parent->Layout();
  }
}

void choosePath(const std::shared_ptr<IoBoard>& board, const std::string& path) {
  // The job keeps its own shared pointer and path string, so neither depends on the button that
  // started it.
  callInNewThread(board->name + " path", [board, path] {
    try {
      if (!board->link()->usable()) board->reconnect();
      board->setExMode(path);
    } catch (...) {
      std::string text = currentExceptionText();
      reportCurrentException(board->name + ": choosing the excitation path " + path);
      showMessage(fmt::format("{} could not select the excitation path {}: {}", board->name, path, text));
      // Put the pressed look back on the path that is really current.
      board->republishPath();
    }
  });
}

PiPathPanel::PiPathPanel(wxWindow* parent, std::shared_ptr<IoBoard> board) : wxPanel(parent), board_(std::move(board)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* caption = new Label(this, "Excitation path:", wxALIGN_CENTRE_HORIZONTAL, wxDefaultSize);
  // GTK would offer the width of the longest word and wrap the rest away.
  caption->SetMinSize(caption->GetTextExtent(caption->GetLabel()));
  sizer->Add(caption, 0, wxEXPAND);
  status_ = std::make_unique<BoardStatus>(this, board_);
  sizer->Add(status_->text(), 0, wxALIGN_CENTRE_HORIZONTAL);
  for (const auto& [path, flips] : board_->paths().excitation) {
    auto* button = new wxToggleButton(this, wxID_ANY, wxString::FromUTF8(path));
    // The native toggle has already flipped itself when this event arrives, so showCurrent() first
    // undoes that.
    button->Bind(wxEVT_TOGGLEBUTTON, [this, path = path](wxCommandEvent&) {
      showCurrent();  // pressed only once the mirrors have moved
      choosePath(board_, path);
    });
    sizer->Add(button, 0, wxEXPAND);
    buttons_.push_back(button);
  }
  SetSizerAndFit(sizer);
  showCurrent();
  watch_ = followPath(*board_, this, alive_);
}

// Clearing the flag disarms refreshes that are already queued; unwatching ends the registration
// made in the constructor.
PiPathPanel::~PiPathPanel() {
  *alive_ = false;
  board_->unwatchPath(watch_);
}

void PiPathPanel::showCurrent() {
  std::string current = board_->currentPath();
  // SetValue() sends no toggle event, so this cannot start another choosePath(). When no label
  // matches, every button ends up released.
  for (wxToggleButton* button : buttons_) button->SetValue(button->GetLabel().utf8_string() == current);
}

NiPathPanel::NiPathPanel(wxWindow* parent, std::shared_ptr<IoBoard> board) : wxPanel(parent), board_(std::move(board)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* caption = new wxStaticText(this, wxID_ANY, "Excitation path:");
  caption->SetFont(wxFont(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  sizer->Add(caption);
  status_ = std::make_unique<BoardStatus>(this, board_);
  sizer->Add(status_->text(), 0, wxALIGN_CENTRE_HORIZONTAL);
  for (const auto& [path, flips] : board_->paths().excitation) {
    ToggleButton::Options options;
    options.textSize = 12;
    auto* button = new ToggleButton(this, wxString::FromUTF8(path), options, wxSize(180, 50));
    // In place of the toggle's own press: the pressed look follows the board's current path.
    button->Bind(wxEVT_LEFT_DOWN, [this, path = path](wxMouseEvent&) {
      choosePath(board_, path);
      // Runs once the current mouse event is finished. The board may not have changed path by
      // then; the watch brings the later change.
      CallAfter([this] { showCurrent(); });
    });
    sizer->Add(button);
    buttons_.push_back(button);
  }
  SetSizerAndFit(sizer);
  showCurrent();
  watch_ = followPath(*board_, this, alive_);
}

NiPathPanel::~NiPathPanel() {
  *alive_ = false;
  board_->unwatchPath(watch_);
}

void NiPathPanel::showCurrent() {
  std::string current = board_->currentPath();
  const auto& paths = board_->paths().excitation;
  // The buttons were made in the order of the paths, so the index pairs them.
  for (size_t i = 0; i < buttons_.size() && i < paths.size(); ++i) buttons_[i]->updateState(paths[i].first == current);
}

PiDebugWindow::PiDebugWindow(std::shared_ptr<RaspberryPi> board, wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(board->name + " output lines"), wxDefaultPosition, wxDefaultSize,
              wxSYSTEM_MENU | wxCAPTION | wxCLOSE_BOX),
      board_(std::move(board)) {
  auto* panel = new wxPanel(this);
  // The row count below rounds up: 9 lines give (9 + 3) / 4 = 3 rows, while 3 lines give 1, which
  // is raised to 2.
  int count = static_cast<int>(board_->lines().size());
  // Two rows of four for the usual eight lines; more lines add rows.
  auto* grid = new wxGridSizer(std::max(2, (count + 3) / 4), 4, 1, 1);
  for (const std::string& line : board_->lines()) {
    auto* button = new wxToggleButton(panel, wxID_ANY, wxString::FromUTF8(line));
    button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) { applyLines(); });
    grid->Add(button, 1, wxEXPAND);
    lineButtons_.push_back(button);
  }
  panel->SetSizerAndFit(grid);
  SetClientSize(panel->GetSize());
}

void PiDebugWindow::applyLines() {
  std::vector<bool> pressed;
  // The values go out in the order of lines(), in which the constructor made the buttons.
  for (wxToggleButton* button : lineButtons_) pressed.push_back(button->GetValue());
  try {
    board_->setLines(pressed);
  } catch (...) {
    reportCurrentException(board_->name + " output lines");
    ExceptionBox("Setting the output lines failed");
  }
}

void installIoBoardPanels() {
  IoBoard::setPanelMaker(RASPBERRY_PI_CLASS, [](wxWindow* parent, const std::shared_ptr<IoBoard>& board) -> wxWindow* {
    return new PiPathPanel(parent, board);
  });
  IoBoard::setPanelMaker(NI6036E_CLASS, [](wxWindow* parent, const std::shared_ptr<IoBoard>& board) -> wxWindow* {
    return new NiPathPanel(parent, board);
  });
  RaspberryPi::setDebugWindowOpener([](const std::shared_ptr<RaspberryPi>& board) {
    callInMainThread([board] {
      // Touched only on the GUI thread, so it needs no lock. A weak reference turns null when its
      // window is destroyed, so the next request makes a new window instead of raising a dead one.
      static std::map<std::string, wxWeakRef<PiDebugWindow>> windows;
      auto& window = windows[board->name];
      if (window) {
        window->Raise();
        return;
      }
      window = new PiDebugWindow(board, wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
      window->Show();
    });
  });
}

}  // namespace vantrel::gui
