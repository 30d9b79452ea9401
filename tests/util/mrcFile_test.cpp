// Writing MRC files and opening them through the mapping: round trips in every pixel type and
// byte order, truncated files, and headers that do not match their files.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <fstream>

#include "tests/util/mrcTestArrays.h"
#include "vantrel/util/Mrc.h"
#include "vantrel/util/datadoc.h"
#include "vantrel/util/posixFile.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::at;
using testsupport::flatIndex;
using testsupport::makeArray;
using testsupport::ScratchDir;

std::vector<std::byte> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(chars.size());
  std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

void writeFile(const fs::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Bytes of an array of any pixel type, element i holding a value derived from i.
NdArray patterned(DType type, std::vector<int64_t> shape) {
  switch (type) {
    case DType::UInt8: return makeArray<uint8_t>(shape, [](size_t i) { return uint8_t(i * 7); });
    case DType::Int16: return makeArray<int16_t>(shape, [](size_t i) { return int16_t(i * 37 - 3000); });
    case DType::UInt16: return makeArray<uint16_t>(shape, [](size_t i) { return uint16_t(i * 523); });
    case DType::Int32: return makeArray<int32_t>(shape, [](size_t i) { return int32_t(i * 100003) - 77; });
    case DType::Float32: return makeArray<float>(shape, [](size_t i) { return float(i) * 0.25f - 3.5f; });
    case DType::Complex64: {
      std::byte* out = nullptr;
      NdArray a = *NdArray::zeros(type, shape, &out);
      for (size_t i = 0; i < a.count(); ++i) {
        std::complex<float> v(float(i), -float(i) / 4);
        std::memcpy(out + i * 8, &v, 8);
      }
      return a;
    }
    default: throw std::logic_error("no pattern");
  }
}

bool sameBytes(const NdArray& a, const NdArray& b) {
  return a.dtype == b.dtype && a.shape == b.shape && a.bigEndian == b.bigEndian &&
         std::memcmp(a.data, b.data, a.nbytes()) == 0;
}

// A header for (sections, ny, nx) pixels of `mode`, written with `planes` sections of data.
fs::path writeStack(const fs::path& path, int mode, int64_t sections, int64_t ny, int64_t nx, int64_t planes,
                    ByteOrder order = ByteOrder::Native) {
  MrcHeader hdr(order);
  init_simple(hdr, mode, nx, ny, sections);
  MrcWriter writer(path, hdr);
  for (int64_t s = 0; s < planes; ++s)
    writer.writeSection(s, makeArray<uint16_t>({ny, nx}, [&](size_t i) { return uint16_t(s * 1000 + i); }));
  writer.close();
  return path;
}

class MrcFile : public ::testing::Test {
 protected:
  ScratchDir dir;
};

TEST_F(MrcFile, RoundTripsEveryWritablePixelTypeInBothByteOrders) {
  const DType types[] = {DType::UInt8, DType::Int16, DType::Float32, DType::Complex64, DType::UInt16, DType::Int32};
  for (DType type : types)
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      SCOPED_TRACE(std::string(dtypeName(type)) + (order == ByteOrder::Big ? " big" : " little"));
      NdArray data = patterned(type, {2, 3, 4, 5, 6});
      fs::path path = dir / "roundtrip.mrc";
      writeDataAsMrc(data, path, 0.125, 0.5, {525, 610}, order);
      EXPECT_EQ(fs::file_size(path), 1024 + data.nbytes());

      Mrc mrc(path);
      EXPECT_EQ(mrc.isByteSwapped(), isSwapped(order));
      EXPECT_EQ(mrc.hdr().pixelType(), dtype2MrcMode(type));
      EXPECT_THAT(mrc.hdr().getVector("d"), ElementsAre(0.125, 0.125, 0.5));
      EXPECT_THAT(mrc.hdr().getVector("wave"), ElementsAre(525, 610, 0, 0, 0));
      EXPECT_EQ(mrc.axisOrderStr(), "twzyx");
      EXPECT_EQ(mrc.data().shape, (std::vector<int64_t>{3, 2, 4, 5, 6}));
      EXPECT_EQ(mrc.fileData().bigEndian, order == ByteOrder::Big);
      EXPECT_EQ(mrc.data().bigEndian, NATIVE_IS_BIG);

      DataDoc doc(path);
      EXPECT_TRUE(sameBytes(doc.imageArray, data));
      EXPECT_THAT(doc.size, ElementsAre(2, 3, 4, 5, 6));
    }
}

