#pragma once
// What the experiment dialogs store and exchange: the common settings record (stored in the user
// settings and written into experiment settings files), the multi-site record, generated file
// names, and the conversion of the common record into an experiment's parameters.
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantrel/experiment/experiment.h"
#include "vantrel/util/value.h"

namespace vantrel::experimentSettings {

inline const std::vector<std::string> Z_POSITION_MODES = {"Current is center", "Current is bottom",
                                                          "Use saved top/bottom"};
inline constexpr const char* NO_CAMERAS = "No cameras are enabled, so the experiment cannot be run.";

// The common record with every key present: stored values where they fit, defaults elsewhere.
// The exposure lists are replaced by empty texts unless they have one entry per light (one row
// per camera with one entry per light).
Value::Map fitCommonRecord(const Value::Map& stored, size_t numCameras, size_t numLights);
// The multi-site record likewise ("lightFrequencies" one "1" per light unless it fits).
Value::Map fitMultiSiteRecord(const Value::Map& stored, size_t numLights);

// "%Y%m%d-%H%M%S" of `local`, then "_" and the suffix when there is one.
std::string generateFilename(const std::tm& local, const std::string& suffix);

struct BadSettingsFile : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// One JSON object with ", " between members and ": " after keys, non-ASCII characters escaped.
std::string toFileText(const Value::Map& settings);
// The object in a settings file (its lines joined with single spaces first). Fails with
// BadSettingsFile naming what is wrong.
Value::Map fromFileText(std::string_view text);

// Bottom, height and slice height of the stack for a Z position mode (index into
// Z_POSITION_MODES), from the current Z and the saved bottom and top. A height of exactly 0
// becomes 1e-6 um, and so does the slice height then.
struct ZRange {
  double bottom = 0, height = 0, sliceHeight = 0;
};
ZRange zRange(int mode, double currentZ, double stackHeight, double sliceHeight,
              std::pair<double, double> savedBottomTop);

// What the conversion needs of the instrument.
struct Instrument {
  std::vector<CameraPtr> cameras;  // all cameras, sorted by name: the rows of the exposure grid
  std::vector<LightPtr> lights;    // all light sources, sorted by wavelength: its columns
  std::function<bool(const HandlerPtr&)> isEnabled;
  PositionerPtr zPositioner;       // the finest Z mover
  double currentZ = 0;
  std::pair<double, double> savedBottomTop{0, 0};
  std::optional<std::pair<double, double>> zSoftLimits;  // where the stack must lie, when known
  std::filesystem::path saveDir;
};

// The instrument as it stands: the given cameras and lights, enabled as their handlers say, the
// finest Z mover of the depot with the stage's Z and its soft limits, the user's save directory.
// Fails when there is no Z stage.
Instrument instrumentNow(std::vector<CameraPtr> cameras, std::vector<LightPtr> lights,
                         std::pair<double, double> savedBottomTop);

// The parameters of the experiment the record describes, or the message to show instead:
// NO_CAMERAS, or a refused value named as its field is ("Invalid value for Number of reps.": a
// count below 1, an exposure time that is not a number, a stack beyond the Z soft limits).
// Exposure times are exact decimals of milliseconds. An empty file name leaves the save path at
// the directory, which saves nothing.
struct Built {
  std::optional<ExperimentParams> params;
  std::string problem;
  bool noCameras = false;  // the problem is NO_CAMERAS (the dialog may close)
};
Built buildParams(const Value::Map& record, const std::string& filename, const Instrument& instrument);

}  // namespace vantrel::experimentSettings
