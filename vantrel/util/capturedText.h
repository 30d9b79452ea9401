#pragma once
// The text that went to standard output and standard error while they were captured: kept whole
// for the log at exit, and passed line by line to the log as it arrives. Safe from any thread.
#include <mutex>
#include <string>

#include "vantrel/util/streamCapture.h"

namespace vantrel {

class CapturedText {
 public:
  // Adds `text`; every line it completes is logged, without its non-ASCII characters, at debug
  // level for standard output and at error level for standard error. Each stream keeps its own
  // unfinished line, so that the two never mix within a logged line.
  void append(StreamTarget target, const std::string& text);
  std::string whole(StreamTarget target) const;
  // Writes both whole texts to the log at debug level, each after its heading.
  void writeToLogger() const;

 private:
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::string outLine_, errLine_;
};

}  // namespace vantrel
