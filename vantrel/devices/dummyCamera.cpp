/*
 * Simulates cameras whose images are drawn on request. The handler callbacks change per-camera
 * readiness and size and a shared exposure time; the "take image" event leads to takeImages(),
 * which reads readiness and size, draws a pattern and publishes it under the camera's name. The
 * mutex guards those settings and is released before drawing and publishing.
 * performSubscriptions() and getHandlers() both need the device to be owned by a shared_ptr
 * already.
 */
#include "vantrel/devices/dummyCamera.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "vantrel/devices/imager.h"
#include "vantrel/events.h"
#include "vantrel/util/clock.h"

namespace vantrel {
namespace {

// Width comes first: "256x512" gives 256 columns and 512 rows.
std::pair<int, int> parseSize(const std::string& text) {
  int w = 0, h = 0;
  if (std::sscanf(text.c_str(), "%dx%d", &w, &h) != 2) throw std::invalid_argument("Bad image size " + text);
  return {w, h};
}

}  // namespace

// Works backwards: for each output pixel it finds the point in the unrotated pattern that lands
// there, so the result has no holes. Width and height must be positive, since the scaling step
// reads the smallest and largest values.
std::shared_ptr<NdArray> makeTestPattern(int width, int height, double degrees, int bars) {
  const double theta = degrees * M_PI / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  const double cr = height / 2.0, cc = width / 2.0;
  std::vector<double> profile(width);
  // `bars` is half a period in columns: with 16 the sine is zero at columns 0, 16 and 32, so a
  // width of 512 holds 16 full periods.
  for (int i = 0; i < width; ++i) profile[i] = std::sin(i * M_PI / bars);
  std::vector<double> values(static_cast<size_t>(width) * height);
  for (int r = 0; r < height; ++r) {
    // Along a row the source position moves by (s, c) per column.
    double dr = r - cr;
    // The source point for column 0, hence the offset of 0 - cc. At 0 degrees it reduces to row r,
    // column 0.
    double sr = cr + c * dr + s * (0 - cc);
    double sc = cc - s * dr + c * (0 - cc);
    double* out = values.data() + static_cast<size_t>(r) * width;
    for (int col = 0; col < width; ++col, sr += s, sc += c) {
      double v = 0;
      // The source row matters only for this test. Points outside stay 0, the middle of the sine's
      // range, so they come out mid-grey (about 32767) and not black.
      if (sr >= 0 && sr <= height - 1 && sc >= 0 && sc <= width - 1) {
        // Rows of the input are identical, so only the column direction needs interpolating.
        int c0 = static_cast<int>(sc);
        // At sc = width - 1 the next column would lie past the end of the profile; f is 0 there,
        // so repeating the last column changes nothing.
        int c1 = std::min(c0 + 1, width - 1);
        double f = sc - c0;
        v = profile[c0] * (1 - f) + profile[c1] * f;
      }
      out[col] = v;
    }
  }
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  double minimum = *lo, span = *hi - *lo;
  std::byte* raw = nullptr;
  auto image = NdArray::zeros(DType::UInt16, {height, width}, &raw);
  auto* out = reinterpret_cast<uint16_t*>(raw);
  // A flat image, such as one a single column wide, has no span to divide by and becomes all
  // zeros.
  for (size_t i = 0; i < values.size(); ++i)
    out[i] = span > 0 ? static_cast<uint16_t>((values[i] - minimum) / span * 65535.0) : 0;
  return image;
}

DummyCamera::DummyCamera(std::string name, DeviceConfigMap config) : Device(std::move(name), std::move(config)) {}

DummyCamera::~DummyCamera() {
  // Zero means performSubscriptions() has not stored a subscription.
  if (subscription_) events::unsubscribe(DUMMY_TAKE_IMAGE, subscription_);
}

void DummyCamera::performSubscriptions() {
  std::weak_ptr<Device> weak = weak_from_this();
  subscription_ = events::subscribe(DUMMY_TAKE_IMAGE, [weak](const events::Event& e) {
    auto self = std::static_pointer_cast<DummyCamera>(weak.lock());
    if (!self) return;
    // The event may name one camera in its first argument; with no arguments the null handler
    // means all of them.
    HandlerPtr only = e.args.empty() ? nullptr : handlerFromValue(e.args[0]);
    self->takeImages(only);
  });
}

std::vector<HandlerPtr> DummyCamera::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<DummyCamera>(weak.lock()); };
  // Emptied first so that a second call does not append duplicates: a handler's place here must
  // equal its index into ready_ and sizeIndex_.
  handlers_.clear();
  std::vector<HandlerPtr> out;
  for (int i = 0; i < NUM_CAMERAS; ++i) {
    CameraHandler::Callbacks cb;
    cb.setEnabled = [self, i](const std::string&, bool on) {
      auto cam = self();
      if (!cam) return false;
      // Slept before taking the lock, so the other cameras and takeImages() are not held up for
      // the delay.
      clock().sleepFor(Clock::seconds(cam->enableDelaySeconds));
      std::lock_guard l(cam->mutex_);
      cam->ready_[i] = on;
      return on;
    };
    cb.getImageSize = [self, i](const std::string&) {
      auto cam = self();
      std::lock_guard l(cam->mutex_);
      return parseSize(cam->sizes_[cam->sizeIndex_[i]]);
    };
    cb.getTimeBetweenExposures = [](const std::string&, bool) { return Decimal(33); };
    cb.getExposureTime = [self](const std::string&, bool) {
      auto cam = self();
      std::lock_guard l(cam->mutex_);
      return cam->exposureTime_;
    };
    cb.setExposureTime = [self](const std::string&, const Decimal& t) {
      auto cam = self();
      std::lock_guard l(cam->mutex_);
      cam->exposureTime_ = t;  // one exposure time shared by all four cameras
    };
    cb.getImageSizes = [self](const std::string&) { return self()->sizes_; };
    cb.setImageSize = [self, i](const std::string&, const std::string& size) {
      auto cam = self();
      // Searched without the lock because sizes_ does not change after construction. An unknown
      // size throws before the current choice is touched.
      auto it = std::find(cam->sizes_.begin(), cam->sizes_.end(), size);
      if (it == cam->sizes_.end()) throw std::invalid_argument("Unknown image size " + size);
      std::lock_guard l(cam->mutex_);
      cam->sizeIndex_[i] = static_cast<int>(it - cam->sizes_.begin());
    };
    cb.prepareForExperiment = [](const std::string&, const Value&) {};
    auto handler = CameraHandler::create(fmt::format("Dummy camera {}", i + 1), "Dummy cameras", cb, TRIGGER_BEFORE);
    handlers_.push_back(handler);
    out.push_back(handler);
  }
  return out;
}

void DummyCamera::takeImages(const HandlerPtr& only) {
  for (int i = 0; i < static_cast<int>(handlers_.size()); ++i) {
    auto& h = handlers_[i];
    bool ready;
    std::pair<int, int> size;
    {
      // Copied under the lock and used after it. The mutex is not recursive, so a subscriber that
      // called back into a camera during publishing would otherwise deadlock.
      std::lock_guard l(mutex_);
      ready = ready_[i];
      size = parseSize(sizes_[sizeIndex_[i]]);
    }
    if (!ready || (only && only != h)) continue;
    // The count is shared by all cameras: with two ready, the first round is drawn at 0 and 10
    // degrees and the next at 20 and 30.
    double angle = static_cast<double>(imageCount_.load()) * 10.0;
    auto image = makeTestPattern(size.first, size.second, angle);
    double now = clock().wallTime();
    image->timestamp = now;
    events::publish(events::named(events::NEW_IMAGE, h->name), {Value(std::shared_ptr<const NdArray>(image)), now});
    ++imageCount_;
  }
}

}  // namespace vantrel
