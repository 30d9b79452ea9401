/*
 * Joins names to checkout and build directories fixed at compile time; it does not check that the
 * result exists.
 */
#include "testPaths.h"

#include <stdexcept>

namespace vantrel::testsupport {

std::string sourcePath(const std::string& relative) { return std::string(VANTREL_SOURCE_DIR) + "/" + relative; }

std::string testDataPath(const std::string& relative) { return sourcePath("tests/data/" + relative); }

std::string programPath(const std::string& name) {
  if (name == "vantrel") return VANTREL_BINARY_DIR "/vantrel/vantrel";
  if (name == "vantrel-status") return VANTREL_BINARY_DIR "/tools/vantrel-status";
  if (name == "vantrel-simprofiler") return VANTREL_BINARY_DIR "/vantrel/vantrel-simprofiler";
  // An unlisted name fails here with its name in the message, not later as a path nobody can
  // start.
  throw std::invalid_argument("no program " + name + " in the build");
}

}  // namespace vantrel::testsupport
