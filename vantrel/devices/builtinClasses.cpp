// The table of the program's own device classes, by full dotted name.
#include "vantrel/deviceClasses.h"

namespace vantrel {

void registerBuiltinDeviceClasses() {
  // Filled as the device drivers are built.
}

}  // namespace vantrel
