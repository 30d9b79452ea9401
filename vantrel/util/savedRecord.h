#pragma once
// The extended-header record that a saved run gives each plane: 8 int32 and 32 float32, in
// section order. Float 12 is 1 in every record the saver wrote, and the saver writes a plane's
// record only after the plane itself, so in a file with this record layout a plane whose record
// does not hold that mark is incomplete: it never came, or the save was cut off while writing it.
#include <cstdint>

#include "vantrel/util/mrcHeader.h"

namespace vantrel {

inline constexpr int SAVED_RECORD_INTS = 8;
inline constexpr int SAVED_RECORD_FLOATS = 32;
inline constexpr uint64_t SAVED_RECORD_BYTES = 4 * (SAVED_RECORD_INTS + SAVED_RECORD_FLOATS);
// The float that marks a record (and so its plane) as written, and its value.
inline constexpr int SAVED_WRITTEN_FLOAT = 12;
inline constexpr float SAVED_WRITTEN_MARK = 1.0f;

// Whether the header declares exactly this layout: 8 integers and 32 floats per section and an
// extended header of one record per section.
bool hasSavedRecordLayout(const MrcHeader& hdr);

}  // namespace vantrel
