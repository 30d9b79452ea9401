/*
 * Collects the sites, timing and light frequencies of a multi-site experiment, checks them, and
 * runs the visiting loop on a thread of its own. The entries become a settings object only if the
 * checks pass; start() then hides the dialog, stores the entries and hands the settings to the
 * loop. For each site's experiment the loop goes back to the main thread and uses the settings
 * panel embedded in the current dialog, so a dialog must still exist while the loop runs. One
 * file-level pointer names that dialog, and one atomic flag keeps a second loop from starting.
 */
#include "vantrel/gui/dialogs/experiment/multiSiteExperimentDialog.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/experiment/experimentSettings.h"
#include "vantrel/gui/dialogs/experiment/enumerateSitesPanel.h"
#include "vantrel/gui/dialogs/experiment/dialogButtons.h"
#include "vantrel/gui/dialogs/experiment/experimentConfigPanel.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/numberText.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {

namespace {

constexpr const char* CONFIG_KEY = "multiSiteExperiment";
constexpr long ERROR_STYLE = wxOK | wxICON_ERROR | wxSTAY_ON_TOP;
const wxSize INPUT_SIZE(70, -1);
const wxSize ROW_SIZE(280, -1);

// Not owned through this pointer: the window deletes itself after Destroy(). It is used on the
// main thread only, which is why it needs no lock; the loop's thread reaches it through
// callInMainThreadAndWait.
MultiSiteExperimentDialog* theDialog = nullptr;
// Atomic because the main thread sets and reads it while the loop's thread clears it.
std::atomic<bool> loopRunning{false};

std::string text(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

// The control's name: its label without the colon, for the validation messages.
wxString nameOf(const wxString& label) { return label.EndsWith(":") ? label.Left(label.size() - 1) : label; }

// Runs the experiment of the dialog's panel (whichever dialog is current) into `filename` and
// waits, on the loop's thread, for it to complete. False when no experiment started.
bool runExperimentAtSite(const std::string& filename) {
  ExperimentPtr started;
  // The lambda may capture locals by reference because this call blocks until it has run. The
  // dialog is looked up anew for each site, since a reset during the loop may have replaced it.
  callInMainThreadAndWait([&] {
    if (!theDialog || !theDialog->panel()) return;
    ExperimentConfigPanel* panel = theDialog->panel();
    ExperimentPtr before = panel->lastExperiment();
    // The embedded panel has no file controls, so the name has to be set before each run.
    panel->setFilename(filename);
    panel->runExperiment();
    // runExperiment also says "may close" when nothing ran (no cameras): only a new experiment counts.
    if (panel->lastExperiment() && panel->lastExperiment() != before) started = panel->lastExperiment();
  });
  if (!started) return false;
  // Waits outside the main-thread call, so the GUI stays responsive during the experiment. The
  // shared pointer keeps the experiment alive even if the panel that started it is replaced
  // meanwhile.
  started->waitUntilComplete();
  return true;
}

}  // namespace

MultiSiteExperimentDialog::MultiSiteExperimentDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "QEV multi-site experiment", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // Makes Validate() descend into nested windows, so the fields of the embedded experiment panel
  // are checked along with the dialog's own.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
  showMessage = [this](const std::string& message, const std::string& title, long style) {
    wxMessageDialog dialog(this, wxString::FromUTF8(message), wxString::FromUTF8(title), style);
    showModal(dialog);
  };

