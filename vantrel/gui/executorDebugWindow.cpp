/*
 * Builds a window with a toggle button per digital line and a text field per analog line, and
 * passes each change on to the executor. Every control is tied to its line number when it is made.
 * The calls that set a line go through guardedLineAction(), so a failure ends in a dialog. The
 * installed opener keeps a single window and raises it while it is open.
 */
#include "vantrel/gui/executorDebugWindow.h"

#include <wx/app.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/weakref.h>

#include "vantrel/gui/exceptionBox.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {
// Runs a line operation; a driver's failure is shown, never let out of the event handler.
void guardedLineAction(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    // Both calls must stay inside the catch block, since ExceptionBox() throws std::logic_error
    // when no exception is being handled.
    reportCurrentException("Executor line");
    ExceptionBox("Executor line failed");
  }
}
}  // namespace

// The base class is initialised before executor_, so the name is read before the pointer is moved
// from; the body must use executor_ and not the emptied parameter.
ExecutorDebugWindow::ExecutorDebugWindow(std::shared_ptr<ExecutorHandler> executor, wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(executor->name + " Executor control lines"), wxDefaultPosition,
              wxDefaultSize, wxSYSTEM_MENU | wxCAPTION | wxCLOSE_BOX),
      executor_(std::move(executor)) {
  auto* panel = new wxPanel(this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Without a digital line count the panel stays empty, analog fields included.
  if (auto count = executor_->numDigitalLines()) {
    // Rounds up to rows of eight: 8 lines need 1 row, 9 need 2.
    int rows = (*count + 7) / 8;
    auto* grid = new wxGridSizer(rows, 8, 1, 1);
    for (int line = 0; line < *count; ++line) {
      wxString label;
      // A line shared by several handlers lists all their names, one below the other; a line
      // without a handler shows its number.
      if (DigitalMixin* digital = executor_->digital())
        for (const auto& [handler, l] : digital->clients())
          if (l == line) label += (label.empty() ? "" : "\n") + wxString::FromUTF8(handler->name);
      if (label.empty()) label = wxString::Format("%d", line);
      auto* button = new wxToggleButton(panel, wxID_ANY, label);
      button->Bind(wxEVT_TOGGLEBUTTON, [this, line, button](wxCommandEvent&) {
        // The button has already switched when the event arrives, so GetValue() is the new state.
        guardedLineAction([&] { executor_->setDigital(Value(line), button->GetValue()); });
      });
      grid->Add(button, 1, wxEXPAND);
      lineButtons_.push_back(button);
    }
    sizer->Add(grid, 0, wxEXPAND);
    auto* analog = new wxBoxSizer(wxHORIZONTAL);
    for (int line = 0; line < executor_->numAnalogLines(); ++line) {
      analog->Add(new wxStaticText(panel, wxID_ANY, wxString::Format("output %d:", line)), 0, wxALIGN_CENTER_VERTICAL);
      auto* field = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(60, -1), wxTE_PROCESS_ENTER);
      field->Bind(wxEVT_TEXT_ENTER, [this, line](wxCommandEvent&) { applyAnalog(line); });
      analog->Add(field);
      analog->AddSpacer(20);
      analogFields_.push_back(field);
    }
    sizer->Add(analog);
  }
  panel->SetSizerAndFit(sizer);
  SetClientSize(panel->GetSize());
}

// Index n of analogFields_ is line n, so the range check also covers a window built without analog
// fields.
void ExecutorDebugWindow::applyAnalog(int line) {
  if (line < 0 || size_t(line) >= analogFields_.size()) return;
  auto value = numberText::parseDouble(analogFields_[size_t(line)]->GetValue().utf8_string());
  if (!value) {
    // Not a number: refuse visibly and leave the line alone.
    wxBell();
    return;
  }
  guardedLineAction([&] { executor_->setAnalogLine(line, *value); });
}

void installExecutorDebugWindow() {
  ExecutorHandler::setDebugWindowOpener([](const std::shared_ptr<ExecutorHandler>& executor) {
    callInMainThread([executor] {
      // The reference becomes null by itself when the window is destroyed, so the next request
      // makes a new one. It is used only in the main thread and needs no lock.
      static wxWeakRef<ExecutorDebugWindow> window;
      if (window) {
        window->Raise();
        return;
      }
      window = new ExecutorDebugWindow(executor, wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
      window->Show();
    });
  });
}

}  // namespace vantrel::gui
