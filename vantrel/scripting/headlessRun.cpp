#include "vantrel/scripting/headlessRun.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "vantrel/config.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/scripting/interpreter.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"

namespace vantrel::scripting {
namespace {

void toStandardError(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

void startInstrument(const VantrelConfig* config, bool buildDepot) {
  if (config) {
    userConfig::initialize(config->get("global", "config-dir"));
    if (buildDepot) depot().initialize(config->depot_config);
  }
  // No windows: what the GUI would show in a message box goes to standard error (once, however
  // often the instrument is started in this process).
  static events::SubscriptionId messages = 0;
  events::unsubscribe(events::SHOW_MESSAGE, messages);
  messages = events::subscribe(events::SHOW_MESSAGE, [](const events::Event& e) {
    if (!e.args.empty()) toStandardError(e.args[0].isString() ? e.args[0].asString() : e.args[0].str());
  });
  Imager::setNoCameraNotice([] { toStandardError("There are no cameras enabled."); });
  Imager::setExperimentRunningQuery(experiments::isRunning);
  if (!imager::exists()) imager::initialize();
  if (!stageMover::exists()) stageMover::initialize();
  setQuestionsToUser(false);
  depot().makeInitialPublications();
  stageMover::get().makeInitialPublications();
  events::publish(events::INITIALIZATION_COMPLETE);
}

void finishInstrument() {
  // A run the script started and did not wait for still saves its data. Python no longer reads
  // Ctrl-C: it ends the program again.
  std::signal(SIGINT, SIG_DFL);
  if (ExperimentPtr last = experiments::lastExperiment(); last && last->is_running()) {
    toStandardError("Waiting for the running experiment to finish (Ctrl-C ends the program at once).");
    last->waitUntilComplete();
  }
  if (imager::exists()) imager::get().stopVideo();
  Interpreter::instance().prepareExit();
  for (auto& device : depot().getAllDevices()) {
    try {
      device->onExit();
    } catch (...) {
      // One device failing to let go must not keep the others from doing so.
    }
  }
}

int runHeadless(const VantrelConfig& config) {
  const CommandLineOptions& options = config.options();
  int status = 1;
  try {
    startInstrument(&config);
    log::info("Running the script {}", options.scriptFile);
    status = Interpreter::instance().runFile(options.scriptFile, options.scriptArgs);
    finishInstrument();
  } catch (...) {
    toStandardError("vantrel: " + currentExceptionText());
    status = 1;
  }
  log::shutdown();
  std::fflush(nullptr);
  // Threads the script or the devices started are not waited for.
  std::_Exit(status);
}

}  // namespace vantrel::scripting