  lights_ = depot().getHandlersOfType(LIGHT_TOGGLE);
  // The order matters beyond looks: lights_, frequencyFields_ and the stored lightFrequencies list
  // are matched by index. Wavelengths 561, 0 and 488 become 0, 488, 561, and lights of equal
  // wavelength keep the depot's order.
  std::stable_sort(lights_.begin(), lights_.end(), [](auto& a, auto& b) {
    return std::static_pointer_cast<LightHandler>(a)->wavelength < std::static_pointer_cast<LightHandler>(b)->wavelength;
  });
  Value stored = userConfig::getValue(CONFIG_KEY, Value(Value::Map{}));
  if (!stored.isMap()) {
    userConfig::warnUnfit(CONFIG_KEY, stored, "a map of settings");
    stored = Value(Value::Map{});
  }
  // The code below dereferences find() and indexes the frequencies without checks, so the fitted
  // record must hold each key read here and at least one frequency per light.
  const Value::Map record = experimentSettings::fitMultiSiteRecord(stored.asMap(), lights_.size());
  auto storedText = [&](const char* key) { return wxString::FromUTF8(record.find(key)->str()); };
  auto storedFlag = [&](const char* key) { return record.find(key)->truthy(); };

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);

  auto* first = new wxBoxSizer(wxVERTICAL);
  sites_ = new EnumerateSitesPanel(this, "Sites to visit:");
  first->Add(sites_, 0, wxEXPAND | wxALL, 2);
  // The control's name is its label without the colon, and onValidationError puts that name into
  // its message. Fields that allow empty text are the waits, which checkSettings reads as 0, and
  // the file base name.
  auto addField = [&](const wxString& label, const wxString& value, const wxValidator& validator, bool allowEmpty,
                      const wxString& help = {}) {
    auto* field = new wxTextCtrl(this, wxID_ANY, value, wxDefaultPosition, INPUT_SIZE, 0, validator, nameOf(label));
    setAllowEmpty(field, allowEmpty);
    addLabeledInput(this, first, wxID_ANY, label, {}, INPUT_SIZE, ROW_SIZE, true, 2, 3, field, ControlType::TEXT, help);
    return field;
  };
  numCycles_ = addField("Number of cycles:", storedText("numCycles"), INTVALIDATOR, false);
  cycleDuration_ = addField("Min cycle duration (s):", storedText("cycleDuration"), FLOATVALIDATOR, true,
                            "Least amount of time from the start of one cycle to the start of the next. Use 0 if "
                            "you don't want any wait time.");
  delayBeforeStarting_ =
      addField("Delay before starting (min):", storedText("delayBeforeStarting"), FLOATVALIDATOR, true,
               "Amount of time to wait before starting the experiment. This is useful if you have a lengthy period to "
               "wait for your cells to reach the stage you're interested in, for example.");
  delayBeforeImaging_ =
      addField("Delay before imaging (s):", storedText("delayBeforeImaging"), FLOATVALIDATOR, true,
               "Amount of time to wait after moving to a site before I start imaging the site. This is mostly useful "
               "if your stage needs time to stabilize after moving.");
  fileBase_ = addField("Data file base name:", storedText("fileBase"), wxDefaultValidator, true);
  columns->Add(first, 0, wxALL, 5);

  auto* second = new wxBoxSizer(wxVERTICAL);
  auto addBox = [&](const wxString& label, bool value, const wxString& help) {
    auto* box = dynamic_cast<wxCheckBox*>(addLabeledInput(this, second, wxID_ANY, label, {}, wxDefaultSize,
                                                          wxDefaultSize, false, 2, 0, nullptr,
                                                          ControlType::CHECKBOX, help, wxALL));
    box->SetValue(value);
    return box;
  };
  // The box exists only when there is a device to power down, so users of powerOff_ must test the
  // pointer first. It starts cleared and getSettingsDict leaves it out, so a new dialog never
  // inherits the choice.
  if (!depot().getHandlersOfType(POWER_CONTROL).empty())
    powerOff_ = addBox("Power off devices when done:", false,
                       "If checked, then at the end of the experiment, I will power down all the devices I can.");
  optimize_ = addBox("Optimize route:", storedFlag("shouldOptimizeSiteOrder"),
                     "If checked, then I will calculate an ordering of the sites that will minimize the total time "
                     "spent in transit; otherwise, I will use the order you specify.");
  customize_ = addBox("Customize light frequencies:", storedFlag("shouldCustomizeLightFrequencies"),
                      "If checked, then you can tell me to use each light source only in some cycles. A frequency "
                      "of 5 uses the light in the 1st, 6th, 11th ... cycles; \"5 + 1\" uses it in the 2nd, 7th, "
                      "12th ... cycles. Lights that are off when the experiment starts stay off.");
  customize_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onCustomizeChanged(); });

  frequencyPanel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
  // The grid fills row by row, so the labels of all lights must be added before the first field.
  // With three lights, items 0 to 2 are the labels and 3 to 5 the fields under them.
  auto* grid = new wxFlexGridSizer(2, int(std::max<size_t>(lights_.size(), 1)), 0, 4);
  const Value::List& frequencies = record.find("lightFrequencies")->asList();
  for (auto& light : lights_) {
    // A light without a wavelength (the room's ambient light) goes by its name.
    const double wavelength = std::static_pointer_cast<LightHandler>(light)->wavelength;
    wxString label = wavelength > 0 ? wxString::Format("%g", wavelength) : wxString::FromUTF8(light->name);
    grid->Add(new wxStaticText(frequencyPanel_, wxID_ANY, label), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 2);
  }
  for (size_t i = 0; i < lights_.size(); ++i) {
    // No number validator: "5 + 1" is a valid entry. The text is checked at the start.
    auto* field = new wxTextCtrl(frequencyPanel_, wxID_ANY, wxString::FromUTF8(frequencies[i].str()),
                                 wxDefaultPosition, wxSize(40, -1), 0, wxDefaultValidator,
                                 wxString::FromUTF8("frequency: " + lights_[i]->name));
    frequencyFields_.push_back(field);
    grid->Add(field, 0, wxALL, 2);
  }
  frequencyPanel_->SetSizerAndFit(grid);
  frequencyPanel_->Show(customize_->GetValue());
  second->Add(frequencyPanel_, 0, wxALL, 5);
  columns->Add(second, 0, wxALL, 5);
  sizer->Add(columns);

  settingsButton_ = new wxButton(this, wxID_ANY, "Show experiment settings");
  settingsButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { toggleSettings(); });
  sizer->Add(settingsButton_, 0, wxALIGN_CENTER | wxALL, 5);

  // Built even though it starts hidden, because the loop runs experiments through this panel
  // whether or not the user ever opens it.
  panel_ = makePanel();
  panel_->Hide();
  sizer->Add(panel_, 0, wxEXPAND);

  sizer->Add(makeExperimentButtons(this, [this] { reset(); }, [this] { start(); }), 0, wxEXPAND);

  Bind(EVT_VANTREL_VALIDATION_ERROR, &MultiSiteExperimentDialog::onValidationError, this);
  hideOnClose(this);
  SetSizerAndFit(sizer);
}

