#include "vantrel/util/capturedText.h"

#include <algorithm>
#include <string_view>

#include "vantrel/util/logger.h"

namespace vantrel {

void CapturedText::append(StreamTarget target, const std::string& text) {
  bool isErr = target == StreamTarget::ERR;
  std::string lines;
  {
    std::lock_guard lock(mutex_);
    (isErr ? err_ : out_) += text;
    std::string& line = isErr ? errLine_ : outLine_;
    line += text;
    size_t end = line.rfind('\n');
    if (end == std::string::npos) return;
    lines = line.substr(0, end);
    line.erase(0, end + 1);
  }
  lines.erase(std::remove_if(lines.begin(), lines.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }),
              lines.end());
  // Outside the lock: the log may be slow, and the reader must not hold up other writers. Without
  // a log file the log writes to standard error, which may be the very stream captured here.
  if (!log::fileOpen()) return;
  // One record per line, and none for empty lines (the toolkit's warnings start with one).
  size_t start = 0;
  while (start <= lines.size()) {
    size_t stop = lines.find('\n', start);
    if (stop == std::string::npos) stop = lines.size();
    if (stop > start) {
      std::string_view line(lines.data() + start, stop - start);
      if (isErr)
        log::error("{}", line);
      else
        log::debug("{}", line);
    }
    start = stop + 1;
  }
}

std::string CapturedText::whole(StreamTarget target) const {
  std::lock_guard lock(mutex_);
  return target == StreamTarget::ERR ? err_ : out_;
}

void CapturedText::writeToLogger() const {
  log::debug("  *** STANDARD OUTPUT FOLLOWS ***");
  log::debug("{}", whole(StreamTarget::OUT));
  log::debug("  *** STANDARD ERROR FOLLOWS ***");
  log::debug("{}", whole(StreamTarget::ERR));
}

}  // namespace vantrel
