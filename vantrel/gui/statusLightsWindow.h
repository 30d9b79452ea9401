#pragma once
// A row of coloured lights that any part of the program sets by publishing "new status light"
// and "update status light" with a light name, a text and an optional colour.
#include <wx/frame.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/events.h"

namespace vantrel::gui {

class ToggleButton;

inline const wxSize STATUS_LIGHT_SIZE(170, 100);
inline const wxColour STATUS_LIGHT_DEFAULT_COLOR(170, 170, 170);

class StatusLightsWindow : public wxFrame {
 public:
  explicit StatusLightsWindow(wxWindow* parent);
  ~StatusLightsWindow() override;

  // Makes a light unless one of that name exists. GUI thread.
  void onNewLight(const std::string& name, const wxString& text, std::optional<wxColour> colour = {});
  // Shows `text` (and `colour`, when given) on the named light, making it first if needed. GUI thread.
  void onNewStatus(const std::string& name, const wxString& text, std::optional<wxColour> colour = {});
  ToggleButton* light(const std::string& name) const;
  size_t lightCount() const { return lights_.size(); }

 private:
  std::vector<std::pair<std::string, ToggleButton*>> lights_;
  std::vector<std::pair<std::string, events::SubscriptionId>> subscriptions_;
  // Cleared on the GUI thread when the window goes: publications queued before then do nothing.
  std::shared_ptr<StatusLightsWindow*> self_;
};

namespace statusLightsWindow {
StatusLightsWindow* makeWindow(wxWindow* parent);
}

}  // namespace vantrel::gui
