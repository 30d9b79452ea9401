#pragma once
// Input controls for values that drive hazardous hardware (light power, exposure). They keep
// the committed value (what the hardware has, shown when idle) apart from a pending value the
// user is still entering; only an explicit commit (Enter, Tab, Space, releasing the gauge, a
// double click) posts it on, anything else falls back to the committed value.
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantrel/util/gaugeValue.h"

class wxTextCtrl;
class wxSpinButton;

namespace vantrel::gui {

class SafeControlCommitEvent : public wxCommandEvent {
 public:
  explicit SafeControlCommitEvent(double value = 0);
  wxEvent* Clone() const override { return new SafeControlCommitEvent(*this); }
  double Value;
  bool Commit = true;
};

class SafeControlPendingEvent : public wxEvent {
 public:
  explicit SafeControlPendingEvent(std::optional<double> value = std::nullopt);
  wxEvent* Clone() const override { return new SafeControlPendingEvent(*this); }
  std::optional<double> Value;  // nothing: the input was cancelled
};

wxDECLARE_EVENT(EVT_SAFE_CONTROL_COMMIT, SafeControlCommitEvent);
wxDECLARE_EVENT(EVT_SAFE_CONTROL_PENDING, SafeControlPendingEvent);

// A token that lives exactly as long as its window: callbacks from worker threads keep a weak
// reference and check it on the GUI thread before touching the window.
using Liveness = std::shared_ptr<int>;
using LivenessGuard = std::weak_ptr<int>;
// Runs `job` on the GUI thread if the guarded window still exists then.
void callWhileAlive(LivenessGuard guard, std::function<void()> job);

// The behaviour every safe control shares.
class SafeControl {
 public:
  explicit SafeControl(wxWindow* self);
  virtual ~SafeControl() = default;
  // Shows the hardware's value and makes it the committed one; posts nothing. Marshalled to the
  // GUI thread when called from another.
  void SetValue(double value);
  virtual void SetPending(std::optional<double> pending);
  void Commit();
  void Cancel();
  void PostEvent(bool cancel = false);
  void ReleaseFocus();
  double committed() const { return committed_; }
  std::optional<double> pending() const { return pending_; }
  // The value the control displays.
  virtual std::optional<double> displayedValue() const = 0;
  LivenessGuard guard() const { return liveness_; }

 protected:
  virtual void show(double value) = 0;
  virtual void setHighlight(bool on);
  void postPending();
  void postCommit(double value);
  wxWindow* self_;
  double committed_ = 0;
  std::optional<double> pending_;
  Liveness liveness_ = std::make_shared<int>(0);
};

// A numeric text field with spin buttons.
class SafeSpinCtrlDouble : public wxPanel, public SafeControl {
 public:
  SafeSpinCtrlDouble(wxWindow* parent, double minValue = 0, std::optional<double> maxValue = std::nullopt,
                     double inc = 0.2, double value = 0, wxSize size = wxDefaultSize);
  ~SafeSpinCtrlDouble() override;
  std::optional<double> displayedValue() const override;
  wxString GetValue() const;
  void SetPending(std::optional<double> pending) override;
  bool AcceptsFocus() const override { return false; }
  bool SetBackgroundColour(const wxColour& colour) override;
  wxTextCtrl* text() const { return text_; }
  wxSpinButton* spin() const { return spin_; }
  // What the keys do before the text field sees them; true when the key was consumed.
  bool handleKey(int keyCode, bool shift);
  // One step of the spin button or wheel: +1 up, -1 down.
  void step(int direction);
  // The 500 ms focus check.
  void checkFocus();
  // Whether typed characters are being refused until the entry ends (after a refused one).
  bool refusing() const { return refusing_; }

 private:
  void onText(wxCommandEvent& event);
  // Text the field cannot take whole: the entry is dropped and the committed (the device's)
  // value shown again; the rest of what is being typed is refused until the entry ends
  // (Return, Escape, Tab, Space, or a new focus or click).
  void refuseEntry();
  // Shows the committed value again, ending any pending entry.
  void restoreCommitted();
  void showText(double value);
  void show(double value) override { showText(value); }
  double limited(double v) const;
  double min_;
  std::optional<double> max_;
  double inc_;
  int places_;
  wxTextCtrl* text_;
  wxSpinButton* spin_;
  wxTimer focusTimer_;
  bool updatingText_ = false;
  bool refusing_ = false;
};

// A gauge of a set point against a polled measured value.
class SetPointGauge : public wxWindow, public SafeControl {
 public:
  SetPointGauge(wxWindow* parent, wxWindowID id = wxID_ANY, double tolerance = 0.005, double minValue = 0,
                double maxValue = 100, std::function<std::optional<double>()> fetchCurrent = {},
                wxPoint position = wxDefaultPosition, wxSize size = wxSize(-1, 18), long style = wxSL_HORIZONTAL);
  ~SetPointGauge() override;
  std::optional<double> displayedValue() const override { return value_.setpoint; }
  double GetValue() const { return value_.setpoint; }
  double PosToValue(wxPoint position) const;
  std::pair<int, int> GetRange() const;
  void SetFetchCurrent(std::function<std::optional<double>()> fetch);
  void SetTolerance(double fraction) { value_.tol = fraction; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
  const GaugeValue& gaugeValue() const { return value_; }
  double displayedSetPoint() const { return displayed_; }
  // One 50 ms tick: start a measurement, advance the animation, repaint.
  void tick();
  bool measuring() const { return measuring_; }

 private:
  void show(double value) override;
  void setHighlight(bool) override { Refresh(); }
  void onPaint(wxPaintEvent& event);
  void onMouse(wxMouseEvent& event);
  bool vertical_;
  GaugeValue value_;
  double displayed_ = 50;
  std::vector<double> steps_;
  bool measuring_ = false;
  wxTimer timer_;
};

// A spin field above a gauge, kept in step; its owner receives EVT_SAFE_CONTROL_COMMIT.
class SpinGauge : public wxPanel {
 public:
  SpinGauge(wxWindow* parent, double minValue = 0, double maxValue = 100, std::optional<double> increment = std::nullopt,
            std::function<std::optional<double>()> fetchCurrent = {});
  ~SpinGauge() override;
  void SetValue(double value);
  double GetValue() const { return value_; }
  bool AcceptsFocus() const override { return false; }
  SafeSpinCtrlDouble* spinCtrl() const { return spin_; }
  SetPointGauge* gauge() const { return gauge_; }

 private:
  SafeSpinCtrlDouble* spin_;
  SetPointGauge* gauge_;
  double value_ = 0;
  Liveness liveness_ = std::make_shared<int>(0);
};

}  // namespace vantrel::gui
