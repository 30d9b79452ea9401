#pragma once
// Per-pixel linearisation of a camera from a response map (averaged images at known exposure
// times): each pixel value is turned into the exposure time at which that pixel gives it, and
// that time into the value the camera's mean response line gives at it. Values between samples
// are interpolated within runs of closely spaced times, across the gaps between runs, and beyond
// the outermost samples along each pixel's fitted line.
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/util/floatPlane.h"

namespace vantrel {

// The inverse response of every pixel over one range of exposure times: per pixel n = images x
// sampleFactor values spaced evenly from its smallest to its largest, each with the exposure
// time at which the pixel gives it.
class SubCorrector {
 public:
  SubCorrector(std::vector<double> times, const std::vector<const FloatPlane*>& images, int sampleFactor);

  // For every pixel of `image` this range can answer for: its equivalent exposure time goes into
  // `times` and its flag in `resolved` is set. Others are left alone.
  void resolve(const FloatPlane& image, FloatPlane& times, std::vector<uint8_t>& resolved) const;
  // "(first value@first time, last value@last time)" of a pixel's samples, 2 decimals.
  std::string describe(size_t pixel) const;

  const std::vector<double>& times() const { return times_; }
  int samples() const { return n_; }

 private:
  std::vector<double> times_;
  int n_ = 0;
  std::vector<float> minimum_, maximum_;
  std::vector<float> sampledTimes_;  // n_ per pixel, pixel after pixel
};

class Corrector {
 public:
  // One image per exposure time (ms). Times are taken in ascending order; at least two
  // different ones are needed (std::invalid_argument otherwise).
  Corrector(std::vector<double> exposureTimes, const std::vector<FloatPlane>& mapData);

  // The image with every pixel linearised; pixels no range can answer for keep their value
  // (and are listed on standard output).
  FloatPlane correct(const FloatPlane& image) const;

  double slope() const { return slope_; }
  double intercept() const { return intercept_; }
  // In the order they are asked: the runs, the bridges over the gaps between runs, then the
  // extrapolations below and above all samples.
  const std::vector<SubCorrector>& subCorrectors() const { return subCorrectors_; }

 private:
  int64_t rows_ = 0, cols_ = 0;
  double slope_ = 0, intercept_ = 0;
  std::vector<SubCorrector> subCorrectors_;
};

}  // namespace vantrel
