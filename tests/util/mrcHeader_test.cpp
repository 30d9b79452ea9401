/*
 * Checks the MRC header class and the layout functions that depend on it. The header tests write
 * fields by name, then look at both the decoded values and the raw bytes, so an error shared by
 * reading and writing still shows up. The layout tests use the section, time and wavelength counts
 * with the section order to work out array shapes, section numbers and the place of each extended
 * header record. Most arrays are filled with values computed from their index, so a misplaced
 * element reveals where it came from. Failures are expected as MrcError, in several cases with the
 * exact message.
 */
#include "vantrel/util/mrcHeader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/util/mrcTestArrays.h"
#include "vantrel/util/mrcLayout.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testsupport::at;
using testsupport::flatIndex;
using testsupport::makeArray;

// Widens nothing and checks no bounds: offset + count must stay within the header. The bytes
// become uint8_t because std::byte does not compare with the plain integers in the matchers.
std::vector<uint8_t> bytesAt(const MrcHeader& hdr, int offset, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(hdr.raw()[offset + i]));
  return out;
}

// nsec is the total number of planes, not the number of z planes: 24 sections with 3 times and 2
// waves means 4 z planes. init_simple has to come first, since it resets the counts and the
// sequence that are set after it.
MrcHeader headerWith(int64_t nsec, int64_t times, int64_t waves, int64_t sequence) {
  MrcHeader hdr;
  init_simple(hdr, 6, 32, 16, nsec);
  hdr.set("NumTimes", static_cast<double>(times));
  hdr.set("NumWaves", static_cast<double>(waves));
  hdr.set("ImgSequence", static_cast<double>(sequence));
  return hdr;
}

TEST(MrcHeader, FieldsSitAtTheirOffsetsInEitherByteOrder) {
  for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
    SCOPED_TRACE(order == ByteOrder::Little ? "little" : "big");
    const bool little = order == ByteOrder::Little;
    MrcHeader hdr(order);
    // Four different bytes make any wrong order visible; a value such as 1 would show only where
    // its one nonzero byte went.
    hdr.set("Num", {0x01020304, 2, 3});
    hdr.set("dvid", MRC_DVID);
    hdr.set("d", {1.5, 2, 3});
    hdr.setAt("wave", 4, 525);
    hdr.set("NumTitles", 1);
    EXPECT_THAT(bytesAt(hdr, 0, 4), little ? ElementsAre(4, 3, 2, 1) : ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(bytesAt(hdr, 96, 2), little ? ElementsAre(0xA0, 0xC0) : ElementsAre(0xC0, 0xA0));
    // 1.5f is 0x3FC00000.
    EXPECT_THAT(bytesAt(hdr, 40, 4), little ? ElementsAre(0, 0, 0xC0, 0x3F) : ElementsAre(0x3F, 0xC0, 0, 0));
    // Element 4 of the 16-bit field wave, which starts at 198: 198 + 4 * 2 = 206. 525 is 0x020D.
    EXPECT_THAT(bytesAt(hdr, 206, 2), little ? ElementsAre(0x0D, 0x02) : ElementsAre(0x02, 0x0D));
    EXPECT_EQ(hdr.getInt("Num"), 0x01020304);
    EXPECT_EQ(hdr.getInt("dvid"), static_cast<int16_t>(0xC0A0));  // read back signed
    EXPECT_THAT(hdr.getVector("d"), ElementsAre(1.5, 2, 3));
    EXPECT_EQ(hdr.get("wave", 4), 525);
    // Swapped means different from the machine's order. On a little-endian machine NATIVE_IS_BIG
    // is false, so the little header gives false and the big one true.
    EXPECT_EQ(hdr.isSwapped(), little == NATIVE_IS_BIG);
  }
}

