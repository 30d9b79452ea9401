/*
 * Builds the panels that operate lights, cameras, objectives and filters. Each outer panel asks
 * the depot for its handlers once, during construction, and makes a child control or panel per
 * device. User input goes straight to the handler, and an exception from it ends in reportRefusal.
 * Changes come back by two routes: lights, powers and filters through watches on the handler,
 * cameras and objectives through an EvtEmitter that the panel's destructor retires. The watch
 * callbacks reach their panel through callWhileAlive, since the handlers are shared and may
 * outlive it.
 */
#include "vantrel/gui/mainPanels.h"

#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/wrapsizer.h>

#include <algorithm>

#include "vantrel/depot.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/evtEmitter.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/util/colors.h"
#include "vantrel/util/format.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

wxColour toColour(const Rgb& c) { return wxColour(c[0], c[1], c[2]); }

// A thin line across a panel in one colour.
wxPanel* colourLine(wxWindow* parent, const wxColour& colour) {
  auto* line = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 4));
  line->SetMinSize(wxSize(-1, 4));
  line->SetBackgroundColour(colour);
  return line;
}

wxStaticText* centredCaption(wxWindow* parent, const wxString& text) {
  return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
}

template <class H>
std::vector<std::shared_ptr<H>> handlersOf(const char* type) {
  std::vector<std::shared_ptr<H>> out;
  // The depot selects by type name, the cast by C++ class; a handler registered under the type but
  // not derived from H is left out.
  for (auto& h : depot().getHandlersOfType(type))
    if (auto typed = std::dynamic_pointer_cast<H>(h)) out.push_back(typed);
  return out;
}

// Reports a device's refusal without letting it escape the event handler.
void reportRefusal(const std::string& what) {
  // Call this only from a catch block: this line and the next both read the exception being
  // handled.
  std::string message = currentExceptionMessage();
  reportCurrentException(what);
  wxMessageDialog dialog(nullptr, wxString::FromUTF8(what + ":\n" + message), "Device refused the value",
                         wxOK | wxICON_ERROR);
  showModal(dialog);
}

}  // namespace

PanelLabel::PanelLabel(wxWindow* parent, const wxString& label) : wxStaticText(parent, wxID_ANY, label) {
  // Built on the parent's font, so the heading keeps its typeface.
  wxFont font = parent->GetFont().Bold();
  font.SetSymbolicSize(wxFONTSIZE_X_LARGE);
  SetFont(font);
}

// ---- FilterSelector

FilterSelector::FilterSelector(wxWindow* parent, std::shared_ptr<FilterHandler> filter)
    : wxPanel(parent, wxID_ANY), filter_(std::move(filter)) {
  // The choice is filled in the order of filters_, so a selected index is also an index into
  // filters_. Neither may change without the other.
  filters_ = filter_->filters();
  wxArrayString items;
  for (const Filter& f : filters_) items.Add(wxString::FromUTF8(f.str()));
  choice_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(choice_, 0, wxEXPAND);
  SetSizer(sizer);
  auto last = filter_->lastFilter();
  // With no known last filter an empty Value is passed, which leaves nothing selected.
  showCurrent(last ? Value(last->str()) : Value());
  choice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
    int i = e.GetSelection();
    // wx reports no selection as -1, which must not be turned into a size_t index.
    if (i < 0 || size_t(i) >= filters_.size()) return;
    try {
      filter_->setFilter(filters_[size_t(i)]);
    } catch (...) {
      reportRefusal("Changing filter " + filter_->name);
    }
  });
  LivenessGuard guard = liveness_;
  // The watch holds its own copy of the guard, because the panel's member goes with the panel. v
  // is copied too, as the reference need not outlast this call.
  filter_->addWatch("lastFilter", [guard, this](const Value& v) { callWhileAlive(guard, [this, v] { showCurrent(v); }); });
}

