/*
 * Lets the user set up an experiment, start it, and save or load its settings as a file. The
 * constructor builds the controls from the record stored under configKey_; after that the controls
 * hold the state, and getSettingsDict turns them back into such a record. Running saves that
 * record, builds common parameters from it, adds those of the chosen type's panel and hands both
 * to the experiment. Loading goes the other way: it writes the file's values to the user
 * configuration and has the panel rebuilt from there. Cameras, lights and experiment types are
 * matched to their controls by position throughout.
 */
#include "vantrel/gui/dialogs/experiment/experimentConfigPanel.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <span>
#include <sstream>

#include "vantrel/depot.h"
#include "vantrel/experiment/experimentSettings.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/gui/dialogs/experiment/experimentUI.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/macroStage/zStackPanel.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/shownError.h"
#include "vantrel/util/files.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/replacementFile.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::gui {

namespace es = experimentSettings;

namespace {

// A string is shown as it is; other values, such as a number in a stored record, go through str().
wxString text(const Value& v) { return wxString::FromUTF8(v.isString() ? v.asString() : v.str()); }
std::string text(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

wxTextCtrl* numberField(wxWindow* parent, const wxString& value, const wxString& name, int width, bool allowEmpty) {
  auto* field = new wxTextCtrl(parent, wxID_ANY, value, wxDefaultPosition, wxSize(width, -1), 0, FLOATVALIDATOR, name);
  setAllowEmpty(field, allowEmpty);
  return field;
}

// Throws when the file cannot be opened. An empty file gives an empty string: inserting no
// characters sets the fail state of `contents`, which is not tested, and not that of `in`.
std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  if (in) contents << in.rdbuf();
  if (!in || in.bad()) throw std::runtime_error(fmt::format("Could not read {}.", path));
  return contents.str();
}

// Keeps the order of the fields, since the stored exposure times are matched to lights by position
// alone.
Value textList(const std::vector<wxTextCtrl*>& fields) {
  Value::List out;
  for (auto* f : fields) out.emplace_back(text(f));
  return Value(std::move(out));
}

}  // namespace

