/*
 * Drives repeated visits to saved sites, with an experiment at each one, through a set of
 * replaceable callbacks. run() records the light states, waits out the start delay, hands over to
 * runCycles and restores the lights whether or not that succeeded. Each cycle picks its sites,
 * waits for its due time, switches the lights and images site by site. The atomic abort flag is
 * checked between these steps and inside waits.
 */
#include "vantrel/experiment/multiSiteRun.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "vantrel/depot.h"
#include "vantrel/util/timeText.h"
#include "vantrel/events.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/powerControl.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace {

// Also bounds how long a sleeping wait can take to notice an abort.
constexpr double WAIT_STEP = 0.25;
const std::vector<int> WAITING_COLOR = {255, 255, 0};

// Null when the handler found is not a LightHandler; both callers test for that.
std::shared_ptr<LightHandler> lightNamed(const std::string& name) {
  return std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName(name));
}

std::string timeText(std::time_t t, const char* format) { return localTimeText(t, format); }

}  // namespace

// The callbacks look up the depot and the stage mover at each call instead of holding on to
// handlers.
MultiSiteEnvironment instrumentEnvironment() {
  MultiSiteEnvironment env;
  // A steady clock keeps waits and cycle times unaffected by changes to the system time; wallClock
  // serves for file names and printed times.
  env.now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  env.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  env.wallClock = [] { return std::time(nullptr); };
  env.waitForStop = [] { stageMover::get().waitForStop(); };
  env.goToSite = [](int site) { stageMover::get().goToSite(site, true); };
  env.optimisedOrder = [](const std::vector<int>& ids) { return stageMover::get().optimisedSiteOrder(ids); };
  env.lightNames = [] {
    std::vector<std::string> names;
    for (auto& h : depot().getHandlersOfType(LIGHT_TOGGLE)) names.push_back(h->name);
    return names;
  };
  env.isLightEnabled = [](const std::string& name) {
    auto light = lightNamed(name);
    return light && light->getIsEnabled();
  };
  env.setLightEnabled = [](const std::string& name, bool on) {
    if (auto light = lightNamed(name)) light->setEnabled(on ? STATES::enabled : STATES::disabled);
  };
  env.powerOffDevices = [] {
    for (auto& h : depot().getHandlersOfType(POWER_CONTROL)) {
      try {
        std::static_pointer_cast<PowerControlHandler>(h)->disable();
      } catch (...) {
        // One device that cannot be switched off must not keep the others on.
        reportCurrentException("Powering off " + h->name);
      }
    }
  };
  env.statusLight = [](const std::string& text, const std::vector<int>& color) {
    Value::List args = {Value("device waiting"), Value(text)};
    // An empty colour is left out of the event altogether, giving two arguments instead of three.
    if (!color.empty()) {
      Value::List rgb;
      for (int c : color) rgb.push_back(Value(c));
      args.push_back(Value::tuple(rgb));
    }
    events::publish(events::UPDATE_STATUS_LIGHT, args);
  };
  env.print = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  return env;
}

// Cycle 2 at site 7 with base "cells" ends in "_t002_p007_cells". Numbers above 999 simply take
// more digits.
std::string multiSiteFilename(std::time_t runStart, long cycle, int site, const std::string& base) {
  return fmt::format("{}_t{:03d}_p{:03d}_{}", timeText(runStart, "%Y%m%d-%H%M"), cycle, site, base);
}

MultiSiteRun::MultiSiteRun(MultiSiteSettings settings, MultiSiteEnvironment env)
    : settings_(std::move(settings)), env_(std::move(env)) {}

bool MultiSiteRun::waitFor(double seconds) {
  // Written as a negation so that NaN also returns at once.
  if (!(seconds > 0)) return false;
  env_.print(fmt::format("Waiting for {:.2f} seconds", seconds));
  const double end = env_.now() + seconds;
  long shownSecond = -1;
  while (!aborted_) {
    double remaining = end - env_.now();
    if (remaining <= 0) break;
    // Rounded up, so 61.2 s left shows as 01:02 and the display does not reach 00:00 while time
    // remains. The status is sent only when this whole second changes, not on each step.
    long second = long(std::ceil(remaining));
    if (second != shownSecond) {
      shownSecond = second;
      env_.statusLight(fmt::format("Waiting for {:02d}:{:02d}", second / 60, second % 60), WAITING_COLOR);
    }
    env_.sleep(std::min(WAIT_STEP, remaining));
  }
  return true;
}