void FilterSelector::showCurrent(const Value& filterText) {
  int index = filterText.isString() ? choice_->FindString(wxString::FromUTF8(filterText.asString()), true) : wxNOT_FOUND;
  // Setting the selection from code sends no wxEVT_CHOICE, so showing the handler's filter does
  // not set it again. The text must match an item exactly, case included; otherwise the selection
  // is cleared.
  choice_->SetSelection(index);
}

// ---- LightPanel

LightPanel::LightPanel(wxWindow* parent, std::shared_ptr<LightHandler> light, std::shared_ptr<LightPowerHandler> power,
                       std::vector<std::shared_ptr<FilterHandler>> filters)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER),
      light_(std::move(light)),
      power_(std::move(power)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  button_ = new EnableButton(this, light_);
  // A light whose state is not known leaves the button in its initial look.
  if (auto s = light_->state()) button_->setState(Value(*s));
  sizer->Add(button_, 0, wxEXPAND);
  sizer->AddSpacer(2);
  sizer->Add(colourLine(this, toColour(wavelengthToColor(light_->wavelength))), 0, wxEXPAND);
  sizer->Add(centredCaption(this, "exposure / ms"), 0, wxALIGN_CENTRE_HORIZONTAL);
  exposure_ = new SafeSpinCtrlDouble(this, 0, std::nullopt, 5, light_->exposureTime().toDouble());
  sizer->Add(exposure_, 0, wxEXPAND);
  LivenessGuard guard = liveness_;
  exposure_->Bind(EVT_SAFE_CONTROL_COMMIT, [this](SafeControlCommitEvent& e) {
    try {
      // The Decimal is made from text, so it takes the digits formatFloat writes and not the
      // binary expansion of the double.
      light_->setExposureTime(Decimal(formatFloat(e.Value)));
    } catch (...) {
      // The field goes back to the light's own value before the message opens, so the refused
      // number is not left on display behind it.
      exposure_->SetValue(light_->exposureTime().toDouble());
      reportRefusal("Setting the exposure time of " + light_->name);
    }
  });
  light_->addWatch("exposureTime", [guard, this](const Value& v) {
    // Values that are not numbers are ignored. The number is copied out of v, which is only a
    // reference.
    if (v.isNumber()) callWhileAlive(guard, [this, d = v.asDouble()] { exposure_->SetValue(d); });
  });
  // A light without a power handler gets no gauge, and powerControl_ is then not set up here. The
  // code that uses it is all inside this block.
  if (power_) {
    sizer->AddSpacer(4);
    sizer->Add(centredCaption(this, "power / mW"), 0, wxALIGN_CENTRE_HORIZONTAL);
    // The gauge's reading function holds the handler weakly, so it does not keep the device alive;
    // once the handler is gone the function returns no reading.
    std::weak_ptr<LightPowerHandler> weakPower = power_;
    powerControl_ = new SpinGauge(this, power_->minPower(), power_->maxPower(), std::nullopt,
                                  [weakPower]() -> std::optional<double> {
                                    if (auto p = weakPower.lock()) return p->getPower();
                                    return std::nullopt;
                                  });
    // The set point is preferred; without one the last power is shown, so an unset light last run
    // at 30 mW shows 30.
    powerControl_->SetValue(power_->powerSetPoint().value_or(power_->lastPower()));
    sizer->Add(powerControl_, 0, wxEXPAND);
    // Bound here, on the panel: the gauge's own handler passes the commit on to its owner.
    Bind(EVT_SAFE_CONTROL_COMMIT, [this](SafeControlCommitEvent& e) {
      // Commit events travel up from child controls, so one from another control can arrive here;
      // it is passed on and must not set the power.
      if (e.GetEventObject() != powerControl_) {
        e.Skip();
        return;
      }
      try {
        power_->setPower(e.Value);
      } catch (...) {
        powerControl_->SetValue(power_->powerSetPoint().value_or(power_->lastPower()));
        reportRefusal("Setting the power of " + power_->name);
      }
    });
    power_->addWatch("powerSetPoint", [guard, this](const Value& v) {
      if (v.isNumber()) callWhileAlive(guard, [this, d = v.asDouble()] { powerControl_->SetValue(d); });
    });
  }
  if (!filters.empty()) {
    sizer->AddSpacer(4);
    sizer->Add(centredCaption(this, "Filters"), 0, wxALIGN_CENTRE_HORIZONTAL);
    for (auto& f : filters) {
      auto* selector = new FilterSelector(this, f);
      filterSelectors_.push_back(selector);
      sizer->Add(selector, 0, wxEXPAND);
    }
  }
  SetSizer(sizer);
}

