// Our MRC files against an independent implementation (Python's mrcfile, run as a child
// process): what we write it reads, and what it writes we read, in both byte orders.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/interop/mrcPeer.h"
#include "tests/util/mrcTestArrays.h"
#include "vantrel/util/Mrc.h"
#include "vantrel/util/datadoc.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::at;
using testsupport::makeArray;
using testsupport::ScratchDir;

using testsupport::runPeer;

// Pixel i of `a` as mrcfile reports it: a number, or [real, imaginary].
json pixelJson(const NdArray& a, size_t i) {
  // The expected values are compared for equality, without a tolerance. That works because
  // widening a 32-bit float to double is exact, so both sides carry the same number.
  switch (a.dtype) {
    case DType::UInt8: return at<uint8_t>(a, i);
    case DType::Int16: return at<int16_t>(a, i);
    case DType::UInt16: return at<uint16_t>(a, i);
    case DType::Int32: return at<int32_t>(a, i);
    case DType::Float32: return static_cast<double>(at<float>(a, i));
    case DType::Complex64: {
      // The array's data is raw bytes, so the 8 bytes of a pixel, two floats, are copied out
      // instead of being read through a cast pointer.
      std::complex<float> v;
      std::memcpy(&v, a.data + i * 8, 8);
      return json::array({static_cast<double>(v.real()), static_cast<double>(v.imag())});
    }
    default: throw std::logic_error("no such pixel type here");
  }
}

// The patterns bring out misread types. The 8-bit values start at 200 and wrap at pixel 8, where
// 256 becomes 0; the signed ones start at -3000; the unsigned 16-bit ones start at 40000, which a
// signed reader would show as negative.
NdArray patterned(DType type, std::vector<int64_t> shape) {
  switch (type) {
    case DType::UInt8: return makeArray<uint8_t>(shape, [](size_t i) { return uint8_t(i * 7 + 200); });
    case DType::Int16: return makeArray<int16_t>(shape, [](size_t i) { return int16_t(i * 37 - 3000); });
    case DType::UInt16: return makeArray<uint16_t>(shape, [](size_t i) { return uint16_t(i * 523 + 40000); });
    case DType::Float32: return makeArray<float>(shape, [](size_t i) { return float(i) * 0.1f - 3.5f; });
    case DType::Complex64: {
      std::byte* out = nullptr;
      // zeros also hands back a writable pointer to the new array's storage, and the pixels are
      // filled in through it.
      NdArray a = *NdArray::zeros(type, shape, &out);
      for (size_t i = 0; i < a.count(); ++i) {
        // The real and imaginary parts differ in size and sign, so swapped parts would show from
        // pixel 1 on.
        std::complex<float> v(float(i) / 3, -float(i));
        std::memcpy(out + i * 8, &v, 8);
      }
      return a;
    }
    default: throw std::logic_error("no pattern");
  }
}

// Writes two lower-case digits per byte without separators, the form in which the peer gives the
// extended header.
std::string hex(const std::vector<std::byte>& bytes) {
  std::string out;
  for (std::byte b : bytes) out += fmt::format("{:02x}", static_cast<unsigned>(b));
  return out;
}

TEST(MrcInterop, FilesWeWriteOpenInMrcfile) {
  ScratchDir dir;
  const DType types[] = {DType::UInt8, DType::Int16, DType::Float32, DType::Complex64, DType::UInt16};
  for (DType type : types)
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      // Without a machine stamp mrcfile tells the order by the mode alone, which mode 0 reads the
      // same in both orders: a big-endian 8-bit file is beyond it (our reader uses nx and dvid).
      if (type == DType::UInt8 && order == ByteOrder::Big) continue;
      SCOPED_TRACE(fmt::format("{} {}", dtypeName(type), order == ByteOrder::Big ? "big" : "little"));
      // Two wavelengths and three times: the file's sections go time, wavelength, Z.
      const std::vector<int64_t> shape = {2, 3, 2, 4, 5};
      NdArray data = patterned(type, shape);
      fs::path path = dir / "ours.mrc";
      writeDataAsMrc(data, path, 0.1, 0.3, {525, 610}, order);

      json peer = runPeer(dir, {"read", path.string()});
      // The three outer dimensions are flattened into sections: 3 times x 2 wavelengths x 2 Z =
      // 12.
      EXPECT_EQ(peer["shape"], json::array({12, 4, 5}));
      EXPECT_EQ(peer["mode"], dtype2MrcMode(type));
      EXPECT_EQ(peer["big"], order == ByteOrder::Big);
      // The expected sizes go through float because the header holds 32-bit values: 0.1 comes back
      // as 0.1f widened to double, which does not equal the double 0.1.
      EXPECT_EQ(peer["voxel"], json::array({double(0.1f), double(0.1f), double(0.3f)}));
      EXPECT_EQ(peer["ext"], "");
      const json& values = peer["values"];
      ASSERT_EQ(values.size(), data.count());
      // This index walks the file's order while the array is indexed wavelength first. The first
      // pixel of wavelength 1 at time 0 is value 40 in the file (2 sections of 20 pixels before
      // it) but element 120 of the array (3 x 2 x 20). The last loop runs over a whole section, so
      // `p` passes through the rows with the row index left at 0.
      size_t fileIndex = 0;
      for (int64_t t = 0; t < 3; ++t)
        for (int64_t w = 0; w < 2; ++w)
          for (int64_t z = 0; z < 2; ++z)
            for (int64_t p = 0; p < 20; ++p, ++fileIndex)
              ASSERT_EQ(values[fileIndex], pixelJson(data, testsupport::flatIndex(shape, {w, t, z, 0, p})))
                  << "w " << w << " t " << t << " z " << z << " pixel " << p;
    }
}

