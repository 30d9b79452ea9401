#include "vantrel/app.h"

#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/toplevel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/gui/dialogs/experiment/singleSiteExperimentDialog.h"
#include "vantrel/gui/dialogs/experiment/multiSiteExperimentDialog.h"
#include "vantrel/gui/camera/window.h"
#include "vantrel/gui/macroStage/macroStageWindow.h"
#include "vantrel/gui/mosaic/window.h"
#include "vantrel/gui/touchscreen.h"
#include "vantrel/gui/intensityProfiler.h"
#include "vantrel/gui/display.h"
#include "vantrel/gui/calibrationDisplayHooks.h"
#include "vantrel/gui/drawersFrame.h"
#include "vantrel/gui/exceptionBox.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/gui/executorDebugWindow.h"
#include "vantrel/gui/ioBoardPanels.h"
#include "vantrel/gui/linkamPanel.h"
#include "vantrel/gui/nanomoverUi.h"
#include "vantrel/gui/shellConsole.h"
#include "vantrel/gui/shellWindow.h"
#include "vantrel/scripting/interpreter.h"
#include "vantrel/gui/windowMenu.h"
#include "vantrel/gui/fileViewerWindow.h"
#include "vantrel/gui/loggingWindow.h"
#include "vantrel/gui/mainWindow.h"
#include "vantrel/gui/messages.h"
#include "vantrel/gui/remoteDevicePanels.h"
#include "vantrel/gui/stageDeviceUiHooks.h"
#include "vantrel/gui/statusLightsWindow.h"
#include "vantrel/gui/windowPlacement.h"
#include "vantrel/util/files.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/replacementFile.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"
#include "vantrel/windowPositions.h"

