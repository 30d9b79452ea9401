#pragma once
// The Z stack panel: a remembered stack top and bottom, the stack height, and moves to top,
// bottom or centre with whichever Z positioner can make them. Experiment dialogs take their Z
// range from it.
#include <wx/panel.h>

#include <utility>

class wxButton;
class wxStaticText;
class wxTextCtrl;

namespace vantrel::gui {

class ZStackPanel : public wxPanel {
 public:
  explicit ZStackPanel(wxWindow* parent);
  ~ZStackPanel() override;

  double savedTop() const { return savedTop_; }
  double savedBottom() const { return savedBottom_; }
  // Takes the summed Z position as the top / bottom and stores it in the user settings.
  void saveTop();
  void saveBottom();
  // Reads both fields; text that is not a number leaves both values as they were.
  void readFields();
  void goToTop();
  void goToBottom();
  void goToCenter();

  wxTextCtrl* topField() const { return topField_; }
  wxTextCtrl* bottomField() const { return bottomField_; }
  wxStaticText* heightLabel() const { return heightLabel_; }
  wxButton* button(const wxString& label) const;

 private:
  void showValues();
  void showHeight();

  double savedTop_ = 3010;
  double savedBottom_ = 3000;
  wxTextCtrl* topField_ = nullptr;
  wxTextCtrl* bottomField_ = nullptr;
  wxStaticText* heightLabel_ = nullptr;
};

// Builds the panel (one per process: the latest one answers getBottomAndTop).
ZStackPanel* createSaveTopBottomPanel(wxWindow* parent);
// (bottom, top) of the panel; the stored settings when no panel exists.
std::pair<double, double> getBottomAndTop();

}  // namespace vantrel::gui
