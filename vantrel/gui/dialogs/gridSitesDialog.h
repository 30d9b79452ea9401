#pragma once
// "Place a Grid of Sites": rows and columns of sites whose upper-left corner is the current
// stage position, spaced in camera pixels of the first objective. The five texts are remembered
// in the user setting "gridSitesDialog".
#include <wx/dialog.h>

#include <array>
#include <string>

class wxTextCtrl;

namespace vantrel::gui {

class GridSitesDialog : public wxDialog {
 public:
  explicit GridSitesDialog(wxWindow* parent);

  // Stores the texts and saves the sites; false (with the reason shown, no site saved) for a
  // text that is not a number.
  bool markSites();
  // The fields: rows, columns, horizontal spacing, vertical spacing, marker size.
  const std::array<wxTextCtrl*, 5>& fields() const { return fields_; }
  // How a problem is shown; tests replace it.
  std::function<void(const std::string&)> showError;

 private:
  std::array<wxTextCtrl*, 5> fields_{};
};

// Shows the dialog without blocking and gives it the focus.
GridSitesDialog* showGridSitesDialog(wxWindow* parent);

}  // namespace vantrel::gui
