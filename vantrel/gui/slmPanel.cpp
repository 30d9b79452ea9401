/*
 * Shows the angle, phase and wavelength of the modulator's current pattern and lets the user
 * enable, step and reprogram it. A timer drives refresh(), which looks up the device's index in
 * the sequence recorded on this side and rewrites the label when it differs. The context menu
 * leads to two dialogs whose answers go to the device, the sequence upload on a thread of its own.
 * Failures of user commands are published as messages, while those of a refresh are only logged.
 */
#include "vantrel/gui/slmPanel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <stdexcept>

#include "vantrel/devices/boulderSLM.h"
#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

// Call it from a catch block, as the text comes from the exception being handled. It publishes an
// event instead of opening a window, and the upload thread uses it too.
void showFailure(const std::string& device) {
  events::publish(events::SHOW_MESSAGE, {Value(device + ": " + currentExceptionMessage())});
}

}  // namespace

SLMPanel::SLMPanel(wxWindow* parent, std::shared_ptr<BoulderSLM> slm)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER), slm_(std::move(slm)), timer_(this) {
  SetDoubleBuffered(true);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  enable_ = new EnableButton(this, slm_->handler());
  sizer->Add(enable_, 0, wxEXPAND);
  step_ = new wxButton(this, wxID_ANY, "step");
  sizer->Add(step_, 0, wxEXPAND);
  // Room for the widest pattern it shows, so that a wavelength is not cut off later.
  display_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(patternText(Value::tuple({"00", "00", "0000"}))));
  display_->SetMinSize(display_->GetBestSize());
  display_->SetLabel(wxString::FromUTF8(patternText(Value::tuple({"", "", ""}))));
  sizer->Add(display_, 0, wxEXPAND | wxALL, 2);
  enable_->manageStateOf({step_, display_});
  SetSizerAndFit(sizer);

  step_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    try {
      slm_->handler()->triggerNow();
    } catch (...) {
      showFailure(slm_->name);
    }
  });
  // The context menu event rises from the children to this panel and stops here.
  Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
    std::unique_ptr<wxMenu> menu = makeContextMenu();
    // PopupMenu returns once the menu is closed, so the unique_ptr can own the menu for just this
    // call.
    PopupMenu(menu.get());
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
  timer_.Start(REFRESH_MS);
}

SLMPanel::~SLMPanel() { timer_.Stop(); }

std::string SLMPanel::patternText(const Value& pattern) {
  // A missing part becomes empty text: a pattern of two values leaves the wavelength blank, and a
  // value that is no sequence leaves all three blank.
  auto part = [&](size_t i) { return pattern.isSequence() && pattern.size() > i ? pattern[i].str() : std::string(); };
  return fmt::format("angle:\t{}\nphase:\t{}\nwavel.:\t{}", part(0), part(1), part(2));
}

void SLMPanel::refresh() {
  try {
    int64_t index = slm_->readSequenceIndex();
    Value::List sequence = slm_->sequenceRecord().get();
    // The sign is tested before the cast to size_t. With five recorded patterns the indices 0 to 4
    // are known, and 5 leads to a request for the sequence.
    if (index >= 0 && size_t(index) < sequence.size()) {
      wxString text = wxString::FromUTF8(patternText(sequence[size_t(index)]));
      // Setting the label only on a change avoids a needless repaint on every tick.
      if (display_->GetLabel() != text) display_->SetLabel(text);
    } else {
      // The pattern is not known here: keep what is shown and ask the server.
      slm_->requestSequenceUpdate();
    }
  } catch (...) {
    // The next tick tries again; a timer handler must not throw into the event loop.
    log::error("{}: display refresh failed: {}", slm_->name, currentExceptionMessage());
  }
}

std::unique_ptr<wxMenu> SLMPanel::makeContextMenu() {
  auto menu = std::make_unique<wxMenu>();
  const int generate = wxWindow::NewControlId(), angle = wxWindow::NewControlId();
  menu->Append(generate, GENERATE_ITEM);
  menu->Append(angle, ANGLE_ITEM);
  // The handlers are bound to the menu, not to the panel, so they go away with it and repeated
  // right clicks do not pile them up.
  menu->Bind(wxEVT_MENU, [this](wxCommandEvent&) { askForSequence(); }, generate);
  menu->Bind(wxEVT_MENU, [this](wxCommandEvent&) { askForDiffractionAngle(); }, angle);
  return menu;
}

void SLMPanel::askForSequence() {
  auto texts = getManyNumbersFromUser(
      this, "Generate a SIM sequence",
      {"wavelength", "total angles", "total phases", "order\n0 for a then ph\n1 for ph then a"},
      {"488", "3", "5", "0"});
  if (!texts) return;
  double wavelength = 0;
  int angles = 0, phases = 0, order = 0;
  try {
    // The indices follow the order of the prompts above. stod and stoi throw on text that does not
    // start with a number and on values out of range; one catch serves the four, so nothing is
    // sent unless each one converts.
    wavelength = std::stod((*texts)[0]);
    angles = std::stoi((*texts)[1]);
    phases = std::stoi((*texts)[2]);
    order = std::stoi((*texts)[3]);
  } catch (const std::exception&) {
    events::publish(events::SHOW_MESSAGE, {Value(slm_->name + ": the sequence needs four numbers.")});
    return;
  }
  // Waiting for the server takes up to half a minute: not on the GUI thread.
  callInNewThread("SLM sequence", [slm = slm_, wavelength, angles, phases, order] {
    // The lambda holds its own reference to the device and none to the panel, which may be closed
    // before the upload ends.
    try {
      slm->generateSequence(wavelength, angles, phases, order);
    } catch (...) {
      showFailure(slm->name);
    }
  });
}

void SLMPanel::askForDiffractionAngle() {
  double current = 0;
  try {
    // Read first because the dialog shows it as the starting point; without an answer from the
    // device the user is not asked at all.
    current = slm_->getDiffractionAngle();
  } catch (...) {
    log::error("{}: reading the diffraction angle failed: {}", slm_->name, currentExceptionMessage());
    events::publish(events::SHOW_MESSAGE, {Value("Could not communicate with SLM service.")});
    return;
  }
  // The question rounds the angle to two decimals but the field is filled with the unrounded
  // value: 1.2345 reads as 1.23 above and 1.2345 in the field.
  auto answer = getNumberFromUser(
      this, "Set SIM diffraction angle",
      wxString::FromUTF8(fmt::format(
          "Adjust diffraction angle to\nput spots at edge of pupil.\nCurrent angle is {:.2f}\u00b0.", current)),
      wxString::FromUTF8(fmt::format("{}", current)), true);
  if (!answer) return;
  // Covers the conversion as well as the device call, so text that is no number is reported in the
  // same way.
  try {
    slm_->setDiffractionAngle(std::stod(*answer));
  } catch (...) {
    showFailure(slm_->name);
  }
}

}  // namespace vantrel::gui