TEST(MrcHeader, ConvertingTheByteOrderKeepsEveryValue) {
  MrcHeader little(ByteOrder::Little);
  init_simple(little, 2, 300, 200, 7);
  setTitle(little, "first title");
  // These values are exact in 32-bit floating point, so the later comparison can ask for equality.
  little.set("mmm1", {-1.25, 7e6, 3});
  little.set("LensNum", 10612);
  little.setAt("blank", 3, -5);
  MrcHeader big = little.inByteOrder(ByteOrder::Big);
  EXPECT_EQ(big.byteOrder(), ByteOrder::Big);
  for (const MrcField& f : mrcFields()) {
    // Text has no numeric values to compare; the title is checked through title() below.
    if (f.kind == MrcFieldKind::Text) continue;
    EXPECT_EQ(big.getVector(f.name), little.getVector(f.name)) << f.name;
  }
  EXPECT_EQ(big.title(0), "first title");
  // PixelType is the 32-bit word at offset 12, here 2 with its low byte last.
  EXPECT_THAT(bytesAt(big, 12, 4), ElementsAre(0, 0, 0, 2));
  // Element 3 of blank was set to -5, which is 0xFB as a single byte.
  EXPECT_THAT(bytesAt(big, 98 + 3, 1), ElementsAre(0xFB));  // single bytes are not reordered
  // Reading the big-endian bytes as they are, with the detected order, gives the same header.
  MrcHeader reread = makeHdrArray(big.raw(), swappedOrder(detectSwapped(big.raw())));
  EXPECT_EQ(reread.getVector("Num"), little.getVector("Num"));
}

TEST(MrcHeader, CopiesOwnTheirBytes) {
  MrcHeader a;
  a.set("PixelType", 1);
  MrcHeader b = a;
  b.set("PixelType", 6);
  EXPECT_EQ(a.pixelType(), 1);
  // Building a header from another one's raw bytes must copy them as well, or the next set would
  // change b.
  MrcHeader c = implement_hdr(b.raw());
  c.set("PixelType", 2);
  EXPECT_EQ(b.pixelType(), 6);
  EXPECT_EQ(c.pixelType(), 2);
}

