/*
 * Builds the touch display's window and keeps it in step with the hardware. The constructor lays
 * out the button column, the canvas and the stage column, then subscribes to stage, objective and
 * mosaic events, whose handlers refresh texts, toggles and canvas. Button actions go to the stage
 * mover, the handlers from the depot or the mosaic window, and most failures are caught and
 * reported where they occur. Mosaic commands look up the mosaic window at each use, as it may not
 * exist. Two lifetime tokens, alive_ and liveness_, guard callbacks that could arrive after the
 * window has gone.
 */
#include "vantrel/gui/touchscreen.h"

#include <fmt/format.h>
#include <wx/bmpbuttn.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <cstdio>

#include "vantrel/depot.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/keyboard.h"
#include "vantrel/gui/macroStage/macroStageXY.h"
#include "vantrel/gui/safeControls.h"
#include "vantrel/gui/mosaic/window.h"
#include "vantrel/gui/touchscreenWidgets.h"
#include "vantrel/gui/util/bitmaps.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightPower.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/limitedZMove.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/format.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {

// Set by makeWindow() and cleared by the destructor, but only when it still points at the window
// being destroyed, so the end of an older window does not lose a newer one.
TouchScreenWindow* gWindow = nullptr;

constexpr int BIG_BUTTON = 75;
// The small Z buttons take the toolkit's size around their 30-pixel pictures: forced to 30 pixels
// the toolkit's padding leaves no room for the picture.
constexpr int Z_BUTTON = 30;

// Looks handlers up by type name and keeps those that really are an H. The rest are left out
// silently, so the result can be shorter than the depot's list, or empty, but holds no null
// pointers.
template <class H>
std::vector<std::shared_ptr<H>> handlersOf(const char* type) {
  std::vector<std::shared_ptr<H>> out;
  for (const HandlerPtr& h : depot().getHandlersOfType(type))
    if (auto typed = std::dynamic_pointer_cast<H>(h)) out.push_back(typed);
  return out;
}

// Null when the depot has no objective handler; callers must test for that.
std::shared_ptr<ObjectiveHandler> firstObjective() {
  auto all = handlersOf<ObjectiveHandler>(OBJECTIVE);
  return all.empty() ? nullptr : all.front();
}

// `text` centred in a field of `width` characters.
std::string centred(const std::string& text, size_t width) {
  if (text.size() >= width) return text;
  // An odd remainder puts the extra space on the right: a 4-character name in a field of 15 gets 5
  // spaces before it and 6 after. Text that already fills the field is returned whole, never cut.
  size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(width - text.size() - left, ' ');
}

std::string rightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

