#pragma once
// `vantrel --script FILE [ARGS...]`: the instrument built from the usual configuration files,
// without any window or display, a script run against it, and the process ended with the
// script's status.
#include <string>
#include <vector>

namespace vantrel {
class VantrelConfig;
}

namespace vantrel::scripting {

// Sets up the user settings, the depot, the imager and the stage mover, runs the script and
// ends the process (_Exit) with its status once running experiments have finished. Messages for
// the user go to standard error.
int runHeadless(const VantrelConfig& config);

// The instrument's start-up without windows (also for tests that build their own depot first:
// `buildDepot` false leaves the depot as it is).
void startInstrument(const VantrelConfig* config, bool buildDepot = true);
// The end of a headless run before the process ends: waits for a running experiment, stops video
// mode, lets every device go, and flushes Python's and the C library's streams.
void finishInstrument();

}  // namespace vantrel::scripting
