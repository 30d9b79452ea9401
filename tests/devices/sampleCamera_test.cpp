// The simulated sample and its camera: the same view gives the same picture, views of shifted
// stage positions agree where they overlap, focus follows the (tilted) sample plane, the signal
// grows with exposure and light, and the camera answers the imager and its trigger line.
#include "vantrel/devices/sampleCamera.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <tuple>

#include "testPaths.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/handlers/genericPositioner.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/interfaces/stageMover.h"

using namespace vantrel;
using testsupport::failure;
using ::testing::HasSubstr;

namespace {

// Pictures hold 16-bit unsigned pixels, row after row, so the pixel at (r, c) has index r * width
// + c.
const uint16_t* pixels(const NdArray& a) { return a.as<uint16_t>(); }

// Shape is {rows, columns}. The sum is kept in double, so a large bright picture cannot overflow
// it. An empty picture would give 0 / 0, so callers pass at least one pixel.
double meanOf(const NdArray& a) {
  double sum = 0;
  const int64_t n = a.shape[0] * a.shape[1];
  for (int64_t i = 0; i < n; ++i) sum += pixels(a)[i];
  return sum / double(n);
}

// The brightest pixel within `radius` pixels of (row, column).
double peakNear(const NdArray& a, double row, double column, int radius = 2) {
  // The search covers (2 * radius + 1) squared pixels, 5 x 5 by default, which absorbs the
  // rounding of a computed bead position. Parts beyond the border are skipped, and a window wholly
  // outside the picture returns 0.
  const int64_t h = a.shape[0], w = a.shape[1];
  double best = 0;
  // The casts cut off the fraction: row 117.5 with radius 2 searches rows 115 to 119.
  for (int64_t r = int64_t(row) - radius; r <= int64_t(row) + radius; ++r)
    for (int64_t c = int64_t(column) - radius; c <= int64_t(column) + radius; ++c)
      if (r >= 0 && r < h && c >= 0 && c < w) best = std::max(best, double(pixels(a)[r * w + c]));
  return best;
}

// The arguments of render run: stage X, Y and Z, pixel size, width, height, exposure, light. Width
// comes before height, while the shape of the result is {height, width}.
TEST(SimulatedSample, TheSameViewGivesTheSamePictureAndShiftedViewsAgreeWhereTheyOverlap) {
  SimulatedSample sample(SampleParams{.seed = 7, .beadsPerSquare = 30, .cellsPerSquare = 2});
  const double p = 0.2;
  auto a = sample.render(1000, 2000, 100, p, 256, 200, 100, 1);
  auto again = sample.render(1000, 2000, 100, p, 256, 200, 100, 1);
  ASSERT_EQ(a->shape, (std::vector<int64_t>{200, 256}));
  // Comparing the raw bytes includes the noise, so the noise too must be repeatable for equal
  // arguments.
  EXPECT_EQ(std::memcmp(a->data, again->data, a->nbytes()), 0);

  // The stage 10 pixels further in X and 6 in Y: the same sample, 10 columns to the left...
  // columns run towards smaller X, rows towards larger Y.
  auto b = sample.render(1000 + 10 * p, 2000 + 6 * p, 100, p, 256, 200, 100, 1);
  // A bead at row 6, column 0 of a appears at row 0, column 10 of b, so b(r, c) is compared with
  // a(r + 6, c - 10). The same pixel without the shift serves as the control.
  double aligned = 0, misaligned = 0;
  int n = 0;
  // The bounds keep the shifted index inside a: r + 6 reaches at most 199 and c - 10 starts at 0.
  // That leaves 194 x 246 overlapping pixels.
  for (int r = 0; r < 194; ++r)
    for (int c = 10; c < 256; ++c) {
      const double va = pixels(*a)[(r + 6) * 256 + (c - 10)], vb = pixels(*b)[r * 256 + c];
      const double vc = pixels(*a)[r * 256 + c];
      // Shot noise grows with the square root of the signal, so dividing by it puts dim and bright
      // pixels on one scale: 100 against 110 counts as 10 / 10 = 1. The floor of 1 avoids dividing
      // by zero.
      aligned += std::abs(va - vb) / std::sqrt(std::max(va, 1.0));
      misaligned += std::abs(vc - vb) / std::sqrt(std::max(vc, 1.0));
      ++n;
    }
  // Two independent readings with pure Poisson noise differ by about 1.13 on this scale on
  // average, so 1.5 leaves a little room.
  EXPECT_LT(aligned / n, 1.5) << "within shot noise";
  // A featureless picture would pass the check above at any shift. This one demands that the
  // unshifted comparison is more than twice as bad.
  EXPECT_GT(misaligned / n, 2 * aligned / n) << "the test would not see a wrong shift";
}

TEST(SimulatedSample, BeadsAreSharpestWhereTheTiltedPlaneIsAndBrighterWithMoreLight) {
  // With no cells, the beads are the only structures in view. The tilt makes the focus height
  // depend on X and Y: at (500, 300) it is 50 + 5 - 6 = 49.
  SimulatedSample sample(SampleParams{.seed = 3, .beadsPerSquare = 100, .cellsPerSquare = 0, .focusZ = 50,
                                      .tiltX = 0.01, .tiltY = -0.02});
  const double p = 0.1, x = 500, y = 300;
  // The picture spans 256 * 0.1 = 25.6 um, or 12.8 um to either side of the stage position. A bead
  // within 10 um of it is therefore at least 28 pixels away from the border.
  auto beads = sample.beadsIn(x - 10, y - 10, x + 10, y + 10);
  ASSERT_FALSE(beads.empty());
  const SampleBead& bead = beads.front();
  // The plane is taken at the bead's own position and not at the picture's centre, since the two
  // heights differ on a tilted sample.
  const double focus = sample.planeZ(bead.x, bead.y);
  EXPECT_DOUBLE_EQ(focus, 50 + 0.01 * bead.x - 0.02 * bead.y);
  // Renders the same field at another height, exposure or light and returns the bead's peak,
  // camera offset included. A bead exactly at the stage position falls at row and column 127.5;
  // one 1 um further in X falls at column 117.5.
  auto peakAt = [&](double z, double exposure, double light) {
    auto image = sample.render(x, y, z, p, 256, 256, exposure, light);
    // Where the bead's centre falls in this image.
    const double column = 256 / 2.0 - (bead.x - x) / p - 0.5, row = (bead.y - y) / p + 256 / 2.0 - 0.5;
    return peakNear(*image, row, column);
  };
  const double inFocus = peakAt(focus, 50, 1);
  // Both sides of the plane are tried, so a peak that merely rises or falls with Z would not pass.
  EXPECT_GT(inFocus, peakAt(focus + 2, 50, 1) * 2);
  EXPECT_GT(inFocus, peakAt(focus - 2, 50, 1) * 2);
  // The offset of 100 does not grow with exposure or light, so it is subtracted before the signals
  // are compared. Asking for a factor of 1.6 where 2 is ideal leaves room for noise.
  EXPECT_GT(peakAt(focus, 100, 1) - 100, 1.6 * (inFocus - 100)) << "twice the exposure";
  EXPECT_GT(peakAt(focus, 50, 2) - 100, 1.6 * (inFocus - 100)) << "twice the light";
  // In the dark only the camera's offset is left.
  EXPECT_NEAR(meanOf(*sample.render(x, y, focus, p, 64, 64, 100, 0)), 100, 0.5);
}

TEST(SimulatedSample, EachPixelHasItsOwnOffsetAndGainAndTheResponseBendsAsAsked) {
  // Without beads, cells or read noise the light is an even background, so differences between
  // pixels come from the sensor maps and shot noise.
  SampleParams params{.seed = 9, .beadsPerSquare = 0, .cellsPerSquare = 0, .background = 1e5, .offset = 500,
                      .readNoise = 0, .offsetSpread = 30, .gain = 0.02, .gainSpread = 0.1};
  const SimulatedSample sample(params);
  // The maps have one entry per pixel in the same row-by-row order as the picture, so one index
  // serves both in the loop below.
  const SensorMaps maps = sample.sensorMaps(32, 24);
  EXPECT_EQ(maps.offset, sample.sensorMaps(32, 24).offset) << "fixed by the seed";
  EXPECT_NE(maps.gain, SimulatedSample(SampleParams{.seed = 10, .gainSpread = 0.1}).sensorMaps(32, 24).gain);
  // minmax_element returns iterators into maps.gain, hence the dereferencing below; the vector
  // must stay alive and unchanged while they are used.
  auto [lowGain, highGain] = std::minmax_element(maps.gain.begin(), maps.gain.end());
  EXPECT_GT(*highGain / *lowGain, 1.2) << "the pixels do differ";

  // The darkest frame is each pixel's offset; the signal is its gain times the photons, which
  // grow with the exposure (1e5 per um^2 per ms on 0.1 um pixels: 1000 per ms).
  const auto dark = sample.render(0, 0, 100, 0.1, 32, 24, 10, 0);
  // 50 ms give 50000 photons per pixel, which a gain of 0.02 turns into about 1000 counts above an
  // offset near 500. The frame with 100 ms reaches about 2500, far below the 16-bit limit.
  const auto bright = sample.render(0, 0, 100, 0.1, 32, 24, 50, 1);
  const auto brighter = sample.render(0, 0, 100, 0.1, 32, 24, 100, 1);
  // Changed only after the straight frames are rendered. The seed stays the same, so the second
  // sample has the same maps and noise.
  params.nonlinearity = 0.5;
  // The expected bend is 0.5 * signal * signal / 65535, about 7.6 counts for a signal of 1000. The
  // tolerance of 1.01 covers the rounding of two pixels to whole counts, half a count each.
  const auto bent = SimulatedSample(params).render(0, 0, 100, 0.1, 32, 24, 50, 1);
  for (size_t p = 0; p < maps.offset.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(pixels(*dark)[p], maps.offset[p], 0.5);
    const double signal = pixels(*bright)[p] - maps.offset[p];
    // The shot noise of 50000 photons is about 224, or 0.45 percent, so a tolerance of 3 percent
    // holds for all 768 pixels despite their noise.
    EXPECT_NEAR(signal / maps.gain[p], 50000, 50000 * 0.03);
    EXPECT_NEAR((pixels(*brighter)[p] - maps.offset[p]) / signal, 2, 0.05);
    // The same noise, so the difference is the bend alone.
    EXPECT_NEAR(pixels(*bent)[p] - pixels(*bright)[p], 0.5 * signal * signal / 65535, 1.01);
  }
}

// Takes the bead's brightness at five evenly spaced stripe phases and splits it into a mean and
// two harmonics. Relative to the mean, these must equal depth1 and depth2.
TEST(SimulatedSample, StripedLightGivesABeadTheFirstAndSecondOrdersOfItsDepths) {
  // A sparse sample without cells or background: one bead fills its box alone.
  SimulatedSample sample(SampleParams{.seed = 3, .beadsPerSquare = 1, .cellsPerSquare = 0, .beadBrightness = 3000,
                                      .background = 0, .readNoise = 0});
  auto beads = sample.beadsIn(0, 0, 400, 400);
  ASSERT_FALSE(beads.empty());
  const SampleBead bead = beads.front();
  const double p = 0.1;
  // Separating a mean and two harmonics takes at least 2 * 2 + 1 = 5 phases; with fewer, the
  // second order would mix with another.
  const int size = 64, phases = 5;
  StripePattern pattern{.angle = 0.7, .period = 0.45, .depth1 = 0.7, .depth2 = 0.25};
  std::vector<double> sums;
  for (int j = 0; j < phases; ++j) {
    // The phases are 0, 72, 144, 216 and 288 degrees. Stopping short of 360 keeps the first phase
    // from counting twice.
    pattern.phase = 2 * std::numbers::pi * j / phases;
    auto image = sample.render(bead.x, bead.y, 100, p, size, size, 100, 1, nullptr, &pattern);
    // The box of 20 x 20 pixels covers rows and columns 22 to 41, symmetric about the bead's
    // centre at 31.5. The offset of 100 is removed from each pixel, as it would otherwise raise
    // the mean and dilute the depths.
    double sum = 0;
    for (int r = size / 2 - 10; r < size / 2 + 10; ++r)
      for (int c = size / 2 - 10; c < size / 2 + 10; ++c) sum += pixels(*image)[r * size + c] - 100.0;
    sums.push_back(sum);
  }
  // Magnitude of harmonic k over the phases. The hypotenuse drops the harmonic's own phase, which
  // depends on where the bead lies in the stripes. A cosine puts only half its amplitude into such
  // a sum, hence the factor 2 for k > 0. With sums of 100 * (1 + 0.7 cos), order(1) is 175 * 2 / 5
  // = 70 and order(0) is 100, a ratio of 0.7.
  auto order = [&](int k) {
    double re = 0, im = 0;
    for (int j = 0; j < phases; ++j) {
      re += sums[j] * std::cos(2 * std::numbers::pi * j * k / phases);
      im += sums[j] * std::sin(2 * std::numbers::pi * j * k / phases);
    }
    return std::hypot(re, im) * (k ? 2.0 : 1.0) / phases;
  };
  EXPECT_NEAR(order(1) / order(0), 0.7, 0.7 * 0.03);
  EXPECT_NEAR(order(2) / order(0), 0.25, 0.25 * 0.05);
  // Without the pattern the bead is as bright as the stripes' mean.
  auto plain = sample.render(bead.x, bead.y, 100, p, size, size, 100, 1);
  double plainSum = 0;
  for (int r = size / 2 - 10; r < size / 2 + 10; ++r)
    for (int c = size / 2 - 10; c < size / 2 + 10; ++c) plainSum += pixels(*plain)[r * size + c] - 100.0;
  // Both cosine terms cancel over the five phases, so order(0) is the plain mean and can be
  // compared with the picture without stripes.
  EXPECT_NEAR(order(0) / plainSum, 1, 0.02);
}

// The depot and the stage mover are shared by the whole process. Resetting both after a test keeps
// its devices and positions from reaching the next one.
class SampleCameraTest : public ::testing::Test {
 protected:
  void SetUp() override { resetDepot(); }
  void TearDown() override {
    stageMover::reset();
    resetDepot();
  }
};

TEST_F(SampleCameraTest, TakesTheImagerImageAndOneOnEachRisingEdgeOfItsLine) {
  testsupport::buildDepot(
      "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
      "[sample]\ntype = vantrel.devices.sampleCamera.SampleCamera\nsize = 128x96\nseed = 5\n"
      "triggersource = board\ntriggerline = 1\n");
  stageMover::initialize();
  auto camera = std::static_pointer_cast<CameraHandler>(depot().getHandlerWithName("sample"));
  ASSERT_TRUE(camera);
  // The key gives width before height, while the picture's shape below has its 96 rows first.
  EXPECT_EQ(camera->getImageSize(), (std::pair<int, int>{128, 96}));
  std::vector<std::shared_ptr<const NdArray>> images;
  // The counts are checked right after each publish, so the test relies on pictures being
  // delivered before publish returns.
  auto id = events::subscribe(events::named(events::NEW_IMAGE, "sample"), [&](const events::Event& e) {
    images.push_back(e.args[0].asArray());
  });
  events::publish("dummy take image");
  EXPECT_TRUE(images.empty()) << "a camera that is off takes nothing";
  camera->setEnabled(true);
  events::publish("dummy take image");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->shape, (std::vector<int64_t>{96, 128}));

