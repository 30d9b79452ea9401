// The camera calibration runs end to end on a played-back timing board: the offset/gain run
// recovers a simulated camera's per-pixel offset and gain, cameras drop out when they saturate,
// short deliveries end their collection, the response map's file holds each camera at each time,
// and an abort leaves no partial file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "experiment/simulatedInstrument.h"
#include "vantrel/devices/sampleCamera.h"
#include "vantrel/experiment/calibrationDisplay.h"
#include "vantrel/experiment/offsetGainCorrection.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/experiment/responseMap.h"
#include "vantrel/util/datadoc.h"

namespace fs = std::filesystem;
using namespace vantrel;
using ::testing::ElementsAre;

namespace {

// A camera on a digital line of the board whose 8 x 6 images rise with its exposure time:
// 1000 x number + 10 x exposure (ms) + column + row. From `saturateFrom` ms on it gives 65535
// everywhere; with `everySecond` it answers only every second trigger.
class RampCamera : public Device {
 public:
  RampCamera(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {}
  // The subscription's callback holds a bare this, so it must end before the camera's members go;
  // otherwise the next board output would call into a destroyed object.
  ~RampCamera() override { events::unsubscribe(outputEvent_, subscription_); }
  // Reads the line and number from the configuration, builds the camera handler from callbacks and
  // subscribes to the board's output. That subscription is what makes the camera take images, so
  // it delivers nothing on a trigger before this has run.
  std::vector<HandlerPtr> getHandlers() override {
    line_ = std::stoi(configText("line"));
    number_ = std::stoi(configText("number"));
    CameraHandler::Callbacks cb;
    cb.setEnabled = [](const std::string&, bool on) { return on; };
    cb.getImageSize = [](const std::string&) { return std::pair{8, 6}; };
    cb.getTimeBetweenExposures = [](const std::string&, bool) { return Decimal(1); };
    cb.setExposureTime = [this](const std::string&, const Decimal& t) {
      std::lock_guard l(mutex_);
      exposure_ = t;
    };
    cb.getExposureTime = [this](const std::string&, bool) {
      std::lock_guard l(mutex_);
      return exposure_;
    };
    cb.getImageSizes = [](const std::string&) { return std::vector<std::string>{"8x6"}; };
    cb.setImageSize = [](const std::string&, const std::string&) {};
    cb.prepareForExperiment = [](const std::string&, const Value&) {};
    handler_ = CameraHandler::create(name, "cameras", cb, TRIGGER_BEFORE, testsupport::simulatedBoard(), Value(line_));
    outputEvent_ = events::named(EXECUTOR_OUTPUT, "board");
    // The arguments are time, kind of output, line and value. Only switching on counts; the image
    // depends on the exposure time that was set, not on the length of the pulse.
    subscription_ = events::subscribe(outputEvent_, [this](const events::Event& e) {
      if (e.args[1] == Value("digital") && e.args[2] == Value(line_) && e.args[3] == Value(true)) snap();
    });
    return {handler_};
  }
  void snap() {
    double exposure;
    {
      // The lock covers the trigger count and the exposure time and is released before the image
      // is published, so a subscriber may call getExposureTime without a deadlock.
      std::lock_guard l(mutex_);
      // Skipped triggers are counted too: with everySecond, four triggers give images at the first
      // and third, and the count still reads 4.
      ++triggers;
      if (everySecond && triggers % 2 == 0) return;
      exposure = exposure_.toDouble();
    }
    std::byte* raw = nullptr;
    auto image = NdArray::zeros(DType::UInt16, {6, 8}, &raw);
    // Camera 1 at 0.1 ms gives 1001 in its first pixel and 1000 + 1 + 7 + 5 = 1013 in its last.
    // Only the offset differs between pixels; all rise by 10 per ms.
    auto* p = reinterpret_cast<uint16_t*>(raw);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 8; ++c)
        p[r * 8 + c] = exposure >= saturateFrom ? 65535 : uint16_t(1000 * number_ + 10 * exposure + c + r);
    // The abort goes out after its image and is tied to an exact count: with abortAfter = 6 the
    // sixth image is published, then the abort, and later images send none. The count must be set
    // back before a second use.
    const int delivered = ++images;
    events::publish(events::named(events::NEW_IMAGE, name), {Value(std::shared_ptr<const NdArray>(image)), Value(0.0)});
    if (abortAfter && delivered == *abortAfter) events::publish(events::USER_ABORT);
  }
  std::mutex mutex_;
  int triggers = 0, images = 0;
  double saturateFrom = 1e9;
  bool everySecond = false;
  std::optional<int> abortAfter;

