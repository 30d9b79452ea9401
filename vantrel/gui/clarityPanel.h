#pragma once
// The spinning-disk unit's panel: its on/off button over the slide and filter selectors and the
// calibration and door check boxes, refreshed from the unit's status every second.
#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>

class wxCheckBox;

namespace vantrel {
class Clarity;
}

namespace vantrel::gui {

class EnableButton;
class FilterSelector;

class ClarityPanel : public wxPanel {
 public:
  static constexpr int REFRESH_MS = 1000;

  ClarityPanel(wxWindow* parent, std::shared_ptr<Clarity> clarity);
  ~ClarityPanel() override;

  // One status refresh, as the timer does it.
  void refresh();

  EnableButton* enableButton() const { return enable_; }
  wxPanel* inner() const { return inner_; }
  wxCheckBox* calibration() const { return calibration_; }
  wxCheckBox* doorOpen() const { return doorOpen_; }
  FilterSelector* slideSelector() const { return slideSelector_; }
  FilterSelector* filterSelector() const { return filterSelector_; }

 private:
  std::shared_ptr<Clarity> clarity_;
  EnableButton* enable_ = nullptr;
  wxPanel* inner_ = nullptr;
  FilterSelector* slideSelector_ = nullptr;
  FilterSelector* filterSelector_ = nullptr;
  wxCheckBox* calibration_ = nullptr;
  wxCheckBox* doorOpen_ = nullptr;
  wxTimer timer_;
};

}  // namespace vantrel::gui
