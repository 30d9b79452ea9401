/*
 * Supplies shared pieces for forms: number validators, builders for labelled input rows, small
 * dialogs, and wrappers that report exceptions thrown by event handlers. A validator filters keys
 * while the user types, and Validate later judges the finished text; a failure is queued as an
 * event on the control instead of being shown here. An allow-empty flag stored on the control
 * decides whether a blank field passes. Bus events are moved to the GUI thread and dropped there
 * once the subscriber's alive flag is false.
 */
#include "vantrel/gui/guiUtils.h"

#include "vantrel/util/threads.h"

#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <stdexcept>

#include "vantrel/gui/exceptionBox.h"

namespace vantrel::gui {

wxDEFINE_EVENT(EVT_VANTREL_VALIDATION_ERROR, VantrelValidationErrorEvent);

// The event takes the control's id, so a handler can be bound by id; a null control gives
// wxID_ANY.
VantrelValidationErrorEvent::VantrelValidationErrorEvent(wxWindow* c, bool e)
    : wxCommandEvent(EVT_VANTREL_VALIDATION_ERROR, c ? c->GetId() : wxID_ANY), control(c), empty(e) {
  SetEventObject(c);
}

namespace {
constexpr const char* ALLOW_EMPTY_KEY = "vantrel-allowEmpty";

// Holds no data: its mere presence as the client object means true.
class AllowEmptyFlag : public wxClientData {};

const FloatValidator gFloat;
const IntValidator gInt;
const CSVValidator gCsv;
}  // namespace

const BaseValidator& FLOATVALIDATOR = gFloat;
const BaseValidator& INTVALIDATOR = gInt;
const BaseValidator& CSVVALIDATOR = gCsv;

// The window owns the flag object and deletes it when another replaces it or the window goes away,
// so callers keep no pointer to it.
void setAllowEmpty(wxWindow* control, bool allow) {
  // The flag is the window's client object (text fields carry no other).
  control->SetClientObject(allow ? new AllowEmptyFlag : nullptr);
}

bool getAllowEmpty(const wxWindow* control) {
  return dynamic_cast<AllowEmptyFlag*>(control->GetClientObject()) != nullptr;
}

// The handler is bound here because Clone builds its copy through this constructor, which gives
// each control's copy its own binding. onRefused_ is not cloned, so it must be set on the
// control's copy.
BaseValidator::BaseValidator(numberText::FieldKind kind) : kind_(kind) { Bind(wxEVT_CHAR, &BaseValidator::onChar, this); }

bool BaseValidator::parses(const wxString& text) const {
  std::string s = text.utf8_string();
  switch (kind_) {
    case numberText::FieldKind::FLOAT:
      return numberText::parseDouble(s).has_value();
    case numberText::FieldKind::INT:
      return numberText::parseInt(s).has_value();
    case numberText::FieldKind::CSV:
      return numberText::parseCsv(s).has_value();
  }
  return false;
}

// A hidden or disabled control passes, since the user could not correct it. Otherwise the trimmed
// text must parse, so a field of spaces counts as empty.
bool BaseValidator::Validate(wxWindow*) {
  wxWindow* control = GetWindow();
  if (!control || !control->IsEnabled() || !control->IsShown()) return true;
  auto* text = dynamic_cast<wxTextCtrl*>(control);
  wxString value = text ? text->GetValue() : control->GetLabel();
  value.Trim(true).Trim(false);
  if (value.empty()) {
    if (getAllowEmpty(control)) return true;
    // QueueEvent takes ownership of the event and delivers it from the event loop, after this call
    // has returned false.
    control->GetEventHandler()->QueueEvent(new VantrelValidationErrorEvent(control, true));
    return false;
  }
  if (parses(value)) return true;
  control->GetEventHandler()->QueueEvent(new VantrelValidationErrorEvent(control, false));
  return false;
}

void BaseValidator::onChar(wxKeyEvent& event) {
  auto* text = dynamic_cast<wxTextCtrl*>(GetWindow());
  // Keys without a character, such as the arrows, have no Unicode value and are judged by their
  // key code.
  int key = event.GetUnicodeKey() != WXK_NONE ? int(event.GetUnicodeKey()) : event.GetKeyCode();
  if (!text) {
    event.Skip();
    return;
  }
  // The caret and the selection go along with the text because a typed key lands at the caret and
  // replaces what is selected. Skip lets the control have the key; without it the key is
  // swallowed.
  if (numberText::acceptsKey(kind_, key, text->GetValue().utf8_string(), text->GetInsertionPoint(),
                             text->GetStringSelection().utf8_string()))
    event.Skip();
  else {
    if (!wxValidator::IsSilent()) wxBell();
    if (onRefused_) onRefused_();
  }
}

std::pair<std::vector<wxTextCtrl*>, wxSizer*> makeLightsControls(wxWindow* parent, const std::vector<wxString>& labels,
                                                                  const std::vector<wxString>& defaults) {
  // Each label sits above its field: the grid fills the row of labels, then the row of fields.
  auto* sizer = new wxFlexGridSizer(2, int(labels.size()), 0, 4);
  std::vector<wxTextCtrl*> fields;
  for (const wxString& label : labels) sizer->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_RIGHT | wxALL, 5);
  // Defaults may be fewer than labels: with three labels and one default, the last two fields
  // start empty.
  for (size_t i = 0; i < labels.size(); ++i) {
    auto* field = new wxTextCtrl(parent, wxID_ANY, i < defaults.size() ? defaults[i] : wxString(), wxDefaultPosition,
                                 wxSize(40, -1), 0, FLOATVALIDATOR, labels[i]);
    setAllowEmpty(field, true);
    fields.push_back(field);
    sizer->Add(field);
  }
  // The sizer is not attached to the parent yet; the caller has to place it.
  return {fields, sizer};
}

