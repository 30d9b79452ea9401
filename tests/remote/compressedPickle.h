#pragma once
// zlib streams of pickles that hold a long run of zero bytes: a few hundred kilobytes that
// inflate to hundreds of megabytes, made without ever holding the inflated bytes.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::remote::test {

// BINUNICODE text, and the BINBYTES opcode announcing n bytes.
inline std::string pickleText(std::string_view s) {
  std::string out = "X";
  for (int i = 0; i < 4; ++i) out += static_cast<char>((s.size() >> (8 * i)) & 0xFF);
  return out.append(s);
}
inline std::string pickleBytesHeader(uint32_t n) {
  std::string out = "B";
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  return out;
}

inline std::string deflateWithZeros(std::string_view prefix, size_t zeros, std::string_view suffix) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::string out;
  std::vector<char> chunk(1 << 20);
  const std::string block(1 << 20, '\0');
  auto feed = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  feed(prefix, Z_NO_FLUSH);
  for (size_t left = zeros; left > 0;) {
    size_t n = std::min(left, block.size());
    feed(std::string_view(block.data(), n), Z_NO_FLUSH);
    left -= n;
  }
  feed(suffix, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// receiveData(<n zero bytes>) on object `objectId`, as an INVOKE payload sent compressed.
inline std::string compressedReceiveData(std::string_view objectId, uint32_t n) {
  return deflateWithZeros("\x80\x02(" + pickleText(objectId) + pickleText("receiveData") + pickleBytesHeader(n), n,
                          "\x85}t.");
}

}  // namespace vantrel::remote::test
