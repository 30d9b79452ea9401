#pragma once
// The focal plane through in-focus sites: its centre is their mean, its normal the mean of the
// unit normals of every triple of sites, each turned to the side of the first. Mosaic moves follow its
// Z while it is set.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

using Point3 = std::array<double, 3>;

struct FocalPlane {
  Point3 centre{};
  Point3 normal{};
  // The plane's Z at (x, y).
  double zAt(double x, double y) const;
};

struct FocalPlaneFit {
  std::optional<FocalPlane> plane;
  std::string problem;  // why there is no plane
  // Per site, its Z minus the plane's Z there; their mean and standard deviation.
  std::vector<double> deltas;
  double meanDelta = 0, stdDelta = 0;
};

inline constexpr const char* FOCAL_PLANE_TOO_FEW = "Please select at least 3 in-focus sites.";

// Fits the plane through the sites. Refused, with `problem` set and no plane: fewer than three
// sites, sites that all lie on one line (no triple spans a plane), and a plane that stands on
// edge (its Z is not a function of X and Y).
FocalPlaneFit fitFocalPlane(const std::vector<Point3>& sites);

}  // namespace vantrel