wxColour unitColour(const std::array<double, 3>& c) {
  // Clamping comes first so that a component outside 0 to 1 cannot wrap round in the byte. Adding
  // 0.5 rounds to nearest: 0.5 gives 127.5, then 128.
  auto part = [](double v) { return (unsigned char)(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  return wxColour(part(c[0]), part(c[1]), part(c[2]));
}

wxStaticText* boldText(wxWindow* parent, const wxString& text) {
  auto* t = new wxStaticText(parent, wxID_ANY, text);
  t->SetFont(wxFont(wxFontInfo(12).Bold()));
  return t;
}

// What Load and Unload need from the configuration, or nothing when it is all there.
std::optional<std::string> missingLoadKeys(const TouchScreenSettings& s) {
  std::vector<std::string> missing;
  if (!s.loadPosition) missing.push_back("loadPosition");
  if (!s.unloadPosition) missing.push_back("unloadPosition");
  if (missing.empty()) return std::nullopt;
  std::string keys = missing.size() == 2 ? "loadPosition and unloadPosition" : missing.front();
  return "Loading and unloading need " + keys + " (Z in micrometres) in the [stage] section of the configuration.";
}

}  // namespace

TouchScreenWindow::TouchScreenWindow(wxWindow* parent, TouchScreenSettings settings)
    : wxFrame(parent, wxID_ANY, "Touch Screen view", wxPoint(0, 0), wxSize(1800, 1000),
              wxCAPTION | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxCLOSE_BOX),
      MosaicCommon(this, 64),
      settings_(std::move(settings)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  panel_ = new wxPanel(this);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(makeButtonColumn(panel_), 0, wxEXPAND);
  makeCanvas(panel_, wxSize(1000, 1000));
  // The canvas alone has a stretch factor in this row, so extra width goes to it while the columns
  // on either side keep their own.
  row->Add(canvas_, 3, wxEXPAND);

  auto* stageColumn = new wxBoxSizer(wxVERTICAL);
  xy_ = new MacroStageXY(panel_, wxSize(168, 392));
  z_ = new MacroStageZ(panel_, wxSize(168, 392), settings_.altitudes);
  stageColumn->Add(xy_, 2, wxEXPAND);
  stageColumn->Add(z_, 3, wxEXPAND);
  stageColumn->Add(makeZGrid(panel_), 0, wxEXPAND | wxALL, 4);
  row->Add(stageColumn, 0, wxEXPAND);
  panel_->SetSizer(row);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel_, 1, wxEXPAND);
  SetSizer(frameSizer);
  SetSize(1500, 1000);
  // Hidden at start: the view is centred on the stage the first time the user shows it.
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    e.Skip();
    if (e.IsShown() && !centred_) {
      centred_ = true;
      // Centring is put off until the show event has been dealt with. It then runs straight from
      // the event loop, so it needs its own catch.
      CallAfter([this] {
        try {
          centerCanvas();
        } catch (...) {
          reportCurrentException("Centring the touchscreen's mosaic");
        }
      });
    }
  });

  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MOTION, wxEVT_MOUSEWHEEL, wxEVT_RIGHT_DOWN})
    Bind(type, [this](wxMouseEvent& e) { onMouse(e); });

  // The first argument is the axis number, and an event without one is ignored. Axis 2 is Z and
  // also rewrites the Z texts; the other axes only need the canvas redrawn.
  auto refreshAxis = [this](const events::Event& e) {
    if (e.args.empty() || !e.args[0].isNumber()) return;
    if (e.args[0].asInt() == 2) refreshZ();
    repaint();
  };
  subscribe(events::STAGE_POSITION, refreshAxis);
  subscribe("stage step size", refreshAxis);
  subscribe("soft safety limit", refreshAxis);
  subscribe("stage step index", [this](const events::Event&) { refreshZ(); });
  subscribe("objective change", [this](const events::Event& e) {
    onObjectiveChange(e);
    if (!e.args.empty() && e.args[0].isString()) showObjective(e.args[0].asString());
  });
  // The button's pressed look comes from these events and not from the click, so it is also right
  // when a mosaic is started or stopped from elsewhere.
  subscribe("mosaic start", [this](const events::Event&) { setToggle("Run mosaic", true); });
  subscribe("mosaic stop", [this](const events::Event&) { setToggle("Run mosaic", false); });
  subscribe(events::MOSAIC_UPDATE, [this](const events::Event&) { repaint(); });

  for (wxWindow* w : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(panel_), static_cast<wxWindow*>(canvas_)})
    setKeyboardHandlers(w);
  // The change event only tells of later changes, so the present objective is read from its
  // handler once here.
  if (auto objective = firstObjective()) showObjective(objective->curObjective());
  // The window starts as unloaded without asking the stage. The calls from here on need the texts
  // and buttons that the layout code above has made.
  setLoaded(false);
  refreshZ();
}

TouchScreenWindow::~TouchScreenWindow() {
  // The flag shared with the subscriptions goes down before they are removed, so that a
  // publication already on its way to the GUI thread can see that the window is going.
  alive_->store(false);
  for (auto& [name, id] : subscriptions_) events::unsubscribe(name, id);
  if (gWindow == this) gWindow = nullptr;
}

