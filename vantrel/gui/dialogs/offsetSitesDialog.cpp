/*
 * Asks for three numbers in a modal dialog and returns them as one offset. askSiteOffset() calls
 * getValues() only after the dialog was confirmed, and that parses the fields in order until one
 * fails. A failure is shown once the dialog has ended, so correcting the entry means opening it
 * again.
 */
#include "vantrel/gui/dialogs/offsetSitesDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fmt/format.h>

#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/messages.h"
#include "vantrel/util/numberText.h"

namespace vantrel::gui {

namespace {
const std::array<const char*, 3> LABELS = {"X:", "Y:", "Z:"};
}

OffsetSitesDialog::OffsetSitesDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Move Sites", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, "What offset should we apply?"), 0, wxALL | wxALIGN_CENTRE, 5);
  for (size_t i = 0; i < LABELS.size(); ++i)
    fields_[i] = static_cast<wxTextCtrl*>(
        addLabeledInput(this, sizer, wxID_ANY, LABELS[i], {}, wxSize(60, -1), wxSize(100, -1), true, 5));
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  cancel->SetToolTip("Close this window");
  auto* move = new wxButton(this, wxID_OK, "Move sites");
  move->SetDefault();
  buttons->Add(cancel, 0, wxALL, 5);
  buttons->Add(move, 0, wxALL, 5);
  sizer->Add(buttons, 0, wxALIGN_CENTRE | wxALL, 5);
  SetEscapeId(wxID_CANCEL);
  SetSizerAndFit(sizer);
}

std::optional<std::array<double, 3>> OffsetSitesDialog::getValues(std::string* problem) const {
  // Starting from zeros is what makes a skipped blank field count as 0: the texts "5", "" and "-2"
  // give {5, 0, -2}.
  std::array<double, 3> out{};
  for (size_t i = 0; i < fields_.size(); ++i) {
    std::string text = fields_[i]->GetValue().utf8_string();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    auto v = numberText::parseDouble(text);
    if (!v) {
      // The label brings its own colon, so "abc" in the second field reads "Invalid value for Y:
      // 'abc' is not a number." Later fields are not looked at.
      if (problem) *problem = fmt::format("Invalid value for {} '{}' is not a number.", LABELS[i], text);
      return std::nullopt;
    }
    out[i] = *v;
  }
  return out;
}

std::optional<std::array<double, 3>> askSiteOffset(wxWindow* parent) {
  OffsetSitesDialog dialog(parent);
  if (showModal(dialog) != wxID_OK) return std::nullopt;
  std::string problem;
  auto values = dialog.getValues(&problem);
  // The dialog has already ended here, so the message belongs to the caller's window.
  if (!values) showMessage(problem, parent);
  return values;
}

}  // namespace vantrel::gui
