#pragma once
// MRC image files opened by memory mapping. Opening reads the header and checks it against the
// file's size; pixels are read from the mapping only when touched, and the arrays handed out
// share it (their `owner` keeps it mapped after the Mrc object is gone).
//
// Truncated files (a run cut off part-way through its planes) open with the shape reduced along
// the slowest axis to cover the pixels present (adjusted_data_shape): the planes written are
// intact, and the rest of the last, partly covered, step of that axis reads as zero for every
// pixel type. Zero is also what a plane that never arrived holds inside a file, and the padding is
// a zero-page mapping placed after the file, so nothing is copied and nothing is written past the
// file's end. In "r+" mode writes to that padding are not stored.
//
// Files in the other byte order: `fileData()` is the mapping as it lies in the file (its
// `bigEndian` says the order); `data()` converts it into a native-order copy on first use.
//
// The mapping relies on the file keeping its size while it is open: like any mapped file, one
// shortened by another program meanwhile faults when its lost pages are touched.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/mrcLayout.h"
#include "vantrel/util/mrcWrite.h"
#include "vantrel/util/ndarray.h"

namespace vantrel {

class Mrc {
 public:
  // `mode` "r" (read-only) or "r+" (the header view and the pixels write the file).
  explicit Mrc(const std::filesystem::path& path, std::string_view mode = "r");
  Mrc(const Mrc&) = delete;
  Mrc& operator=(const Mrc&) = delete;

  const std::filesystem::path& path() const { return path_; }  // absolute
  std::string filename() const { return path_.filename().string(); }
  // The header as a view over the file's first 1024 bytes.
  MrcHeader& hdr();
  const MrcHeader& hdr() const;
  uint64_t dataOffset() const { return layout_.dataOffset; }
  const MrcLayout& layout() const { return layout_; }
  // The raw extended header bytes (uint8, shape (next,)).
  const NdArray& e() const;
  // The pixels as they lie in the file, shaped as the header says (adjusted for truncation).
  const NdArray& fileData() const;
  // The same pixels in native byte order and aligned: the mapping itself for native files whose
  // data offset suits the pixel type, otherwise a copy made on the first call.
  const NdArray& data() const;
  // Extended-header records (records x NumIntegers, records x NumFloats), native order; absent when
  // the header declares neither integers nor floats.
  const std::optional<NdArray>& extInts() const;
  const std::optional<NdArray>& extFloats() const;
  bool isByteSwapped() const { return swapped_; }
  bool isWritable() const { return writable_; }
  std::string axisOrderStr() const;
  // The mapped pixels in the file's byte order, for writing ("r+" only).
  std::byte* writablePixels();

  // Drops this object's hold on the mapping. Arrays handed out keep it until they go.
  void close();
  bool isClosed() const { return !mapping_; }

 private:
  void checkOpen() const;

  std::filesystem::path path_;
  bool writable_ = false;
  bool swapped_ = false;
  MrcLayout layout_;
  std::shared_ptr<const void> mapping_;
  std::byte* base_ = nullptr;
  std::optional<MrcHeader> hdr_;
  NdArray e_, fileData_;
  std::optional<NdArray> extInts_, extFloats_;
  mutable std::mutex dataLock_;
  mutable std::optional<NdArray> data_;
};

// An image array that keeps the file it came from at hand (header, path, extended header).
struct BoundImage {
  NdArray array;
  std::shared_ptr<Mrc> mrc;
};

// Opens a file ("r+" when writable) and returns its native-order image array.
BoundImage bindFile(const std::filesystem::path& path, bool writable = false);

struct MrcFileHeader {
  MrcHeader hdr;                                 // a copy, independent of the file
  std::array<std::byte, MRC_HEADER_SIZE> raw{};  // the 1024 bytes as stored
  NdArray extInts, extFloats;                    // as getExtendedHeader returns them
};

// Reads only the header and the extended header of a file (pixels are neither read nor checked).
MrcFileHeader loadHeader(const std::filesystem::path& path);

}  // namespace vantrel