void MultiSiteRun::run() {
  // The counters restart here but aborted_ does not, which is what lets an abort made before run()
  // take effect.
  imaged_ = skipped_ = 0;
  lightsAtStart_.clear();
  // Taken before anything is switched: both the per-cycle choice and the clean-up depend on these
  // original states.
  for (auto& name : env_.lightNames()) lightsAtStart_[name] = env_.isLightEnabled(name);
  try {
    waitFor(settings_.delayBeforeStarting);
    if (!aborted_) runCycles();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

void MultiSiteRun::runCycles() {
  // Set after the start delay and kept for the whole run, so the files of all cycles share one
  // time stamp.
  runStart_ = env_.wallClock();
  double cycleStart = env_.now();
  for (long cycle = 0; cycle < settings_.numCycles && !aborted_; ++cycle) {
    std::vector<int> sites = siteList::sitesForCycle(settings_.sites, cycle);
    if (settings_.shouldOptimizeSiteOrder && sites.size() > 1) sites = env_.optimisedOrder(sites);
    if (cycle > 0) {
      // Go ahead to the first site while waiting for the cycle's time to come.
      env_.waitForStop();
      if (!sites.empty()) env_.goToSite(sites.front());
      // With the previous cycle started at 100 s and a duration of 60 s, this one is due at 160 s:
      // at 150 s it waits 10 s, at 172 s it reports 12.00 s late. A duration of 0 runs cycles back
      // to back without that message.
      const double due = cycleStart + settings_.cycleDuration;
      const double now = env_.now();
      if (now < due)
        waitFor(due - now);
      else if (settings_.cycleDuration > 0)
        env_.print(fmt::format("Couldn't finish cycle in time; off by {:.2f} seconds", now - due));
      if (aborted_) break;
    }
    env_.print(fmt::format("Starting cycle {} at {}", cycle, timeText(env_.wallClock(), "%Y-%m-%d %H:%M:%S")));
    // Measured from the actual start, so a late cycle moves the following ones back instead of
    // shortening them.
    cycleStart = env_.now();
    applyLightFrequencies(cycle);
    for (int site : sites) {
      if (aborted_) break;
      imageSite(cycle, site);
    }
  }
}

void MultiSiteRun::applyLightFrequencies(long cycle) {
  for (auto& [name, frequency] : settings_.lightFrequencies) {
    auto was = lightsAtStart_.find(name);
    // Lights that were off at the start stay off.
    if (was == lightsAtStart_.end() || !was->second) continue;
    const bool on = frequency.appliesTo(cycle);
    // A light is switched only when its state differs, which avoids needless commands.
    if (env_.isLightEnabled(name) != on) env_.setLightEnabled(name, on);
  }
}

void MultiSiteRun::imageSite(long cycle, int site) {
  env_.statusLight("Waiting for stage motion", {});
  env_.waitForStop();
  env_.goToSite(site);
  waitFor(settings_.delayBeforeImaging);
  // The settling wait may have ended early through an abort, and no experiment may start then.
  if (aborted_) return;
  const double start = env_.now();
  if (!env_.runExperiment(multiSiteFilename(runStart_, cycle, site, settings_.fileBase))) {
    // Nothing will complete: go on with the next site rather than wait for ever.
    ++skipped_;
    env_.print(fmt::format("Skipped site {} in cycle {}: its experiment did not start", site, cycle));
    return;
  }
  ++imaged_;
  env_.print(fmt::format("Imaging took {:.2f}s", env_.now() - start));
}

// Each light is restored in its own try, so one failure does not leave the others changed.
// Restoring comes before powering off, while the devices are still on.
void MultiSiteRun::cleanup() {
  for (auto& [name, on] : lightsAtStart_) {
    try {
      if (env_.isLightEnabled(name) != on) env_.setLightEnabled(name, on);
    } catch (...) {
      reportCurrentException("Restoring light " + name);
    }
  }
  if (settings_.shouldPowerOff) env_.powerOffDevices();
  env_.statusLight("", {});
}

}  // namespace vantrel