// Focus goes to the enable button, so focusing the panel lets the keyboard work the light.
void LightPanel::SetFocus() { button_->SetFocus(); }

LightControlsPanel::LightControlsPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new PanelLabel(this, "Lights"));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto lights = handlersOf<LightHandler>(LIGHT_TOGGLE);
  // Wavelengths 561, 405, 488 come out as 405, 488, 561. Being stable, the sort keeps lights of
  // equal wavelength in the depot's order.
  std::stable_sort(lights.begin(), lights.end(), [](auto& a, auto& b) { return a->wavelength < b->wavelength; });
  auto powers = handlersOf<LightPowerHandler>(LIGHT_POWER);
  auto filters = handlersOf<FilterHandler>(LIGHT_FILTER);
  for (auto& light : lights) {
    std::shared_ptr<LightPowerHandler> power;
    // The first power handler with the light's group name is taken; without a match power stays
    // null and the panel leaves out its power part.
    for (auto& p : powers)
      if (p->groupName == light->groupName) {
        power = p;
        break;
      }
    std::vector<std::shared_ptr<FilterHandler>> mine;
    // A filter belongs to each light its own list names, so one naming two lights gets a selector
    // in both panels. The "lastFilter" watch keeps the two in step.
    for (auto& f : filters)
      if (std::find(f->lights.begin(), f->lights.end(), light->name) != f->lights.end()) mine.push_back(f);
    auto* panel = new LightPanel(this, light, power, mine);
    panels_[light] = panel;
    row->Add(panel);
    row->AddSpacer(4);
  }
  sizer->Add(row);
  SetSizer(sizer);
}

// ---- Cameras

CameraPanel::CameraPanel(wxWindow* parent, std::shared_ptr<CameraHandler> camera)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER), camera_(std::move(camera)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  button_ = new EnableButton(this, camera_);
  button_->setState(Value(STATES::fromEnabled(camera_->getIsEnabled())));
  sizer->Add(button_, 0, wxEXPAND);
  sizer->AddSpacer(2);
  // The line is made with no valid colour and painted by recolour, which needs line_ to be set
  // already.
  line_ = colourLine(this, wxColour());
  recolour();
  sizer->Add(line_, 0, wxEXPAND);
  sizer->AddSpacer(2);
  // A camera may have no controls of its own and return null; nothing is added then.
  if (wxWindow* controls = camera_->makeUI(this)) sizer->Add(controls, 0, wxEXPAND);
  sizer->AddSpacer(2);
  SetSizer(sizer);
  // The camera tells of a new wavelength by "filter change" (from any thread).
  emitter_ = new EvtEmitter(this, "filter change");
  // The event's data is not looked at: a change at one camera makes each camera panel read its own
  // camera's wavelength again, which costs little and is right for all of them.
  emitter_->Bind(EVT_VANTREL, [this](VantrelEvent&) { recolour(); });
}

// The emitter's handler uses this panel, so it has to be retired before the panel goes.
CameraPanel::~CameraPanel() { retireEmitter(emitter_); }

void CameraPanel::recolour() {
  // A camera without a wavelength takes the colour that wavelengthToColor gives for 0.
  line_->SetBackgroundColour(toColour(wavelengthToColor(camera_->wavelength().value_or(0))));
  line_->Refresh();
}

