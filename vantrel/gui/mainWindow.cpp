/*
 * Builds the main window and runs the user's named light paths. The constructor sets the dialog
 * callbacks, then stacks the command row, the device panels and the lights, asking the depot which
 * handlers exist. A light path is a name in pathList_ with a settings map in paths_. The
 * selector's entries lead to setPath, which publishes "save exposure settings" or "load exposure
 * settings" with a shared map for subscribers to fill or read. That map is used as soon as publish
 * returns, so subscribers must be done with it by then.
 */
#include "vantrel/gui/mainWindow.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/tglbtn.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include "vantrel/depot.h"
#include "vantrel/devices/device.h"
#include "vantrel/events.h"
#include "vantrel/gui/device.h"
#include "vantrel/gui/dialogs/getNumberDialog.h"
#include "vantrel/gui/evtEmitter.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/joystick.h"
#include "vantrel/gui/keyboard.h"
#include "vantrel/gui/mainPanels.h"
#include "vantrel/gui/viewFileDropTarget.h"
#include "vantrel/gui/windowMenu.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/util/files.h"
#include "vantrel/util/lightPathFile.h"
#include "vantrel/util/threads.h"

namespace vantrel::gui {

namespace {
// These texts are reserved: setPath compares against the same literals, so a change here must be
// repeated there, and no light path may take one of them as its name.
const std::vector<std::string> COMMANDS = {"New...", "Update", "Load...", "Save..."};
// Set by makeWindow and cleared by the destructor, so window() returns null before the window is
// made and after it is destroyed.
MainWindow* gWindow = nullptr;

bool isCommand(const std::string& entry) {
  return std::find(COMMANDS.begin(), COMMANDS.end(), entry) != COMMANDS.end();
}

std::string lowered(std::string s) {
  // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
  // holding a UTF-8 byte can have.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Runs a button's action, reporting any failure in the error box. (Named apart from
// gui::guarded, which only makes a handler: a call by that name would never run the action.)
void runGuarded(const wxString& caption, const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    // Catching everything here keeps exceptions from travelling into the wxWidgets event loop.
    reportCurrentException(caption.utf8_string());
    ExceptionBox(caption);
  }
}
}  // namespace

MainWindowHooks& mainWindowHooks() {
  // Built on first use, so another unit may set a hook at any time, even before the window exists.
  static MainWindowHooks hooks;
  return hooks;
}

MainWindow::MainWindow() : wxFrame(nullptr, wxID_ANY, "Vantrel") {
  // The callbacks return nullopt when the user cancels, and their callers then leave the paths as
  // they are. Strings cross this boundary as UTF-8.
  chooseSaveFile = [this](const std::string& proposed) -> std::optional<std::string> {
    wxFileDialog dialog(this, "Please select where to save the settings.", files::getUserSaveDir().string(),
                        wxString::FromUTF8(proposed), "*.txt", wxFD_SAVE);
    if (showModal(dialog) != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
  };
  chooseLoadFile = [this]() -> std::optional<std::string> {
    wxFileDialog dialog(this, "Please select the settings file to load.", files::getUserSaveDir().string(), wxString(),
                        "*.txt", wxFD_OPEN);
    if (showModal(dialog) != wxID_OK) return std::nullopt;
    return dialog.GetPath().utf8_string();
  };
  askPathName = [this](const std::string& proposed) {
    return getNumberFromUser(this, "New Path Name", "Name", wxString::FromUTF8(proposed));
  };
  showError = [this](const std::string& message) {
    wxMessageDialog dialog(this, wxString::FromUTF8(message), "Light path", wxOK | wxICON_ERROR);
    showModal(dialog);
  };

  auto* windowSizer = new wxBoxSizer(wxVERTICAL);
  topPanel_ = new wxPanel(this);
  topPanel_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  auto* topSizer = new wxBoxSizer(wxVERTICAL);
  topSizer->Add(makeCommandRow(), 0, wxEXPAND);
  topSizer->AddSpacer(ROW_SPACER);

  auto* row = new wxWrapSizer(wxHORIZONTAL);
  // With exactly one objective handler, makeCommandRow has already put the objective controls in
  // the command row. This test and the one there must stay opposites, or the controls would be
  // built twice or not at all.
  size_t objectiveCount = depot().getHandlersOfType(OBJECTIVE).size();
  if (objectiveCount != 1) {
    objectives_ = new ObjectiveControls(topPanel_);
    row->Add(objectives_);
    row->AddSpacer(COL_SPACER);
  }
  cameras_ = new CameraControlsPanel(topPanel_);
  row->Add(cameras_);
  row->AddSpacer(COL_SPACER);
  filters_ = new FilterControls(topPanel_);
  row->Add(filters_);

  // Every other device and handler that offers controls, by name.
  struct Thing {
    std::string name;
    DevicePtr device;
    HandlerPtr handler;
  };
  std::vector<Thing> things;
  auto devices = depot().getAllDevices();
  // Sorts by type name first. The later sort by name is stable too, so things whose names are
  // equal keep this order, with devices ahead of handlers.
  std::stable_sort(devices.begin(), devices.end(),
                   [](auto& a, auto& b) { return std::string(typeid(*a).name()) < std::string(typeid(*b).name()); });
  for (auto& d : devices) things.push_back({d->name, d, nullptr});
  // Handlers of these types have panels of their own in this window and would otherwise appear
  // twice.
  static const std::vector<std::string> shownElsewhere = {LIGHT_TOGGLE, LIGHT_POWER, CAMERA, OBJECTIVE, LIGHT_FILTER};
  for (auto& h : depot().getAllHandlers())
    if (std::find(shownElsewhere.begin(), shownElsewhere.end(), h->deviceType) == shownElsewhere.end())
      things.push_back({h->name, nullptr, h});
  std::stable_sort(things.begin(), things.end(), [](auto& a, auto& b) { return lowered(a.name) < lowered(b.name); });
  bool rowHasSomething = true;  // the camera panel is always there
  for (auto& thing : things) {
    wxWindow* controls = nullptr;
    if (thing.device) {
      // A device with a camera handler is represented in the camera panel already.
      if (!depot().getHandler(thing.device, CAMERA).empty()) continue;
      controls = thing.device->makeUI(topPanel_);
    } else {
      controls = thing.handler->makeUI(topPanel_);
    }
    // A null result means that the device or handler offers no controls, so it gets no heading or
    // gap either.
    if (!controls) continue;
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(new PanelLabel(topPanel_, wxString::FromUTF8(thing.name)));
    box->Add(controls, 1, wxEXPAND);
    if (rowHasSomething) row->AddSpacer(COL_SPACER);
    row->Add(box);
    rowHasSomething = true;
  }
  topSizer->Add(row, 0, wxEXPAND);
  topPanel_->SetSizer(topSizer);
  windowSizer->Add(topPanel_, 0, wxEXPAND);
  windowSizer->AddSpacer(ROW_SPACER);
  lights_ = new LightControlsPanel(this);
  windowSizer->Add(lights_, 0, wxEXPAND);
  wxSize minimum = windowSizer->GetMinSize();
  // Widens the window to at least MAX_WIDTH: a layout needing 700 is given 850, while one needing
  // 900 stays at 900.
  if (minimum.x < MAX_WIDTH) windowSizer->SetMinSize(wxSize(MAX_WIDTH, minimum.y));
  SetSizerAndFit(windowSizer);

  setKeyboardHandlers(this);
  joystick_ = std::make_unique<Joystick>(this);
  // A right click that no control takes (the empty area) reaches the frame.
  Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) {
    try {
      martialWindows(this);
    } catch (...) {
      reportCurrentException("Window menu");
    }
  });
  SetDropTarget(new ViewFileDropTarget(this));
  Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
    try {
      // A failing subscriber must not keep the window open, so the error is only reported. Skip()
      // then lets the default handler destroy the frame.
      events::publish(events::PROGRAM_EXIT);
    } catch (...) {
      reportCurrentException("Error while closing the main window");
    }
    event.Skip();
  });
}

