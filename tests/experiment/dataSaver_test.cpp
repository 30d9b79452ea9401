// The data saver: where each image lands, its extended-header record, throw-away images, images
// that cannot be placed, a failing disk, an abort, and a saving process killed part-way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <numeric>
#include <thread>

#include "experiment/diskFaults.h"
#include "tests/util/mrcTestArrays.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/experiment/imagePlane.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/util/Mrc.h"
#include "vantrel/util/byteOrder.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/datadoc.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testsupport::at;
using testsupport::ScratchDir;
using CameraPtr = std::shared_ptr<CameraHandler>;

CameraPtr makeCamera(const std::string& name, int width, int height, std::optional<std::string> dye = {},
                     std::optional<double> wavelength = {}) {
  CameraHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.getImageSize = [width, height](const std::string&) { return std::pair{width, height}; };
  auto cam = CameraHandler::create(name, "cameras", cb, TRIGGER_BEFORE);
  if (dye || wavelength) cam->updateFilter(dye, wavelength);
  return cam;
}

// An image of uint16 pixels base, base + 1, ... in row order.
std::shared_ptr<const NdArray> image(int rows, int cols, int base) {
  return std::make_shared<NdArray>(
      testsupport::makeArray<uint16_t>({rows, cols}, [base](size_t i) { return uint16_t(base + i); }));
}

// Pixel values that tell the camera and its image number (1-based over the run) apart.
int baseOf(int camera, int number) { return camera * 20000 + number * 100; }

void deliver(const CameraPtr& cam, std::shared_ptr<const NdArray> img, double timestamp) {
  events::publish(events::named(events::NEW_IMAGE, cam->name), {Value(std::move(img)), Value(timestamp)});
}

int64_t totalWritten(const DataSaver& saver) {
  auto counts = saver.writtenCounts();
  return std::accumulate(counts.begin(), counts.end(), int64_t{0});
}

// Spins (no sleeping) until the writer has written `total` images; false if it never does.
bool waitForWritten(const DataSaver& saver, int64_t total) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (totalWritten(saver) < total) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

// Pixel i of section s and value k of the record of section s, from our reader.
uint16_t pixel(const Mrc& mrc, int64_t section, size_t i) {
  return at<uint16_t>(mrc.data(), static_cast<size_t>(section * mrc.hdr().nx() * mrc.hdr().ny()) + i);
}
float recordFloat(const Mrc& mrc, int64_t section, int k) {
  return at<float>(*mrc.extFloats(), static_cast<size_t>(section) * SAVER_RECORD_FLOATS + k);
}
int32_t recordInt(const Mrc& mrc, int64_t section, int k) {
  return at<int32_t>(*mrc.extInts(), static_cast<size_t>(section) * SAVER_RECORD_INTS + k);
}

// Expects section s to hold `img` at its top-left corner and zeros everywhere else.
void expectPlane(const Mrc& mrc, int64_t section, const NdArray* img) {
  const int64_t nx = mrc.hdr().nx(), ny = mrc.hdr().ny();
  for (int64_t y = 0; y < ny; ++y)
    for (int64_t x = 0; x < nx; ++x) {
      uint16_t want = 0;
      if (img && y < img->shape[0] && x < img->shape[1]) want = at<uint16_t>(*img, y * img->shape[1] + x);
      ASSERT_EQ(pixel(mrc, section, y * nx + x), want) << "section " << section << " y " << y << " x " << x;
    }
}

class DataSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events::resetBus();
    resetDepot();
  }
  void TearDown() override {
    setClock(nullptr);
    resetDepot();
    events::resetBus();
  }
  fs::path path() const { return dir / "run.mrc"; }

  ScratchDir dir;
};