void TouchScreenWindow::subscribe(const std::string& event, std::function<void(const events::Event&)> onGuiThread) {
  // The name and id are kept together because the destructor needs both to unsubscribe.
  subscriptions_.emplace_back(event, subscribeOnGuiThread(event, alive_, std::move(onGuiThread), "Touch screen"));
}

// An empty `pressedBitmap` makes a plain button, any other a toggle. The button is filed under
// `label` for button() and setToggle(), so labels must be unique: a second button with the same
// label would replace the first in the map. An empty `right` leaves right-clicks unbound.
wxAnyButton* TouchScreenWindow::makeButton(wxWindow* parent, const std::string& label, const std::string& bitmap,
                                           const std::string& pressedBitmap, Action left, Action right,
                                           const std::string& tooltip, int size) {
  wxAnyButton* b;
  if (pressedBitmap.empty()) {
    auto* plain = new wxBitmapButton(parent, wxID_ANY, loadBitmap(bitmap, size), wxDefaultPosition,
                                     size == BIG_BUTTON ? wxSize(size, size) : wxDefaultSize, wxBU_EXACTFIT);
    plain->Bind(wxEVT_BUTTON, guarded(label.c_str(), left));
    b = plain;
  } else {
    auto* toggle = new wxBitmapToggleButton(parent, wxID_ANY, loadBitmap(bitmap, size), wxDefaultPosition,
                                            wxSize(size, size), wxBU_EXACTFIT);
    toggle->SetBitmapPressed(loadBitmap(pressedBitmap, size));
    // The pressed look follows what the action did, not the click.
    toggle->Bind(wxEVT_TOGGLEBUTTON, [toggle, label, left](wxCommandEvent&) {
      // The click has already flipped the value, so this puts it back before the action runs. The
      // action, or an event that follows it, then sets the true state through setToggle(). If the
      // action throws, the button stays as it was.
      toggle->SetValue(!toggle->GetValue());
      try {
        left();
      } catch (...) {
        reportCurrentException(label);
      }
    });
    b = toggle;
  }
  b->SetName(wxString::FromUTF8(label));
  b->SetToolTip(wxString::FromUTF8(tooltip));
  if (right)
    b->Bind(wxEVT_RIGHT_DOWN, [label, right](wxMouseEvent&) {
      try {
        right();
      } catch (...) {
        reportCurrentException(label);
      }
    });
  nameToButton_[label] = b;
  return b;
}

wxAnyButton* TouchScreenWindow::button(const std::string& label) const {
  auto it = nameToButton_.find(label);
  return it == nameToButton_.end() ? nullptr : it->second;
}

void TouchScreenWindow::setToggle(const std::string& label, bool pressed) {
  // The cast gives null both for an unknown label and for a plain button, so either is ignored.
  // SetValue sends no toggle event, so the button's action does not run again from here.
  if (auto* t = dynamic_cast<wxBitmapToggleButton*>(button(label))) t->SetValue(pressed);
}

