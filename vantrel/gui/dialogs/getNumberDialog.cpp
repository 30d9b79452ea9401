/*
 * Builds a column of text fields, one per prompt, and returns their raw texts once the user
 * confirms. The two FromUser functions create the dialog on the stack, run it through showModal()
 * and read the fields before it goes out of scope. The single-value forms are the many-value
 * dialog with one prompt.
 */
#include "vantrel/gui/dialogs/getNumberDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/guiUtils.h"

namespace vantrel::gui {

// With wxCAPTION as the only style there is no close box, so the dialog is left through its
// buttons, Return or Escape.
GetManyNumbersDialog::GetManyNumbersDialog(wxWindow* parent, const wxString& title,
                                           const std::vector<wxString>& prompts,
                                           const std::vector<wxString>& defaultValues, bool atMouse)
    : wxDialog(parent, wxID_ANY, title, atMouse ? wxGetMousePosition() : wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  for (size_t i = 0; i < prompts.size(); ++i) {
    // The prompts decide how many fields there are: a missing default leaves its field empty and
    // surplus defaults are ignored.
    auto* field = new wxTextCtrl(this, wxID_ANY, i < defaultValues.size() ? defaultValues[i] : wxString(),
                                 wxDefaultPosition, wxSize(70, -1), wxTE_PROCESS_ENTER, wxDefaultValidator, prompts[i]);
    addLabeledInput(this, sizer, wxID_ANY, prompts[i], {}, wxSize(70, -1), wxSize(150, -1), true, 3, 3, field);
    // Return confirms from any field.
    field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
      // wxTE_PROCESS_ENTER sends Return to the field and not to the default button, so the checks
      // that wxID_OK would run are made here. If one fails, the dialog stays open.
      if (Validate() && TransferDataFromWindow()) EndDialog(wxID_OK);
    });
    fields_.push_back(field);
  }
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* okay = new wxButton(this, wxID_OK, "Okay");
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  buttons->Add(okay, 0, wxALL, 5);
  buttons->Add(cancel, 0, wxALL, 5);
  okay->SetDefault();
  SetEscapeId(wxID_CANCEL);
  sizer->Add(buttons, 0, wxALIGN_CENTRE | wxALL, 3);
  SetSizerAndFit(sizer);
  // Selecting the first default lets typing replace it. Without prompts there is no field, and
  // front() would be undefined.
  if (!fields_.empty()) {
    fields_.front()->SetFocus();
    fields_.front()->SelectAll();
  }
}

std::vector<std::string> GetManyNumbersDialog::getValues() const {
  std::vector<std::string> out;
  for (wxTextCtrl* field : fields_) out.push_back(field->GetValue().utf8_string());
  return out;
}

// Passing exactly one prompt guarantees the one field whose text getValue() takes with front().
GetNumberDialog::GetNumberDialog(wxWindow* parent, const wxString& title, const wxString& prompt,
                                 const wxString& defaultValue, bool atMouse)
    : GetManyNumbersDialog(parent, title, {prompt}, {defaultValue}, atMouse) {}

std::optional<std::string> getNumberFromUser(wxWindow* parent, const wxString& title, const wxString& prompt,
                                             const wxString& defaultValue, bool atMouse) {
  GetNumberDialog dialog(parent, title, prompt, defaultValue, atMouse);
  // Any result other than wxID_OK counts as cancelled. A field left blank and confirmed gives an
  // empty string, not nullopt.
  if (showModal(dialog) != wxID_OK) return std::nullopt;
  return dialog.getValue();
}

std::optional<std::vector<std::string>> getManyNumbersFromUser(wxWindow* parent, const wxString& title,
                                                               const std::vector<wxString>& prompts,
                                                               const std::vector<wxString>& defaultValues,
                                                               bool atMouse) {
  GetManyNumbersDialog dialog(parent, title, prompts, defaultValues, atMouse);
  if (showModal(dialog) != wxID_OK) return std::nullopt;
  return dialog.getValues();
}

}  // namespace vantrel::gui
