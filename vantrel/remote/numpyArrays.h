#pragma once
// numpy element types and arrays as they travel in pickles: type codes ("u2", "f8"), byte order
// characters, and NdArrays made over received bytes without copying them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/remote/sharedBytes.h"
#include "vantrel/util/ndarray.h"
#include "vantrel/util/value.h"

namespace vantrel::remote {

struct DTypeInfo {
  DType dtype = DType::UInt8;
  bool bigEndian = false;
};

// code as numpy writes it in a dtype's pickle ("u2", "f8", "b1", "c16"); byteOrder "<", ">",
// "|" or "=". Other codes (strings, dates, objects, half floats) throw std::invalid_argument.
DTypeInfo parseDType(std::string_view code, std::string_view byteOrder);
// The type code without byte order, e.g. "u2".
std::string dtypeCode(DType t);
// "|" for one-byte types, else "<" or ">".
std::string byteOrderText(DType t, bool bigEndian);

// An array over `raw`: C-order data is used in place when it is aligned for its element type
// (array->owner keeps raw's buffer alive); Fortran-order data is copied into C order, and
// misaligned data is copied. Throws std::invalid_argument when the sizes do not match.
std::shared_ptr<const NdArray> makeArray(DTypeInfo type, std::vector<int64_t> shape, bool fortranOrder,
                                         const SharedBytes& raw);

struct ScalarValue {
  Value value;  // bool, int (a Decimal above int64), or float
  bool isComplex = false;
  double real = 0, imag = 0;
};
// One element of type `type` stored at `raw` (dtypeSize(type.dtype) bytes).
ScalarValue scalarValue(DTypeInfo type, const std::byte* raw);

}  // namespace vantrel::remote
