#pragma once
// The spatial light modulator's panel: its on/off button, a "step" button that pulses the
// trigger once, and the angle, phase and wavelength of the pattern shown, refreshed every second.
// Its context menu generates a test sequence and sets the diffraction angle.
#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/util/value.h"

class wxButton;
class wxMenu;
class wxStaticText;

namespace vantrel {
class BoulderSLM;
}

namespace vantrel::gui {

class EnableButton;

class SLMPanel : public wxPanel {
 public:
  static constexpr int REFRESH_MS = 1000;
  static constexpr const char* GENERATE_ITEM = "Generate SIM sequence";
  static constexpr const char* ANGLE_ITEM = "SIM diff. angle";

  SLMPanel(wxWindow* parent, std::shared_ptr<BoulderSLM> slm);
  ~SLMPanel() override;

  // "angle:\t<a>\nphase:\t<p>\nwavel.:\t<w>" of a pattern.
  static std::string patternText(const Value& pattern);

  // One display refresh, as the timer does it.
  void refresh();
  // The context menu's entries, in order.
  std::unique_ptr<wxMenu> makeContextMenu();
  // "Generate SIM sequence": asks for wavelength, angles, phases and order, then uploads the
  // sequence on a worker thread. Failures are shown to the user.
  void askForSequence();
  // "SIM diff. angle": reads the server's angle, asks for a new one at the mouse and sends it.
  void askForDiffractionAngle();

  EnableButton* enableButton() const { return enable_; }
  wxButton* stepButton() const { return step_; }
  wxStaticText* display() const { return display_; }

 private:
  std::shared_ptr<BoulderSLM> slm_;
  EnableButton* enable_ = nullptr;
  wxButton* step_ = nullptr;
  wxStaticText* display_ = nullptr;
  wxTimer timer_;
};

}  // namespace vantrel::gui