namespace vantrel {
namespace {

VantrelApp* gApp = nullptr;
ScriptRunner gScriptRunner;
// When runProgram started, for the start-up time in the log.
std::chrono::steady_clock::time_point gLaunched = std::chrono::steady_clock::now();
// Fixed count of start-up steps that are not devices.
constexpr int NON_DEVICE_STEPS = 16;

std::string titleOf(wxWindow* w) {
  auto* t = dynamic_cast<wxTopLevelWindow*>(w);
  return t ? t->GetTitle().utf8_string() : w->GetName().utf8_string();
}

// A user who starts the program from a desktop menu never sees standard error: a start-up
// failure also goes into a dialog, for which the toolkit is started just for it.
void showStartupError(int argc, char** argv, const std::string& message) {
  if (!gui::displayAvailable()) return;
  wxApp::SetInstance(new wxApp());
  int toolkitArgc = 1;
  if (!wxEntryStart(toolkitArgc, argv)) return;
  wxMessageDialog dialog(nullptr, wxString::FromUTF8(message), "Vantrel could not start", wxOK | wxICON_ERROR | wxCENTRE);
  gui::showModal(dialog);
  wxEntryCleanup();
}

// Standard error, and a dialog when there is a display.
int startupFailed(int argc, char** argv, const std::string& message) {
  std::fprintf(stderr, "vantrel: %s\n", message.c_str());
  std::fflush(stderr);
  showStartupError(argc, argv, message);
  return 1;
}

// The altitudes the macro stage window marks; a value that is not a number is logged and the
// default kept, so that one typo does not stop the program.
gui::StageAltitudes stageAltitudesFrom(const VantrelConfig& config) {
  gui::StageAltitudes out;
  auto read = [&](const char* key, double& into) {
    try {
      into = config.getfloat("stage", key, into);
    } catch (const std::exception& e) {
      log::error("[stage] {} is not a number ({}); using {}", key, e.what(), into);
    }
  };
  read("slideAltitude", out.slide);
  read("dishAltitude", out.dish);
  read("slideTouchdownAltitude", out.slideTouchdown);
  return out;
}

// Load and unload positions stay unset when missing or not numbers: the touchscreen then
// disables its Load/Unload button and names the keys.
gui::TouchScreenSettings touchScreenSettingsFrom(const VantrelConfig& config) {
  gui::TouchScreenSettings out;
  out.altitudes = stageAltitudesFrom(config);
  auto read = [&](const char* key, std::optional<double>& into) {
    try {
      if (config.hasOption("stage", key)) into = config.getfloat("stage", key, 0);
    } catch (const std::exception& e) {
      log::error("[stage] {} is not a number ({}); sample loading is off", key, e.what());
    }
  };
  read("loadPosition", out.loadPosition);
  read("unloadPosition", out.unloadPosition);
  return out;
}

// Ends the capture of standard output and error (a failure message written next then reaches
// the terminal before the process ends) and copies what was captured into the log.
void releaseStreams() {
  if (gui::loggingWindow::window) gui::loggingWindow::window->WriteToLogger();
}

}  // namespace

VantrelApp* app() { return gApp; }

void setScriptRunner(ScriptRunner runner) { gScriptRunner = std::move(runner); }

VantrelApp::VantrelApp(std::shared_ptr<VantrelConfig> config) : config_(std::move(config)) {
  gApp = this;
  // The toolkit must not redirect standard output.
  SetAppName("vantrel");
}

void VantrelApp::progress(wxProgressDialog& dialog, const wxString& message) {
  ++progressCount_;
  wxString oneLine = message;
  oneLine.Replace("\n", " ");
  log::info("Start-up step {}: {}", progressCount_, oneLine.utf8_string());
  dialog.Update(std::min(progressCount_, dialog.GetRange() - 1), message);
}

bool VantrelApp::OnInit() {
  setMainThreadDispatcher([](std::function<void()> job) {
    if (wxTheApp) wxTheApp->CallAfter(std::move(job));
  });
  events::subscribe(events::PROGRAM_STARTUP_FAILURE, [](const events::Event& e) {
    std::string what = Value(Value::List(e.args)).str();
    releaseStreams();
    log::error("Startup failed: {}", what);
    std::fprintf(stderr, "Startup failed: %s\n", what.c_str());
    std::fflush(nullptr);
    wxMessageBox(wxString::FromUTF8("Startup failed: " + what), "Vantrel could not start", wxOK | wxICON_ERROR);
    std::_Exit(1);
  });
  events::subscribe(events::PROGRAM_EXIT, [this](const events::Event&) { onExit(); });

  const DepotConfig& depotConfig = config_->depot_config;
  int maximum = static_cast<int>(depotConfig.sections().size()) + 1 + NON_DEVICE_STEPS;
  auto* dialog = new wxProgressDialog("Initializing QEV Vantrel", "Importing modules...", maximum, nullptr,
                                      wxPD_AUTO_HIDE | wxPD_SMOOTH);
  try {
    gui::loggingWindow::makeWindow(nullptr, depotConfig.files);
    progressCount_ = 0;
    progress(*dialog, "Initializing config...");
    userConfig::initialize(config_->get("global", "config-dir"));

    progress(*dialog, "Initializing devices...");
    gui::installRemoteDeviceUi();
    gui::installStageDeviceUi();
    depot().initialize(depotConfig, [&](const std::string& name) {
      progress(*dialog, "Initializing devices...\n" + wxString::FromUTF8(name));
    });

    progress(*dialog, "Initializing device interfaces...");
    Imager::setNoCameraNotice([] {
      wxMessageBox("There are no cameras enabled.", "No cameras active", wxOK | wxICON_INFORMATION);
    });
    imager::initialize();
    stageMover::initialize();

    progress(*dialog, "Initializing user interface...");
    gui::installIoBoardPanels();
    gui::installLinkamPanel();
    gui::installNanomoverUi();
    gui::installDrawersFrame();
    gui::windowLists().primary = [this] { return primaryWindows; };
    gui::windowLists().secondary = [this] { return secondaryWindows; };
    auto* mainWindow = gui::mainWindow::makeWindow();
    SetTopWindow(mainWindow);
    gui::installExecutorDebugWindow();
    gui::installMessageDisplay();
    gui::installCalibrationDisplay();
    Imager::setExperimentRunningQuery(experiments::isRunning);
    gui::mainWindowHooks().viewLastFile = [](wxWindow* parent) {
      auto names = experiments::getLastFilenames();
      if (!names || names->empty()) return;
      if (names->size() > 1)
        std::printf("Opening first of %zu files. Others can be viewed by dragging them from the filesystem onto "
                    "the main window of the Vantrel.\n",
                    names->size());
      new gui::FileViewer(names->front(), parent);
    };
    gui::mainWindowHooks().showSingleSiteExperiment = [](wxWindow* parent) { gui::showSingleSiteDialog(parent); };
    gui::mainWindowHooks().showMultiSiteExperiment = [](wxWindow* parent) { gui::showMultiSiteDialog(parent); };
    progress(*dialog, " ... camera.window");
    gui::makeWindow(mainWindow);
    progress(*dialog, " ... mosaic.window");
    gui::mosaicWindow::makeWindow(mainWindow);
    progress(*dialog, " ... macroStage.window");
    gui::macroStageWindow::makeWindow(mainWindow, stageAltitudesFrom(*config_));
    progress(*dialog, " ... statusLightsWindow");
    gui::statusLightsWindow::makeWindow(mainWindow);

    primaryWindows.clear();
    for (wxWindow* w : wxTopLevelWindows) primaryWindows.push_back(w);

    progress(*dialog, " ... secondary windows");
    shell_ = gui::shellWindow::makeWindow(mainWindow);
    gui::touchscreenWindow::makeWindow(mainWindow, touchScreenSettingsFrom(*config_));
    gui::intensityProfilerWindow::makeWindow(mainWindow);
    // Questions of experiments started from the console go to the user, as the dialogs' do.
    scripting::setQuestionsToUser(true);
    secondaryWindows.clear();
    for (wxWindow* w : wxTopLevelWindows)
      if (std::find(primaryWindows.begin(), primaryWindows.end(), w) == primaryWindows.end())
        secondaryWindows.push_back(w);
    for (wxWindow* w : secondaryWindows)
      if (auto* t = dynamic_cast<wxTopLevelWindow*>(w))
        t->Bind(wxEVT_CLOSE_WINDOW, [t](wxCloseEvent& e) {
          if (e.CanVeto()) {
            e.Veto();
            t->Hide();
          } else {
            e.Skip();
          }
        });
    applyWindowStateRule();

    primaryWindows.erase(std::remove(primaryWindows.begin(), primaryWindows.end(), dialog), primaryWindows.end());
    // Deleted now: the dialog runs its own event loop until the main loop starts.
    delete dialog;
    dialog = nullptr;

    SetWindowPositions();
    applyWindowStateRule();

    depot().makeInitialPublications();
    stageMover::get().makeInitialPublications();
    events::publish(events::INITIALIZATION_COMPLETE);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - gLaunched).count();
    log::info("vantrel initialization complete {:.3f} s after launch", seconds);

    Bind(wxEVT_ACTIVATE_APP, &VantrelApp::onActivateApp, this);
    return true;
  } catch (...) {
    std::string message = currentExceptionText();
    releaseStreams();
    log::error("Initialization failed: {}", message);
    std::fprintf(stderr, "Initialization failed: %s\n", message.c_str());
    delete dialog;
    gui::ExceptionBox("Failed to initialise vantrel");
    return false;
  }
}

