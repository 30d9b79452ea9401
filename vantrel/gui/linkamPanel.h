#pragma once
// The Linkam stage's controls: light and condenser toggles, the four temperatures and the
// settings button on the left, a coolant refill timer per refill on the right. The stage's
// status thread feeds it; its updates are carried over to the GUI thread.
#include <wx/panel.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/devices/linkamStage.h"

class wxStaticText;
class wxToggleButton;

namespace vantrel::gui {

class ValueDisplay;

// Colours of a refill view: (background, text).
std::pair<wxColour, wxColour> refillColours(RefillColour colour);

class RefillTimerPanel : public wxPanel {
 public:
  RefillTimerPanel(wxWindow* parent, const wxString& label, std::function<void()> refillAction);
  void update(const RefillView& view);
  // The context menu's "Start refill": the action on a worker thread, a failure reported.
  void startRefill();

  wxStaticText* label() const { return label_; }
  wxStaticText* previous() const { return previous_; }
  wxStaticText* current() const { return current_; }
  wxStaticText* filling() const { return filling_; }

 private:
  std::function<void()> refillAction_;
  wxStaticText* label_;
  wxStaticText* previous_;
  wxStaticText* current_;
  wxStaticText* filling_;
};

class LinkamPanel : public wxPanel {
 public:
  LinkamPanel(wxWindow* parent, std::shared_ptr<LinkamStage> stage);
  ~LinkamPanel() override;
  // On the GUI thread: disabled when not connected, else the readings shown.
  void showState(const LinkamPanelState& state);

  wxToggleButton* light() const { return light_; }
  wxToggleButton* condensor() const { return condensor_; }
  const std::vector<ValueDisplay*>& temperatures() const { return temperatures_; }
  const std::vector<RefillTimerPanel*>& refills() const { return refills_; }

 private:
  std::shared_ptr<LinkamStage> stage_;
  wxToggleButton* light_;
  wxToggleButton* condensor_;
  std::vector<ValueDisplay*> temperatures_;
  std::vector<RefillTimerPanel*> refills_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void installLinkamPanel();

}  // namespace vantrel::gui
