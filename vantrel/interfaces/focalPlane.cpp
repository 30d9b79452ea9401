#include "vantrel/interfaces/focalPlane.h"

#include <Eigen/Dense>

#include <cmath>

namespace vantrel {

namespace {
// A triple whose cross product is this small against its sides' lengths spans no plane.
constexpr double DEGENERATE = 1e-9;
// A normal this close to horizontal gives a plane on edge.
constexpr double ON_EDGE = 1e-6;

Eigen::Vector3d vec(const Point3& p) { return {p[0], p[1], p[2]}; }
}  // namespace

double FocalPlane::zAt(double x, double y) const {
  return centre[2] - (normal[0] * (x - centre[0]) + normal[1] * (y - centre[1])) / normal[2];
}

FocalPlaneFit fitFocalPlane(const std::vector<Point3>& sites) {
  FocalPlaneFit fit;
  if (sites.size() < 3) {
    fit.problem = FOCAL_PLANE_TOO_FEW;
    return fit;
  }
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  for (auto& s : sites) centre += vec(s);
  centre /= double(sites.size());

  std::vector<Eigen::Vector3d> normals;
  for (size_t i = 0; i < sites.size(); ++i)
    for (size_t j = i + 1; j < sites.size(); ++j)
      for (size_t k = j + 1; k < sites.size(); ++k) {
        Eigen::Vector3d pi = vec(sites[i]) - centre, pj = vec(sites[j]) - centre, pk = vec(sites[k]) - centre;
        Eigen::Vector3d a = pj - pi, b = pk - pi;
        Eigen::Vector3d n = a.cross(b);
        // Three sites on one line (or two in one place) say nothing about the plane.
        if (n.norm() <= DEGENERATE * std::max(1.0, a.norm() * b.norm())) continue;
        normals.push_back(n.normalized());
      }
  if (normals.empty()) {
    fit.problem = std::string(FOCAL_PLANE_TOO_FEW) + " The selected sites lie on one line.";
    return fit;
  }
  // Normals of one plane may point either way: turn the later ones towards the first. (Testing
  // the component sum of their sum against 0.5 instead would turn every normal away from a first
  // one that points down, and the mean normal would then be nonsense.)
  const Eigen::Vector3d& reference = normals.front();
  Eigen::Vector3d sum = reference;
  for (size_t i = 1; i < normals.size(); ++i) {
    Eigen::Vector3d n = normals[i];
    if (reference.dot(n) < 0) n = -n;
    sum += n;
  }
  Eigen::Vector3d normal = sum / double(normals.size());
  if (!(std::abs(normal.z()) > ON_EDGE * normal.norm())) {
    fit.problem = std::string(FOCAL_PLANE_TOO_FEW) + " The selected sites give a vertical plane.";
    return fit;
  }
  FocalPlane plane{{centre.x(), centre.y(), centre.z()}, {normal.x(), normal.y(), normal.z()}};
  double total = 0;
  for (auto& s : sites) {
    fit.deltas.push_back(s[2] - plane.zAt(s[0], s[1]));
    total += fit.deltas.back();
  }
  fit.meanDelta = total / double(sites.size());
  double squares = 0;
  for (double d : fit.deltas) squares += (d - fit.meanDelta) * (d - fit.meanDelta);
  fit.stdDelta = std::sqrt(squares / double(sites.size()));
  fit.plane = plane;
  return fit;
}

}  // namespace vantrel
