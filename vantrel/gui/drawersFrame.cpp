/*
 * Shows one toggle button per drawer and keeps the lit one in step with the handler. A click only
 * asks the handler to change drawers; the index that the handler reports to its listener is
 * carried to the main thread, where showSelection() updates the buttons.
 */
#include "vantrel/gui/drawersFrame.h"

#include <wx/panel.h>
#include <wx/sizer.h>

#include "vantrel/gui/keyboard.h"
#include "vantrel/gui/messages.h"
#include "vantrel/gui/toggleButton.h"
#include "vantrel/handlers/drawer.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {
const wxSize BUTTON_SIZE(80, 40);
const wxPoint FRAME_POSITION(2400, 65);
}  // namespace

// wxFRAME_FLOAT_ON_PARENT is valid only with a parent, so the style is added only when there is
// one.
DrawersFrame::DrawersFrame(wxWindow* parent, std::shared_ptr<DrawerHandler> handler)
    : wxFrame(parent, wxID_ANY, "Drawers", FRAME_POSITION, wxDefaultSize,
              wxCAPTION | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR | (parent ? wxFRAME_FLOAT_ON_PARENT : 0)),
      handler_(std::move(handler)) {
  auto* panel = new wxPanel(this);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const auto& drawers = handler_->settings();
  // A button's position is also its drawer index, in changeDrawer() as in showSelection(), so
  // buttons_ must keep the order of settings().
  for (size_t i = 0; i < drawers.size(); ++i) {
    ToggleButton::Options options;
    // Either click selects the drawer: pressing the lit one applies it again.
    auto choose = [this, index = int(i)]() -> std::any {
      try {
        handler_->changeDrawer(index);
      } catch (const std::exception& e) {
        showMessage(e.what(), this);
      }
      return {};
    };
    options.activateAction = choose;
    options.deactivateAction = choose;
    options.textSize = 9;  // a drawer name such as "standard" fits the 80-pixel button
    auto* button = new ToggleButton(panel, wxString::FromUTF8(drawers[i].name), options, BUTTON_SIZE);
    buttons_.push_back(button);
    row->Add(button);
  }
  panel->SetSizer(row);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frameSizer);
  showSelection(handler_->settingIndex());

  // The queued call may run after the frame is gone, so the token is held weakly and checked in
  // the main thread before `this` is touched.
  std::weak_ptr<bool> token = alive_;
  handler_->setSelectionListener([this, token](int index) {
    callInMainThread([this, token, index] {
      if (auto live = token.lock(); live && *live) showSelection(index);
    });
  });
  setKeyboardHandlers(this);
}

// Clearing the flag disarms calls that are already queued; removing the listener stops new ones.
DrawersFrame::~DrawersFrame() {
  *alive_ = false;
  handler_->setSelectionListener(nullptr);
}

void DrawersFrame::showSelection(int index) {
  // An index that matches no button, such as -1, turns them all off.
  for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->updateState(int(i) == index);
}

void installDrawersFrame() {
  DrawerHandler::setFrameMaker([](const std::shared_ptr<DrawerHandler>& handler, wxWindow* parent) {
    (new DrawersFrame(parent ? wxGetTopLevelParent(parent) : nullptr, handler))->Show();
  });
}

}  // namespace vantrel::gui
