#pragma once
// Form utilities: numeric validators with their validation-error event, labelled inputs,
// "What is this?" hints, help and confirmation boxes, and menu placement at the mouse.
#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/validate.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/events.h"
#include "vantrel/util/numberText.h"

class wxMenu;
class wxSizer;
class wxTextCtrl;
class wxWindow;

namespace vantrel::gui {

// Posted to a control that failed validation; it travels up to the dialog.
class VantrelValidationErrorEvent : public wxCommandEvent {
 public:
  VantrelValidationErrorEvent(wxWindow* control = nullptr, bool empty = false);
  wxEvent* Clone() const override { return new VantrelValidationErrorEvent(*this); }
  wxWindow* control;
  bool empty;  // true only when the value was missing
};
wxDECLARE_EVENT(EVT_VANTREL_VALIDATION_ERROR, VantrelValidationErrorEvent);

// A text control that may be left empty carries this flag (absent means false).
void setAllowEmpty(wxWindow* control, bool allow);
bool getAllowEmpty(const wxWindow* control);

// Filters keystrokes and validates the text of a text control as one kind of number.
class BaseValidator : public wxValidator {
 public:
  explicit BaseValidator(numberText::FieldKind kind);
  wxObject* Clone() const override { return new BaseValidator(kind_); }
  bool Validate(wxWindow* parent) override;
  bool TransferToWindow() override { return true; }
  bool TransferFromWindow() override { return true; }
  // Whether the text is a valid entry of this kind (empty text is not).
  bool parses(const wxString& text) const;
  // Called after the filter swallowed a typed key (set on a control's own copy).
  void setOnRefused(std::function<void()> onRefused) { onRefused_ = std::move(onRefused); }

 private:
  void onChar(wxKeyEvent& event);
  numberText::FieldKind kind_;
  std::function<void()> onRefused_;
};

class FloatValidator : public BaseValidator {
 public:
  FloatValidator() : BaseValidator(numberText::FieldKind::FLOAT) {}
};
class IntValidator : public BaseValidator {
 public:
  IntValidator() : BaseValidator(numberText::FieldKind::INT) {}
};
class CSVValidator : public BaseValidator {
 public:
  CSVValidator() : BaseValidator(numberText::FieldKind::CSV) {}
};

// Shared instances: a control given one keeps its own clone.
extern const BaseValidator& FLOATVALIDATOR;
extern const BaseValidator& INTVALIDATOR;
extern const BaseValidator& CSVVALIDATOR;

// Text fields for lights: a 2-row grid of label above field, one column per label.
std::pair<std::vector<wxTextCtrl*>, wxSizer*> makeLightsControls(wxWindow* parent, const std::vector<wxString>& labels,
                                                                  const std::vector<wxString>& defaults);

void showHelpDialog(wxWindow* parent, const wxString& text);
void addHelperString(wxWindow* parent, wxSizer* sizer, const wxString& text, int border = 0, int flags = wxALL);

enum class ControlType { TEXT, CHECKBOX };
// A row of a label and an input; returns the input (a new single-line text field unless
// `control` is given).
wxWindow* addLabeledInput(wxWindow* parent, wxSizer* sizer, int id = -1, const wxString& label = {},
                          const wxString& defaultValue = {}, wxSize size = wxDefaultSize, wxSize minSize = wxDefaultSize,
                          bool shouldRightAlignInput = true, int border = 0, int labelHeightAdjustment = 3,
                          wxWindow* control = nullptr, ControlType controlType = ControlType::TEXT,
                          const wxString& helperString = {}, int flags = wxALL);

void placeMenuAtMouse(wxWindow* window, wxMenu* menu);
// A modal OK/Cancel warning kept on top; true only for OK.
bool getUserPermission(const wxString& text, const wxString& title = "Warning");

// The control's text converted with `convert` (default: whole numbers); any failure gives
// `fallback`.
double tryParseNum(wxWindow* control, std::function<double(const std::string&)> convert = {}, double fallback = 0);

// A button or text handler that reports its failure instead of letting it into the toolkit.
[[nodiscard]] std::function<void(wxCommandEvent&)> guarded(const char* what, std::function<void()> job);

// Subscribes a window to a bus event: `onGuiThread` runs on the GUI thread, only while `alive`
// holds, and a failure in it is reported under `what`. The caller unsubscribes with the id.
events::SubscriptionId subscribeOnGuiThread(const std::string& event, std::shared_ptr<std::atomic<bool>> alive,
                                            std::function<void(const events::Event&)> onGuiThread,
                                            std::string what);

}  // namespace vantrel::gui