MultiSiteExperimentDialog::~MultiSiteExperimentDialog() {
  // After a reset, theDialog may already point to the replacement by the time this window is
  // deleted; the test keeps that pointer intact.
  if (theDialog == this) theDialog = nullptr;
}

// The panel's key differs from CONFIG_KEY, so its record and the dialog's own do not overwrite
// each other. The second callback lets the panel ask for its own replacement, for instance after
// loading a settings file.
ExperimentConfigPanel* MultiSiteExperimentDialog::makePanel() {
  return new ExperimentConfigPanel(
      this, [this](ExperimentConfigPanel*) { relayout(); }, [this] { return replacePanel(); },
      "multiSiteExperimentPanel", false);
}

// The new panel takes over the old one's visibility and its place in the sizer. Pointers to the
// old panel must not be kept, as it is destroyed once pending events are handled; callers go on
// with the returned one.
ExperimentConfigPanel* MultiSiteExperimentDialog::replacePanel() {
  ExperimentConfigPanel* old = panel_;
  panel_ = makePanel();
  panel_->Show(old->IsShown());
  GetSizer()->Replace(old, panel_);
  // The old panel may be running one of its own handlers (loading a file): delete it later.
  old->Hide();
  CallAfter([old] { old->Destroy(); });
  relayout();
  return panel_;
}

void MultiSiteExperimentDialog::relayout() {
  Layout();
  Fit();
}

void MultiSiteExperimentDialog::onCustomizeChanged() {
  frequencyPanel_->Show(customize_->GetValue());
  relayout();
}

void MultiSiteExperimentDialog::toggleSettings() {
  const bool show = !panel_->IsShown();
  panel_->Show(show);
  settingsButton_->SetLabel(wxString::Format("%s experiment settings", show ? "Hide" : "Show"));
  relayout();
}