TEST(MrcHeader, RejectsValuesAndNamesThatDoNotFit) {
  MrcHeader hdr;
  // The rows cover a value above the unsigned 16-bit range, one below the signed range, a fraction
  // in an integer field, NaN, a byte overflow, a text field and an unknown name.
  struct Case {
    const char* field;
    double value;
    const char* message;
  } cases[] = {
      {"NumTimes", 70000, "value 70000 does not fit header field NumTimes"},
      {"NumTimes", -40000, "does not fit"},
      {"Num", 1.5, "value 1.5 does not fit header field Num"},
      {"next", std::numeric_limits<double>::quiet_NaN(), "does not fit"},
      {"blank", 256, "does not fit"},
      {"title", 0, "header field title is text"},
      {"Nums", 1, "no MRC header field 'Nums'"},
  };
  for (const Case& c : cases) {
    try {
      hdr.set(c.field, c.value);
      // Reached only if set did not throw. ADD_FAILURE records the failure and the loop goes on to
      // the next row.
      ADD_FAILURE() << c.field << " accepted " << c.value;
    } catch (const MrcError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  // d has three elements, so index 3 is one past the end, and a list of two values is refused
  // rather than partly stored.
  EXPECT_THROW(hdr.setAt("d", 3, 1), MrcError);
  EXPECT_THROW(hdr.set("d", {1, 2}), MrcError);
  // getInt refuses d because it holds floats, not because it has several elements: on Num it
  // returns the first one.
  EXPECT_THROW(hdr.getInt("d"), MrcError);
  hdr.set("NumTimes", 65535);  // 16-bit fields take the unsigned range as a bit pattern
  EXPECT_EQ(hdr.getInt("NumTimes"), -1);
}

TEST(MrcHeader, InitSimpleSetsEveryField) {
  MrcHeader hdr;
  // Byte 500 lies inside title 3, which starts at 224 + 3 * 80 = 464. Reading the title as text
  // might not reveal a leftover there, so the raw byte is checked at the end.
  hdr.rawMutable()[500] = std::byte{0x55};  // old contents must not survive
  // The last axis is x and the one before it y; the leading axes are multiplied into sections, 2 *
  // 3 = 6. They are not taken as waves and times, which both stay 1.
  const int64_t shape[] = {2, 3, 64, 32};
  init_simple(hdr, 6, shape);
  struct Expect {
    const char* field;
    std::vector<double> values;
  } expected[] = {
      {"Num", {32, 64, 6}},  {"PixelType", {6}}, {"mst", {0, 0, 0}},         {"m", {1, 1, 1}},
      {"d", {1, 1, 1}},      {"angle", {90, 90, 90}}, {"axis", {1, 2, 3}},    {"mmm1", {0, 100000, 5000}},
      {"type", {0}},         {"nspg", {0}},      {"next", {0}},              {"dvid", {-16224}},
      {"NumIntegers", {0}},  {"NumFloats", {0}}, {"sub", {0}},               {"zfac", {0}},
      {"mm2", {0, 10000}},   {"mm3", {0, 10000}}, {"mm4", {0, 10000}},        {"mm5", {0, 10000}},
      {"ImageType", {0}},    {"LensNum", {0}},   {"n1", {0}},                {"n2", {0}},
      {"v1", {0}},           {"v2", {0}},        {"NumTimes", {1}},          {"ImgSequence", {0}},
      {"tilt", {0, 0, 0}},   {"NumWaves", {1}},  {"wave", {999, 0, 0, 0, 0}}, {"zxy0", {0, 0, 0}},
      {"NumTitles", {0}},
  };
  // Comparing whole vectors also checks how many elements each field has.
  for (const Expect& e : expected) EXPECT_EQ(hdr.getVector(e.field), e.values) << e.field;
  EXPECT_EQ(hdr.getVector("blank"), std::vector<double>(30, 0));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(hdr.title(i), "");
  EXPECT_EQ(hdr.raw()[500], std::byte{0});

  // With no leading axes there is a single section.
  const int64_t plane[] = {64, 32};
  init_simple(hdr, 2, plane);
  EXPECT_THAT(hdr.getVector("Num"), ElementsAre(32, 64, 1));
  init_simple(hdr, 1, 5, 6, 7);
  EXPECT_THAT(hdr.getVector("Num"), ElementsAre(5, 6, 7));
  // 2^31 is one more than a signed 32-bit size can hold.
  EXPECT_THROW(init_simple(hdr, 1, int64_t{1} << 31, 1, 1), MrcError);
}

TEST(MrcHeader, MakeHeaderForShape) {
  // Axes are w, t, z, y, x, giving 2 * 3 * 4 = 24 sections.
  const int64_t shape[] = {2, 3, 4, 64, 32};
  MrcHeader hdr = makeHeaderForShape(shape, DType::UInt16, 0.1, 0.2, {525, 0});
  EXPECT_THAT(hdr.getVector("Num"), ElementsAre(32, 64, 24));
  EXPECT_EQ(hdr.getInt("NumWaves"), 2);
  EXPECT_EQ(hdr.getInt("NumTimes"), 3);
  EXPECT_THAT(hdr.getVector("wave"), ElementsAre(525, 0, 0, 0, 0));
  // Sequence 2 runs through z fastest, then wavelength, then time. The shape itself has time
  // varying before wavelength, so its planes are not in file order when there are several of both.
  EXPECT_EQ(hdr.getInt("ImgSequence"), 2);
  EXPECT_EQ(hdr.pixelType(), 6);
  // The field stores 32-bit floats, so 0.1 comes back as 0.1f widened to double, which does not
  // equal the double 0.1.
  EXPECT_THAT(hdr.getVector("d"), ElementsAre(0.1f, 0.1f, 0.2f));
  EXPECT_EQ(static_cast<uint16_t>(hdr.getInt("dvid")), 0xC0A0);

  const int64_t fourAxes[] = {3, 4, 64, 32};
  EXPECT_THROW(makeHeaderForShape(fourAxes, DType::UInt16, 1, 1), MrcError);
  EXPECT_THROW(makeHeaderForShape(shape, DType::Float64, 1, 1), MrcError);
}

TEST(MrcHeader, PixelTypeCodes) {
  // Indexed by pixel type code. Codes 3 and 5 read as the same types as 2 and 1, so the way back
  // cannot return them and the reverse check leaves them out.
  const DType read[] = {DType::UInt8,     DType::Int16, DType::Float32, DType::Float32,
                        DType::Complex64, DType::Int16, DType::UInt16,  DType::Int32};
  for (int code = 0; code < 8; ++code) EXPECT_EQ(MrcMode2dtype(code), read[code]) << code;
  for (int code : {0, 1, 2, 4, 6, 7}) EXPECT_EQ(dtype2MrcMode(read[code]), code);
  try {
    MrcMode2dtype(8);
    ADD_FAILURE();
  } catch (const MrcError& e) {
    EXPECT_STREQ(e.what(), "Priism file supports pixeltype 0 to 7 - 8 given");
  }
  try {
    dtype2MrcMode(DType::Float64);
    ADD_FAILURE();
  } catch (const MrcError& e) {
    EXPECT_STREQ(e.what(), "MRC does not support float64 (float64)");
  }
  EXPECT_THROW(MrcMode2dtype(-1), MrcError);
}

TEST(MrcHeader, ShapeAndAxisLettersFollowTheSectionOrder) {
  // The z count is sections / (times * waves), for example 24 / (3 * 2) = 4. Time and wave axes of
  // size 1 are dropped from shape and letters. A z axis of size 1 is dropped from the shape only:
  // 4 sections at 4 times give {4, 16, 32} but "tzyx", so the letters can outnumber the axes.
  struct Case {
    int64_t sections, times, waves, sequence;
    std::vector<int64_t> shape;
    const char* letters;
  } cases[] = {
      {5, 1, 1, 0, {5, 16, 32}, "zyx"},
      {5, 1, 1, 7, {5, 16, 32}, "zyx"},  // the order cannot matter, so it is not checked
      {5, 0, 0, 0, {5, 16, 32}, "zyx"},  // counts of 0 (other writers) count as 1
      {4, 4, 1, 1, {4, 16, 32}, "tzyx"},
      {12, 3, 1, 0, {3, 4, 16, 32}, "tzyx"},
      {12, 3, 1, 1, {3, 4, 16, 32}, "tzyx"},
      {12, 1, 3, 0, {3, 4, 16, 32}, "wzyx"},
      {12, 1, 3, 2, {3, 4, 16, 32}, "wzyx"},
      {12, 1, 3, 1, {4, 3, 16, 32}, "zwyx"},
      {24, 3, 2, 0, {2, 3, 4, 16, 32}, "wtzyx"},
      {24, 3, 2, 1, {3, 4, 2, 16, 32}, "tzwyx"},
      {24, 3, 2, 2, {3, 2, 4, 16, 32}, "twzyx"},
  };
  for (const Case& c : cases) {
    MrcHeader hdr = headerWith(c.sections, c.times, c.waves, c.sequence);
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(shapeFromHdr(hdr), c.shape);
    EXPECT_EQ(axisOrderStr(hdr), c.letters);
  }
  EXPECT_EQ(axisOrderStr(headerWith(24, 3, 2, 1), false), "[t,z,w,y,x]");
  // With several times and several waves the order matters, so an unknown sequence is an error
  // here, unlike the row with sequence 7 above.
  EXPECT_THROW(shapeFromHdr(headerWith(24, 3, 2, 3)), MrcError);
  EXPECT_THROW(shapeFromHdr(headerWith(24, -1, 2, 0)), MrcError);
}

TEST(MrcHeader, SectionIndexMatchesTheShapeOfEachOrder) {
  // Walking the sections in file order must visit (w, t, z) in the order of shapeFromHdr's axes.
  for (int sequence = 0; sequence < 3; ++sequence) {
    // Times, waves and z planes all exceed 1, so each has its own axis and its letter's position
    // is a valid index into shape and idx.
    MrcHeader hdr = headerWith(24, 3, 2, sequence);
    std::string letters = axisOrderStr(hdr);
    std::vector<int64_t> shape = shapeFromHdr(hdr);
    int64_t s = 0;
    for (int64_t a = 0; a < shape[0]; ++a)
      for (int64_t b = 0; b < shape[1]; ++b)
        for (int64_t c = 0; c < shape[2]; ++c) {
          // For sequence 1 the letters are "tzwyx", so a, b, c are t, z, w. The position t = 1, z
          // = 2, w = 1 is section (1 * 4 + 2) * 2 + 1 = 13.
          std::array<int64_t, 3> idx{a, b, c};
          int64_t w = idx.at(letters.find('w')), t = idx.at(letters.find('t')), z = idx.at(letters.find('z'));
          EXPECT_EQ(sectionIndex(hdr, w, t, z), s++) << letters;
        }
  }
}

TEST(MrcHeader, Titles) {
  MrcHeader hdr;
  init_simple(hdr, 1, 4, 4, 1);
  setTitle(hdr, "a run");
  // Exactly 80 characters fill the slot and leave no room for a terminating zero, so reading must
  // stop at the slot's end. Without an index, setTitle appends after the last counted title.
  setTitle(hdr, std::string(80, 'x'));
  EXPECT_EQ(hdr.getInt("NumTitles"), 2);
  EXPECT_EQ(hdr.title(1), std::string(80, 'x'));
  setTitle(hdr, "short", 1);  // the rest of the old, longer title is cleared
  EXPECT_EQ(hdr.title(1), "short");
  // Title 1 starts at 304 and "short" ends at 308. Byte 310 is past the spot where a terminator
  // would go, so it is zero only if the tail was cleared too.
  EXPECT_EQ(hdr.raw()[224 + 80 + 6], std::byte{0});
  // Writing to slot 9 raises the count to 10 although slots 2 to 8 were never set; the append that
  // follows then has no slot left.
  setTitle(hdr, "last", 9);
  EXPECT_EQ(hdr.getInt("NumTitles"), 10);
  EXPECT_EQ(hdr.title(9), "last");
  try {
    setTitle(hdr, "one too many");
    ADD_FAILURE();
  } catch (const MrcError& e) {
    EXPECT_STREQ(e.what(), "Mrc only support up to 10 titles (0<=i<10)");
  }
  try {
    setTitle(hdr, std::string(81, 'y'), 0);
    ADD_FAILURE();
  } catch (const MrcError& e) {
    EXPECT_STREQ(e.what(), "Mrc only support title up to 80 characters");
  }
}

TEST(MrcHeader, DetectsTheByteOrder) {
  // Builds a header with only nx, ny, nz and the mode filled in, in native order or swapped. The
  // dvid mark at offset 96 is written on request, and in the same order as the words.
  auto raw = [](uint32_t nx, uint32_t mode, bool swap, bool dvid = false) {
    std::array<std::byte, MRC_HEADER_SIZE> b{};
    uint32_t words[4] = {nx, 4, 1, mode};
    for (uint32_t& w : words)
      if (swap) w = byteSwap32(w);
    std::memcpy(b.data(), words, sizeof(words));
    uint16_t id = swap ? byteSwap16(MRC_DVID) : MRC_DVID;
    if (dvid) std::memcpy(b.data() + 96, &id, 2);
    return b;
  };
  EXPECT_FALSE(detectSwapped(raw(512, 6, false)));
  EXPECT_TRUE(detectSwapped(raw(512, 6, true)));
  EXPECT_TRUE(detectSwapped(raw(512, 0, true)));      // mode 0 reads the same both ways: nx decides
  // Swapped, mode 1 would read as 0x01000000, far outside the codes 0 to 7.
  EXPECT_FALSE(detectSwapped(raw(20000, 1, false)));  // wide, but only native gives a valid mode
  // 12000 is 0x2EE0, which swaps to 0xE02E0000 with the sign bit set. 20000 is 0x4E20 and swaps to
  // the positive 0x204E0000, which leaves the next case ambiguous.
  EXPECT_FALSE(detectSwapped(raw(12000, 0, false)));  // the swapped width would be negative
  EXPECT_TRUE(detectSwapped(raw(20000, 0, false)));   // both plausible: the rule on nx holds...
  EXPECT_FALSE(detectSwapped(raw(20000, 0, false, true)));  // ...unless dvid says otherwise
  EXPECT_TRUE(detectSwapped(raw(20000, 0, true, true)));
}

TEST(MrcLayoutShapes, AdjustedDataShape) {
  // The expected shape keeps whole inner axes, rounds one axis up and sets those outside it to 1,
  // so it may hold more than numel. 13893632 elements are 53 planes of 512 x 512; pairs of planes
  // make that 26.5, rounded up to 27.
  struct Case {
    uint64_t numel;
    std::vector<int64_t> shape, expected;
  } cases[] = {
      {100, {10, 10}, {10, 10}},
      {20, {10, 10}, {2, 10}},
      {15, {10, 10}, {2, 10}},
      {621, {3, 23, 27}, {1, 23, 27}},
      {26, {3, 23, 27}, {1, 1, 26}},
      {27, {3, 23, 27}, {1, 1, 27}},
      {28, {3, 23, 27}, {1, 2, 27}},
      {13893632, {2, 135, 2, 512, 512}, {1, 27, 2, 512, 512}},
      {26, {27}, {26}},
      {27, {27}, {27}},
      {0, {10, 10}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(adjusted_data_shape(c.numel, c.shape), c.expected) << formatShape(c.shape);
  try {
    adjusted_data_shape(150, std::vector<int64_t>{10, 10});
    ADD_FAILURE();
  } catch (const MrcError& e) {
    EXPECT_STREQ(e.what(), "data too large (150 elements) for proposed shape (10, 10)");
  }
  // The product is 2^80, which would wrap to 0 in 64 bits. It must be refused even though 5
  // elements are few.
  const int64_t huge[] = {int64_t{1} << 40, int64_t{1} << 40};
  EXPECT_THROW(adjusted_data_shape(5, huge), MrcError);
}

TEST(MrcLayoutShapes, ReorderArrayBringsEveryOrderToWtzyx) {
  // Three wavelengths, one time, WZT: letters "zwyx", shape (nz, nw, ny, nx).
  const int64_t nz = 4, nw = 3, ny = 2, nx = 5;
  // Each element holds its own flat index, so a value in the result names the source position it
  // came from.
  NdArray zw = makeArray<int32_t>({nz, nw, ny, nx}, [](size_t i) { return static_cast<int32_t>(i); });
  NdArray out = reorderArray(zw, {nw, 1, nz, ny, nx}, "zwyx");
  ASSERT_EQ(out.shape, (std::vector<int64_t>{3, 1, 4, 2, 5}));
  // For w = 1, z = 2, y = 0, x = 3 the output index is 63 and the value there must be the source
  // index ((2 * 3 + 1) * 2 + 0) * 5 + 3 = 73.
  for (int64_t w = 0; w < nw; ++w)
    for (int64_t z = 0; z < nz; ++z)
      for (int64_t y = 0; y < ny; ++y)
        for (int64_t x = 0; x < nx; ++x)
          ASSERT_EQ(at<int32_t>(out, flatIndex(out.shape, {w, 0, z, y, x})),
                    static_cast<int32_t>(flatIndex(zw.shape, {z, w, y, x})));

  // Several times of one plane each: "tzyx" letters over a (nt, ny, nx) array.
  NdArray t = makeArray<uint16_t>({3, 2, 2}, [](size_t i) { return static_cast<uint16_t>(i); });
  // Four letters over three axes is accepted because the missing z has size 1, matching what
  // shapeFromHdr and axisOrderStr give for such a file.
  NdArray tOut = reorderArray(t, {1, 3, 1, 2, 2}, "tzyx");
  EXPECT_EQ(tOut.shape, (std::vector<int64_t>{1, 3, 1, 2, 2}));
  EXPECT_EQ(at<uint16_t>(tOut, 11), 11);

  // A big-endian source comes out native.
  NdArray big = makeArray<int16_t>({2, 1, 3}, [](size_t i) { return static_cast<int16_t>(byteSwap16(uint16_t(i + 256))); });
  // The fill stored swapped values, so setting the flag makes the array describe its bytes
  // correctly.
  big.bigEndian = !NATIVE_IS_BIG;
  NdArray bigOut = reorderArray(big, {1, 1, 2, 1, 3}, "zyx");
  EXPECT_EQ(bigOut.bigEndian, NATIVE_IS_BIG);
  // Element 5 is 5 + 256 = 261, or 0x0105. Its two bytes differ, so a missed swap would give
  // 0x0501 instead.
  EXPECT_EQ(at<int16_t>(bigOut, 5), 261);

  EXPECT_THROW(reorderArray(zw, {nw, 1, nz, ny, nx}, "zyx"), MrcError);
  EXPECT_THROW(reorderArray(zw, {nw, 2, nz, ny, nx}, "zwyx"), MrcError);  // no room for t
}

TEST(MrcLayoutShapes, ExtendedHeaderRecordsAreIndexedByPlane) {
  // Two wavelengths, three times, four Z planes in WZT order; each record says where it belongs.
  for (ByteOrder order : {ByteOrder::Native, ByteOrder::Big, ByteOrder::Little}) {
    MrcHeader hdr = headerWith(24, 3, 2, MRC_SEQUENCE_WZT).inByteOrder(order);
    // Two integers and one float of 4 bytes each make the 12-byte records used below.
    hdr.set("NumIntegers", 2);
    hdr.set("NumFloats", 1);
    std::vector<std::byte> bytes(23 * 12);  // the last record is missing
    for (int64_t s = 0; s < 23; ++s) {
      // Wavelength varies fastest, then z, then time. Section 13 has w = 1, z = 2, t = 1 and
      // stores the integers 112 and 13 and the float 6.5.
      int64_t w = s % 2, z = s / 2 % 4, t = s / 8;
      uint32_t words[3] = {static_cast<uint32_t>(w * 100 + t * 10 + z), static_cast<uint32_t>(s),
                           std::bit_cast<uint32_t>(float(s) / 2)};
      // The records follow the header's byte order. The float is swapped as its bit pattern, like
      // the integers.
      if (hdr.isSwapped())
        for (uint32_t& v : words) v = byteSwap32(v);
      std::memcpy(bytes.data() + s * 12, words, 12);
    }
    auto [ints, floats] = getExtendedHeader(bytes, hdr);
    ASSERT_EQ(ints.shape, (std::vector<int64_t>{2, 3, 4, 1, 2}));
    ASSERT_EQ(floats.shape, (std::vector<int64_t>{2, 3, 4, 1, 1}));
    for (int64_t w = 0; w < 2; ++w)
      for (int64_t t = 0; t < 3; ++t)
        for (int64_t z = 0; z < 4; ++z) {
          // The inverse of the split above. Section 23, at w = 1, t = 2, z = 3, has no record, and
          // its values must come back as zero instead of causing an error.
          int64_t s = (t * 4 + z) * 2 + w;
          bool present = s < 23;
          EXPECT_EQ(at<int32_t>(ints, flatIndex(ints.shape, {w, t, z, 0, 0})), present ? w * 100 + t * 10 + z : 0);
          EXPECT_EQ(at<float>(floats, flatIndex(floats.shape, {w, t, z, 0, 0})), present ? float(s) / 2 : 0.f);
        }
  }
}

TEST(MrcLayoutShapes, ExtendedHeaderOfAbsurdSizeFailsCleanly) {
  // The largest signed 32-bit section count, combined with the largest signed 16-bit counts per
  // record, makes a total size that 32-bit arithmetic cannot hold.
  MrcHeader hdr = headerWith(std::numeric_limits<int32_t>::max(), 1, 1, 0);
  hdr.set("NumIntegers", 32767);
  hdr.set("NumFloats", 32767);
  // Some 280 TB of records for a handful of bytes: refused, not attempted.
  std::vector<std::byte> bytes(64);
  EXPECT_THROW(getExtendedHeader(bytes, hdr), MrcError);
  hdr.set("NumFloats", -1);
  EXPECT_THROW(getExtendedHeader(bytes, hdr), MrcError);
}

}  // namespace
}  // namespace vantrel
