#pragma once
// A failure whose message the user has already been shown (a message box published on the way):
// callers that would show failures themselves only log it.
#include <stdexcept>

namespace vantrel {

struct ShownError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vantrel