ExperimentConfigPanel::ExperimentConfigPanel(wxWindow* parent, ResizeCallback resizeCallback,
                                             ResetCallback resetCallback, std::string configKey,
                                             bool shouldShowFileControls)
    : wxPanel(parent),
      resizeCallback_(std::move(resizeCallback)),
      resetCallback_(std::move(resetCallback)),
      configKey_(std::move(configKey)) {
  // These three functions are the panel's way to ask for a path or show a message; saving, loading
  // and running call them instead of opening dialogs themselves. The two choosers return no value
  // when the dialog is dismissed, and the callers then stop without a message.
  chooseSaveFile = [this]() -> std::optional<std::string> {
    wxFileDialog dialog(this, "Please select where to save the experiment.", files::getUserSaveDir().string(),
                        wxString(), "*.txt", wxFD_SAVE);
    if (showModal(dialog) != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
  };
  chooseLoadFile = [this]() -> std::optional<std::string> {
    wxFileDialog dialog(this, "Please select the experiment file to load.", files::getUserSaveDir().string(),
                        wxString(), "*.txt", wxFD_OPEN);
    if (showModal(dialog) != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
  };
  showMessage = [this](const std::string& message, const std::string& title, long style) {
    wxMessageDialog dialog(this, wxString::FromUTF8(message), wxString::FromUTF8(title), style);
    showModal(dialog);
  };

  cameras_ = depot().getHandlersOfType(CAMERA);
  // The order of both lists decides which stored exposure time lands in which field, so it has to
  // be the same from one session to the next. Cameras go by name, lights by wavelength; lights of
  // equal wavelength keep the order the depot gave them.
  std::sort(cameras_.begin(), cameras_.end(), [](auto& a, auto& b) { return a->name < b->name; });
  lights_ = depot().getHandlersOfType(LIGHT_TOGGLE);
  std::stable_sort(lights_.begin(), lights_.end(), [](auto& a, auto& b) {
    return std::static_pointer_cast<LightHandler>(a)->wavelength < std::static_pointer_cast<LightHandler>(b)->wavelength;
  });
  Value stored = userConfig::getValue(configKey_, Value(Value::Map{}));
  // A stored value of the wrong kind is reported and replaced by an empty map, as asMap() below
  // needs a map.
  if (!stored.isMap()) {
    userConfig::warnUnfit(configKey_, stored, "a map of settings");
    stored = Value(Value::Map{});
  }
  // The record is fitted to the present numbers of cameras and lights because the loops below
  // index its exposure lists without checking: they need one row per camera and one entry per
  // light.
  const Value::Map record = es::fitCommonRecord(stored.asMap(), cameras_.size(), lights_.size());

  auto* sizer = new wxBoxSizer(wxVERTICAL);

  // Type, repeats and Z range: two rows of three labelled inputs.
  auto* grid = new wxFlexGridSizer(2, 3, 5, 5);
  // typeNames_, the entries of typeChoice_ and typePanels_ run in parallel, in the order of
  // getExperimentModules(). runExperiment uses the selected index directly on that module list, so
  // sorting or filtering just one of them would start the wrong experiment.
  for (const ExperimentModule& m : getExperimentModules()) typeNames_.push_back(m.EXPERIMENT_NAME);
  typeChoice_ = new wxChoice(this, wxID_ANY);
  for (auto& n : typeNames_) typeChoice_->Append(wxString::FromUTF8(n));
  if (!typeNames_.empty()) typeChoice_->SetSelection(0);
  typeChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { onTypeChanged(); });
  // Puts label and control into a box of their own, so that each pair takes up one grid cell. The
  // six calls below fill the two rows of three from left to right.
  auto labelled = [&](const wxString& label, wxWindow* control, const wxString& help = {}) {
    auto* cell = new wxBoxSizer(wxHORIZONTAL);
    addLabeledInput(this, cell, wxID_ANY, label, {}, wxDefaultSize, wxDefaultSize, true, 0, 3, control,
                    ControlType::TEXT, help);
    grid->Add(cell);
  };
  labelled("Experiment type:", typeChoice_);
  numReps_ = new wxTextCtrl(this, wxID_ANY, text(record.at("numReps")), wxDefaultPosition, wxSize(50, -1), 0,
                            INTVALIDATOR, "Number of reps");
  labelled("Number of reps:", numReps_);
  repDuration_ = numberField(this, text(record.at("repDuration")), "Rep duration", 50, false);
  labelled("Rep duration (s):", repDuration_,
           "Amount of time that must pass between the start of each rep. Use 0 if you don't want any wait time.");
  zMode_ = new wxChoice(this, wxID_ANY);
  for (auto& m : es::Z_POSITION_MODES) zMode_->Append(m);
  zMode_->SetSelection(0);  // always the first mode, as the stored one may no longer suit
  labelled("Z position mode:", zMode_);
  stackHeight_ = numberField(this, text(record.at("stackHeight")), "Stack height", 50, false);
  labelled(wxString::FromUTF8("Stack height (μm):"), stackHeight_);
  sliceHeight_ = numberField(this, text(record.at("sliceHeight")), "Slice height", 50, false);
  labelled(wxString::FromUTF8("Slice height (μm):"), sliceHeight_);
  sizer->Add(grid, 0, wxALL, 5);

  // The settings panel of each type that has one; only the chosen type's is shown.
  for (const std::string& name : typeNames_) {
    // A type without a settings panel still gets a null entry, which keeps the indices of
    // typePanels_ in step with typeNames_.
    ExperimentUI* panel = nullptr;
    if (auto factory = experimentUIFor(name)) {
      panel = factory(this, configKey_);
      panel->Hide();
      sizer->Add(panel, 0, wxALL, 5);
    }
    typePanels_.push_back(panel);
  }

  // Exposure times: one row for all cameras, or a row per camera.
  simultaneous_ = new wxCheckBox(this, wxID_ANY, "Expose all cameras simultaneously");
  simultaneous_->SetValue(record.at("shouldExposeSimultaneously").truthy());
  simultaneous_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onSimultaneousChanged(); });
  sizer->Add(simultaneous_, 0, wxALL, 5);

  simultaneousPanel_ = new wxPanel(this);
  auto* simSizer = new wxBoxSizer(wxVERTICAL);
  simSizer->Add(new wxStaticText(simultaneousPanel_, wxID_ANY, "Exposure times for light sources:"), 0, wxALL, 3);
  std::vector<wxString> labels, defaults;
  // One field per light, in the order of lights_; useCurrentSettings relies on
  // simultaneousFields_[i] belonging to lights_[i].
  for (size_t i = 0; i < lights_.size(); ++i) {
    labels.push_back(wxString::FromUTF8(lights_[i]->name));
    defaults.push_back(text(record.at("simultaneousExposureTimes")[i]));
  }
  auto [fields, lightSizer] = makeLightsControls(simultaneousPanel_, labels, defaults);
  simultaneousFields_ = fields;
  simSizer->Add(lightSizer);
  useCurrent_ = new wxButton(simultaneousPanel_, wxID_ANY, "Use current settings");
  useCurrent_->SetToolTip("Use the same settings as are currently used to take images with the '+' button");
  useCurrent_->Bind(wxEVT_BUTTON, guarded("Use current settings", [this] { useCurrentSettings(); }));
  simSizer->Add(useCurrent_, 0, wxALL, 3);
  simultaneousPanel_->SetSizer(simSizer);
  sizer->Add(simultaneousPanel_, 0, wxALL, 5);

  sequencedPanel_ = new wxPanel(this);
  // One extra row and column hold the names, with a spacer in the corner. Two cameras and three
  // lights give 3 x 4 cells: the spacer, three light names, and for each camera its name and three
  // fields.
  auto* seqSizer = new wxFlexGridSizer(int(cameras_.size()) + 1, int(lights_.size()) + 1, 2, 2);
  seqSizer->AddSpacer(1);
  for (auto& l : lights_) seqSizer->Add(new wxStaticText(sequencedPanel_, wxID_ANY, wxString::FromUTF8(l->name)), 0, wxALIGN_CENTER);
  for (size_t c = 0; c < cameras_.size(); ++c) {
    seqSizer->Add(new wxStaticText(sequencedPanel_, wxID_ANY, wxString::FromUTF8(cameras_[c]->name)), 0,
                  wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    std::vector<wxTextCtrl*> row;
    for (size_t l = 0; l < lights_.size(); ++l) {
      // These fields may be left empty, unlike the other number fields made here. Row `c` and
      // column `l` are also the position at which getSettingsDict stores the text.
      auto* field = numberField(sequencedPanel_, text(record.at("sequencedExposureSettings")[c][l]),
                                wxString::FromUTF8(fmt::format("exposure: {} for {}", lights_[l]->name, cameras_[c]->name)),
                                40, true);
      row.push_back(field);
      seqSizer->Add(field);
    }
    sequencedFields_.push_back(row);
  }
  sequencedPanel_->SetSizer(seqSizer);
  sizer->Add(sequencedPanel_, 0, wxALL, 5);

  // Without the file controls there is no suffix or filename field, and the name given to
  // setFilename is kept in filenameWithoutField_ instead.
  if (shouldShowFileControls) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    suffix_ = static_cast<wxTextCtrl*>(addLabeledInput(this, row, wxID_ANY, "Filename suffix:",
                                                       text(record.at("filenameSuffix")), wxSize(160, -1)));
    // Each change of the suffix generates a new filename, which replaces whatever was typed into
    // the filename field.
    suffix_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
      updateFilename();
      e.Skip();
    });
    filename_ = static_cast<wxTextCtrl*>(addLabeledInput(this, row, wxID_ANY, "Filename:", {}, wxSize(200, -1)));
    auto* update = new wxButton(this, wxID_ANY, "Update");
    update->SetToolTip("Generate a new filename based on the current time and file suffix.");
    update->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { updateFilename(); });
    row->Add(update, 0, wxLEFT, 5);
    sizer->Add(row, 0, wxALL, 5);
    // Must come after both fields are made, as it reads the suffix and writes the filename.
    updateFilename();
  }

  auto* files = new wxBoxSizer(wxHORIZONTAL);
  auto* save = new wxButton(this, wxID_ANY, "Save experiment settings...");
  save->Bind(wxEVT_BUTTON, guarded("Save experiment settings", [this] { saveToFile(); }));
  auto* load = new wxButton(this, wxID_ANY, "Load experiment settings...");
  load->Bind(wxEVT_BUTTON, guarded("Load experiment settings", [this] { loadFromFile(); }));
  files->Add(save, 0, wxALL, 3);
  files->Add(load, 0, wxALL, 3);
  sizer->Add(files, 0, wxALL, 2);

  SetSizer(sizer);
  // The visibility is set directly and not through onSimultaneousChanged or onTypeChanged, because
  // those end in relayout, which would call resizeCallback_ with a panel still under construction.
  simultaneousPanel_->Show(simultaneous_->GetValue());
  sequencedPanel_->Show(!simultaneous_->GetValue());
  if (ExperimentUI* p = typePanel()) p->Show();
  Layout();
}