MultiSiteExperimentDialog* MultiSiteExperimentDialog::reset() {
  wxWindow* parent = GetParent();
  // Must come before showMultiSiteDialog, which would otherwise find this dialog still registered
  // and show it again instead of building a new one. The new dialog is filled from the stored
  // record, so entries typed since the last successful start are dropped.
  if (theDialog == this) theDialog = nullptr;
  Hide();
  // Top-level windows are deleted once their events are done, so this handler may finish.
  Destroy();
  return showMultiSiteDialog(parent);
}

// Number and frequency fields are stored as the typed text, not as parsed values, so an entry such
// as "5 + 1" comes back unchanged. The keys must match those the constructor reads.
Value::Map MultiSiteExperimentDialog::getSettingsDict() const {
  Value::Map record;
  record.set("numCycles", text(numCycles_));
  record.set("cycleDuration", text(cycleDuration_));
  record.set("delayBeforeStarting", text(delayBeforeStarting_));
  record.set("delayBeforeImaging", text(delayBeforeImaging_));
  record.set("fileBase", text(fileBase_));
  record.set("shouldCustomizeLightFrequencies", customize_->GetValue());
  record.set("shouldOptimizeSiteOrder", optimize_->GetValue());
  Value::List frequencies;
  for (auto* field : frequencyFields_) frequencies.push_back(Value(text(field)));
  record.set("lightFrequencies", Value(frequencies));
  return record;
}

// Returns either complete settings or a problem text for the user. Settings are filled in only at
// the very end, so their presence is the sign of success that start() tests.
MultiSiteExperimentDialog::Checked MultiSiteExperimentDialog::checkSettings() const {
  Checked out;
  MultiSiteSettings s;
  s.sites = sites_->getSitesList();
  if (s.sites.empty()) {
    out.problem = "You must select sites before running the experiment.";
    return out;
  }
  // Checks every site before anything moves, so a bad one stops the experiment at the start and
  // not halfway through a cycle.
  for (const auto& site : s.sites) {
    if (!stageMover::get().doesSiteExist(site.id)) {
      out.problem = fmt::format("Experiment cancelled:\n\nSite {} does not exist.", site.id);
      return out;
    }
    if (!stageMover::get().canReachSite(site.id)) {
      out.problem = fmt::format("Experiment cancelled:\n\nSite {} cannot be reached.", site.id);
      return out;
    }
  }
  // A number field left empty means no wait; other bad entries are caught by the validators
  // first, and here for callers that skip them.
  auto number = [&](const wxTextCtrl* field, const char* what) -> std::optional<double> {
    std::string t = text(field);
    if (numberText::trim(t).empty()) return 0.0;
    auto v = numberText::parseDouble(t);
    if (!v) out.problem = fmt::format("Invalid value for {}.", what);
    return v;
  };
  auto cycles = numberText::parseInt(numberText::trim(text(numCycles_)));
  // The range is tested before the cast to int: 3000000000 is refused here because it would not
  // fit. Zero cycles are accepted.
  if (!cycles || *cycles < 0 || *cycles > INT32_MAX) {
    out.problem = "Invalid value for Number of cycles.";
    return out;
  }
  s.numCycles = int(*cycles);
  auto duration = number(cycleDuration_, "Min cycle duration (s)");
  auto startDelay = number(delayBeforeStarting_, "Delay before starting (min)");
  auto imagingDelay = number(delayBeforeImaging_, "Delay before imaging (s)");
  // All three fields are parsed before this test, so when several are bad the message names the
  // last of them.
  if (!duration || !startDelay || !imagingDelay) return out;
  s.cycleDuration = *duration;
  // The field is in minutes and the setting in seconds: 1.5 becomes 90.
  s.delayBeforeStarting = *startDelay * 60;
  s.delayBeforeImaging = *imagingDelay;
  s.fileBase = text(fileBase_);
  s.shouldOptimizeSiteOrder = optimize_->GetValue();
  s.shouldPowerOff = powerOff_ && powerOff_->GetValue();
  // Frequencies count only while the user has asked for them: with the box cleared every light
  // that is on is used in every cycle.
  if (customize_->GetValue()) {
    for (size_t i = 0; i < lights_.size(); ++i) {
      // Field i belongs to lights_[i], but the result is keyed by light name, so the loop does not
      // depend on the order shown here. "5 + 1" passes with frequency 5 and offset 1, while "5 +
      // 5" is refused. A frequency of 0 also fails, since no offset from 0 up is below it.
      const std::string entry = text(frequencyFields_[i]);
      auto f = siteList::parseLightFrequency(entry);
      // An offset outside 0 ... N-1 would never match a cycle and silently leave the light unused.
      if (!f || f->offset < 0 || f->offset >= f->frequency) {
        out.problem = fmt::format(
            "Experiment cancelled:\n\nThe frequency \"{}\" of the {} light is not valid. Use a whole number N to use "
            "the light every Nth cycle, or N+M (M from 0 to N-1) to use it every Nth cycle from cycle M.",
            entry, lights_[i]->name);
        return out;
      }
      s.lightFrequencies[lights_[i]->name] = *f;
    }
  }
  out.settings = std::move(s);
  return out;
}