 private:
  std::shared_ptr<CameraHandler> handler_;
  Decimal exposure_{5};
  int line_ = 0, number_ = 0;
  std::string outputEvent_;
  events::SubscriptionId subscription_ = 0;
};

constexpr const char* INSTRUMENT =
    "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n"
    "[ramp1]\ntype = tests.RampCamera\nline = 1\nnumber = 1\n"
    "[ramp2]\ntype = tests.RampCamera\nline = 2\nnumber = 2\n"
    "[405]\ntype = tests.QuickLight\ntriggerline = 3\nwavelength = 405\n"
    "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\nanalogline = 0\nrange = 100\n"
    // A flat field on a camera whose pixels differ: beads and cells left out, a bright background.
    "[sample]\ntype = vantrel.devices.sampleCamera.SampleCamera\ntriggersource = board\ntriggerline = 5\n"
    "size = 16x12\nbeads = 0\ncells = 0\nbackground = 125000\noffset = 1000\noffsetspread = 50\ngain = 0.01\n"
    "gainspread = 0.05\nseed = 3\n";

// Builds the instrument anew for each test, with an empty directory for its files, and records the
// lengths of the light's pulses while a run plays.
class CalibrationRuns : public ::testing::Test {
 protected:
  CalibrationRuns() {
    resetDepot();
    experiments::reset();
    findDeviceClass("");
    // The test classes named in INSTRUMENT must be registered before the depot is built from it.
    registerDeviceClass({"tests.RampCamera", [](const std::string& n, DeviceConfigMap c) -> DevicePtr {
                           return std::make_shared<RampCamera>(n, std::move(c));
                         }});
    registerDeviceClass({"tests.QuickLight", [](const std::string& n, DeviceConfigMap c) -> DevicePtr {
                           return std::make_shared<testsupport::QuickLight>(n, std::move(c));
                         }});
    testsupport::buildDepot(INSTRUMENT);
    stageMover::initialize();
    dir_ = fs::temp_directory_path() / ("vantrel-calibration-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Questions from a run are answered yes, so it does not wait for a person.
    Experiment::setQuestionHook([](const std::string&) { return true; });
    pulses_ = events::subscribe(events::named(EXECUTOR_OUTPUT, "board"), [this](const events::Event& e) {
      // Table entries carry their time; switches made outside a table carry none.
      if (e.args[1] != Value("digital") || e.args[2] != Value(3) || !e.args[0].isNumber()) return;
      std::lock_guard l(pulseMutex_);
      // A pulse is timed from the entry that switches the line on to the one that switches it off.
      // Rounding to three decimals removes the floating-point remainder of the subtraction, so
      // repeated pulses fall together in the set and equal the literals in the tests.
      if (e.args[3] == Value(true))
        lightOn_ = e.args[0].asDouble();
      else
        pulseLengths_.insert(std::round((e.args[0].asDouble() - lightOn_) * 1000) / 1000);
    });
  }
  // The unsubscription comes first because the callback writes to this fixture's members. The
  // display is cleared because a test's hooks capture that test's local variables, which are gone
  // by now.
  ~CalibrationRuns() override {
    events::unsubscribe(events::named(EXECUTOR_OUTPUT, "board"), pulses_);
    calibration::setCalibrationDisplay({});
    Experiment::setQuestionHook({});
    stageMover::reset();
    resetDepot();
    fs::remove_all(dir_);
  }

  // Returns the handler already enabled. The name must be a camera in INSTRUMENT, since the result
  // of the cast is used unchecked.
  CameraPtr camera(const std::string& name) {
    auto c = std::dynamic_pointer_cast<CameraHandler>(depot().getHandlerWithName(name));
    c->setEnabled(true);
    return c;
  }
  // The cast is unchecked, so ramp1 and ramp2 are the only valid names.
  RampCamera& ramp(const std::string& name) { return *std::static_pointer_cast<RampCamera>(depot().getDeviceWithName(name)); }
  LightPtr light() { return std::dynamic_pointer_cast<LightHandler>(depot().getHandlerWithName("405")); }
  // The cameras exposing together under the light for 10 ms.
  std::vector<ExposureGroup> lit(const std::vector<CameraPtr>& cams) { return {ExposureGroup{cams, {{light(), Decimal(10)}}}}; }
  // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
  // checks.
  void runToEnd(const std::shared_ptr<Experiment>& e) {
    ASSERT_TRUE(e->run());
    ASSERT_TRUE(e->waitUntilComplete(120));
    EXPECT_FALSE(experiments::isRunning());
  }
  std::vector<std::string> filesInDir() {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::mutex pulseMutex_;
  double lightOn_ = 0;
  std::set<double> pulseLengths_;
  events::SubscriptionId pulses_ = 0;
};

// Takes a copy because nth_element reorders its input. For an even count it returns the upper of
// the middle two, element 96 of 192. The list must not be empty.
double medianOf(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

TEST_F(CalibrationRuns, OffsetGainRecoversTheSimulatedCamerasPerPixelOffsetAndGain) {
  auto sample = camera("sample");
  sample->setExposureTime(Decimal(100));
  light()->setEnabled(true);
  const fs::path file = dir_ / "offsetGain.mrc";
  // Of the numbers, 3 is the images per collection, 2 the factor from one collection to the next,
  // 60000 the maximum intensity and the final 5 the number of collections, the dark one included.
  auto run = std::make_shared<OffsetGainCorrectionExperiment>(std::vector{sample}, std::vector{light()},
                                                              lit({sample}), 3, file, 2, 60000, 10, 5);
  runToEnd(run);
  EXPECT_THAT(run->collectionFactors(), ElementsAre(0, 1, 2, 4, 8));
  EXPECT_THAT(pulseLengths_, ElementsAre(0.1, 10, 20, 40, 80)) << "a dark series at 0.1 ms, then 1, 2, 4, 8 x 10 ms";
  EXPECT_EQ(sample->getExposureTime(true), Decimal(100)) << "the camera is back to its setting";
  EXPECT_EQ(run->getFilenames(), std::vector<std::string>{file.string()});

  DataDoc doc(file);
  ASSERT_EQ(doc.size, (std::array<int64_t, 5>{1, 1, 2, 12, 16}));
  const SensorMaps truth = std::static_pointer_cast<SampleCamera>(depot().getDeviceWithName("sample"))
                               ->sample()
                               .sensorMaps(16, 12);
  // The run sees only how the pixels compare under the light, so its gain is relative to the
  // camera's mean: a pixel of 0.0105 where the mean is 0.01 should read 1.05.
  double meanGain = 0;
  for (float g : truth.gain) meanGain += g / double(truth.gain.size());
  const float* planes = doc.imageArray.as<float>();
  std::vector<double> offsetErrors, gainErrors;
  for (size_t p = 0; p < truth.offset.size(); ++p) {
    offsetErrors.push_back(std::abs(planes[p] - truth.offset[p]) / truth.offset[p]);
    const double relativeGain = truth.gain[p] / meanGain;
    // The gain plane follows the offset plane, so it starts after 16 x 12 = 192 values.
    gainErrors.push_back(std::abs(planes[192 + p] - relativeGain) / relativeGain);
  }
  EXPECT_LT(medianOf(offsetErrors), 0.01);
  EXPECT_LT(medianOf(gainErrors), 0.01);
  // The test would see a wrong map: the pixels do differ by more than that.
  EXPECT_GT(*std::max_element(truth.gain.begin(), truth.gain.end()) / meanGain, 1.05);
}

TEST_F(CalibrationRuns, ASaturatingCameraDropsOutAndAShortDeliveryEndsItsCollection) {
  auto a = camera("ramp1"), b = camera("ramp2");
  ramp("ramp1").saturateFrom = 20;  // from the third collection on
  ramp("ramp2").everySecond = true;
  // The limit of 4096 separates the two cameras: ramp2's brightest pixel at 80 ms is 2000 + 800 +
  // 12 = 2812, while a saturated ramp1 gives 65535.
  auto run = std::make_shared<OffsetGainCorrectionExperiment>(std::vector{a, b}, std::vector{light()}, lit({a, b}), 4,
                                                              dir_ / "two.mrc", 2, 4096, 10, 5);
  runToEnd(run);
  EXPECT_THAT(run->collectionFactors(), ElementsAre(0, 1, 2, 4, 8));
  EXPECT_EQ(ramp("ramp1").triggers, 12) << "three collections of four";
  EXPECT_EQ(ramp("ramp2").triggers, 20);
  auto averages = run->averagedImages();
  // These are the dark and the 10 ms averages; the saturated 20 ms collection adds none.
  EXPECT_EQ(averages["ramp1"].size(), 2u);
  EXPECT_EQ(averages["ramp2"].size(), 5u);
  // Both respond with the image mean everywhere: every gain is 1.
  DataDoc doc(dir_ / "two.mrc");
  ASSERT_EQ(doc.size, (std::array<int64_t, 5>{2, 1, 2, 6, 8}));
  const float* planes = doc.imageArray.as<float>();
  // Planes of 48 pixels alternate between offset and gain, so the second camera has planes 2 and
  // 3. The gain is 1 because every pixel rises by the same 10 per ms. The first pixel's offset is
  // 1000 x number + 10 x 0.1, thus 1001 and 2001.
  for (int camera = 0; camera < 2; ++camera) {
    EXPECT_NEAR(planes[(camera * 2 + 1) * 48 + 13], 1, 1e-4) << camera;
    EXPECT_NEAR(planes[(camera * 2) * 48], 1000 * (camera + 1) + 1, 1e-3) << "the dark offset, 0.1 ms";
  }

  // Alone, the saturating camera ends the run after its third collection.
  ramp("ramp1").triggers = 0;
  // ramp1 still saturates from 20 ms. With no camera left after that collection, the factors 4 and
  // 8 are not tried.
  auto alone = std::make_shared<OffsetGainCorrectionExperiment>(std::vector{a}, std::vector{light()}, lit({a}), 4,
                                                                dir_ / "alone.mrc", 2, 4096, 10, 5);
  runToEnd(alone);
  EXPECT_THAT(alone->collectionFactors(), ElementsAre(0, 1, 2));
  EXPECT_EQ(ramp("ramp1").triggers, 12);
}

TEST_F(CalibrationRuns, TheResponseMapFileHoldsEachCameraAtEachTimeAndTheResultsAreShown) {
  auto a = camera("ramp1"), b = camera("ramp2");
  std::mutex mutex;
  std::vector<std::string> plots, viewers;
  std::vector<size_t> traceCounts;
  std::vector<std::vector<int64_t>> shapes;
  calibration::Display display;
  // The hooks write to the test's local variables and may be called from another thread, hence the
  // mutex.
  display.showLinearityPlot = [&](const std::string& title, const std::vector<double>& xs,
                                  const std::vector<calibration::Trace>& traces) {
    std::lock_guard l(mutex);
    plots.push_back(title);
    traceCounts.push_back(traces.size());
    EXPECT_THAT(xs, ElementsAre(1, 2, 3));
  };
  display.showImages = [&](const std::string& title, std::shared_ptr<const NdArray> images) {
    std::lock_guard l(mutex);
    viewers.push_back(title);
    shapes.push_back(images->shape);
  };
  calibration::setCalibrationDisplay(display);
  const fs::path file = dir_ / "map.mrc";
  // Given the cameras in another order: the file's camera axis is in name order.
  auto run = std::make_shared<ResponseMapExperiment>(std::vector{b, a}, std::vector{light()}, lit({b, a}), 3, file,
                                                     std::vector<double>{1, 2, 3});
  runToEnd(run);

  DataDoc doc(file);
  ASSERT_EQ(doc.size, (std::array<int64_t, 5>{2, 3, 1, 6, 8}));
  EXPECT_EQ(doc.imageHeader.getInt("ImgSequence"), 2);
  EXPECT_TRUE(std::isnan(doc.imageHeader.get("d", 0)));
  const float* pixels = doc.imageArray.as<float>();
  const float* times = doc.extendedHeaderFloats.as<float>();
  // Camera c at time index t is plane c * 3 + t. For the second camera at 3 ms that is plane 5,
  // element 5 x 48 + 21 = 261, with the value 2000 + 30 + 7 = 2037. The averages are exact because
  // a ramp camera's images at one exposure time are identical.
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < 3; ++t) {
      // Pixel (row 2, column 5) of camera c at time t + 1.
      EXPECT_EQ(pixels[(c * 3 + t) * 48 + 2 * 8 + 5], 1000 * (c + 1) + 10 * (t + 1) + 7) << c << ", " << t;
      EXPECT_EQ(times[c * 3 + t], float(t + 1)) << c << ", " << t;
    }
  std::lock_guard l(mutex);
  EXPECT_THAT(plots, ElementsAre("Pre-corrected pixel linearity survey", "Corrected pixel linearity survey"));
  EXPECT_THAT(traceCounts, ElementsAre(12, 12));
  EXPECT_THAT(viewers, ElementsAre("Uncorrected sample images", "Corrected sample images"));
  EXPECT_THAT(shapes, ElementsAre(ElementsAre(2, 3, 1, 6, 8), ElementsAre(2, 3, 1, 6, 8)));
}

TEST_F(CalibrationRuns, ACameraWithoutImagesAtSomeTimeGetsNoCorrectionInsteadOfFailingEveryPixel) {
  auto a = camera("ramp1"), b = camera("ramp2");
  ramp("ramp2").everySecond = true;  // one exposure per time: nothing at the second time
  std::vector<std::shared_ptr<const NdArray>> shown;
  calibration::Display display;
  display.showImages = [&](const std::string&, std::shared_ptr<const NdArray> images) { shown.push_back(images); };
  calibration::setCalibrationDisplay(display);
  auto run = std::make_shared<ResponseMapExperiment>(std::vector{a, b}, std::vector{light()}, lit({a, b}), 1,
                                                     dir_ / "gap.mrc", std::vector<double>{1, 2, 3});
  testing::internal::CaptureStdout();
  runToEnd(run);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, ::testing::HasSubstr("ramp2 delivered no images"));
  EXPECT_THAT(printed, ::testing::HasSubstr("No correction for ramp2: some exposure times have no valid images"));
  EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("Failed to correct")));
  DataDoc doc(dir_ / "gap.mrc");
  // Plane 1 * 3 + 1 is ramp2 at the second time. A time without images is stored as NaN, so it
  // cannot be mistaken for a dark image.
  const float* pixels = doc.imageArray.as<float>();
  EXPECT_TRUE(std::isnan(pixels[(1 * 3 + 1) * 48])) << "ramp2 at 2 ms is unknown";
  EXPECT_EQ(pixels[(1 * 3 + 2) * 48], 2030.0f);
  ASSERT_EQ(shown.size(), 2u);
  // ramp1 is corrected onto its mean line (at 3 ms every pixel gives the image mean, 1030 + 6);
  // ramp2 is shown as it came.
  EXPECT_EQ(shown[0]->as<float>()[2 * 48 + 10], 1033.0f);
  // Element 10 is row 1, column 2, so its raw value is 1000 + 30 + 3 = 1033. Column plus row
  // averages 3.5 + 2.5 = 6 over the image, which gives 1036 after correction.
  EXPECT_NEAR(shown[1]->as<float>()[2 * 48 + 10], 1036, 0.01);
  // The third time is compared because ramp2's second is NaN, which equals nothing, not even
  // itself.
  EXPECT_EQ(shown[1]->as<float>()[(3 + 2) * 48 + 10], shown[0]->as<float>()[(3 + 2) * 48 + 10]);
}