// Null when nothing is selected (the index is then -1) and also when the chosen type has no
// settings panel, so callers have to test the result.
ExperimentUI* ExperimentConfigPanel::typePanel() const {
  int i = typeChoice_->GetSelection();
  return i >= 0 && size_t(i) < typePanels_.size() ? typePanels_[size_t(i)] : nullptr;
}

// Empty when nothing is selected.
std::string ExperimentConfigPanel::selectedType() const {
  int i = typeChoice_->GetSelection();
  return i >= 0 && size_t(i) < typeNames_.size() ? typeNames_[size_t(i)] : std::string();
}

// An unknown name returns false and leaves the selection alone. SetSelection sends no
// wxEVT_CHOICE, so onTypeChanged has to be called here to swap the settings panels.
bool ExperimentConfigPanel::selectType(const std::string& displayName) {
  auto it = std::find(typeNames_.begin(), typeNames_.end(), displayName);
  if (it == typeNames_.end()) return false;
  typeChoice_->SetSelection(int(it - typeNames_.begin()));
  onTypeChanged();
  return true;
}

// Shows the chosen type's panel and hides the others; if the type has none, all are hidden.
void ExperimentConfigPanel::onTypeChanged() {
  ExperimentUI* chosen = typePanel();
  for (ExperimentUI* p : typePanels_)
    if (p) p->Show(p == chosen);
  if (chosen) chosen->Enable();
  relayout();
}