TEST_F(MrcFile, MinMaxAndMedianPerWavelength) {
  // Wavelength 0 holds 1..8 (median 4.5), wavelength 1 holds 10..17.
  NdArray data = makeArray<int16_t>({2, 1, 2, 2, 2}, [](size_t i) { return int16_t(i < 8 ? i + 1 : i + 2); });
  MrcHeader hdr = makeHeaderFor(data, true, 1, 1);
  EXPECT_THAT(hdr.getVector("mmm1"), ElementsAre(1, 8, 4.5));
  EXPECT_THAT(hdr.getVector("mm2"), ElementsAre(10, 17));
  EXPECT_THAT(hdr.getVector("mm3"), ElementsAre(0, 10000));  // untouched
  MrcHeader plain = makeHeaderFor(data, false, 1, 1);
  EXPECT_THAT(plain.getVector("mmm1"), ElementsAre(0, 100000, 5000));
}

TEST_F(MrcFile, ArraysShareTheMappingAndOutliveTheFileObject) {
  fs::path path = writeStack(dir / "shared.mrc", 6, 3, 4, 5, 3);
  NdArray kept;
  {
    Mrc mrc(path);
    EXPECT_EQ(mrc.data().data, mrc.fileData().data);
    EXPECT_EQ(mrc.fileData().data - static_cast<const std::byte*>(mrc.hdr().raw().data()), 1024);
    kept = mrc.data();
    mrc.close();
    EXPECT_TRUE(mrc.isClosed());
    EXPECT_THROW(mrc.data(), MrcError);
  }
  EXPECT_EQ(at<uint16_t>(kept, flatIndex(kept.shape, {2, 3, 4})), 2019);

  BoundImage bound = bindFile(path);
  EXPECT_EQ(bound.mrc->filename(), "shared.mrc");
  EXPECT_EQ(bound.mrc->path(), fs::absolute(path));
  EXPECT_EQ(bound.array.shape, (std::vector<int64_t>{3, 4, 5}));
}

TEST_F(MrcFile, ReadWriteModeWritesHeaderAndPixelsIntoTheFile) {
  fs::path path = writeStack(dir / "rw.mrc", 6, 2, 2, 2, 2, ByteOrder::Big);
  {
    Mrc mrc(path, "r+");
    mrc.hdr().set("LensNum", 10612);
    uint16_t value = byteSwap16(4321);  // the file is big-endian
    std::memcpy(mrc.writablePixels() + 2, &value, 2);
  }
  Mrc again(path);
  EXPECT_EQ(again.hdr().getInt("LensNum"), 10612);
  EXPECT_EQ(at<uint16_t>(again.data(), 1), 4321);

  Mrc readOnly(path);
  EXPECT_THROW(readOnly.hdr().set("LensNum", 1), MrcError);
  EXPECT_THROW(readOnly.writablePixels(), MrcError);
  EXPECT_THROW(Mrc(path, "w"), MrcError);
}