TEST_F(DataSaverTest, PlacesEachImageByCameraRepeatAndSliceWithItsRecord) {
  OrderedMap<std::string, ObjectiveSpec> objectives;
  objectives.set("60x", ObjectiveSpec{0.125, {}, {}, {1, 1, 1}, 10612});
  depot().addHandler(ObjectiveHandler::create("objective", "miscellaneous", objectives, "60x"), nullptr);
  std::vector<events::Args> lights;
  events::subscribe(events::UPDATE_STATUS_LIGHT, [&](const events::Event& e) { lights.push_back(e.args); });

  auto a = makeCamera("A", 4, 3, "GFP", 525);
  auto b = makeCamera("B", 4, 3);
  bool runWaited = false;
  const std::string longTitle(90, 'x');
  DataSaver saver({a, b}, 3, {{"A", 4}, {"B", 4}}, {}, [&] { runWaited = true; }, path(), 0.3,
                  {"first", longTitle}, {{"A", 488}});
  saver.startCollecting();
  // Two cameras, 3 repeats, 4 images per repeat each, interleaved as cameras deliver them.
  for (int n = 1; n <= 12; ++n) {
    deliver(a, image(3, 4, baseOf(0, n)), 100 + n * 0.5);
    deliver(b, image(3, 4, baseOf(1, n)), 100.25 + n * 0.5);
  }
  saver.executeAndSave();
  EXPECT_TRUE(runWaited);
  EXPECT_EQ(saver.getFilenames(), std::vector<std::string>{path().string()});

  Mrc mrc(path());
  const MrcHeader& h = mrc.hdr();
  EXPECT_FALSE(mrc.layout().truncated());
  EXPECT_EQ(h.getVector("Num"), (std::vector<double>{4, 3, 24}));
  EXPECT_EQ(h.pixelType(), 6);
  EXPECT_EQ(h.getInt("NumWaves"), 2);
  EXPECT_EQ(h.getInt("NumTimes"), 3);
  EXPECT_EQ(h.getVector("wave"), (std::vector<double>{525, 0, 0, 0, 0}));
  EXPECT_EQ(h.getVector("d"), (std::vector<double>{0.125, 0.125, double(0.3f)}));
  EXPECT_EQ(h.getInt("LensNum"), 10612);
  EXPECT_EQ(h.getInt("ImgSequence"), 1);
  EXPECT_EQ(h.getInt("NumTitles"), 2);
  EXPECT_EQ(h.title(0), "first");
  EXPECT_EQ(h.title(1), longTitle.substr(0, 80));
  EXPECT_EQ(h.extendedBytes(), 160 * 24);
  EXPECT_EQ(h.getInt("NumIntegers"), 8);
  EXPECT_EQ(h.getInt("NumFloats"), 32);
  EXPECT_EQ(h.getVector("mmm1"), (std::vector<double>{double(baseOf(0, 1)), double(baseOf(0, 12) + 11), 0}));
  EXPECT_EQ(h.getVector("mm2"), (std::vector<double>{double(baseOf(1, 1)), double(baseOf(1, 12) + 11)}));

  // The second camera's image number 5 (k = 5) is plane 1 x 4 x 2 + 1 x 2 + 1 = 11.
  EXPECT_EQ(pixel(mrc, 11, 0), baseOf(1, 6));
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(testing::Message() << "camera " << c << " image " << k);
      const int64_t s = sectionIndex(h, c, k / 4, k % 4);  // the file format's own order
      expectPlane(mrc, s, image(3, 4, baseOf(c, k + 1)).get());
      const float when = (c == 0 ? 100 : 100.25f) + (k + 1) * 0.5f - 100.5f;
      const std::map<int, float> set = {{1, when}, {5, float(baseOf(c, k + 1))}, {6, float(baseOf(c, k + 1) + 11)},
                                        {10, c == 0 ? 488.f : 0.f}, {11, c == 0 ? 525.f : 0.f}, {12, 1.f}};
      for (int v = 0; v < SAVER_RECORD_FLOATS; ++v)
        EXPECT_EQ(recordFloat(mrc, s, v), set.count(v) ? set.at(v) : 0.f) << "float " << v;
      for (int v = 0; v < SAVER_RECORD_INTS; ++v) EXPECT_EQ(recordInt(mrc, s, v), 0) << "int " << v;
    }

  ASSERT_GE(lights.size(), 2u);
  // The first count shows whatever the writer had done by then: a dye, else the camera's name.
  ASSERT_EQ(lights.front().size(), 3u);
  EXPECT_EQ(lights.front()[0], Value("image count"));
  EXPECT_THAT(lights.front()[1].str(), testing::MatchesRegex("GFP: [0-9]+/12\nB: [0-9]+/12\n"));
  EXPECT_EQ(lights.front()[2], Value::tuple({255, 255, 0}));
  EXPECT_EQ(lights.back(), (events::Args{"image count", "", Value::tuple({170, 170, 170})}));
}

