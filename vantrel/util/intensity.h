#pragma once
// The structured-illumination intensity profiler: from an MRC Z-stack of a bead taken with
// several pattern phases per plane, separates plane by plane the zeroth, first and second orders
// of the illumination pattern and gives their magnitudes through Z with the bead's own intensity.
//
// The data are read as (z, y, x) with the phases of one Z step in consecutive planes. The file is
// opened only for the length of each operation, so no file stays open between them.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/util/floatPlane.h"

namespace vantrel {

inline constexpr int INTENSITY_DEFAULT_HALF_WIDTH = 25;
inline constexpr int INTENSITY_DEFAULT_PHASES = 5;
// The highest pattern order the profiler reports.
inline constexpr int INTENSITY_MAX_ORDER = 2;
inline constexpr const char* INTENSITY_IO_ERROR_TITLE = "IO Error";
inline constexpr const char* INTENSITY_IO_ERROR_TEXT = "Could not open data file: it may have been moved or deleted.";

// The data file cannot be opened or read (missing, moved, not an MRC file).
class IntensityDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file opens but its planes do not form a bead stack for the phase count.
class NotABeadStack : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BeadCentre {
  int x = 0, y = 0;
  bool operator==(const BeadCentre&) const = default;
};

struct IntensityResults {
  // Per Z step: the bead's centre pixel and its 4 x 4 average, shifted to a minimum of zero and
  // scaled to the largest first-order magnitude.
  std::vector<double> peak, avg;
  // Per separated order (0 up to separatedOrders()), per Z step.
  std::vector<std::vector<double>> mag, phi;
  // The separated rows (phases of them), per Z step.
  std::vector<std::vector<float>> sep;
  int zSteps = 0;
  int phases = 0;

  // The highest order the phase count separates: (phases - 1) / 2, at most INTENSITY_MAX_ORDER.
  int separatedOrders() const { return int(mag.size()) - 1; }
};

// The separation matrix for `phases` phases (rows x columns = phases x phases, row-major).
std::vector<std::vector<float>> separationMatrix(int phases);
// The highest pattern order `phases` phases can separate (0 for one or two phases).
int separableOrder(int phases);
// Why orders up to INTENSITY_MAX_ORDER are missing with `phases` phases; empty when none is.
std::string unseparatedOrdersNote(int phases);

class IntensityProfiler {
 public:
  // Opens the file to read its shape and Z step: clears projection, bead centre and results, and
  // sets the half width to the smaller of height and width divided by 10. Throws
  // IntensityDataError (and keeps the previous source) when the file cannot be read.
  void setDataSource(const std::filesystem::path& path);
  bool hasData() const { return source_.has_value(); }
  const std::optional<std::filesystem::path>& dataSource() const { return source_; }

  // Finds the bead at the brightest pixel: around the current centre when there is one and
  // `refine` is set, otherwise in the central quarter of the image. False without data.
  bool guessBeadCentre(bool refine = true);
  // The mean of the middle planes (cached per file); empty without data.
  const FloatPlane& getProjection();

  std::vector<std::vector<float>> sepmatrix() const { return separationMatrix(phases_); }
  const std::optional<BeadCentre>& getBeadCentre() const { return centre_; }
  void setBeadCentre(BeadCentre pos) { centre_ = pos; }
  int getHalfWidth() const { return halfWidth_; }
  void setHalfWidth(int value);
  int getPhases() const { return phases_; }
  void setPhases(int n);
  double getZDelta() const { return zDelta_; }
  int64_t width() const { return nx_; }
  int64_t height() const { return ny_; }
  int64_t planes() const { return nz_; }

  // Why the planes are not a bead stack for the current phase count; none when they are.
  std::optional<std::string> stackProblem() const;

  // Runs the calculation; false when no data source is set. Throws NotABeadStack for a stack
  // that does not fit the phase count and IntensityDataError when the file cannot be read.
  bool calculateInstensity();
  const std::optional<IntensityResults>& results() const { return results_; }

 private:
  std::optional<std::filesystem::path> source_;
  int64_t nx_ = 0, ny_ = 0, nz_ = 0;
  double zDelta_ = 0;
  FloatPlane projection_;
  bool projected_ = false;
  std::optional<BeadCentre> centre_;
  int halfWidth_ = INTENSITY_DEFAULT_HALF_WIDTH;
  int phases_ = INTENSITY_DEFAULT_PHASES;
  std::optional<IntensityResults> results_;
};

// One line of the profile plot: a result against Z, leaving out the first Z step.
struct ProfileLine {
  std::string label;
  std::string colour;  // "red", "green", "blue"
  bool dotted = false;
  std::vector<double> xs, ys;
};

// The peak (red), bead average (red, dotted), first-order (green) and second-order (blue)
// magnitudes against Z step x `zDelta` (x 1 when it is 0); orders not separated are left out.
std::vector<ProfileLine> profileLines(const IntensityResults& results, double zDelta);
// "Z", or "Z slice" when there is no Z step.
std::string profileXLabel(double zDelta);

}  // namespace vantrel
