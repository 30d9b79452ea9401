#pragma once
// Reads the pickles that the Python device servers send (protocols 2 to 5, the opcodes their
// library writes) into Values:
//
//   None bool int float str bytes list tuple dict  -> the Value kinds of the same name
//   bytearray                                       -> bytes
//   int beyond int64                                -> Decimal with exponent 0 (exact)
//   decimal.Decimal("text")                         -> Decimal
//   collections.OrderedDict                         -> map
//   numpy arrays (numpy 1 and 2 names, _frombuffer  -> NdArray; the pixels stay in the input
//     and _reconstruct forms)                          buffer (the array's owner keeps it) unless
//                                                      Fortran-ordered or misaligned
//   numpy scalars                                   -> bool, int (Decimal above int64) or float;
//                                                      complex ones as builtins.complex objects
//   exception objects                               -> RemoteException (pickledObject.h)
//   every other object, set, frozenset, complex,    -> PickledObject, inert (pickledObject.h)
//     enum member, numpy scalar of another type
//
// Python 2 module names (__builtin__, exceptions), as Python 3 writes them at protocol 2, read
// as builtins. Arrays of element types other than bool, ints, floats and complex (strings,
// dates, objects, structured types) are refused.
//
// Nothing named in a stream is ever looked up or called: a global is only a (module, name)
// pair, and only the fixed pairs above are turned into native values. Malformed input throws
// PickleError naming the problem and its offset.
#include <cstddef>
#include <string_view>

#include "vantrel/remote/sharedBytes.h"
#include "vantrel/util/value.h"

namespace vantrel::remote {

struct DecodeLimits {
  size_t maxDepth = 200;          // nesting of containers and marks
  // Values pushed while decoding, and values in the result counting shared parts each time
  // they appear: bounds the memory a small input can claim (about 120 bytes a value) and the
  // work of anything walking the result. Large numeric data travels as arrays, which count one.
  size_t maxItems = 1'000'000;
  size_t maxIntegerBytes = 4096;  // LONG1/LONG4 length
};

Value decodePickle(const SharedBytes& input, const DecodeLimits& limits = {});
// Copies `input` into a private buffer first.
Value decodePickle(std::string_view input, const DecodeLimits& limits = {});

// Where the data of the first bytes/bytearray of at least `minSize` bytes starts, found by
// walking the opcodes of `prefix` (the start of a pickle); npos when the prefix does not reach
// it or holds an opcode this walk does not know. Lets a receiver place a payload in memory so
// that array data lands aligned.
size_t findLargeBufferOffset(const std::byte* prefix, size_t prefixSize, size_t minSize);

}  // namespace vantrel::remote