void VantrelApp::applyWindowStateRule() {
  for (wxWindow* w : secondaryWindows) {
    std::string key = windows::WINDOW_STATE + titleOf(w);
    if (!windows::readShownState(key, userConfig::getValue(key, Value(0)))) w->Hide();
  }
}

void VantrelApp::SetWindowPositions() { gui::restoreWindowPositions(); }

void VantrelApp::saveWindowPositions() { gui::storeWindowPositions(); }

void VantrelApp::onActivateApp(wxActivateEvent& event) {
  event.Skip();
  if (!event.GetActive()) return;
  wxWindow* focused = wxWindow::FindFocus();
  if (!focused) return;
  wxWindow* top = GetTopWindow();
  if (top)
    for (wxWindow* child : top->GetChildren())
      if (child->IsTopLevel() && child->IsShown()) child->Raise();
  wxWindow* focusedTop = wxGetTopLevelParent(focused);
  if (focusedTop) focusedTop->Raise();
  if (top && top != focusedTop) top->Raise();
}

void VantrelApp::onExit() {
  try {
    saveWindowPositions();
  } catch (...) {
    log::error("Error saving window positions: {}", currentExceptionReport());
  }
  try {
    events::publish(events::USER_ABORT);
  } catch (...) {
    log::error("Error during logout: {}", currentExceptionReport());
  }
  // A console statement still running is stopped; the process does not wait for it.
  if (shell_ && shell_->console() && shell_->console()->isBusy()) shell_->console()->interrupt();
  try {
    releaseStreams();
  } catch (...) {
    log::error("Error copying standard output and error to the log: {}", currentExceptionReport());
  }
  for (wxTopLevelWindow* w : gui::topLevelWindows()) {
    log::error("Destroying {}", fmt::format("{} '{}'", wxString(w->GetClassInfo()->GetClassName()).utf8_string(), titleOf(w)));
    w->Destroy();
  }
  for (auto& device : depot().getAllDevices()) {
    try {
      device->onExit();
    } catch (...) {
      // One device failing to let go must not keep the others from doing so.
    }
  }
  // Threads the process would otherwise wait for: a sign of work that did not stop.
  std::vector<std::string> threads = runningThreads();
  if (!threads.empty()) {
    std::string list;
    for (auto& t : threads) list += (list.empty() ? "" : ", ") + t;
    log::info("Still have non-daemon threads [{}]", list);
    for (auto& t : threads) log::error("  {}", t);
  }
  log::shutdown();
  std::fflush(nullptr);
  std::_Exit(0);
}

