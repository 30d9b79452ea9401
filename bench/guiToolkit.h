#pragma once
// The toolkit for benchmarks that draw: started only when there is a display, with the
// program's main-thread dispatcher on its event loop, and closed after the last window.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "vantrel/util/threads.h"

namespace vantrel::bench {

// Whether the toolkit runs; `what` names the benchmarks skipped without a display.
inline bool startToolkit(char** argv, const char* what) {
  if (!std::getenv("DISPLAY")) {
    std::printf("DISPLAY is unset: %s need a display (xvfb-run)\n", what);
    return false;
  }
  int toolkitArgc = 1;
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(toolkitArgc, argv)) return false;
  wxTheApp->CallOnInit();
  setMainThreadDispatcher([](std::function<void()> job) { wxTheApp->CallAfter(std::move(job)); });
  return true;
}

inline void stopToolkit() {
  while (!wxTopLevelWindows.empty()) wxYield();
  clearMainThreadDispatcher();
  wxEntryCleanup();
}

}  // namespace vantrel::bench