  const std::string output = events::named(EXECUTOR_OUTPUT, "board");
  events::publish(output, {Value(0.0), Value("digital"), Value(1), Value(true)});
  events::publish(output, {Value(1.0), Value("digital"), Value(1), Value(false)});
  events::publish(output, {Value(2.0), Value("digital"), Value(2), Value(true)});
  EXPECT_EQ(images.size(), 2u);
  events::unsubscribe(events::named(events::NEW_IMAGE, "sample"), id);
}

TEST_F(SampleCameraTest, TheExampleInstrumentShowsItsSampleInFocusAtStart) {
  std::ifstream in(testsupport::sourcePath("examples/simulatedSample.depot"));
  testsupport::buildDepot(std::string(std::istreambuf_iterator<char>(in), {}));
  stageMover::initialize();
  auto camera = std::static_pointer_cast<CameraHandler>(depot().getHandlerWithName("green camera"));
  auto light = std::static_pointer_cast<LightHandler>(depot().getHandlerWithName("488"));
  ASSERT_TRUE(camera && light);
  camera->setEnabled(true);
  // The light goes on before the picture is asked for: rendered with no light, a picture holds
  // only the camera's offset.
  light->setEnabled(true);
  std::shared_ptr<const NdArray> image;
  auto id = events::subscribe(events::named(events::NEW_IMAGE, "green camera"),
                              [&](const events::Event& e) { image = e.args[0].asArray(); });
  events::publish("dummy take image");
  // Unsubscribing before the assertions means that a failed one cannot leave a handler that refers
  // to the local image.
  events::unsubscribe(events::named(events::NEW_IMAGE, "green camera"), id);
  ASSERT_TRUE(image);
  const auto* p = image->as<uint16_t>();
  const uint16_t brightest = *std::max_element(p, p + image->count());
  EXPECT_GT(brightest, 1000) << "no sharp bead in the first field; the stage is at Z "
                             << stageMover::get().getPosition()[2];
}