MainWindow::~MainWindow() {
  // The emitter's handler captures this window, so it is retired before the members go.
  if (videoEmitter_) retireEmitter(videoEmitter_);
  if (gWindow == this) gWindow = nullptr;
}

// Needs topPanel_ as parent, so the constructor creates that first. Sets videoButton_,
// videoEmitter_, pathButton_ and, with a single objective, objectives_.
wxWindow* MainWindow::makeCommandRow() {
  auto* panel = new wxPanel(topPanel_);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Scaled(1.2f);
  auto add = [&](wxWindow* w) {
    w->SetFont(font);
    sizer->Add(w, 1, wxEXPAND);
  };
  auto* abort = new wxButton(panel, wxID_ANY, "ABORT");
  abort->SetLabelMarkup("<span foreground='red'><big><b>ABORT</b></big></span>");
  abort->Bind(wxEVT_BUTTON,
              [](wxCommandEvent&) { runGuarded("Abort failed", [] { events::publish(events::USER_ABORT); }); });
  add(abort);
  // Takes a pointer to the hook member instead of the function itself, so the hook is looked up at
  // each click and a hook set after the window was built still works.
  auto hookButton = [&](const wxString& label, std::function<void(wxWindow*)> MainWindowHooks::*hook) {
    auto* b = new wxButton(panel, wxID_ANY, label);
    b->Bind(wxEVT_BUTTON, [this, hook](wxCommandEvent&) {
      auto& fn = mainWindowHooks().*hook;
      if (fn) runGuarded("Command failed", [&] { fn(this); });
    });
    // A command whose window is not part of this program stays greyed out rather than doing nothing.
    b->Bind(wxEVT_UPDATE_UI, [hook](wxUpdateUIEvent& e) { e.Enable(bool(mainWindowHooks().*hook)); });
    add(b);
  };
  hookButton("Single-site\nexperiment", &MainWindowHooks::showSingleSiteExperiment);
  hookButton("Multi-site\nexperiment", &MainWindowHooks::showMultiSiteExperiment);
  hookButton("View last\nfile", &MainWindowHooks::viewLastFile);
  videoButton_ = new wxToggleButton(panel, wxID_ANY, "Video\nmode");
  videoButton_->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    // The pressed look follows the "video mode toggle" event, not the click.
    videoButton_->SetValue(imager::exists() && imager::get().isVideoRunning());
    runGuarded("Video mode failed", [] {
      if (imager::exists()) imager::get().videoMode();
    });
  });
  videoEmitter_ = new EvtEmitter(videoButton_, events::VIDEO_MODE_TOGGLE);
  videoEmitter_->Bind(EVT_VANTREL, [this](VantrelEvent& e) {
    // The event's first argument is the new state; an event without arguments leaves the button as
    // it is.
    if (!e.EventData.empty()) videoButton_->SetValue(e.EventData[0].truthy());
  });
  add(videoButton_);
  pathButton_ = new OptionButtons(panel, wxString(), wxDefaultSize);
  pathButton_->mainButton()->SetLabel("Light\npath");
  add(pathButton_);
  pathButton_->mainButton()->SetFont(font);
  rebuildPathOptions();
  pathButton_->mainButton()->SetLabel("Light\npath");
  auto* snap = new wxButton(panel, wxID_ANY, "Snap\nimage");
  snap->Bind(wxEVT_BUTTON, [](wxCommandEvent&) {
    runGuarded("Snap failed", [] {
      if (imager::exists()) imager::get().takeImage();
    });
  });
  add(snap);
  if (depot().getHandlersOfType(OBJECTIVE).size() == 1) {
    objectives_ = new ObjectiveControls(panel);
    sizer->Add(objectives_, 0, wxLEFT, 2);
  }
  panel->SetSizer(sizer);
  return panel;
}

