/*
 * Shows a Linkam stage's state and sends the user's commands back to it. Toggles and refills run
 * on worker threads, while stage updates travel the other way: the watcher set in the constructor
 * queues each state to the GUI thread, where showState hands it out to the child controls. A
 * shared flag, cleared in the destructor, makes updates still in the queue do nothing once the
 * panel is gone. The refill timers know nothing of the stage; they hold just an action to run.
 */
#include "vantrel/gui/linkamPanel.h"

#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include "vantrel/gui/device.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

// Server calls leave the GUI thread, so a slow or absent server never freezes the window.
void inBackground(const std::shared_ptr<LinkamStage>& stage, const std::string& what, std::function<void()> action) {
  // The thread keeps its own shared_ptr, so the stage outlives the call even when the panel is
  // closed meanwhile. A failure is reported under the stage's name and `what`.
  callInNewThread(stage->name + " " + what, [stage, what, action = std::move(action)] {
    try {
      action();
    } catch (...) {
      reportCurrentException(stage->name + ": " + what);
    }
  });
}

wxFont fixedFont() { return wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)); }

}  // namespace

// WINDOW, like a value outside the enum, takes the system colours, which are read anew at each
// call.
std::pair<wxColour, wxColour> refillColours(RefillColour colour) {
  switch (colour) {
    case RefillColour::RED:
      return {wxColour(255, 0, 0), wxColour(255, 255, 255)};
    case RefillColour::YELLOW:
      return {wxColour(255, 255, 0), wxColour(0, 0, 0)};
    case RefillColour::WINDOW:
      break;
  }
  return {wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)};
}

RefillTimerPanel::RefillTimerPanel(wxWindow* parent, const wxString& label, std::function<void()> refillAction)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE),
      refillAction_(std::move(refillAction)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  label_ = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  previous_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(refillTimeText("dt", std::nullopt)));
  current_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(refillTimeText("t+", std::nullopt)));
  filling_ = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  for (wxStaticText* line : {previous_, current_, filling_}) line->SetFont(fixedFont());
  // Room for the longest line, so that a time that grows is never cut.
  const int widest = previous_->GetTextExtent("dt  -000:00:00").x;
  // Measured after SetFont, since the extent depends on the font in use. A height of -1 leaves the
  // height to the control.
  for (wxStaticText* line : {previous_, current_, filling_}) line->SetMinSize(wxSize(widest, -1));
  sizer->Add(label_, 0, wxALIGN_CENTRE_HORIZONTAL);
  sizer->Add(previous_);
  sizer->Add(current_);
  sizer->Add(filling_, 0, wxALIGN_CENTRE_HORIZONTAL);
  SetSizerAndFit(sizer);
  SetToolTip("dt: last cycle time.\nt+: time since last refill\nRight click to refill.");
  // The context menu event rises from the texts to this panel, and stops here: the main
  // window's own menu must not answer a right click on a timer.
  Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
    // PopupMenu returns once the menu is dismissed, so a menu on the stack lives long enough for
    // its handler to run.
    wxMenu popup;
    popup.Append(wxID_ANY, "Start refill");
    popup.Bind(wxEVT_MENU, [this](wxCommandEvent&) { startRefill(); });
    PopupMenu(&popup);
  });
  auto [background, text] = refillColours(RefillColour::WINDOW);
  SetBackgroundColour(background);
  for (wxStaticText* line : {label_, previous_, current_, filling_}) line->SetForegroundColour(text);
}

void RefillTimerPanel::startRefill() {
  // The worker gets a copy of the action and never touches the panel, which may be destroyed while
  // the refill call is still running. An empty action makes this a no-op.
  auto action = refillAction_;
  if (!action) return;
  callInNewThread("refill", [action] {
    try {
      action();
    } catch (...) {
      reportCurrentException("Start refill");
    }
  });
}

