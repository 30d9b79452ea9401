#pragma once
// Trace colours: the default cycle that plots hand out to traces without a colour of their own.
#include <cstdint>
#include <vector>

namespace vantrel::gui {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Ten colours that stay distinct from each other and on white, in the order traces get them.
// Windows that show a trace's colour elsewhere (tree icons, for one) draw from this list.
const std::vector<Rgb>& defaultTraceColours();

}  // namespace vantrel::gui
