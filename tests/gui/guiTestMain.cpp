// Runs the GUI tests inside an initialised toolkit (under xvfb-run in CI).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "vantrel/util/threads.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest discovery) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  int toolkitArgc = 1;
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(toolkitArgc, argv)) {
    fprintf(stderr, "Cannot initialise the toolkit: is there a display?\n");
    return 1;
  }
  wxTheApp->CallOnInit();
  vantrel::setMainThreadDispatcher([](std::function<void()> job) { wxTheApp->CallAfter(std::move(job)); });
  // An active event loop for the whole run, as the program has its main loop: without one, a
  // progress dialog makes a loop of its own and deletes it with itself while a test is yielding
  // in it.
  int result;
  {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  vantrel::clearMainThreadDispatcher();
  wxEntryCleanup();
  return result;
}