TEST(MrcInterop, ExtendedHeaderWeWriteReadsBackInMrcfile) {
  ScratchDir dir;
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    MrcHeader hdr(order);
    init_simple(hdr, 6, 3, 2, 1);
    hdr.set("NumIntegers", 1);
    hdr.set("NumFloats", 2);
    // The extended header's length in bytes: one integer and two floats of 4 bytes each, for a
    // single section.
    hdr.set("next", 12);
    hdr.set("d", {0.5, 0.5, 2});
    fs::path path = dir / "ext.mrc";
    MrcWriter writer(path, hdr);
    const int32_t ints[] = {-2};
    const float floats[] = {1.5f, 610};
    writer.writeRecord(0, ints, floats);
    writer.writeSection(0, makeArray<uint16_t>({2, 3}, [](size_t i) { return uint16_t(i + 1); }));
    // The file must be complete on disk before another process reads it.
    writer.close();

    // The record as it must lie in the file: three 4-byte words in the file's order.
    const uint32_t words[] = {uint32_t(-2), std::bit_cast<uint32_t>(1.5f), std::bit_cast<uint32_t>(610.0f)};
    // The bytes are built by hand, not with our own swapping code, so that an error there can't
    // cancel out. The integer -2 is 0xfffffffe and must lie as ff ff ff fe in big-endian order and
    // as fe ff ff ff in little-endian order.
    std::vector<std::byte> expected;
    for (uint32_t w : words)
      for (int b = 0; b < 4; ++b) {
        // Byte 0 takes the top 8 bits in big-endian order (shift 24) and the lowest 8 in
        // little-endian order (shift 0).
        int shift = order == ByteOrder::Big ? 24 - 8 * b : 8 * b;
        expected.push_back(std::byte((w >> shift) & 0xff));
      }
    json peer = runPeer(dir, {"read", path.string()});
    EXPECT_EQ(peer["ext"], hex(expected));
    // A single section comes back as a plain image of 2 rows and 3 columns, without a section
    // dimension.
    EXPECT_EQ(peer["shape"], json::array({2, 3}));
    EXPECT_EQ(peer["voxel"], json::array({0.5, 0.5, 2.0}));
    EXPECT_EQ(peer["values"], json::array({1, 2, 3, 4, 5, 6}));
  }
}

TEST(MrcInterop, FilesMrcfileWritesOpenInOurs) {
  ScratchDir dir;
  const int modes[] = {0, 1, 2, 4, 6};
  for (int mode : modes)
    for (const char* order : {"little", "big"})
      for (int nz : {3, 0}) {
        SCOPED_TRACE(fmt::format("mode {} {} nz {}", mode, order, nz));
        fs::path path = dir / "theirs.mrc";
        json peer = runPeer(dir, {"write", path.string(), std::to_string(mode), order, std::to_string(nz), "4", "5"});
        // An nz of 0 asks the peer for a file that our reader must show as one section.
        const int64_t sections = nz == 0 ? 1 : nz;

        Mrc mrc(path);
        // Swapped means other than the machine's own order, so this expectation holds on a
        // little-endian machine.
        EXPECT_EQ(mrc.isByteSwapped(), std::string(order) == "big");
        EXPECT_EQ(mrc.hdr().pixelType(), mode);
        EXPECT_EQ(mrc.data().dtype, MrcMode2dtype(mode));
        ASSERT_EQ(mrc.data().shape, (std::vector<int64_t>{sections, 4, 5}));
        const json& cella = peer["cella"];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(mrc.hdr().get("d", i), cella[i].get<double>()) << i;
        const json& values = peer["values"];
        ASSERT_EQ(values.size(), mrc.data().count());
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(pixelJson(mrc.data(), i), values[i]) << i;

        // Both must be present before they are dereferenced below.
        ASSERT_TRUE(mrc.extInts() && mrc.extFloats());
        ASSERT_EQ(mrc.extInts()->shape, (std::vector<int64_t>{sections, 2}));
        // The records lie one after another, with 2 integers and 3 floats per section: the last
        // float of section 2 is element 2 x 3 + 2 = 8.
        for (int64_t s = 0; s < sections; ++s) {
          for (int k = 0; k < 2; ++k) EXPECT_EQ(at<int32_t>(*mrc.extInts(), s * 2 + k), peer["ints"][s][k].get<int>());
          for (int k = 0; k < 3; ++k)
            EXPECT_EQ(at<float>(*mrc.extFloats(), s * 3 + k), peer["floats"][s][k].get<double>());
        }

        // mrcfile leaves the wavelength and time counts at 0: one of each.
        DataDoc doc(path);
        EXPECT_EQ(doc.size, (std::array<int64_t, 5>{1, 1, sections, 4, 5}));
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(pixelJson(doc.imageArray, i), values[i]) << i;
        // The last float of the last section. With three sections that is element 8 and must be
        // 1000002, a whole number that a 32-bit float still holds exactly.
        EXPECT_EQ(at<float>(doc.extendedHeaderFloats, (sections - 1) * 3 + 2), 1e6f + float(sections - 1));
      }
}

}  // namespace
}  // namespace vantrel