TEST(SaveLayout, PlacesTheKthKeptImage) {
  struct Case {
    std::vector<int> perRep;
    int reps, camera, k;
    int64_t plane;
  };
  const Case cases[] = {
      {{4, 4}, 3, 1, 5, 11},  // t 1, z 1 of the second camera
      {{4, 8}, 2, 0, 5, 18},  // the shorter camera keeps time points apart: t 1, z 1
      {{4, 8}, 2, 1, 9, 19},
      {{3}, 2, 0, 4, 4},
      {{2, 0, 1}, 2, 2, 1, 8},  // t 1, z 0 of the third camera
  };
  for (const Case& c : cases) {
    std::vector<CameraSlots> cams;
    for (int n : c.perRep) cams.push_back({"c" + std::to_string(cams.size()), n, {}});
    SaveLayout layout(cams, c.reps, 8, 4);
    EXPECT_EQ(layout.planeOf(c.camera, c.k), c.plane) << "camera " << c.camera << " k " << c.k;
  }
  SaveLayout layout({{"a", 2, {}}}, 3, 8, 4);
  EXPECT_EQ(layout.fileBytes(), 1024 + 160 * 6 + 6 * 64u);
  EXPECT_THROW(layout.planeOf(0, 6), std::out_of_range);
  EXPECT_THROW(SaveLayout(std::vector<CameraSlots>(6, {"c", 1, {}}), 1, 8, 4), std::invalid_argument);
}