wxPanel* TouchScreenWindow::makeButtonColumn(wxWindow* parent) {
  auto* column = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(TOUCHSCREEN_COLUMN_WIDTH, -1),
                             wxRAISED_BORDER);
  column->SetBackgroundColour(TOUCHSCREEN_BACKGROUND);
  column->SetDoubleBuffered(true);
  column->SetMinSize(wxSize(TOUCHSCREEN_COLUMN_WIDTH, -1));
  auto* sizer = new wxBoxSizer(wxVERTICAL);

  auto* sample = new wxFlexGridSizer(2, 2, 4, 8);
  auto* load = makeButton(column, "Load/Unload", "load.png", "unload.png", [this] { loadUnload(); }, {},
                          "Load or unload the sample from approximate in focus Z position", BIG_BUTTON);
  // Without both positions the button is disabled, and its tooltip names the missing keys instead
  // of describing the action.
  if (auto missing = missingLoadKeys(settings_)) {
    load->Disable();
    load->SetToolTip(wxString::FromUTF8(*missing));
  }
  auto* sampleText = new wxBoxSizer(wxVERTICAL);
  sampleText->Add(boldText(column, "Sample"));
  sampleState_ = new wxStaticText(column, wxID_ANY, "");
  sampleState_->SetFont(wxFont(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE)));
  sampleText->Add(sampleState_);
  sample->Add(load);
  sample->Add(sampleText, 0, wxALIGN_CENTRE_VERTICAL);
  sample->Add(makeButton(column, "Change Objective", "change_objective.png", "", [this] { changeObjective(); }, {},
                         "Change the objective", BIG_BUTTON));
  auto* objectiveText = new wxBoxSizer(wxVERTICAL);
  objectiveText->Add(boldText(column, "Objective"));
  objective_ = new wxStaticText(column, wxID_ANY, "");
  objective_->SetFont(wxFont(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE)));
  objectiveText->Add(objective_);
  sample->Add(objectiveText, 0, wxALIGN_CENTRE_VERTICAL);
  sizer->Add(sample, 0, wxALL, 6);

  sizer->Add(new wxStaticLine(column), 0, wxEXPAND | wxTOP | wxBOTTOM, 4);
  auto* mosaicGrid = new wxGridSizer(2, 2, 4, 4);
  // Either click does nothing when there is no mosaic window. The left one opens the mosaic menu,
  // and the pressed picture appears only once "mosaic start" arrives.
  mosaicGrid->Add(makeButton(
      column, "Run mosaic", "run_mosaic.png", "stop_mosaic.png",
      [this] {
        if (auto* m = mosaic()) m->displayMosaicMenu();
      },
      [this] {
        if (auto* m = mosaic()) m->continueMosaic();
      },
      "Generate a map of the sample by stitching together images collected with the current lights and one camera. "
      "Click the Abort button to stop. Right-click to continue a previous mosaic.",
      BIG_BUTTON));
  mosaicGrid->Add(makeButton(column, "Find stage", "centre_view.png", "", [this] { centerCanvas(); }, {},
                             "Center the mosaic view on the stage and reset the zoom level", BIG_BUTTON));
  mosaicGrid->Add(makeButton(
      column, "Delete tiles", "erase_tiles.png", "erase_tiles-active.png", [this] { onDeleteTiles(); },
      [this] { onDeleteAllTiles(); },
      "Left-click and drag to select mosaic tiles to delete. This can free up graphics memory on the computer. Click "
      "this button again when you are done. Right-click to delete every tile in the mosaic.",
      BIG_BUTTON));
  mosaicGrid->Add(makeButton(
      column, "Snap Image", "snap_image.png", "", [this] { snapImage(); }, {},
      "Click to snap an image at the current stage positon and transfer it directly into the mosaic.", BIG_BUTTON));
  sizer->Add(mosaicGrid, 0, wxALL, 6);

  sizer->Add(new wxStaticLine(column), 0, wxEXPAND | wxTOP | wxBOTTOM, 4);
  addLightRows(column, sizer);
  sizer->Add(new wxStaticLine(column), 0, wxEXPAND | wxTOP | wxBOTTOM, 4);
  addCameraGrid(column, sizer);
  column->SetSizer(sizer);
  return column;
}