TEST_F(SampleCameraTest, ItsStripesFollowTheAngleAndPhasePositioners) {
  const std::string camera =
      "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
      "[sample]\ntype = vantrel.devices.sampleCamera.SampleCamera\nsize = 32x32\nsiperiod = 0.3\nsidepth = 0.6\n"
      "siangle0 = 10\n";
  testsupport::buildDepot(camera);
  // The reference is good only as long as the depot keeps the device, because the returned shared
  // pointer is a temporary.
  auto& device = *std::static_pointer_cast<SampleCamera>(depot().getDeviceWithName("sample"));
  EXPECT_FALSE(device.currentPattern()) << "no SI positioners, no stripes";

  // The variable device must not be used after this. The rebuilt depot has a camera of its own,
  // fetched below as striped.
  resetDepot();
  testsupport::buildDepot(camera +
                          "[SI angle]\ntype = vantrel.devices.dummyAnalog.DummyAnalogDevice\nanalogsource = board\n"
                          "analogline = 1\npositions = 0; 2.5; 5\n"
                          "[SI phase]\ntype = vantrel.devices.dummyAnalog.DummyAnalogDevice\nanalogsource = board\n"
                          "analogline = 2\n");
  auto& striped = *std::static_pointer_cast<SampleCamera>(depot().getDeviceWithName("sample"));
  auto angle = std::dynamic_pointer_cast<GenericPositionerHandler>(depot().getHandlerWithName("SI angle"));
  auto phase = std::dynamic_pointer_cast<GenericPositionerHandler>(depot().getHandlerWithName("SI phase"));
  ASSERT_TRUE(angle && phase);
  const double degree = std::numbers::pi / 180;
  struct Case {
    double angleAt, phaseAt, wantedAngle, wantedPhase;
  };
  // Three angle positions divide 180 degrees into steps of 60, starting from siangle0 = 10. Line
  // value 2.4 is nearest to the second position, 2.5, and so means 70 degrees. The phase position
  // counts fifths of a turn: 3 gives 216 degrees.
  for (const Case& c : {Case{0, 0, 10 * degree, 0}, Case{2.4, 3, 70 * degree, 2 * std::numbers::pi * 3 / 5},
                        Case{5, 1, 130 * degree, 2 * std::numbers::pi / 5}}) {
    angle->moveAbsolute(c.angleAt);
    phase->moveAbsolute(c.phaseAt);
    std::optional<StripePattern> pattern = striped.currentPattern();
    ASSERT_TRUE(pattern);
    EXPECT_NEAR(pattern->angle, c.wantedAngle, 1e-9) << "angle line at " << c.angleAt;
    EXPECT_NEAR(pattern->phase, c.wantedPhase, 1e-9);
    EXPECT_EQ(std::tuple(pattern->period, pattern->depth1), std::tuple(0.3, 0.6));
  }
}

