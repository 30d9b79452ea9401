#pragma once
// The image statistics of the camera calibration procedures: which images of a collection are
// clean (no cosmic-ray hit, not saturated, not an outlier), and their per-pixel average.
#include <memory>
#include <vector>

#include "vantrel/util/floatPlane.h"
#include "vantrel/util/ndarray.h"

namespace vantrel::calibration {

using Images = std::vector<std::shared_ptr<const NdArray>>;

struct CollectionStatistics {
  double median = 0, stdDev = 0;
  double threshold = 0;  // cosmicRayThreshold x stdDev + median
};
// Over all pixels of all images (population standard deviation).
CollectionStatistics collectionStatistics(const Images& images, double cosmicRayThreshold);

struct ImageStatistics {
  double max = 0, median = 0, stdDev = 0;
};
ImageStatistics imageStatistics(const NdArray& image);

// Whether an image's maximum passes the collection's cosmic-ray test: below the threshold, or
// any value at all when the collection has no spread (then no pixel stands out).
bool belowThreshold(double max, const CollectionStatistics& collection);

// Offset/gain: an image is clean when its maximum passes that test and is below maxIntensity.
std::vector<size_t> offsetGainCleanImages(const Images& images, const CollectionStatistics& collection,
                                          double maxIntensity);
// Response map: its maximum passes that test and its median lies within the median of
// the images' standard deviations of the median of their medians. Images without any spread
// (a noiseless camera) pass the second test when their median equals that median.
std::vector<size_t> responseMapCleanImages(const Images& images, const CollectionStatistics& collection);

// The per-pixel mean of the chosen images (NaN everywhere when none is chosen).
FloatPlane averageOf(const Images& images, const std::vector<size_t>& chosen);

}  // namespace vantrel::calibration