void TouchScreenWindow::addLightRows(wxWindow* parent, wxSizer* sizer) {
  auto lights = handlersOf<LightHandler>(LIGHT_TOGGLE);
  // Rows run from the shortest wavelength to the longest. The stable sort leaves lights of equal
  // wavelength in the depot's order.
  std::stable_sort(lights.begin(), lights.end(), [](auto& a, auto& b) { return a->wavelength < b->wavelength; });
  auto powers = handlersOf<LightPowerHandler>(LIGHT_POWER);
  // The watches added below are not removed when the window closes, and they hold plain pointers
  // to its steppers. This weak pointer expires with the window, so a late change no longer reaches
  // a stepper.
  std::weak_ptr<int> guard = liveness_;
  for (auto& light : lights) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* toggle = new LightToggleButton(parent, light, light->wavelength);
    lightButtons_.push_back(toggle);
    row->Add(toggle, 0, wxALIGN_CENTRE_VERTICAL);
    auto* steppers = new wxBoxSizer(wxVERTICAL);
    // A light and its power handler are paired by group name, and the first match wins. A light
    // without a match gets only the exposure stepper, and powerStepper() returns null for it.
    auto power = std::find_if(powers.begin(), powers.end(), [&](auto& p) { return p->groupName == light->groupName; });
    if (power != powers.end()) {
      std::shared_ptr<LightPowerHandler> handler = *power;
      // The set point is shown when there is one, otherwise the last known power.
      auto* stepper = new SetVariable(parent, handler->powerSetPoint().value_or(handler->lastPower()), handler->units);
      stepper->Bind(wxEVT_SPINCTRLDOUBLE, [handler, stepper](wxSpinDoubleEvent& e) {
        try {
          handler->setPower(e.GetValue());
        } catch (...) {
          reportCurrentException("Setting the power of " + handler->name);
        }
        // Read back from the handler after success and failure alike, so the stepper shows the
        // value in force and not one that was refused.
        stepper->setValue(handler->powerSetPoint().value_or(handler->lastPower()));
      });
      handler->addWatch("powerSetPoint", [guard, stepper](const Value& v) {
        if (v.isNumber()) callWhileAlive(guard, [stepper, d = v.asDouble()] { stepper->setValue(d); });
      });
      powerSteppers_[light->name] = stepper;
      steppers->Add(stepper, 0, wxEXPAND);
    }
    auto* exposure = new SetVariable(parent, light->exposureTime().toDouble(), "ms");
    exposure->Bind(wxEVT_SPINCTRLDOUBLE, [light, exposure](wxSpinDoubleEvent& e) {
      try {
        // The Decimal is built from the formatted text of the number, not from the binary double
        // itself.
        light->setExposureTime(Decimal(formatFloat(e.GetValue())));
      } catch (...) {
        reportCurrentException("Setting the exposure time of " + light->name);
      }
      // As with the power, the light's own value is shown again whatever became of the request.
      exposure->setValue(light->exposureTime().toDouble());
    });
    light->addWatch("exposureTime", [guard, exposure](const Value& v) {
      if (v.isNumber()) callWhileAlive(guard, [exposure, d = v.asDouble()] { exposure->setValue(d); });
    });
    exposureSteppers_[light->name] = exposure;
    steppers->Add(exposure, 0, wxEXPAND);
    row->Add(steppers, 1, wxALIGN_CENTRE_VERTICAL | wxLEFT, 6);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
  }
}

void TouchScreenWindow::addCameraGrid(wxWindow* parent, wxSizer* sizer) {
  auto* grid = new wxGridSizer(2, 4, 4);
  for (const HandlerPtr& camera : depot().getHandlersOfType(CAMERA)) {
    std::string name = camera->name;
    // Shortens the caption: "blue camera 1" loses "camera" and becomes "blue  1", then the double
    // space shrinks to give "blue 1". Each pass removes one space of a pair, so longer runs also
    // end as a single space.
    for (size_t at; (at = name.find("camera")) != std::string::npos;) name.erase(at, 6);
    for (size_t at; (at = name.find("  ")) != std::string::npos;) name.erase(at, 1);
    auto* cell = new wxBoxSizer(wxVERTICAL);
    cell->Add(new Label(parent, wxString::FromUTF8(name)), 0, wxEXPAND);
    auto* enable = new EnableButton(parent, camera);
    // A camera that reports no state leaves the button as it was constructed.
    if (auto state = camera->state()) enable->setState(Value(*state));
    cell->Add(enable, 0, wxEXPAND);
    grid->Add(cell, 0, wxEXPAND);
  }
  sizer->Add(grid, 0, wxEXPAND | wxALL, 4);
}