TEST_F(CalibrationRuns, AnAbortLeavesNoPartialFileAndTheResponseMapKeepsTheTimesDone) {
  auto a = camera("ramp1");
  a->setExposureTime(Decimal(7));
  ramp("ramp1").abortAfter = 6;  // in the second collection of four
  auto offsetGain = std::make_shared<OffsetGainCorrectionExperiment>(std::vector{a}, std::vector{light()}, lit({a}), 4,
                                                                     dir_ / "aborted.mrc", 2, 4096, 10, 5);
  runToEnd(offsetGain);
  EXPECT_THAT(offsetGain->collectionFactors(), ElementsAre(0, 1));
  EXPECT_TRUE(filesInDir().empty()) << ::testing::PrintToString(filesInDir());
  EXPECT_TRUE(offsetGain->getFilenames().empty());
  EXPECT_EQ(a->getExposureTime(true), Decimal(7));

  // The count has already passed 5 and the abort needs an exact match, so without this reset the
  // second run would not be aborted.
  ramp("ramp1").images = 0;
  ramp("ramp1").abortAfter = 5;  // in the second collection of three
  auto map = std::make_shared<ResponseMapExperiment>(std::vector{a}, std::vector{light()}, lit({a}), 3,
                                                     dir_ / "partial.mrc", std::vector<double>{1, 2, 3});
  runToEnd(map);
  EXPECT_THAT(filesInDir(), ElementsAre("partial.mrc"));
  DataDoc doc(dir_ / "partial.mrc");
  // Five images are one full collection of three and two of the next, so only the first time is
  // complete and the file's time axis shrinks from three to one.
  EXPECT_EQ(doc.size, (std::array<int64_t, 5>{1, 1, 1, 6, 8}));
  EXPECT_EQ(doc.extendedHeaderFloats.as<float>()[0], 1.0f);
  EXPECT_EQ(a->getExposureTime(true), Decimal(7));
}

