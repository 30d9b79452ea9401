#pragma once
// Waiting in GUI tests: run the toolkit's pending work until a condition holds, with a generous
// cap instead of fixed sleeps.
#include <wx/app.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>

namespace vantrel::testsupport {

inline bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds cap = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
  return true;
}

// Handles everything queued so far.
inline void pumpPending() {
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxYield();
  }
}

}  // namespace vantrel::testsupport