void MainWindow::rebuildPathOptions() {
  // The first call seeds the list with the commands, so the user's paths follow them in the order
  // they were added.
  if (pathList_.empty()) pathList_ = COMMANDS;
  std::vector<OptionButtons::Option> options;
  for (const std::string& entry : pathList_)
    options.emplace_back(wxString::FromUTF8(entry), [this, entry] {
      // Queued: the selector's own handling must end before the entries may be rebuilt.
      CallAfter([this, entry] { runGuarded("Light path failed", [&] { setPath(entry); }); });
    });
  pathButton_->setOptions(options);
}

// An empty name stands for "no current path" and brings back the default caption. Cancelled
// commands call this too, to put the button back to the current path.
void MainWindow::showInSelector(const std::string& name) {
  pathButton_->setOption(name.empty() ? wxString("Light\npath") : wxString::FromUTF8(name));
}

// Collects the settings as they are now: subscribers write into the shared map during publish, and
// a copy is returned.
Value::Map MainWindow::presentSettings() {
  auto map = std::make_shared<Value::Map>();
  events::publish("save exposure settings", {Value::ref(map, "light path settings")});
  return *map;
}

void MainWindow::setPath(const std::string& entry) {
  if (entry == "Save...") {
    onSaveExposureSettings(currentPath_);
  } else if (entry == "Load...") {
    onLoadExposureSettings();
  } else if (entry == "Update") {
    if (currentPath_.empty()) {
      showInSelector(currentPath_);
      return;
    }
    // Starts from the stored settings, so members that no subscriber writes keep their earlier
    // values. The stored map is replaced only after publish returns, so an exception leaves it
    // unchanged.
    auto map = std::make_shared<Value::Map>(paths_[currentPath_]);
    events::publish("save exposure settings", {Value::ref(map, "light path settings")});
    paths_[currentPath_] = *map;
    showInSelector(currentPath_);
  } else if (entry == "New...") {
    createNewPath();
  } else {
    auto found = paths_.find(entry);
    if (found == paths_.end()) return;
    // Subscribers get a copy, which keeps the stored path out of their reach. currentPath_ changes
    // last, so a failed load leaves the previous path current.
    auto map = std::make_shared<Value::Map>(found->second);
    events::publish("load exposure settings", {Value::ref(map, "light path settings")});
    currentPath_ = entry;
    showInSelector(entry);
  }
}

