// vantrel-simprofiler [FILE]: the SIM intensity profiler on its own, opened on FILE when given.
// A file that cannot be read is reported and leaves the window empty and usable.
#include <wx/app.h>

#include <filesystem>

#include "vantrel/gui/intensityProfiler.h"

namespace {

class ProfilerApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new vantrel::gui::IntensityProfilerFrame();
    frame->Show();
    SetTopWindow(frame);
    if (argc > 1) {
      const std::filesystem::path file(argv[1].utf8_string());
      // Once the window is up, so that a failure's message box sits over it.
      CallAfter([frame, file] { frame->loadFile(file); });
    }
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(ProfilerApp);