void CameraPanel::SetFocus() { button_->SetFocus(); }

CameraControlsPanel::CameraControlsPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new PanelLabel(this, "Cameras"));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto cameras = handlersOf<CameraHandler>(CAMERA);
  // Ordered by name, so the panels do not depend on the order in which the depot lists the
  // cameras.
  std::stable_sort(cameras.begin(), cameras.end(), [](auto& a, auto& b) { return a->name < b->name; });
  for (auto& camera : cameras) {
    auto* panel = new CameraPanel(this, camera);
    panels_[camera] = panel;
    row->Add(panel);
    row->AddSpacer(4);
  }
  sizer->Add(row);
  SetSizer(sizer);
}

// ---- Objectives and filters

ObjectiveControls::ObjectiveControls(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new PanelLabel(this, "Objective"));
  auto* box = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER);
  auto* boxSizer = new wxBoxSizer(wxVERTICAL);
  // One list per objective handler; with none, the box stays empty.
  for (auto& objective : handlersOf<ObjectiveHandler>(OBJECTIVE)) {
    wxArrayString names;
    for (auto& n : objective->sortedObjectives()) names.Add(wxString::FromUTF8(n));
    auto* list = new wxChoice(box, wxID_ANY, wxDefaultPosition, wxDefaultSize, names);
    list->SetStringSelection(wxString::FromUTF8(objective->curObjective()));
    // Held weakly so that the list does not keep the device alive. Once the handler is gone,
    // choosing an item does nothing.
    std::weak_ptr<ObjectiveHandler> weak = objective;
    list->Bind(wxEVT_CHOICE, [weak](wxCommandEvent& e) {
      auto h = weak.lock();
      if (!h) return;
      try {
        h->changeObjective(e.GetString().utf8_string());
      } catch (...) {
        reportRefusal("Changing objective");
      }
    });
    lists_.push_back(list);
    boxSizer->Add(list, 0, wxEXPAND | wxALL, 2);
  }
  box->SetSizer(boxSizer);
  sizer->Add(box, 0, wxEXPAND);
  SetSizer(sizer);
  emitter_ = new EvtEmitter(this, "objective change");
  emitter_->Bind(EVT_VANTREL, [this](VantrelEvent& e) {
    // The new objective's name is the first item of the event's data; an event without data
    // changes nothing.
    if (e.EventData.empty()) return;
    wxString name = wxString::FromUTF8(e.EventData[0].str());
    // The name is looked up in each list, and a list that does not hold it loses its selection. No
    // choice event follows, so the objective is not changed a second time.
    for (wxChoice* list : lists_) list->SetSelection(list->FindString(name, true));
  });
}

ObjectiveControls::~ObjectiveControls() { retireEmitter(emitter_); }

FilterControls::FilterControls(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new PanelLabel(this, "Filters"));
  auto* box = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER);
  auto* wrap = new wxWrapSizer(wxVERTICAL);
  // These are the same handlers that the light panels use, so a filter can be worked from either
  // place.
  auto wheels = handlersOf<FilterHandler>(LIGHT_FILTER);
  for (auto& wheel : wheels) {
    // A wheel may bring its own controls; only when it returns null is a plain selector built for
    // it.
    wxWindow* ui = wheel->makeUI(box);
    if (!ui) {
      // The wheel's name above its selector.
      auto* panel = new wxPanel(box);
      auto* s = new wxBoxSizer(wxVERTICAL);
      s->Add(new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(wheel->name)));
      s->Add(new FilterSelector(panel, wheel), 0, wxEXPAND);
      panel->SetSizer(s);
      ui = panel;
    }
    wrap->Add(ui, 0, wxRIGHT | wxBOTTOM, 8);
  }
  box->SetSizer(wrap);
  sizer->Add(box, 0, wxEXPAND);
  SetSizer(sizer);
  // Without wheels the whole panel hides, heading included.
  if (wheels.empty()) Hide();
}

}  // namespace vantrel::gui