int runProgram(int argc, char** argv) {
  gLaunched = std::chrono::steady_clock::now();
  // A file-size limit must fail the write that reaches it, with a message, not end the program.
  ignoreFileSizeSignal();
  // Debian's toolkit has only an X11 GL canvas; under Wayland it needs the X11 backend.
  setenv("GDK_BACKEND", "x11", 0);
  std::shared_ptr<VantrelConfig> config;
  try {
    config = std::make_shared<VantrelConfig>(std::vector<std::string>(argv, argv + argc));
  } catch (const CommandLineError& e) {
    std::fputs(e.what(), e.exitCode == 0 ? stdout : stderr);
    if (e.exitCode != 0) showStartupError(argc, argv, e.what());
    return e.exitCode;
  } catch (...) {
    return startupFailed(argc, argv, "Cannot read the configuration: " + currentExceptionText());
  }
  try {
    log::makeLogger(config->get("log", "level"), config->getpath("log", "dir"),
                    config->get("log", "filename-template"));
    files::initialize(config->getpath("global", "data-dir"), config->getpath("log", "dir"));
  } catch (...) {
    return startupFailed(argc, argv, "Cannot set up the log and data directories: " + currentExceptionText());
  }
  if (!config->options().scriptFile.empty()) {
    if (!gScriptRunner) return startupFailed(argc, argv, "This program was built without Python scripting.");
    // Headless: no toolkit, no display; the runner ends the process itself.
    return gScriptRunner(*config);
  }
  // Without a display the toolkit would stop on an assertion of its own.
  if (!gui::displayAvailable()) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "vantrel: cannot open display%s\n",
                 name && *name ? fmt::format(" '{}'", name).c_str() : " (DISPLAY is not set)");
    log::error("cannot open display");
    log::shutdown();
    return 1;
  }
  wxApp::SetInstance(new VantrelApp(config));
  // The toolkit sees only the program name: our options are not its business.
  int toolkitArgc = 1;
  int status = wxEntry(toolkitArgc, argv);
  // A start-up that failed ends here (the normal exit never returns: it ends the process).
  log::shutdown();
  return status == 0 ? 0 : 1;
}

}  // namespace vantrel
