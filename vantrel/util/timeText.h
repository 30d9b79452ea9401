#pragma once
// A moment as local time in a strftime format ("%Y%m%d-%H%M%S").
#include <ctime>
#include <string>

namespace vantrel {

inline std::string localTimeText(std::time_t t, const char* format) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[128];
  std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace vantrel