void ExperimentConfigPanel::onSimultaneousChanged() {
  simultaneousPanel_->Show(simultaneous_->GetValue());
  sequencedPanel_->Show(!simultaneous_->GetValue());
  relayout();
}

// Lays out the panel itself first, so that the callback, which may resize the surrounding window,
// finds the new arrangement in place.
void ExperimentConfigPanel::relayout() {
  Layout();
  if (resizeCallback_) resizeCallback_(this);
}

// Copies each enabled light's exposure time into its field and clears the field of a light that is
// off. The sequenced fields are not touched.
void ExperimentConfigPanel::useCurrentSettings() {
  for (size_t i = 0; i < lights_.size(); ++i) {
    auto light = std::static_pointer_cast<LightHandler>(lights_[i]);
    simultaneousFields_[i]->SetValue(light->getIsEnabled() ? wxString::FromUTF8(light->getExposureTime().str())
                                                           : wxString());
  }
}

void ExperimentConfigPanel::setFilename(const std::string& name) {
  if (filename_)
    filename_->SetValue(wxString::FromUTF8(name));
  else
    filenameWithoutField_ = name;
}

// Gives back what setFilename stored, or what the user has typed over it when there is a field.
std::string ExperimentConfigPanel::filename() const { return filename_ ? text(filename_) : filenameWithoutField_; }

