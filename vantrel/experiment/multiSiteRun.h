#pragma once
// The loop of a multi-site run: cycles over saved sites, waits between them, the lights of each
// cycle, an experiment at every site and the clean-up at the end. Everything it touches goes
// through an Environment, so the loop can be driven by a fake clock and a fake instrument;
// instrumentEnvironment() binds it to the stage mover, the depot and the event bus.
#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vantrel/experiment/siteList.h"

namespace vantrel {

struct MultiSiteSettings {
  std::vector<siteList::ListedSite> sites;
  int numCycles = 1;
  double cycleDuration = 0;        // seconds from one cycle's start to the next
  double delayBeforeStarting = 0;  // seconds
  double delayBeforeImaging = 0;   // seconds, after arriving at a site
  std::string fileBase;
  bool shouldOptimizeSiteOrder = false;
  // Lights with their own frequency (by name); the others are used in every cycle.
  std::map<std::string, siteList::LightFrequency> lightFrequencies;
  bool shouldPowerOff = false;
};

struct MultiSiteEnvironment {
  // Monotonic seconds, and sleeping for a while.
  std::function<double()> now;
  std::function<void(double seconds)> sleep;
  std::function<std::time_t()> wallClock;
  // The stage.
  std::function<void()> waitForStop;
  std::function<void(int site)> goToSite;  // returns once the stage has arrived
  std::function<std::vector<int>(const std::vector<int>&)> optimisedOrder;
  // Light sources by name.
  std::function<std::vector<std::string>()> lightNames;
  std::function<bool(const std::string& light)> isLightEnabled;
  std::function<void(const std::string& light, bool on)> setLightEnabled;
  std::function<void()> powerOffDevices;
  // Runs the configured experiment into this file name and returns once it has completed;
  // false when it did not start.
  std::function<bool(const std::string& filename)> runExperiment;
  // "update status light" for "device waiting": text and colour.
  std::function<void(const std::string& text, const std::vector<int>& color)> statusLight;
  // A line for the user (the logging window shows standard output).
  std::function<void(const std::string& line)> print;
};

// The environment of the real instrument, with runExperiment left for the caller to set.
MultiSiteEnvironment instrumentEnvironment();

// "%s_t%03d_p%03d_%s": the run's start as "%Y%m%d-%H%M", the cycle, the site and the base name.
std::string multiSiteFilename(std::time_t runStart, long cycle, int site, const std::string& base);

class MultiSiteRun {
 public:
  MultiSiteRun(MultiSiteSettings settings, MultiSiteEnvironment env);

  // The whole run on the calling thread: the start delay, every cycle, then the clean-up, which
  // also runs after an abort or a failure (the failure then travels on).
  void run();
  // Ends the run after its current step; an abort before run() ends it before the first.
  void abort() { aborted_ = true; }
  bool aborted() const { return aborted_; }

  // Waits `seconds` in steps of at most 0.25 s, showing the time left; ends early on abort.
  // False, at once, for zero or negative times.
  bool waitFor(double seconds);

  // Sites imaged and sites skipped because their experiment did not start (for callers and tests).
  int sitesImaged() const { return imaged_; }
  int sitesSkipped() const { return skipped_; }

 private:
  void runCycles();
  void applyLightFrequencies(long cycle);
  void imageSite(long cycle, int site);
  void cleanup();

  MultiSiteSettings settings_;
  MultiSiteEnvironment env_;
  std::atomic<bool> aborted_{false};
  std::map<std::string, bool> lightsAtStart_;
  std::time_t runStart_ = 0;
  int imaged_ = 0, skipped_ = 0;
};

}  // namespace vantrel