TEST_F(MrcFile, ExtendedHeaderRecordsStopAtTheSectionsOrTheBytes) {
  MrcHeader hdr(ByteOrder::Big);
  init_simple(hdr, 2, 2, 2, 3);
  hdr.set("NumIntegers", 1);
  hdr.set("NumFloats", 2);
  hdr.set("next", 4 * 12 + 5);  // room for four records and a bit; there are three sections
  MrcWriter writer(dir / "ext.mrc", hdr);
  for (int s = 0; s < 3; ++s) {
    int32_t ints[] = {s + 1};
    float floats[] = {float(s) / 2, -1};
    writer.writeRecord(s, ints, floats);
    writer.writeSection(s, makeArray<float>({2, 2}, [&](size_t i) { return float(s * 4 + i); }));
  }
  writer.close();
  Mrc mrc(dir / "ext.mrc");
  EXPECT_EQ(mrc.e().count(), 53u);
  ASSERT_TRUE(mrc.extInts() && mrc.extFloats());
  EXPECT_EQ(mrc.extInts()->shape, (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(mrc.extFloats()->shape, (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(at<int32_t>(*mrc.extInts(), 2), 3);
  EXPECT_EQ(at<float>(*mrc.extFloats(), 4), 1.0f);
  // The data start right after the odd-sized extended header: not aligned, so data() copies.
  EXPECT_EQ(mrc.dataOffset(), 1077u);
  EXPECT_EQ(at<float>(mrc.data(), 11), 11.0f);

  MrcFileHeader loaded = loadHeader(dir / "ext.mrc");
  EXPECT_EQ(loaded.hdr.sections(), 3);
  EXPECT_EQ(loaded.raw[0], std::byte{0});  // big-endian nx = 2 starts with zero bytes
  EXPECT_EQ(loaded.extFloats.shape, (std::vector<int64_t>{1, 1, 3, 1, 2}));
  EXPECT_EQ(at<float>(loaded.extFloats, 2), 0.5f);

  Mrc none(writeStack(dir / "plain.mrc", 6, 1, 2, 2, 1));
  EXPECT_FALSE(none.extInts().has_value());
}

TEST_F(MrcFile, TruncatedFileOpensWithTheWholePlanesIntact) {
  // Eight planes of 4 x 5 declared; five and a half written, as a crash leaves a file.
  fs::path path = writeStack(dir / "cut.mrc", 6, 8, 4, 5, 6);
  fs::resize_file(path, 1024 + (5 * 20 + 10) * 2);
  ::testing::internal::CaptureStdout();
  Mrc mrc(path);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "** WARNING **: file truncated - shape from header: (8, 4, 5). Expected to get 160 pixels but got 110 "
            "pixels\n");
  const NdArray& data = mrc.data();
  ASSERT_EQ(data.shape, (std::vector<int64_t>{6, 4, 5}));
  EXPECT_EQ(at<uint16_t>(data, flatIndex(data.shape, {4, 3, 4})), 4019);
  EXPECT_EQ(at<uint16_t>(data, flatIndex(data.shape, {5, 1, 4})), 5009);  // last pixel present
  for (int64_t i = 10; i < 20; ++i) EXPECT_EQ(at<uint16_t>(data, 100 + i), 0) << i;  // the padding

  // Cut at a plane boundary: no padding at all. An odd trailing byte is not a pixel.
  fs::resize_file(path, 1024 + 3 * 40 + 1);
  ::testing::internal::CaptureStdout();
  Mrc whole(path, "r+");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(whole.data().shape, (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(at<uint16_t>(whole.data(), 59), 2019);

  ::testing::internal::CaptureStdout();
  DataDoc doc(path);
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(doc.size, ElementsAre(1, 1, 8, 4, 5));
  EXPECT_EQ(doc.imageArray.shape, (std::vector<int64_t>{1, 1, 3, 4, 5}));
}

TEST_F(MrcFile, TruncatedFilePaddingCrossesPageBoundaries) {
  // A float file of 100 rows of 8000 pixels cut inside its first plane: the padding reaches
  // several pages past the end of the file, and must read as zero without faulting.
  MrcHeader hdr;
  init_simple(hdr, 2, 8000, 100, 2);
  fs::path path = dir / "pages.mrc";
  MrcWriter writer(path, hdr);
  writer.writeSection(0, makeArray<float>({100, 8000}, [](size_t i) { return float(i % 97) + 1; }));
  writer.close();
  fs::resize_file(path, 1024 + 4 * (3 * 8000 + 3));  // three rows and three pixels
  ::testing::internal::CaptureStdout();
  Mrc mrc(path);
  ::testing::internal::GetCapturedStdout();
  const NdArray& data = mrc.data();
  ASSERT_EQ(data.shape, (std::vector<int64_t>{1, 4, 8000}));
  EXPECT_EQ(at<float>(data, 24002), float(24002 % 97) + 1);
  double tail = 0;
  for (size_t i = 24003; i < data.count(); ++i) tail += at<float>(data, i);
  EXPECT_EQ(tail, 0);
}

TEST_F(MrcFile, BadFilesFailWithTheFileAndTheProblem) {
  // A valid little-endian file of 2 x 3 x 4 uint16 pixels, then one damage per case.
  const std::vector<int64_t> stack = {2, 3, 4};
  fs::path base = dir / "good.mrc";
  writeDataAsMrc(makeArray<uint16_t>(stack, [](size_t i) { return uint16_t(i); }), base, 1, 1, {},
                 ByteOrder::Little);
  const std::vector<std::byte> original = readFile(base);

  auto put32 = [](std::vector<std::byte>& b, int offset, uint32_t v) { std::memcpy(b.data() + offset, &v, 4); };
  auto put16 = [](std::vector<std::byte>& b, int offset, uint16_t v) { std::memcpy(b.data() + offset, &v, 2); };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::byte>&)> damage;
    const char* problem;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "file too short for an MRC header: 0 bytes"},
      {"short header", [](auto& b) { b.resize(1023); }, "file too short for an MRC header: 1023 bytes"},
      {"negative rows", [&](auto& b) { put32(b, 4, uint32_t(-3)); }, "negative size in the header: Num = (4, -3, 2)"},
      {"negative sections", [&](auto& b) { put32(b, 8, uint32_t(-1)); }, "negative size in the header"},
      {"unknown mode", [&](auto& b) { put32(b, 12, 9); }, "Priism file supports pixeltype 0 to 7 - 9 given"},
      {"negative extended header", [&](auto& b) { put32(b, 92, uint32_t(-8)); }, "negative extended header size: next = -8"},
      {"extended header past the end", [&](auto& b) { put32(b, 92, 49); },
       "extended header of 49 bytes runs past the end of the file (1072 bytes)"},
      {"huge extended header", [&](auto& b) { put32(b, 92, 0x7fffffff); }, "runs past the end of the file"},
      {"size overflow",
       [&](auto& b) {
         put32(b, 0, 0x7fffffff);  // with mode 4 and its huge width: the swapped reading is worse
         put32(b, 4, 0x7fffffff);
         put32(b, 8, 0x7fffffff);
         put32(b, 12, 4);
       },
       "overflows 64 bits"},
      {"more pixels than declared", [&](auto& b) { b.resize(b.size() + 2); },
       "data too large (25 elements) for proposed shape (2, 3, 4)"},
      {"negative record size", [&](auto& b) { put16(b, 128, uint16_t(-2)); },
       "negative extended header record size: NumIntegers = -2"},
      {"negative wavelengths", [&](auto& b) { put16(b, 196, uint16_t(-2)); }, "negative number of wavelengths"},
      {"unknown section order",
       [&](auto& b) {
         put16(b, 196, 2);
         put16(b, 182, 9);
       },
       "unknown section order ImgSequence 9 (0 to 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> bytes = original;
    c.damage(bytes);
    fs::path path = dir / "bad.mrc";
    writeFile(path, bytes);
    try {
      Mrc mrc(path);
      ADD_FAILURE() << "opened";
    } catch (const MrcError& e) {
      EXPECT_THAT(e.problem(), HasSubstr(c.problem));
      EXPECT_EQ(e.path(), fs::absolute(path));
      EXPECT_THAT(e.what(), HasSubstr(path.string() + ": "));
    }
    EXPECT_THROW(DataDoc{path}, MrcError);
  }
  EXPECT_THROW(Mrc(dir / "missing.mrc"), MrcError);
  try {
    Mrc mrc(dir.path());
    ADD_FAILURE();
  } catch (const MrcError& e) {
    EXPECT_THAT(e.what(), HasSubstr("not a regular file"));
  }
}

TEST_F(MrcFile, OffsetsBeyondFourGigabytesAndWidthsBeyondTenThousand) {
  // A sparse file of two 40000 x 40000 uint16 planes (6.4 GB): the last pixel lies far beyond
  // 32-bit offsets, and the width is above the 10000 that byte-order detection looks at.
  MrcHeader hdr;
  init_simple(hdr, 6, 40000, 40000, 2);
  fs::path path = dir / "sparse.mrc";
  MrcWriter writer(path, hdr);
  const uint64_t plane = writer.sectionBytes();
  writer.close();
  PosixFile file(path, O_WRONLY);
  uint16_t marker = 0xBEEF;
  file.writeAt(1024 + 2 * plane - 2, std::as_bytes(std::span(&marker, 1)));
  file.close();
  Mrc mrc(path);
  EXPECT_FALSE(mrc.isByteSwapped());
  ASSERT_EQ(mrc.data().shape, (std::vector<int64_t>{2, 40000, 40000}));
  EXPECT_EQ(at<uint16_t>(mrc.data(), mrc.data().count() - 1), 0xBEEF);
  EXPECT_EQ(at<uint16_t>(mrc.data(), mrc.data().count() / 2), 0);
}

TEST_F(MrcFile, EmptyRowsWithVastOtherAxesOpenAtOnce) {
  // Zero pixels per row but 2^31 - 1 rows and sections: nothing to read, and nothing to walk.
  MrcHeader hdr;
  init_simple(hdr, 6, 0, 0x7fffffff, 0x7fffffff);
  fs::path path = dir / "empty.mrc";
  MrcWriter(path, hdr).close();
  DataDoc doc(path);
  EXPECT_EQ(doc.imageArray.shape, (std::vector<int64_t>{1, 1, 0x7fffffff, 0x7fffffff, 0}));
  EXPECT_EQ(doc.imageArray.count(), 0u);
}

TEST_F(MrcFile, WriterChecksWhatItWrites) {
  MrcHeader hdr;
  init_simple(hdr, 6, 4, 2, 2);
  MrcWriter writer(dir / "w.mrc", hdr);
  EXPECT_THROW(writer.writeSection(2, makeArray<uint16_t>({2, 4}, [](size_t) { return uint16_t(0); })), MrcError);
  EXPECT_THROW(writer.writeSection(0, makeArray<uint16_t>({2, 3}, [](size_t) { return uint16_t(0); })), MrcError);
  EXPECT_THROW(writer.writeSection(0, makeArray<int16_t>({2, 4}, [](size_t) { return int16_t(0); })), MrcError);
  int32_t ints[] = {1};
  EXPECT_THROW(writer.writeRecord(0, ints, {}), MrcError);
  MrcHeader changed = hdr;
  changed.set("Num", {4, 2, 3});
  EXPECT_THROW(writer.writeHeader(changed), MrcError);
  changed = hdr;
  changed.set("mmm1", {1, 2, 3});
  writer.writeHeader(changed);
  writer.close();
  ::testing::internal::CaptureStdout();  // no pixels were written: a truncated file
  EXPECT_THAT(Mrc(dir / "w.mrc").hdr().getVector("mmm1"), ElementsAre(1, 2, 3));
  ::testing::internal::GetCapturedStdout();

  MrcHeader readOnlyType;
  init_simple(readOnlyType, 3, 4, 2, 2);
  EXPECT_THROW(MrcWriter(dir / "never.mrc", readOnlyType), MrcError);
  EXPECT_FALSE(fs::exists(dir / "never.mrc"));
}

}  // namespace
}  // namespace vantrel