// The name is built from the local time at this moment, so two calls can give different names for
// the same suffix.
void ExperimentConfigPanel::updateFilename() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  setFilename(es::generateFilename(local, suffix_ ? text(suffix_) : std::string()));
}

// The keys and nesting match what the constructor reads from the stored record. Number fields are
// kept as text, so an entry that is empty or not yet valid is stored as typed; checking is left to
// es::buildParams. The Z mode is stored as its index in es::Z_POSITION_MODES.
Value::Map ExperimentConfigPanel::getSettingsDict() const {
  Value::Map record;
  record.set("filenameSuffix", suffix_ ? text(suffix_) : std::string());
  record.set("numReps", text(numReps_));
  record.set("repDuration", text(repDuration_));
  Value::List rows;
  for (auto& row : sequencedFields_) rows.push_back(textList(row));
  record.set("sequencedExposureSettings", Value(std::move(rows)));
  record.set("shouldExposeSimultaneously", simultaneous_->GetValue());
  record.set("simultaneousExposureTimes", textList(simultaneousFields_));
  record.set("sliceHeight", text(sliceHeight_));
  record.set("stackHeight", text(stackHeight_));
  record.set("ZPositionMode", zMode_->GetSelection());
  return record;
}

void ExperimentConfigPanel::saveSettings() { userConfig::setValue(configKey_, Value(getSettingsDict())); }

// Saves the settings, builds the parameters, creates the experiment of the chosen type and runs
// it. The result is true when run() accepted the start, and also when building failed with
// `noCameras` set, after the problem was shown. Other failures return false, so no exception from
// the steps inside the try reaches the caller.
bool ExperimentConfigPanel::runExperiment() {
  saveSettings();
  try {
    std::vector<CameraPtr> cameras;
    std::vector<LightPtr> lights;
    for (auto& c : cameras_) cameras.push_back(std::static_pointer_cast<CameraHandler>(c));
    for (auto& l : lights_) lights.push_back(std::static_pointer_cast<LightHandler>(l));
    es::Instrument instrument = es::instrumentNow(std::move(cameras), std::move(lights), getBottomAndTop());
    es::Built built = es::buildParams(getSettingsDict(), filename(), instrument);
    if (!built.params) {
      showMessage(built.problem, "Error", wxOK | wxICON_EXCLAMATION | wxSTAY_ON_TOP);
      return built.noCameras;
    }
    Value::Map extra;
    // Saves the type's own settings as well, and may throw, for instance when an exposure time of
    // the response map is not a number; the handlers below then report it and nothing is started.
    if (ExperimentUI* p = typePanel()) p->augmentParams(extra);
    auto modules = getExperimentModules();
    int i = typeChoice_->GetSelection();
    if (i < 0 || size_t(i) >= modules.size()) throw std::runtime_error("No experiment type is chosen.");
    ExperimentPtr experiment = modules[size_t(i)].EXPERIMENT_CLASS(*built.params, extra);
    // lastExperiment_ is replaced only after run() succeeds, so a refused start leaves the
    // previous experiment in place.
    if (!experiment->run()) return false;
    lastExperiment_ = experiment;
    return true;
  } catch (const ShownError& e) {
    // This kind of error is only logged, while any other exception also brings up a message box.
    log::error("The experiment could not start: {}", e.what());
    return false;
  } catch (...) {
    std::string why = currentExceptionText();
    log::error("The experiment could not start: {}", why);
    showMessage(fmt::format("The experiment could not start:\n\n{}", why), "Experiment", wxOK | wxICON_ERROR);
    return false;
  }
}