wxSizer* TouchScreenWindow::makeZGrid(wxWindow* parent) {
  // Three rows of two: Up and Inc Step, then the two texts, then Down and DecStep. Cells fill in
  // the order they are added, so each text sits between the buttons that change it.
  auto* grid = new wxFlexGridSizer(3, 2, 4, 10);
  zPosition_ = new wxStaticText(parent, wxID_ANY, "");
  zStep_ = new wxStaticText(parent, wxID_ANY, "");
  for (wxStaticText* t : {zPosition_, zStep_}) t->SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_TELETYPE)));
  grid->Add(makeButton(parent, "Up", "up.png", "", [this] { stepZ(1); }, {}, "Move up one Z step", Z_BUTTON));
  grid->Add(makeButton(parent, "Inc Step", "plus.png", "", [this] { changeZStep(1); }, {}, "Increase Z step",
                       Z_BUTTON));
  grid->Add(zPosition_, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(zStep_, 0, wxALIGN_CENTRE_VERTICAL);
  grid->Add(makeButton(parent, "Down", "down.png", "", [this] { stepZ(-1); }, {}, "Move down one Z step", Z_BUTTON));
  grid->Add(makeButton(parent, "DecStep", "minus.png", "", [this] { changeZStep(-1); }, {}, "Decrease Z step",
                       Z_BUTTON));
  // The Z step reads "Z Step %5d" until the first refresh.
  try {
    // If the step size cannot be read, the text stays empty here. The refreshZ() at the end of the
    // constructor then writes either the value or "Z Step failed".
    zStep_->SetLabel(wxString::FromUTF8(
        rightAligned(fmt::format("Z Step {:5d}", int(stageMover::get().getCurStepSizes()[2])), 10)));
  } catch (...) {
  }
  return grid;
}

// ---- texts

wxString TouchScreenWindow::sampleStateText() const { return sampleState_->GetLabel(); }
wxString TouchScreenWindow::objectiveText() const { return objective_->GetLabel(); }
wxString TouchScreenWindow::zPositionText() const { return zPosition_->GetLabel(); }
wxString TouchScreenWindow::zStepText() const { return zStep_->GetLabel(); }

SetVariable* TouchScreenWindow::powerStepper(const std::string& light) const {
  auto it = powerSteppers_.find(light);
  return it == powerSteppers_.end() ? nullptr : it->second;
}

SetVariable* TouchScreenWindow::exposureStepper(const std::string& light) const {
  auto it = exposureSteppers_.find(light);
  return it == exposureSteppers_.end() ? nullptr : it->second;
}

// The name comes from the caller but the colour from the first objective handler. Without a
// handler the name is still shown and the background is left alone.
void TouchScreenWindow::showObjective(const std::string& name) {
  objective_->SetLabel(wxString::FromUTF8(centred(name, 15)));
  if (auto objective = firstObjective()) objective_->SetBackgroundColour(unitColour(objective->getColour()));
  objective_->Refresh();
}

// The one place that changes `loaded_`, so that the flag, the text, its colours and the button's
// picture agree. Calling it with the present value just restores the look.
void TouchScreenWindow::setLoaded(bool loaded) {
  loaded_ = loaded;
  sampleState_->SetLabel(wxString::FromUTF8(centred(loaded ? "Loaded" : "Unloaded", 20)));
  sampleState_->SetBackgroundColour(loaded ? *wxRED : *wxGREEN);
  sampleState_->SetForegroundColour(loaded ? *wxWHITE : *wxBLACK);
  sampleState_->Refresh();
  setToggle("Load/Unload", loaded);
}

