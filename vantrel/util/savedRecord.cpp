/*
 * Compares the header's two counts with the saved layout, then its extended size: 3 sections need
 * 3 * 160 = 480 bytes.
 */
#include "vantrel/util/savedRecord.h"

namespace vantrel {

bool hasSavedRecordLayout(const MrcHeader& hdr) {
  const int64_t sections = hdr.sections();
  return hdr.getInt("NumIntegers") == SAVED_RECORD_INTS && hdr.getInt("NumFloats") == SAVED_RECORD_FLOATS &&
         sections >= 0 && hdr.extendedBytes() == static_cast<int64_t>(SAVED_RECORD_BYTES) * sections;
}

}  // namespace vantrel