void MainWindow::createNewPath() {
  std::optional<std::string> name = askPathName("");
  // A path named like a command could never be selected, because setPath would run the command
  // instead.
  if (!name || name->empty() || isCommand(*name)) {
    if (name && isCommand(*name)) showError("\"" + *name + "\" is a command of the selector, not a path name.");
    showInSelector(currentPath_);
    return;
  }
  // A known name has its stored settings refreshed in place, so pathList_ never gets a second
  // entry for it here.
  if (paths_.count(*name)) {
    auto map = std::make_shared<Value::Map>(paths_[*name]);
    events::publish("save exposure settings", {Value::ref(map, "light path settings")});
    paths_[*name] = *map;
    showInSelector(*name);
    return;
  }
  pathList_.push_back(*name);
  auto map = std::make_shared<Value::Map>();
  events::publish("save exposure settings", {Value::ref(map, "light path settings")});
  paths_[*name] = *map;
  rebuildPathOptions();
  currentPath_ = *name;
  showInSelector(*name);
}

// Writes the settings in force now, not those stored under `name`, which serves only to propose a
// file name: "blue" gives "blue.txt", and an empty name gives "light path.txt".
void MainWindow::onSaveExposureSettings(const std::string& name) {
  // Without a current path the file still needs a proposed name.
  std::string proposed = (name.empty() ? std::string("light path") : name) + ".txt";
  std::optional<std::string> file = chooseSaveFile(proposed);
  if (!file) {
    showInSelector(name);
    return;
  }
  std::string text = lightPath::toJson(presentSettings());
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the test below also catches a write that fails only at that
  // point, such as on a full disk.
  out.close();
  if (!out) showError("Could not write the light-path file " + *file + ".");
  showInSelector(name);
}

void MainWindow::onLoadExposureSettings() {
  std::optional<std::string> file = chooseLoadFile();
  if (!file) {
    showInSelector(currentPath_);
    return;
  }
  // Read and check the whole file before anything changes.
  Value::Map settings;
  try {
    std::ifstream in(*file, std::ios::binary);
    if (!in) throw lightPath::BadLightPathFile("Could not open the light-path file " + *file + ".");
    std::stringstream text;
    text << in.rdbuf();
    settings = lightPath::fromJson(text.str());
    std::vector<std::string> names;
    for (auto& h : depot().getAllHandlers()) names.push_back(h->name);
    // One member that matches no handler's name rejects the whole file. The message lists every
    // such member, as in "a, b".
    std::vector<std::string> unknown = lightPath::unknownMembers(settings, names);
    if (!unknown.empty()) {
      std::string list;
      for (auto& u : unknown) list += (list.empty() ? "" : ", ") + u;
      throw lightPath::BadLightPathFile("The light-path file " + *file + " names unknown handlers: " + list + ".");
    }
  } catch (const std::exception& e) {
    showError(e.what());
    showInSelector(currentPath_);
    return;
  }
  // The name is asked for only once the file has passed its checks. Cancelling here discards the
  // settings that were read.
  std::optional<std::string> name = askPathName(lightPath::pathNameOfFile(*file));
  if (!name || name->empty() || isCommand(*name)) {
    showInSelector(currentPath_);
    return;
  }
  // Loading under a known name replaces that path's settings and keeps its single list entry.
  if (!paths_.count(*name)) pathList_.push_back(*name);
  paths_[*name] = settings;
  auto map = std::make_shared<Value::Map>(settings);
  events::publish("load exposure settings", {Value::ref(map, "light path settings")});
  // The options are rebuilt before the name is shown, so the new path is already among them.
  rebuildPathOptions();
  currentPath_ = *name;
  showInSelector(*name);
}

namespace mainWindow {
MainWindow* makeWindow() {
  // A frame is created with new and destroyed by wxWidgets after closing, so no smart pointer may
  // own it.
  gWindow = new MainWindow();
  gWindow->Show();
  return gWindow;
}
MainWindow* window() { return gWindow; }
}  // namespace mainWindow

}  // namespace vantrel::gui
