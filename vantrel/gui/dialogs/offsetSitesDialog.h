#pragma once
// "Move Sites": the offset in X, Y and Z to add to the selected sites.
#include <wx/dialog.h>

#include <array>
#include <optional>
#include <string>

class wxTextCtrl;

namespace vantrel::gui {

class OffsetSitesDialog : public wxDialog {
 public:
  explicit OffsetSitesDialog(wxWindow* parent);
  // The three values, an empty field counting as 0; nothing (and `problem` set) when a field
  // holds something else.
  std::optional<std::array<double, 3>> getValues(std::string* problem = nullptr) const;
  const std::array<wxTextCtrl*, 3>& fields() const { return fields_; }

 private:
  std::array<wxTextCtrl*, 3> fields_{};
};

// Shows the dialog modally: the offset, or nothing when cancelled or when a field is not a
// number (the user is told which).
std::optional<std::array<double, 3>> askSiteOffset(wxWindow* parent);

}  // namespace vantrel::gui
