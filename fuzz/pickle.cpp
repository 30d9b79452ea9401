// Fuzzes the pickle reader: any input is either refused with a PickleError or read into a
// value that writes back (unless it names a forbidden global) and reads again to the same
// value. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/pickleDecoder.h"
#include "vantrel/remote/pickleEncoder.h"
#include "vantrel/remote/pickledObject.h"

using namespace vantrel;
using namespace vantrel::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeLimits limits;
  limits.maxItems = 1 << 20;
  Value v;
  try {
    v = decodePickle(std::string_view(reinterpret_cast<const char*>(data), size), limits);
  } catch (const PickleError&) {
    return 0;
  }
  std::string again;
  try {
    again = encodePickleToString(v);
  } catch (const PickleError& e) {
    // A class name holding a line break cannot be written in the text form the writer uses.
    if (std::strstr(e.what(), "line break")) return 0;
    // Objects naming a global that runs code when read are never written.
    if (std::strstr(e.what(), "refusing to send")) return 0;
    std::fprintf(stderr, "decoded value refused by the writer: %s\n", e.what());
    std::abort();
  }
  Value back;
  try {
    back = decodePickle(again, limits);
  } catch (const PickleError& e) {
    std::fprintf(stderr, "written value refused by the reader: %s\n", e.what());
    std::abort();
  }
  if (!sameValue(back, v)) {
    std::fprintf(stderr, "value changed on the way back:\n%s\n%s\n", v.repr().c_str(), back.repr().c_str());
    std::abort();
  }
  return 0;
}