void RefillTimerPanel::update(const RefillView& view) {
  previous_->SetLabel(wxString::FromUTF8(view.previous));
  current_->SetLabel(wxString::FromUTF8(view.current));
  filling_->SetLabel(wxString::FromUTF8(view.filling));
  auto [background, text] = refillColours(view.colour);
  // Text and background colours come as a pair, so an unchanged background skips the recolouring
  // and the repaint.
  if (background != GetBackgroundColour()) {
    SetBackgroundColour(background);
    for (wxStaticText* line : {label_, previous_, current_, filling_}) line->SetForegroundColour(text);
    Refresh();
  }
  // New texts may differ in width, so the centred lines must be placed again.
  Layout();
}

LinkamPanel::LinkamPanel(wxWindow* parent, std::shared_ptr<LinkamStage> stage)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED), stage_(std::move(stage)) {
  // Frequent label updates would otherwise flicker.
  SetDoubleBuffered(true);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  auto* right = new wxBoxSizer(wxVERTICAL);

  light_ = new wxToggleButton(this, wxID_ANY, "light");
  light_->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    // The button is read here on the GUI thread; the worker receives a plain bool and touches no
    // control.
    bool on = light_->GetValue();
    inBackground(stage_, "light", [stage = stage_, on] { stage->setLight(on); });
  });
  left->Add(light_, 0, wxEXPAND);
  condensor_ = new wxToggleButton(this, wxID_ANY, "condensor");
  condensor_->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    bool on = condensor_->GetValue();
    inBackground(stage_, "condensor", [stage = stage_, on] { stage->setCondensor(on); });
  });
  left->Add(condensor_, 0, wxEXPAND);
  // showState matches displays to state.temperatures by index, so the order of LINKAM_TEMPERATURES
  // must be that of the readings. LINKAM_REFILLS and state.refills are tied in the same way.
  for (const char* name : LINKAM_TEMPERATURES) {
    auto* display = new ValueDisplay(this, name, Value(0.0), "%.1f", "°C");
    left->Add(display);
    temperatures_.push_back(display);
  }
  auto* settings = new wxButton(this, wxID_ANY, "settings");
  settings->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    try {
      // Unlike the toggles, this call runs on the GUI thread, because it is given this panel; the
      // window waits until it returns.
      stage_->remote().showSettings(this);
    } catch (...) {
      reportCurrentException(stage_->name + ": settings");
    }
  });
  left->Add(settings, 0, wxEXPAND);

  for (const char* name : LINKAM_REFILLS) {
    std::string refillName = name;
    // The action captures the stage and a copy of the name, not this panel, so it can run on a
    // worker thread after the panel is gone.
    auto* panel = new RefillTimerPanel(this, name, [stage = stage_, refillName] { stage->refill(refillName); });
    right->Add(panel, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 4);
    refills_.push_back(panel);
  }
  columns->Add(left);
  columns->Add(right);
  SetSizerAndFit(columns);

  std::weak_ptr<bool> alive = alive_;
  // The state is copied into the queued call. The flag is tested on the GUI thread, where the
  // destructor clears it, so the panel cannot vanish between the test and showState.
  stage_->setStatusWatcher([this, alive](const LinkamPanelState& state) {
    callInMainThread([this, alive, state] {
      if (auto a = alive.lock(); a && *a) showState(state);
    });
  });
}

LinkamPanel::~LinkamPanel() {
  *alive_ = false;
  // Clearing the flag stops updates already queued; removing the watcher stops new ones.
  stage_->setStatusWatcher({});
}

void LinkamPanel::showState(const LinkamPanelState& state) {
  // A disabled panel keeps its last readings on display, greyed out.
  if (!state.enabled) {
    Disable();
    return;
  }
  Enable();
  for (size_t i = 0; i < temperatures_.size(); ++i) temperatures_[i]->update(Value(state.temperatures[i]));
  // SetValue sends no toggle event, so showing the stage's state does not send a command back to
  // it.
  light_->SetValue(state.light);
  for (size_t i = 0; i < refills_.size(); ++i) refills_[i]->update(state.refills[i]);
}

// Gives LinkamStage a way to make this panel, so this must run before the stage is asked for one.
// The parent window owns the panel returned.
void installLinkamPanel() {
  LinkamStage::setPanelMaker([](wxWindow* parent, const std::shared_ptr<LinkamStage>& stage) -> wxWindow* {
    return new LinkamPanel(parent, stage);
  });
}

}  // namespace vantrel::gui