// Returns true once the loop's thread has been launched, not when the experiment is done. On false
// nothing was stored and the dialog stays as it was, apart from any field marked as invalid.
bool MultiSiteExperimentDialog::start() {
  if (loopRunning) {
    showMessage("A multi-site experiment is already running.", "Error", ERROR_STYLE);
    return false;
  }
  // No message is shown here, because failed validators are reported through onValidationError.
  if (!Validate()) return false;
  Checked checked = checkSettings();
  if (!checked.settings) {
    showMessage(checked.problem, "Error", ERROR_STYLE);
    return false;
  }
  // Hidden, not destroyed: the loop still needs the embedded panel at each site.
  Hide();
  userConfig::setValue(CONFIG_KEY, Value(getSettingsDict()));
  MultiSiteEnvironment env = makeEnvironment();
  // Sends each site's experiment through the dialog's panel, on the main thread.
  env.runExperiment = runExperimentAtSite;
  // Shared by the abort handler and the loop's thread, so the run lives until both have let go of
  // it. The settings are moved out, so `checked` must not be read after this.
  auto run = std::make_shared<MultiSiteRun>(std::move(*checked.settings), std::move(env));
  // Subscribed before the thread starts, so that no abort slips in between.
  auto subscription = events::subscribe(events::USER_ABORT, [run](const events::Event&) { run->abort(); });
  // Set before the thread starts. If it were set afterwards, a loop that ended at once could clear
  // it first, and the flag would then stay true and block later starts.
  loopRunning = true;
  callInNewThread("multi-site experiment", [run, subscription] {
    // Catching everything here ensures that the unsubscribing and the clearing of the flag below
    // also happen when the run fails.
    try {
      run->run();
    } catch (...) {
      reportCurrentException("The multi-site experiment stopped");
    }
    events::unsubscribe(events::USER_ABORT, subscription);
    loopRunning = false;
  });
  return true;
}

void MultiSiteExperimentDialog::onValidationError(VantrelValidationErrorEvent& event) {
  wxWindow* control = event.control;
  if (!control) return;
  // A bad field among the hidden experiment settings is shown to the user.
  if (!panel_->IsShown() && panel_->IsDescendant(control)) toggleSettings();
  wxString name = control->GetName();
  control->SetBackgroundColour(*wxRED);
  control->Refresh();
  // Red until the user turns to the field again.
  control->Bind(wxEVT_SET_FOCUS, [control](wxFocusEvent& e) {
    // The null colour gives the control its default background back.
    control->SetBackgroundColour(wxNullColour);
    control->Refresh();
    // Lets the control's normal focus handling go on; without it the field might not take the
    // focus properly.
    e.Skip();
  });
  // For the cycles field left empty this reads "Missing value for Number of cycles."
  showMessage((event.empty ? wxString::Format("Missing value for %s.", name)
                           : wxString::Format("Invalid value for %s.", name))
                  .utf8_string(),
              "Error", ERROR_STYLE);
}

// Reuses the current dialog, with the entries it holds, and builds one only if there is none. The
// parent therefore matters only when a new dialog is built.
MultiSiteExperimentDialog* showMultiSiteDialog(wxWindow* parent) {
  if (!theDialog) theDialog = new MultiSiteExperimentDialog(parent);
  theDialog->Show();
  theDialog->Raise();
  return theDialog;
}

// Stays true through the whole loop, including its waits, until its thread has dropped the abort
// subscription.
bool isMultiSiteRunning() { return loopRunning; }

}  // namespace vantrel::gui
