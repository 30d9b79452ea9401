#pragma once
// The small dialogs that ask for one or several values: a captioned dialog with one labelled
// field per prompt, "Okay" and "Cancel". Return in any field confirms, Escape and "Cancel"
// cancel. Callers convert the texts themselves.
#include <wx/dialog.h>

#include <optional>
#include <string>
#include <vector>

class wxTextCtrl;

namespace vantrel::gui {

class GetManyNumbersDialog : public wxDialog {
 public:
  GetManyNumbersDialog(wxWindow* parent, const wxString& title, const std::vector<wxString>& prompts,
                       const std::vector<wxString>& defaultValues, bool atMouse = false);
  // The texts, in the order of the prompts.
  std::vector<std::string> getValues() const;
  const std::vector<wxTextCtrl*>& fields() const { return fields_; }

 private:
  std::vector<wxTextCtrl*> fields_;
};

class GetNumberDialog : public GetManyNumbersDialog {
 public:
  GetNumberDialog(wxWindow* parent, const wxString& title, const wxString& prompt, const wxString& defaultValue,
                  bool atMouse = false);
  std::string getValue() const { return getValues().front(); }
};

// The text entered, or nothing when the dialog was cancelled.
std::optional<std::string> getNumberFromUser(wxWindow* parent, const wxString& title, const wxString& prompt,
                                             const wxString& defaultValue, bool atMouse = true);
// The texts entered, in the order of the prompts, or nothing when the dialog was cancelled.
std::optional<std::vector<std::string>> getManyNumbersFromUser(wxWindow* parent, const wxString& title,
                                                               const std::vector<wxString>& prompts,
                                                               const std::vector<wxString>& defaultValues,
                                                               bool atMouse = true);

}  // namespace vantrel::gui
