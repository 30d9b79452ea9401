#pragma once
// A simulated instrument for running experiments end to end: a software-played timing board
// ("board") whose camera lines produce images, two lights on trigger lines for the stacks, three
// quickly switching lights for continuous emission, a piezo on analogue line 0 and a polarisation
// rotator ("SI polarizer") on analogue line 1. Every change of the board's outputs is published
// as "executor output board".
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/devices/playbackExecutor.h"
#include "vantrel/experiment/experiment.h"
#include "vantrel/handlers/analogLine.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/ndarray.h"

namespace vantrel::testsupport {

inline std::shared_ptr<ExecutorHandler> simulatedBoard() {
  return std::dynamic_pointer_cast<ExecutorHandler>(depot().getHandler("board", EXECUTOR).front());
}

// A camera on a digital line of the board: each rising edge of its line is one exposure, and
// the image it publishes is filled with 1000 x camera number + its image count (which is also
// the image's time stamp).
class LineCamera : public Device {
 public:
  LineCamera(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {}
  ~LineCamera() override { events::unsubscribe(outputEvent_, subscription_); }
  std::vector<HandlerPtr> getHandlers() override {
    auto board = simulatedBoard();
    line_ = int(std::stoi(configText("line")));
    number_ = int(std::stoi(configText("number")));
    CameraHandler::Callbacks cb;
    cb.setEnabled = [](const std::string&, bool on) { return on; };
    cb.getImageSize = [](const std::string&) { return std::pair{4, 3}; };
    cb.getTimeBetweenExposures = [](const std::string&, bool) { return Decimal(5); };
    cb.setExposureTime = [this](const std::string&, const Decimal& t) { exposure_ = t; };
    cb.getExposureTime = [this](const std::string&, bool) { return exposure_; };
    cb.getImageSizes = [](const std::string&) { return std::vector<std::string>{"4x3"}; };
    cb.setImageSize = [](const std::string&, const std::string&) {};
    cb.prepareForExperiment = [](const std::string&, const Value&) {};
    camera_ = CameraHandler::create(name, "cameras", cb, TRIGGER_BEFORE, board, Value(line_));
    outputEvent_ = events::named(EXECUTOR_OUTPUT, "board");
    subscription_ = events::subscribe(outputEvent_, [this](const events::Event& e) {
      if (e.args[1] == Value("digital") && e.args[2] == Value(line_) && e.args[3] == Value(true)) snap();
    });
    return {camera_};
  }
  void snap() {
    std::byte* pixels = nullptr;
    auto image = NdArray::zeros(DType::UInt16, {3, 4}, &pixels);
    auto* p = reinterpret_cast<uint16_t*>(pixels);
    ++count;
    for (int i = 0; i < 12; ++i) p[i] = uint16_t(1000 * number_ + count);
    events::publish(events::named(events::NEW_IMAGE, name),
                    {Value(std::shared_ptr<const NdArray>(image)), Value(double(count))});
    if (abortAfter && count == *abortAfter) events::publish(events::USER_ABORT);
  }
  int count = 0;
  std::optional<int> abortAfter;

 private:
  std::shared_ptr<CameraHandler> camera_;
  Decimal exposure_{10};
  int line_ = 0, number_ = 0;
  std::string outputEvent_;
  events::SubscriptionId subscription_ = 0;
};

// A light on a trigger line of the board that switches at once (a plain light device pauses
// half a second on every switch, as a slow device would); continuous emission holds its line.
class QuickLight : public Device {
 public:
  QuickLight(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {}
  std::vector<HandlerPtr> getHandlers() override {
    LightHandler::Callbacks cb;
    cb.setEnabled = [](const std::string&, bool on) { return on; };
    cb.setExposureTime = [](const std::string&, const Decimal&) {};
    cb.getExposureTime = [](const std::string&) { return Decimal(100); };
    return {LightHandler::create(name, name + " light source", cb, std::stod(configText("wavelength")), Decimal(100),
                                 simulatedBoard(), Value(std::stoi(configText("triggerline"))))};
  }
};

// A polarisation rotator on an analogue line of the board; its line handler is "SI polarizer".
class Rotator : public Device {
 public:
  Rotator(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {}
  std::vector<HandlerPtr> getHandlers() override {
    auto client = std::make_shared<DeviceHandler>("SI polarizer", "polarizer", true, DeviceHandler::Callbacks{},
                                                  GENERIC_DEVICE);
    return {simulatedBoard()->registerAnalog(client, Value(std::stoi(configText("analogline"))))};
  }
};

inline constexpr const char* SIMULATED_BOARD = "[board]\ntype = vantrel.devices.playbackExecutor.PlaybackExecutor\n";
// Everything but the board.
inline constexpr const char* SIMULATED_CLIENTS =
    "[camA]\ntype = tests.LineCamera\nline = 1\nnumber = 1\n"
    "[camB]\ntype = tests.LineCamera\nline = 2\nnumber = 2\n"
    "[405]\ntype = vantrel.devices.light.SimpleLight\ntriggersource = board\ntriggerline = 3\nwavelength = 405\n"
    "[561]\ntype = vantrel.devices.light.SimpleLight\ntriggersource = board\ntriggerline = 4\nwavelength = 561\n"
    "[opto1]\ntype = tests.QuickLight\ntriggerline = 5\nwavelength = 470\n"
    "[opto2]\ntype = tests.QuickLight\ntriggerline = 6\nwavelength = 590\n"
    "[488]\ntype = tests.QuickLight\ntriggerline = 7\nwavelength = 488\n"
    "[piezo]\ntype = vantrel.devices.stage.SimplePiezo\nanalogsource = board\nanalogline = 0\nrange = 100\n"
    "[rotator]\ntype = tests.Rotator\nanalogline = 1\n";

// Builds the instrument as the process-wide depot with a stage mover, and a scratch directory;
// questions to the user are answered with OK. Everything is torn down again at the end. Another
// board section (a driver of real hardware against a fake board, named "board") can replace the
// software-played one.
class SimulatedInstrument {
 public:
  explicit SimulatedInstrument(const std::string& boardSection = SIMULATED_BOARD) {
    resetDepot();
    experiments::reset();
    findDeviceClass("");
    registerDeviceClass({"tests.LineCamera", [](const std::string& n, DeviceConfigMap c) -> DevicePtr {
                           return std::make_shared<LineCamera>(n, std::move(c));
                         }});
    registerDeviceClass({"tests.QuickLight", [](const std::string& n, DeviceConfigMap c) -> DevicePtr {
                           return std::make_shared<QuickLight>(n, std::move(c));
                         }});
    registerDeviceClass({"tests.Rotator", [](const std::string& n, DeviceConfigMap c) -> DevicePtr {
                           return std::make_shared<Rotator>(n, std::move(c));
                         }});
    buildDepot(boardSection + SIMULATED_CLIENTS);
    stageMover::initialize();
    dir = std::filesystem::temp_directory_path() / ("vantrel-instrument-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Repeats as fast as the table allows.
    Experiment::setQuestionHook([](const std::string&) { return true; });
  }
  ~SimulatedInstrument() {
    Experiment::setQuestionHook({});
    stageMover::reset();
    resetDepot();
    std::filesystem::remove_all(dir);
  }
  SimulatedInstrument(const SimulatedInstrument&) = delete;
  SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;

  template <class T>
  std::shared_ptr<T> handler(const std::string& name) {
    return std::dynamic_pointer_cast<T>(depot().getHandlerWithName(name));
  }
  LineCamera& camera(const std::string& name) {
    return *std::static_pointer_cast<LineCamera>(depot().getDeviceWithName(name));
  }
  // Both cameras, camA lit by 405 for 10 ms and then camB by 561 for 4 ms, Z from 10 um.
  ExperimentParams params(int reps, double height, double slice, std::filesystem::path file) {
    auto a = handler<CameraHandler>("camA"), b = handler<CameraHandler>("camB");
    auto l405 = handler<LightHandler>("405"), l561 = handler<LightHandler>("561");
    a->setEnabled(true);
    b->setEnabled(true);
    ExperimentParams p;
    p.numReps = reps;
    p.zPositioner = handler<PositionerHandler>("2 piezo");
    p.altBottom = 10;
    p.zHeight = height;
    p.sliceHeight = slice;
    p.cameras = {a, b};
    p.lights = {l405, l561};
    p.exposureSettings = {ExposureGroup{{a}, {{l405, Decimal(10)}}}, ExposureGroup{{b}, {{l561, Decimal(4)}}}};
    p.metadata = "two cameras";
    p.savePath = std::move(file);
    return p;
  }

  std::filesystem::path dir;
};

}  // namespace vantrel::testsupport
