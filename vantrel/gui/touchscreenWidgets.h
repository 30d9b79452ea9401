#pragma once
// The touchscreen's own controls: a value with large "-" and "+" buttons, and a round light
// toggle that follows its light's state.
#include <wx/panel.h>
#include <wx/spinctrl.h>

#include <memory>
#include <optional>
#include <string>

#include "vantrel/handlers/deviceHandler.h"

class wxButton;
class wxStaticText;

namespace vantrel::gui {

class EvtEmitter;
class VantrelEvent;

inline constexpr int LIGHT_BUTTON_SIZE = 75;

// Shows "%5.2f %s" between "-" and "+". A press posts a wxEVT_SPINCTRLDOUBLE event whose value
// is the shown value times 0.9 or 1.1; the shown value changes only through setValue, so it
// always shows what the owner accepted.
class SetVariable : public wxPanel {
 public:
  SetVariable(wxWindow* parent, double value, std::string units);
  void setValue(double value);
  double value() const { return value_; }
  wxString text() const;
  wxButton* minusButton() const { return minus_; }
  wxButton* plusButton() const { return plus_; }

 private:
  void step(double factor);

  double value_;
  std::string units_;
  wxButton* minus_;
  wxButton* plus_;
  wxStaticText* text_;
};

// A round toggle for one light: grey when off, the wavelength's colour when on, labelled with
// the wavelength (or the start of the light's name). A left press toggles the light; the look
// follows the light's "device status" events, and the button is disabled while it is enabling.
class LightToggleButton : public wxPanel {
 public:
  LightToggleButton(wxWindow* parent, const HandlerPtr& light, std::optional<double> wavelength);
  ~LightToggleButton() override;

  bool isPressed() const { return pressed_; }
  wxString label() const { return label_; }
  wxColour faceColour() const;
  const HandlerPtr& light() const { return light_; }
  // A STATES value; on the GUI thread.
  void setState(int state);

 private:
  void onPaint(wxPaintEvent& event);
  void onStatus(VantrelEvent& event);

  HandlerPtr light_;
  wxString label_;
  wxColour onColour_;
  bool pressed_ = false;
  EvtEmitter* emitter_;
};

}  // namespace vantrel::gui