void TouchScreenWindow::refreshZ() {
  // Each text on its own: a stage that cannot be read says so and the other text still updates.
  try {
    // The number is padded to five characters with two decimals, so 3.5 reads "Z Pos  3.50".
    zPosition_->SetLabel(
        wxString::FromUTF8(rightAligned(fmt::format("Z Pos {:5.2f}", stageMover::get().getPositionForAxis(2)), 10)));
  } catch (...) {
    zPosition_->SetLabel("Z Pos failed");
  }
  try {
    zStep_->SetLabel(
        wxString::FromUTF8(rightAligned(fmt::format("Z Step {:5.2f}", stageMover::get().getCurStepSizes()[2]), 10)));
  } catch (...) {
    zStep_->SetLabel("Z Step failed");
  }
  repaint();
}

// ---- actions

void TouchScreenWindow::loadUnload() {
  // The button is disabled in this case, but the method is public and can be called directly.
  // Nothing moves, and both positions can be dereferenced below this point.
  if (!settings_.loadPosition || !settings_.unloadPosition) {
    setLoaded(loaded_);
    return;
  }
  double z = stageMover::get().getPositionForAxis(2);
  // The direction comes from the stage's height, not from `loaded_`. With a load position of 6000
  // and an unload position of 100, a stage at 100 or 3000 goes to 6000, and one at 6000 goes to
  // 100.
  bool load = z < *settings_.loadPosition;
  if (moveZCheckMoverLimits(load ? *settings_.loadPosition : *settings_.unloadPosition))
    setLoaded(load);
  else
    setLoaded(loaded_);  // no positioner could make the move: the state stays
}

void TouchScreenWindow::changeObjective() {
  auto objective = firstObjective();
  if (!objective) return;
  auto names = objective->sortedObjectives();
  // With two objectives there is nothing to choose, so it switches to the other one. If the
  // current name matches neither, the first is taken. Any other count brings up the menu.
  if (names.size() == 2) {
    objective->changeObjective(names[0] == objective->curObjective() ? names[1] : names[0]);
    return;
  }
  wxMenu menu;
  int id = 1000;
  for (const std::string& name : names) {
    menu.Append(id, wxString::FromUTF8(name));
    // The id rises only after the binding, so the item and its handler share the same one. The
    // handler holds its own copies of the objective pointer and the name.
    menu.Bind(wxEVT_MENU, guarded("Change objective", [objective, name] { objective->changeObjective(name); }), id++);
  }
  mosaicQuestions().popupMenu(this, menu);
}

void TouchScreenWindow::snapImage() {
  // At least one active camera and one enabled light are required. With several active cameras,
  // only the first one's image is waited for and added to the canvas.
  auto cameras = depot().getActiveCameras();
  size_t lights = 0;
  for (auto& light : handlersOf<LightHandler>(LIGHT_TOGGLE))
    if (light->getIsEnabled()) ++lights;
  if (cameras.empty() || lights == 0) {
    std::printf("Snap needs a light and a camera to opperate\n");
    std::fflush(stdout);
    return;
  }
  HandlerPtr camera = cameras.front();
  auto cam = std::dynamic_pointer_cast<CameraHandler>(camera);
  // The exposure time is in milliseconds and the timeout in seconds: 250 ms adds 0.25 to
  // CAMERA_TIMEOUT. A camera that is not a CameraHandler adds nothing.
  double timeout = (cam ? cam->getExposureTime().toDouble() / 1000 : 0) + CAMERA_TIMEOUT;
  std::weak_ptr<int> guard = liveness_;
  // The wait runs off the GUI thread, which must stay free to show the image as it arrives.
  callInNewThread("touchscreen snap", [guard, camera, timeout, this] {
    try {
      // The event name includes the camera's, so that an image from another camera does not end
      // the wait. Taking the image is handed over as the action to wait on, not called beforehand.
      Value got = events::executeAndWaitForOrTimeout(
          events::named(events::NEW_IMAGE, camera->name), [] { imager::get().takeImage(false, false); }, timeout,
          "touchscreen snap");
      // The result may be the image itself or a list with the image first. An empty list is passed
      // on as it is, fails the array test and is reported as no image.
      const Value& first = got.isSequence() ? (got.asList().empty() ? got : got.asList()[0]) : got;
      if (!first.isArray()) throw std::runtime_error("no image arrived");
      auto image = first.asArray();
      // The worker thread uses `this` only inside this guarded call, so closing the window during
      // the wait does not leave it drawing on a destroyed canvas.
      callWhileAlive(guard, [this, camera, image] {
        addCameraImage(camera, image);
        repaint();
      });
    } catch (...) {
      reportCurrentException("Snap Image");
    }
  });
}