TEST_F(SampleCameraTest, ItsCalibrationKeysGiveTheSensorTheSampleDescribes) {
  testsupport::buildDepot(
      "[sample]\ntype = vantrel.devices.sampleCamera.SampleCamera\nsize = 20x10\nseed = 4\noffset = 300\n"
      "offsetspread = 12\ngain = 0.5\ngainspread = 0.04\nnonlinearity = 0.01\nbackground = 7\n");
  auto& camera = *std::static_pointer_cast<SampleCamera>(depot().getDeviceWithName("sample"));
  const SampleParams& p = camera.sample().params();
  EXPECT_EQ(std::tuple(p.offset, p.offsetSpread, p.gain, p.gainSpread, p.nonlinearity, p.background),
            std::tuple(300.0, 12.0, 0.5, 0.04, 0.01, 7.0));
  const SensorMaps maps = camera.sample().sensorMaps(20, 10);
  // A new sample built from the reported parameters has the same offset map, so these parameters,
  // seed included, are enough to reproduce the sensor.
  EXPECT_EQ(maps.offset, SimulatedSample(p).sensorMaps(20, 10).offset);
}

TEST_F(SampleCameraTest, BadValuesAreRefusedNamingTheKey) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The values fail in different ways: a missing height, a width of 0, text for a number, and
  // numbers out of range, such as an offset of 70000 that no 16-bit pixel can hold.
  for (const Case& c : {Case{"size = 512", "key 'size' must be WIDTHxHEIGHT"}, Case{"size = 0x10", "key 'size'"},
                        Case{"tiltx = 3", "tiltx"}, Case{"beads = -1", "beads"}, Case{"seed = many", "seed"},
                        Case{"gainspread = 2", "gainspread"}, Case{"nonlinearity = -3", "nonlinearity"},
                        Case{"offset = 70000", "offset"}, Case{"sidepth = 1.5", "sidepth"},
                        Case{"siperiod = 0", "siperiod"}, Case{"siphases = 0", "siphases"}}) {
    SCOPED_TRACE(c.line);
    resetDepot();
    // Matching a fragment ties the test to the key's name, which the user needs to find the bad
    // entry, and not to the full wording.
    EXPECT_THAT(failure([&] {
                  testsupport::buildDepot(std::string("[sample]\ntype = vantrel.devices.sampleCamera.SampleCamera\n") +
                                          c.line + "\n");
                }),
                HasSubstr(c.message));
  }
}

}  // namespace
