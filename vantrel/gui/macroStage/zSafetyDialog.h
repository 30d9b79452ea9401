#pragma once
// The dialog that sets the Z soft minimum, with presets for slides and dishes.
#include <wx/dialog.h>

class wxTextCtrl;

namespace vantrel::gui {

inline constexpr double SLIDE_SAFETY = 7300;
inline constexpr double DISH_SAFETY = 5725;

class ZSafetyDialog : public wxDialog {
 public:
  explicit ZSafetyDialog(wxWindow* parent);
  ~ZSafetyDialog() override;
  wxTextCtrl* field() const { return field_; }
  // Puts a preset into the field.
  void usePreset(double value);
  // Sets the Z soft minimum to the field's number and hides the dialog. Text that is not a
  // number, or a minimum the stage refuses, keeps the dialog open and sets nothing.
  bool apply();

 private:
  wxTextCtrl* field_ = nullptr;
};

// Shows the dialog (not modal), making it on first use.
ZSafetyDialog* showDialog(wxWindow* parent);

}  // namespace vantrel::gui