void showHelpDialog(wxWindow* parent, const wxString& text) {
  wxMessageDialog dialog(parent, text, "Help", wxOK | wxICON_INFORMATION);
  showModal(dialog);
}

void addHelperString(wxWindow* parent, wxSizer* sizer, const wxString& text, int border, int flags) {
  auto* hint = new wxStaticText(parent, wxID_ANY, " (What is this?)");
  hint->SetForegroundColour(wxColour(100, 100, 255));
  hint->SetToolTip(text);
  sizer->Add(hint, 0, flags, border);
}

wxWindow* addLabeledInput(wxWindow* parent, wxSizer* sizer, int id, const wxString& label, const wxString& defaultValue,
                          wxSize size, wxSize minSize, bool shouldRightAlignInput, int border, int labelHeightAdjustment,
                          wxWindow* control, ControlType controlType, const wxString& helperString, int flags) {
  // A control passed in is used as it is, so id, size and defaultValue then have no effect;
  // controlType still decides the order of the row.
  if (!control) {
    if (controlType == ControlType::CHECKBOX)
      control = new wxCheckBox(parent, id, wxString(), wxDefaultPosition, size, 0, wxDefaultValidator, label);
    else
      control = new wxTextCtrl(parent, id, defaultValue, wxDefaultPosition, size, 0, wxDefaultValidator, label);
  }
  auto* text = new wxStaticText(parent, wxID_ANY, label);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->SetMinSize(minSize);
  auto addHelper = [&] {
    if (!helperString.empty()) addHelperString(parent, row, helperString, labelHeightAdjustment, wxTOP);
  };
  if (controlType == ControlType::CHECKBOX) {
    row->Add(control);
    // This spacer has proportion 1 and takes the spare width, which pushes whatever follows it to
    // the right edge.
    if (shouldRightAlignInput) row->Add(10, 1, 1);
    row->Add(text, 0, wxTOP, labelHeightAdjustment);
    addHelper();
  } else {
    row->Add(text, 0, wxTOP, labelHeightAdjustment);
    addHelper();
    if (shouldRightAlignInput) row->Add(10, 1, 1);
    row->Add(control);
  }
  sizer->Add(row, 1, flags | wxEXPAND, border);
  return control;
}

void placeMenuAtMouse(wxWindow* window, wxMenu* menu) {
  // The mouse position is in screen coordinates, while PopupMenu expects those of the window's
  // client area.
  window->PopupMenu(menu, window->ScreenToClient(wxGetMousePosition()));
}

bool getUserPermission(const wxString& text, const wxString& title) {
  wxMessageDialog dialog(nullptr, text, title, wxOK | wxCANCEL | wxSTAY_ON_TOP | wxICON_EXCLAMATION);
  return showModal(dialog) == wxID_OK;
}

// Both ways of failing end in the fallback: an exception from convert, or text that parseInt
// refuses. With no converter "12" gives 12.0.
double tryParseNum(wxWindow* control, std::function<double(const std::string&)> convert, double fallback) {
  try {
    auto* text = dynamic_cast<wxTextCtrl*>(control);
    std::string value = (text ? text->GetValue() : control->GetLabel()).utf8_string();
    if (!convert) {
      auto v = numberText::parseInt(value);
      if (!v) return fallback;
      return double(*v);
    }
    return convert(value);
  } catch (...) {
    return fallback;
  }
}

// The pointer what is kept, not its text, so it must outlive the handler, as a string literal
// does.
std::function<void(wxCommandEvent&)> guarded(const char* what, std::function<void()> job) {
  return [what, job = std::move(job)](wxCommandEvent&) {
    try {
      job();
    } catch (...) {
      reportCurrentException(what);
    }
  };
}

events::SubscriptionId subscribeOnGuiThread(const std::string& event, std::shared_ptr<std::atomic<bool>> alive,
                                            std::function<void(const events::Event&)> onGuiThread,
                                            std::string what) {
  return events::subscribe(event, [alive, onGuiThread, what](const events::Event& e) {
    // The event is copied because the call runs later, when the publisher's reference may be gone.
    callInMainThread([alive, onGuiThread, what, e] {
      // Tested when the call runs, not when it is posted: unsubscribing stops new events but not
      // calls already queued. The owner must clear the flag before it is destroyed.
      if (!alive->load()) return;
      try {
        onGuiThread(e);
      } catch (...) {
        reportCurrentException(what);
      }
    });
  });
}

}  // namespace vantrel::gui
