#include "vantrel/gui/plot/model/traceColours.h"

namespace vantrel::gui {

const std::vector<Rgb>& defaultTraceColours() {
  // The "category 10" palette: blue, orange, green, red, purple, brown, pink, grey, olive, cyan.
  static const std::vector<Rgb> colours{{31, 119, 180}, {255, 127, 14}, {44, 160, 44},  {214, 39, 40},
                                        {148, 103, 189}, {140, 86, 75}, {227, 119, 194}, {127, 127, 127},
                                        {188, 189, 34}, {23, 190, 207}};
  return colours;
}

}  // namespace vantrel::gui