TEST_F(CalibrationRuns, BothTypesAreRegisteredAndBuiltFromTheirSettings) {
  auto a = camera("ramp1");
  ExperimentParams p;
  p.cameras = {a};
  p.lights = {light()};
  p.exposureSettings = lit({a});
  p.savePath = dir_ / "x.mrc";
  std::vector<std::string> names;
  for (auto& m : getExperimentModules()) names.push_back(m.EXPERIMENT_NAME);
  // The positions matter: the modules are fetched by index 2 and 3 below. Further ones may follow
  // them.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[2], "Offset/gain correction file");
  EXPECT_EQ(names[3], "Response map correction file");
  auto modules = getExperimentModules();
  auto og = std::dynamic_pointer_cast<OffsetGainCorrectionExperiment>(modules[2].EXPERIMENT_CLASS(
      p, Value::Map{{Value("numExposures"), Value(7)}, {Value("maxIntensity"), Value(5000)}}));
  ASSERT_TRUE(og);
  EXPECT_EQ(og->numExposures, 7);
  EXPECT_EQ(og->maxIntensity, 5000);
  EXPECT_EQ(og->numReps, 1);
  EXPECT_FALSE(og->zPositioner);
  auto rm = std::dynamic_pointer_cast<ResponseMapExperiment>(
      modules[3].EXPERIMENT_CLASS(p, Value::Map{{Value("exposureTimes"), Value::list({0.5, 2})}}));
  ASSERT_TRUE(rm);
  EXPECT_THAT(rm->exposureTimes, ElementsAre(Decimal("0.5"), Decimal(2)));
  // A bad setting is reported when the experiment is built, not when it is run.
  EXPECT_THROW(modules[2].EXPERIMENT_CLASS(p, Value::Map{{Value("numExposures"), Value(0)}}), std::invalid_argument);
}

}  // namespace