TEST(SaveLayout, RecognisesThrowAwayImagesAtEveryPositionOfARepeat) {
  struct Case {
    int perRep;
    std::set<int> ignored;
    int kept;
    std::set<int> thrown;  // received numbers 1 .. 15
  };
  const Case cases[] = {
      {5, {1}, 4, {1, 6, 11}},         // trigger-after priming image first in each repeat
      {5, {5}, 4, {5, 10, 15}},        // the last image of a repeat
      {3, {1, 3}, 1, {1, 3, 4, 6, 7, 9, 10, 12, 13, 15}},
      {1, {1}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {4, {0, 7}, 4, {}},              // numbers no image has do not shrink the repeat
  };
  for (const Case& c : cases) {
    SaveLayout layout({{"cam", c.perRep, c.ignored}}, 3, 2, 2);
    EXPECT_EQ(layout.keptPerRep(0), c.kept);
    std::set<int> thrown;
    for (int n = 1; n <= 15; ++n)
      if (layout.isThrowAway(0, n)) thrown.insert(n);
    EXPECT_EQ(thrown, c.thrown) << "images per repeat " << c.perRep;
  }
}

// An array of `type` holding `values` (row order) in the given byte order, optionally starting at
// an odd address.
NdArray arrayOf(DType type, std::vector<int64_t> shape, const std::vector<double>& values, bool bigEndian = false,
                bool misaligned = false) {
  const size_t item = dtypeSize(type);
  auto buffer = std::make_shared<std::vector<std::byte>>(values.size() * item + 1);
  std::byte* out = buffer->data() + (misaligned ? 1 : 0);
  for (size_t i = 0; i < values.size(); ++i) {
    std::byte* p = out + i * item;
    switch (type) {
      case DType::UInt8: *reinterpret_cast<uint8_t*>(p) = uint8_t(values[i]); break;
      case DType::UInt16: { uint16_t v = uint16_t(values[i]); std::memcpy(p, &v, 2); break; }
      case DType::Int32: { int32_t v = int32_t(values[i]); std::memcpy(p, &v, 4); break; }
      case DType::Float32: { float v = float(values[i]); std::memcpy(p, &v, 4); break; }
      default: throw std::logic_error("no such test type");
    }
    if (bigEndian != NATIVE_IS_BIG) swapElements(p, 1, type);
  }
  NdArray a;
  a.dtype = type;
  a.shape = std::move(shape);
  a.owner = buffer;
  a.data = out;
  a.bigEndian = bigEndian;
  return a;
}

TEST(ImagePlane, ConvertsPlacesAndMeasuresImages) {
  // Values across the whole unsigned range (the range scan flips the sign bit), in runs long
  // enough for its vector lanes and their remainder.
  std::vector<double> wide;
  for (int i = 0; i < 2 * 67; ++i) wide.push_back((i * 28657 + 40000) % 65536);
  struct Case {
    const char* what;
    NdArray image;
    int64_t width, height;
    std::vector<double> values;  // row order, as stored
    bool inPlace;
  };
  std::vector<Case> cases = {
      {"full-size uint16", arrayOf(DType::UInt16, {2, 67}, wide), 67, 2, wide, true},
      {"one pixel", arrayOf(DType::UInt16, {1, 1}, {65535}), 1, 1, {65535}, true},
      {"big-endian uint16", arrayOf(DType::UInt16, {2, 67}, wide, true), 67, 2, wide, false},
      {"misaligned uint16", arrayOf(DType::UInt16, {2, 67}, wide, false, true), 67, 2, wide, false},
      {"smaller uint8", arrayOf(DType::UInt8, {2, 2}, {7, 200, 0, 9}), 3, 3, {7, 200, 0, 0, 9, 0, 0, 0, 0}, false},
      {"whole floats", arrayOf(DType::Float32, {1, 2}, {65535, 3}), 2, 1, {65535, 3}, false},
      {"int32 in range", arrayOf(DType::Int32, {1, 2}, {0, 40000}), 2, 2, {0, 40000, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> scratch;
    PreparedPlane plane = preparePlane(c.image, c.width, c.height, scratch);
    EXPECT_EQ(plane.bytes.data() == c.image.data, c.inPlace);
    ASSERT_EQ(plane.pixels().size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) ASSERT_EQ(plane.pixels()[i], c.values[i]) << "pixel " << i;
    // The range covers the image's own pixels, not the zeros around a smaller one.
    std::vector<double> own;
    for (size_t i = 0; i < c.image.count(); ++i)
      own.push_back(plane.pixels()[(i / c.image.shape[1]) * c.width + i % c.image.shape[1]]);
    const PixelRange range = plane.range ? *plane.range : pixelRange(plane.pixels());
    EXPECT_EQ(range.min, *std::min_element(own.begin(), own.end()));
    EXPECT_EQ(range.max, *std::max_element(own.begin(), own.end()));
  }

  const std::pair<const char*, NdArray> refused[] = {
      {"three axes", arrayOf(DType::UInt16, {1, 1, 2}, {1, 2})},
      {"taller than the plane", arrayOf(DType::UInt16, {3, 1}, {1, 2, 3})},
      {"fraction", arrayOf(DType::Float32, {1, 1}, {1.5})},
      {"not a number", arrayOf(DType::Float32, {1, 1}, {std::nan("")})},
      {"above 65535", arrayOf(DType::Int32, {1, 1}, {65536})},
  };
  for (const auto& [what, img] : refused) {
    std::vector<uint16_t> scratch;
    EXPECT_THROW(preparePlane(img, 2, 2, scratch), ImageRefused) << what;
  }
}

TEST_F(DataSaverTest, DiscardsThrowAwayImagesAndKeepsShorterCamerasApart) {
  // A: trigger-after, its first image of each repeat is a throw-away (4 kept of 5).
  // B: 9 per repeat whose last one is a throw-away (8 kept). Z size 8: A's planes 4 to 7 stay zero.
  auto a = makeCamera("A", 4, 3);
  auto b = makeCamera("B", 4, 3);
  const int reps = 2;
  DataSaver saver({a, b}, reps, {{"A", 5}, {"B", 9}}, {{"A", {1}}, {"B", {9}}}, {}, path(), 1, {}, {});
  saver.startCollecting();
  for (int n = 1; n <= 18; ++n) {
    if (n <= 10) deliver(a, image(3, 4, baseOf(0, n)), n);
    deliver(b, image(3, 4, baseOf(1, n)), n);
  }
  saver.executeAndSave();
  EXPECT_EQ(saver.writtenCounts(), (std::vector<int64_t>{8, 16}));

  // The expected file from the rule itself: each kept image in turn fills (t, z) of its camera.
  std::map<std::array<int, 3>, int> expected;  // (camera, t, z) -> image number
  const int perRep[] = {5, 9}, thrown[] = {1, 9}, kept[] = {4, 8};
  for (int c = 0; c < 2; ++c)
    for (int n = 1, k = 0; n <= perRep[c] * reps; ++n)
      if ((n - 1) % perRep[c] + 1 != thrown[c]) {
        expected[{c, k / kept[c], k % kept[c]}] = n;
        ++k;
      }
  Mrc mrc(path());
  ASSERT_EQ(mrc.hdr().sections(), 2 * reps * 8);
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < reps; ++t)
      for (int z = 0; z < 8; ++z) {
        SCOPED_TRACE(testing::Message() << "camera " << c << " t " << t << " z " << z);
        auto it = expected.find({c, t, z});
        const int64_t s = sectionIndex(mrc.hdr(), c, t, z);
        expectPlane(mrc, s, it == expected.end() ? nullptr : image(3, 4, baseOf(c, it->second)).get());
        EXPECT_EQ(recordFloat(mrc, s, 12), it == expected.end() ? 0.f : 1.f);
      }
}

TEST_F(DataSaverTest, RefusesImagesItCannotPlaceAndWritesTheOthers) {
  auto a = makeCamera("A", 4, 3);
  auto b = makeCamera("B", 2, 2);
  auto c = makeCamera("C", 4, 3);  // no images per repeat
  DataSaver saver({a, b, c}, 1, {{"A", 3}, {"B", 2}}, {}, {}, path(), 1, {}, {});
  saver.startCollecting();
  deliver(a, image(3, 4, 100), 1);
  deliver(a, image(3, 5, 200), 2);  // wider than the file's planes
  deliver(a, image(3, 4, 300), 3);
  deliver(a, image(3, 4, 400), 4);  // more than the 3 planned
  deliver(b, image(2, 2, 500), 1);  // smaller: top-left, zeros around it
  deliver(b, std::make_shared<NdArray>(testsupport::makeArray<int16_t>({2, 2}, [](size_t i) { return int16_t(i - 1); })),
          2);  // -1 has no unsigned 16-bit value
  deliver(c, image(3, 4, 600), 1);
  try {
    saver.executeAndSave();
    ADD_FAILURE() << "refused images must end the save with an error";
  } catch (const DataSaverError& e) {
    EXPECT_THAT(e.what(), HasSubstr("image 2 from A: an image of 5x3 pixels does not fit the file's 4x3 planes"));
    EXPECT_THAT(e.what(), HasSubstr("image 4 from A is more than the 3 planned"));
    EXPECT_THAT(e.what(), HasSubstr("image 2 from B: pixel value -1 cannot be stored as unsigned 16-bit"));
    EXPECT_THAT(e.what(), HasSubstr("C has no images per repeat"));
  }
  EXPECT_EQ(saver.problems().size(), 4u);
  EXPECT_EQ(saver.writtenCounts(), (std::vector<int64_t>{2, 1, 0}));

  Mrc mrc(path());
  ASSERT_EQ(mrc.hdr().sections(), 9);  // 1 repeat x 3 slices x 3 cameras
  const MrcHeader& h = mrc.hdr();
  // The refused image's plane stays zero and the next image still lands in its own place.
  expectPlane(mrc, sectionIndex(h, 0, 0, 0), image(3, 4, 100).get());
  expectPlane(mrc, sectionIndex(h, 0, 0, 1), nullptr);
  expectPlane(mrc, sectionIndex(h, 0, 0, 2), image(3, 4, 300).get());
  EXPECT_EQ(recordFloat(mrc, sectionIndex(h, 0, 0, 1), 12), 0.f);
  expectPlane(mrc, sectionIndex(h, 1, 0, 0), image(2, 2, 500).get());
  EXPECT_EQ(recordFloat(mrc, sectionIndex(h, 1, 0, 0), 5), 500.f);
  EXPECT_EQ(recordFloat(mrc, sectionIndex(h, 1, 0, 0), 6), 503.f);
  for (int z = 1; z < 3; ++z) expectPlane(mrc, sectionIndex(h, 1, 0, z), nullptr);
  for (int z = 0; z < 3; ++z) expectPlane(mrc, sectionIndex(h, 2, 0, z), nullptr);
  EXPECT_EQ(h.getVector("mmm1"), (std::vector<double>{100, 311, 0}));
}

TEST_F(DataSaverTest, TooManyCamerasFailBeforeAnyFileIsMade) {
  std::vector<CameraPtr> cams;
  for (int i = 0; i < 6; ++i) cams.push_back(makeCamera("cam" + std::to_string(i), 4, 3));
  EXPECT_THROW(DataSaver(cams, 1, {}, {}, {}, path(), 1, {}, {}), std::invalid_argument);
  EXPECT_FALSE(fs::exists(path()));
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DataSaverTest, AFailingWriteEndsTheSaveWithAnErrorInsteadOfWaiting) {
  // Time stands still: ending must come from the failure, not from the quiet-time limit.
  setClock(std::make_shared<ManualClock>());
  auto a = makeCamera("A", 4, 3);
  DataSaver saver({a}, 1, {{"A", 3}}, {}, {}, path(), 1, {}, {});
  testsupport::breakDisk(path());
  saver.startCollecting();
  for (int n = 1; n <= 3; ++n) deliver(a, image(3, 4, n * 100), n);
  try {
    saver.executeAndSave();
    ADD_FAILURE() << "a failed write must end the save with an error";
  } catch (const DataSaverError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Error writing image: "));
    EXPECT_THAT(e.what(), HasSubstr("No space left on device"));
  }
  EXPECT_EQ(saver.writtenCounts(), std::vector<int64_t>{0});
}

TEST_F(DataSaverTest, AFileTheDiskCannotHoldFailsBeforeSavingStartsAndKeepsTheOldFile) {
  // The process may write no file beyond 64 KiB: the place for the whole run is claimed at once,
  // so a run too large for its disk is refused before any image is taken, and the file the user
  // agreed to overwrite is still there as it was.
  auto a = makeCamera("A", 64, 64);  // 8 KiB planes
  { std::ofstream(path()) << "the last run"; }
  rlimit limit{}, saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  limit.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message;
  try {
    DataSaver saver({a}, 4, {{"A", 5}}, {}, {}, path(), 1, {}, {});
  } catch (const MrcError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_THAT(message, HasSubstr(path().string()));
  EXPECT_THAT(message, HasSubstr("cannot make the file"));
  EXPECT_EQ(readAll(path()), "the last run");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // nothing left beside it
  // A run that fits replaces it.
  DataSaver fits({a}, 1, {{"A", 2}}, {}, {}, path(), 1, {}, {});
  EXPECT_EQ(fs::file_size(path()), fits.layout().fileBytes());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(DataSaverTest, AFileSizeLimitFailsTheSaveWithAMessageInsteadOfKillingTheProgram) {
  // In a child, with the signal the limit raises at its default (which ends the process): the
  // saver must turn the limit into its own error.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGXFSZ, &standard, nullptr);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      DataSaver saver({makeCamera("A", 64, 64)}, 4, {{"A", 5}}, {}, {}, path(), 1, {}, {});
    } catch (const MrcError& e) {
      ::_exit(std::string(e.what()).find("File too large") != std::string::npos ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DataSaverTest, MissingImagesLeaveZeroPlanesInAFullLengthFile) {
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  auto a = makeCamera("A", 4, 3);
  DataSaver saver({a}, 2, {{"A", 2}}, {}, {}, path(), 1, {}, {});
  saver.startCollecting();
  for (int n = 1; n <= 3; ++n) deliver(a, image(3, 4, n * 100), n);
  auto finished = std::async(std::launch::async, [&] { saver.executeAndSave(); });
  // Finishing waits for 0.5 s without images; let the clock run until it gives up waiting.
  while (finished.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) manual->advanceSeconds(0.05);
  finished.get();  // missing images are not the saver's fault: no error

  Mrc mrc(path());
  EXPECT_FALSE(mrc.layout().truncated());
  for (int k = 0; k < 3; ++k) expectPlane(mrc, k, image(3, 4, (k + 1) * 100).get());
  expectPlane(mrc, 3, nullptr);
  EXPECT_EQ(recordFloat(mrc, 3, 12), 0.f);
  EXPECT_EQ(mrc.hdr().getVector("mmm1"), (std::vector<double>{100, 311, 0}));
}

TEST_F(DataSaverTest, AnAbortDropsLaterImagesAndStillClosesAValidFile) {
  std::vector<events::Args> lights;
  events::subscribe(events::UPDATE_STATUS_LIGHT, [&](const events::Event& e) { lights.push_back(e.args); });
  auto a = makeCamera("A", 4, 3);
  DataSaver saver({a}, 2, {{"A", 4}}, {}, {}, path(), 1, {}, {});
  saver.startCollecting();
  deliver(a, image(3, 4, 1000), 1);
  deliver(a, image(3, 4, 2000), 2);
  ASSERT_TRUE(waitForWritten(saver, 2));
  events::publish(events::USER_ABORT);
  deliver(a, image(3, 4, 50), 3);
  saver.executeAndSave();  // an abort is not a failure

  EXPECT_EQ(saver.writtenCounts(), std::vector<int64_t>{2});
  Mrc mrc(path());
  EXPECT_EQ(mrc.hdr().getVector("mmm1"), (std::vector<double>{1000, 2011, 0}));
  expectPlane(mrc, 1, image(3, 4, 2000).get());
  for (int s = 2; s < 8; ++s) expectPlane(mrc, s, nullptr);
  ASSERT_FALSE(lights.empty());
  EXPECT_EQ(lights.back(), (events::Args{"image count", "", Value::tuple({170, 170, 170})}));
}

// The child of the crash test: saves 4 of 10 planned images, says so through `ready`, and waits
// to be killed. Exits non-zero on any trouble so the parent sees it.
[[noreturn]] void saveUntilKilled(const fs::path& file, int ready) {
  try {
    auto a = makeCamera("A", 4, 3);
    DataSaver saver({a}, 5, {{"A", 2}}, {}, {}, file, 1, {}, {});
    saver.startCollecting();
    for (int n = 1; n <= 4; ++n) deliver(a, image(3, 4, n * 100), n);
    if (!waitForWritten(saver, 4)) ::_exit(3);
    const char done = 'w';
    if (::write(ready, &done, 1) != 1) ::_exit(4);
    for (;;) ::pause();
  } catch (...) {
    ::_exit(5);
  }
}

TEST_F(DataSaverTest, AFileCutOffByACrashOpensWithItsCompletedPlanes) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    saveUntilKilled(path(), pipeFds[1]);
  }
  ::close(pipeFds[1]);
  char said = 0;
  // A guard against a child stuck for good (a lock held by another thread at the fork), not a
  // measure of speed: the child normally answers at once.
  pollfd answer{pipeFds[0], POLLIN, 0};
  const ssize_t n = ::poll(&answer, 1, 120000) == 1 ? ::read(pipeFds[0], &said, 1) : -1;
  ::close(pipeFds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(n, 1) << "the saving child ended early, status " << status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // The header was never rewritten and the file never closed, yet it opens whole.
  Mrc mrc(path());
  EXPECT_FALSE(mrc.layout().truncated());
  ASSERT_EQ(mrc.hdr().sections(), 10);
  for (int s = 0; s < 4; ++s) {
    expectPlane(mrc, s, image(3, 4, (s + 1) * 100).get());
    EXPECT_EQ(recordFloat(mrc, s, 1), float(s));
    EXPECT_EQ(recordFloat(mrc, s, 5), float((s + 1) * 100));
    EXPECT_EQ(recordFloat(mrc, s, 12), 1.f);
  }
  for (int s = 4; s < 10; ++s) {
    expectPlane(mrc, s, nullptr);
    EXPECT_EQ(recordFloat(mrc, s, 12), 0.f);
  }
}

// Overwrites value k of the record of `section` in a saved file.
void setRecordFloat(const fs::path& file, int64_t section, int k, float value) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(MRC_HEADER_SIZE + section * SAVER_RECORD_BYTES + 4 * (SAVER_RECORD_INTS + k)));
  f.write(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST_F(DataSaverTest, TheReaderNamesThePlanesWhoseRecordIsNotMarked) {
  auto manual = std::make_shared<ManualClock>();
  setClock(manual);
  auto a = makeCamera("A", 4, 3);
  {
    DataSaver saver({a}, 2, {{"A", 2}}, {}, {}, path(), 1, {}, {});
    saver.startCollecting();
    for (int n = 1; n <= 3; ++n) deliver(a, image(3, 4, n * 100), n);  // the fourth never comes
    auto finished = std::async(std::launch::async, [&] { saver.executeAndSave(); });
    while (finished.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) manual->advanceSeconds(0.05);
    finished.get();
  }
  EXPECT_EQ(DataDoc(path()).incompletePlanes, (std::vector<std::array<int64_t, 3>>{{0, 1, 1}}));
  // A save cut off between a plane and its record: the plane's pixels are there, but unmarked it
  // is not taken for data.
  setRecordFloat(path(), 1, SAVED_WRITTEN_FLOAT, 0);
  DataDoc doc(path());
  EXPECT_EQ(doc.incompletePlanes, (std::vector<std::array<int64_t, 3>>{{0, 0, 1}, {0, 1, 1}}));
  EXPECT_TRUE(doc.isPlaneIncomplete(0, 0, 1));
  EXPECT_FALSE(doc.isPlaneIncomplete(0, 1, 0));
  // Another record layout says nothing about planes, even with that float at 0.
  auto plain = std::make_shared<NdArray>(testsupport::makeArray<uint16_t>({2, 3, 4}, [](size_t i) { return uint16_t(i); }));
  writeDataAsMrc(*plain, dir / "plain.mrc", 1, 1, {});
  EXPECT_TRUE(DataDoc(dir / "plain.mrc").incompletePlanes.empty());
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// A camera faster than the disk waits in its delivery once the queue is full: the queue never
// holds more than its limit, and every image still reaches the file.
TEST_F(DataSaverTest, AFullQueueHoldsTheCameraBackInsteadOfGrowing) {
  DataSaver::setMaxQueuedBytes(1);  // one image waits at a time
  constexpr int N = 40;
  auto a = makeCamera("A", 256, 256);
  {
    DataSaver saver({a}, N, {{"A", 1}}, {}, {}, path(), 1, {}, {});
    saver.startCollecting();
    std::thread camera([&] {
      for (int n = 1; n <= N; ++n) deliver(a, image(256, 256, n), n);
    });
    camera.join();
    ASSERT_TRUE(waitForWritten(saver, N));
    saver.executeAndSave();
    EXPECT_EQ(saver.mostQueued(), 1u);
  }
  DataSaver::setMaxQueuedBytes(size_t(512) << 20);
  Mrc mrc(path());
  ASSERT_EQ(mrc.hdr().sections(), N);
  for (int k : {0, N / 2, N - 1}) EXPECT_EQ(pixel(mrc, k, 0), at<uint16_t>(*image(256, 256, k + 1), 0)) << k;
}

}  // namespace
}  // namespace vantrel
