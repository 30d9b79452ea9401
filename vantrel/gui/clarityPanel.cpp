/*
 * Builds the control panel for one Clarity unit and keeps its check boxes in step with the device.
 * User actions go out through the enable button, the two selectors and the calibration box, while
 * a timer calls refresh, which reads the unit's status and writes it back into the boxes. Failures
 * in setting calibration or reading the status are caught here and reported.
 */
#include "vantrel/gui/clarityPanel.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "vantrel/devices/clarity.h"
#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/mainPanels.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

ClarityPanel::ClarityPanel(wxWindow* parent, std::shared_ptr<Clarity> clarity)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER),
      clarity_(std::move(clarity)),
      timer_(this) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  enable_ = new EnableButton(this, clarity_->slideHandler());
  enable_->SetLabel("enable");
  sizer->Add(enable_, 0, wxEXPAND);

  inner_ = new wxPanel(this, wxID_ANY);
  auto* innerSizer = new wxBoxSizer(wxVERTICAL);
  innerSizer->Add(new wxStaticText(inner_, wxID_ANY, "sectioning"));
  slideSelector_ = new FilterSelector(inner_, clarity_->slideHandler());
  innerSizer->Add(slideSelector_, 0, wxEXPAND);
  innerSizer->AddSpacer(4);
  innerSizer->Add(new wxStaticText(inner_, wxID_ANY, "filter"));
  filterSelector_ = new FilterSelector(inner_, clarity_->filterHandler());
  innerSizer->Add(filterSelector_, 0, wxEXPAND);
  innerSizer->AddSpacer(4);
  calibration_ = new wxCheckBox(inner_, wxID_ANY, "calibration");
  innerSizer->Add(calibration_);
  doorOpen_ = new wxCheckBox(inner_, wxID_ANY, "door open");
  doorOpen_->Disable();  // the sensor's reading, not a control
  innerSizer->Add(doorOpen_);
  inner_->SetSizer(innerSizer);
  sizer->Add(inner_, 1, wxEXPAND);
  // Disabling a wx window disables its children too, so this one registration makes both selectors
  // and the calibration box follow the button's state.
  enable_->manageStateOf(inner_);
  SetSizerAndFit(sizer);

  calibration_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
    try {
      // If this throws, the box stays as the user clicked it until a later refresh sets it from
      // the status.
      clarity_->setCalibration(e.IsChecked());
    } catch (...) {
      events::publish(events::SHOW_MESSAGE, {Value(clarity_->name + ": " + currentExceptionMessage())});
    }
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refresh(); });
  timer_.Start(REFRESH_MS);
}

ClarityPanel::~ClarityPanel() { timer_.Stop(); }

void ClarityPanel::refresh() {
  try {
    std::optional<Value::Map> status = clarity_->refreshStatus();
    if (!status) return;
    // A key missing from the status reads as false, which clears its box.
    auto truth = [&](const char* key) {
      const Value* v = status->find(Value(key));
      return v && v->truthy();
    };
    doorOpen_->SetValue(truth("door open"));
    // SetValue sends no wxEVT_CHECKBOX, so showing the status does not call setCalibration again.
    calibration_->SetValue(truth("calibration"));
  } catch (...) {
    // The next tick tries again; a timer handler must not throw into the event loop.
    log::error("{}: status refresh failed: {}", clarity_->name, currentExceptionMessage());
  }
}

}  // namespace vantrel::gui