// Extends the common record with the type's name and, if it has a panel, that panel's own values
// nested under one key. loadSettingsText takes the three parts apart again.
std::string ExperimentConfigPanel::settingsFileText() const {
  Value::Map settings = getSettingsDict();
  settings.set("experimentType", selectedType());
  if (ExperimentUI* p = typePanel()) settings.set("experimentSpecificValues", p->getSettingsDict());
  try {
    return es::toFileText(settings);
  } catch (...) {
    // Logs the complete settings beside the error, so that the value that could not be written can
    // be found, and then passes the exception on.
    log::error("Couldn't save experiment settings: {}", currentExceptionText());
    log::error("{}", currentExceptionReport());
    log::error("Settings are:\n{}", Value(settings).repr());
    throw;
  }
}

// The text is made before a path is asked for, so settings that cannot be written fail before the
// user picks a file.
void ExperimentConfigPanel::saveToFile() {
  std::string contents = settingsFileText();
  auto path = chooseSaveFile();
  if (!path) return;
  try {
    ReplacementFile file{std::filesystem::path(*path)};
    file.file().writeAll(std::as_bytes(std::span(contents.data(), contents.size())));
    // Reached only when writeAll has not thrown, so a partly written text is never committed.
    file.commit();
  } catch (...) {
    showMessage(fmt::format("The experiment settings could not be saved to {}:\n\n{}", *path, currentExceptionText()),
                "Save experiment settings", wxOK | wxICON_ERROR);
  }
}

// Checks the file's type before storing anything, so a file with a missing or unknown type leaves
// the stored settings as they were. Returns the panel that is in use afterwards, which may not be
// this one.
ExperimentConfigPanel* ExperimentConfigPanel::loadSettingsText(const std::string& contents) {
  Value::Map settings = es::fromFileText(contents);
  const Value* type = settings.find("experimentType");
  if (!type || !type->isString())
    throw es::BadSettingsFile("The experiment settings file does not name an experiment type.");
  const std::string typeName = type->asString();
  auto it = std::find(typeNames_.begin(), typeNames_.end(), typeName);
  if (it == typeNames_.end())
    throw es::BadSettingsFile(
        fmt::format("The experiment settings file is for the experiment type '{}', which this version does not have.",
                    typeName));
  // The values go to the panel of the type named in the file, whichever type is selected now. They
  // have to be stored before the reset below, since a rebuilt panel reads its fields from the
  // stored settings.
  if (ExperimentUI* p = typePanels_[size_t(it - typeNames_.begin())]) {
    if (const Value* own = settings.find("experimentSpecificValues")) p->saveSettings(*own);
  }
  // The type's own values have been handed over above, so they are kept out of the common record.
  settings.erase("experimentSpecificValues");
  userConfig::setValue(configKey_, Value(settings));
  // The callback may replace this panel, so from here on only `panel` and the local copy of the
  // type name are used, and no members. It must not return null.
  ExperimentConfigPanel* panel = resetCallback_ ? resetCallback_() : this;
  panel->selectType(typeName);
  return panel;
}

void ExperimentConfigPanel::loadFromFile() {
  auto path = chooseLoadFile();
  if (!path) return;
  std::string contents;
  try {
    contents = readTextFile(*path);
    // The returned panel is not needed here. Errors in reading the file and in its contents both
    // end in the message below.
    loadSettingsText(contents);
  } catch (...) {
    showMessage(fmt::format("The experiment settings could not be loaded from {}:\n\n{}", *path, currentExceptionText()),
                "Load experiment settings", wxOK | wxICON_ERROR);
  }
}

}  // namespace vantrel::gui