void TouchScreenWindow::showDeletingTiles(bool deleting) {
  // Only the text on the button changes. Its key in the map stays "Delete tiles", so both lookups
  // work in either state.
  button("Delete tiles")->SetLabel(deleting ? "Stop deleting" : "Delete tiles");
  setToggle("Delete tiles", deleting);
}

void TouchScreenWindow::onDeleteAllTiles() {
  // The question is asked here once, for both branches. The mosaic window is then told that
  // deletion is confirmed, and without that window the canvas clears its own tiles.
  if (!mosaicQuestions().confirm("Are you sure you want to delete every tile in the mosaic?", "Delete confirmation"))
    return;
  if (auto* m = mosaic())
    m->deleteAllTilesConfirmed();
  else
    canvas_->deleteAll();
}

// The three numbers are steps along X, Y and Z, so only Z moves: 1 is up and -1 is down. The Z
// text follows when the stage position event arrives.
void TouchScreenWindow::stepZ(int direction) { stageMover::get().step({0, 0, direction}); }

void TouchScreenWindow::changeZStep(int direction) {
  stageMover::get().changeStepSize(direction);
  // Refreshes at once, without waiting for a step size event.
  refreshZ();
}

// ---- what the mosaic window shares

MosaicWindow* TouchScreenWindow::mosaic() const { return mosaicWindow::window(); }

// No mosaic window means no focal plane, the same answer as from a window that has none.
std::optional<FocalPlane> TouchScreenWindow::focalPlaneParams() const {
  auto* m = mosaic();
  return m ? m->focalPlaneParams() : std::nullopt;
}

std::set<int> TouchScreenWindow::selectedSites() const {
  auto* m = mosaic();
  return m ? m->selectedSites() : std::set<int>{};
}

void TouchScreenWindow::clearSelectedSites() {
  if (auto* m = mosaic()) m->clearSelectedSites();
}

void TouchScreenWindow::moveToClickedPoint(std::array<double, 2> target) {
  // Without a mosaic window the move still happens, through goTo(). Marking a site or setting the
  // overlap, by contrast, does nothing then.
  if (auto* m = mosaic())
    m->moveToClickedPoint(target);
  else
    goTo(target);
}

void TouchScreenWindow::markSite(std::array<double, 3> color) {
  if (auto* m = mosaic()) m->saveSite(color);
}

void TouchScreenWindow::setTileOverlap() {
  if (auto* m = mosaic()) m->setTileOverlap();
}

// The menu opens over the canvas, not over the whole frame.
void TouchScreenWindow::popupMenu(wxMenu& menu) { mosaicQuestions().popupMenu(canvas_, menu); }

namespace touchscreenWindow {

TouchScreenWindow* makeWindow(wxWindow* parent, TouchScreenSettings settings) {
  // The pointer is assigned only after the constructor has finished, so window() does not return a
  // half-built window, and a constructor that throws leaves the old pointer in place.
  gWindow = new TouchScreenWindow(parent, std::move(settings));
  return gWindow;
}

// Null until makeWindow() has run and again once that window is destroyed, so test the result
// before use.
TouchScreenWindow* window() { return gWindow; }

}  // namespace touchscreenWindow

}  // namespace vantrel::gui
