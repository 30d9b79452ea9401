#pragma once
// Writes Values as protocol-2 pickles that Python reads (no memo, no frames):
//
//   None bool int float str bytes list tuple map   -> the Python types of the same name
//   Decimal                                         -> int when it has exponent 0 and lies beyond
//                                                      int64 (how big ints are read), else
//                                                      decimal.Decimal("text")
//   NdArray                                         -> numpy.ndarray (the _reconstruct form, which
//                                                      gives a writeable array in numpy 1 and 2)
//   PickledObject, RemoteException references      -> the same constructor calls they came from
//
// Other references (handlers, images) cannot be sent and throw PickleError, and so do objects
// and exceptions naming a global of isForbiddenGlobal (pickledObject.h).
// Large array data is not copied into the pickle: it is referenced in place, and the
// transport sends it straight from the array's buffer.
#include <cstddef>
#include <string>
#include <vector>

#include "vantrel/remote/sharedBytes.h"
#include "vantrel/util/value.h"

namespace vantrel::remote {

struct EncodedPickle {
  // The pickle is the concatenation of the parts, in order.
  std::vector<SharedBytes> parts;
  size_t size() const;
  std::string flatten() const;
};

// maxDepth only guards the stack; it is above the reader's limit so that whatever was read can be
// written back.
EncodedPickle encodePickle(const Value& v, size_t maxDepth = 1000);
std::string encodePickleToString(const Value& v);

}  // namespace vantrel::remote
