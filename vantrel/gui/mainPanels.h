/*
 * Declares the control panels that the main window lays out. FilterSelector, LightPanel and
 * CameraPanel hold their handlers by shared pointer, which keeps a handler alive while its panel
 * exists. The light and camera containers map each handler to its panel, and other code reaches
 * the inner controls through the accessors. The raw window pointers do not own anything: wxWidgets
 * deletes child windows together with their parent.
 */
#pragma once
// The panels of the main window: lights, cameras, objectives and filter wheels.
#include <wx/panel.h>
#include <wx/stattext.h>

#include <map>
#include <memory>
#include <vector>

#include "vantrel/gui/safeControls.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/filter.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"

class wxChoice;

namespace vantrel::gui {

class EnableButton;
class EvtEmitter;
class SpinGauge;

// The bold extra-large caption heading each panel.
class PanelLabel : public wxStaticText {
 public:
  PanelLabel(wxWindow* parent, const wxString& label);
};

// A choice list of one filter wheel's filters that follows the wheel.
class FilterSelector : public wxPanel {
 public:
  FilterSelector(wxWindow* parent, std::shared_ptr<FilterHandler> filter);
  wxChoice* choice() const { return choice_; }

 private:
  void showCurrent(const Value& filterText);
  std::shared_ptr<FilterHandler> filter_;
  std::vector<Filter> filters_;
  wxChoice* choice_;
  // Made anew for each selector and released with it, so a weak pointer to it can show whether the
  // selector still exists.
  Liveness liveness_ = std::make_shared<int>(0);
};

class LightPanel : public wxPanel {
 public:
  LightPanel(wxWindow* parent, std::shared_ptr<LightHandler> light, std::shared_ptr<LightPowerHandler> power,
             std::vector<std::shared_ptr<FilterHandler>> filters);
  EnableButton* enableButton() const { return button_; }
  SafeSpinCtrlDouble* exposure() const { return exposure_; }
  SpinGauge* power() const { return powerControl_; }
  bool hasFilters() const { return !filterSelectors_.empty(); }
  void SetFocus() override;

 private:
  std::shared_ptr<LightHandler> light_;
  std::shared_ptr<LightPowerHandler> power_;
  // Neither this nor exposure_ has a default value, so the constructor must set both.
  EnableButton* button_;
  SafeSpinCtrlDouble* exposure_;
  // Starts as null, so power() returns null unless the constructor makes a control.
  SpinGauge* powerControl_ = nullptr;
  std::vector<FilterSelector*> filterSelectors_;
  Liveness liveness_ = std::make_shared<int>(0);
};

class LightControlsPanel : public wxPanel {
 public:
  explicit LightControlsPanel(wxWindow* parent);
  const std::map<std::shared_ptr<LightHandler>, LightPanel*>& panels() const { return panels_; }

 private:
  // Ordered by the handlers' addresses and not by name, so iterating over it gives no meaningful
  // order.
  std::map<std::shared_ptr<LightHandler>, LightPanel*> panels_;
};

class CameraPanel : public wxPanel {
 public:
  CameraPanel(wxWindow* parent, std::shared_ptr<CameraHandler> camera);
  ~CameraPanel() override;
  EnableButton* enableButton() const { return button_; }
  void SetFocus() override;

 private:
  void recolour();
  std::shared_ptr<CameraHandler> camera_;
  EnableButton* button_;
  wxPanel* line_;
  EvtEmitter* emitter_;
};

class CameraControlsPanel : public wxPanel {
 public:
  explicit CameraControlsPanel(wxWindow* parent);
  const std::map<std::shared_ptr<CameraHandler>, CameraPanel*>& panels() const { return panels_; }

 private:
  std::map<std::shared_ptr<CameraHandler>, CameraPanel*> panels_;
};

class ObjectiveControls : public wxPanel {
 public:
  explicit ObjectiveControls(wxWindow* parent);
  ~ObjectiveControls() override;
  // The pointers stay valid only while the lists' windows exist.
  const std::vector<wxChoice*>& lists() const { return lists_; }

 private:
  std::vector<wxChoice*> lists_;
  EvtEmitter* emitter_;
};

class FilterControls : public wxPanel {
 public:
  explicit FilterControls(wxWindow* parent);
};

}  // namespace vantrel::gui
