/*
 * Drives a software-triggered camera through a remote server and publishes its images as events.
 * One proxy serves both the method calls and the listener that receives pushed images. getHandlers
 * builds the receiver that setEnabled connects, so it has to run before the camera is enabled.
 * While enabled, a trigger event becomes a soft trigger on the server, and an image that comes
 * back passes through receiveData, which orients it and publishes it under the camera's name.
 */
#include "vantrel/devices/softCamera.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "vantrel/devices/imager.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/remote/errors.h"
#include "vantrel/remote/linkReport.h"
#include "vantrel/remote/proxy.h"
#include "vantrel/util/format.h"

namespace vantrel {

namespace {

Decimal toDecimal(const Value& v, const std::string& what) {
  // Floats are tested first so that they take the digits formatFloat prints instead of the general
  // number conversion.
  if (v.isFloat()) return Decimal(formatFloat(v.asDouble()));
  if (v.isNumber()) return v.asDecimal();
  throw std::runtime_error(fmt::format("{} returned {}, not a number", what, v.repr()));
}

}  // namespace

// Walks the result and looks up the source of each pixel, so every output pixel is written exactly
// once. With a quarter turn alone, a 2 x 3 image becomes 3 x 2: result (0, 0) comes from source
// (0, 2) and result (2, 1) from source (1, 0).
std::shared_ptr<NdArray> orientImage(const NdArray& image, const Orientation& transform) {
  if (image.shape.size() != 2) throw std::invalid_argument("only two-dimensional images can be turned");
  const size_t element = dtypeSize(image.dtype);
  int64_t rows = image.shape[0], cols = image.shape[1];
  bool rotate = transform[2];
  int64_t outRows = rotate ? cols : rows, outCols = rotate ? rows : cols;
  std::byte* out = nullptr;
  auto result = NdArray::zeros(image.dtype, {outRows, outCols}, &out);
  // Pixels are copied as raw bytes without swapping, so the result must carry the source's byte
  // order.
  result->bigEndian = image.bigEndian;
  result->timestamp = image.timestamp;
  for (int64_t r = 0; r < outRows; ++r) {
    for (int64_t c = 0; c < outCols; ++c) {
      // Where pixel (r, c) of the result comes from, undoing the steps in reverse order.
      int64_t y = transform[1] ? outRows - 1 - r : r;
      // The mirrors act on the turned image, hence the output sizes here and not the source's.
      int64_t x = transform[0] ? outCols - 1 - c : c;
      int64_t sr = y, sc = x;
      // A quarter turn: result (y, x) = source (x, cols - 1 - y).
      if (rotate) {
        sr = x;
        sc = cols - 1 - y;
      }
      std::memcpy(out + (r * outCols + c) * element, image.data + (sr * cols + sc) * element, element);
    }
  }
  return result;
}

SoftCamera::SoftCamera(std::string name, DeviceConfigMap config) : CameraDevice(std::move(name), std::move(config)) {
  // Checked before the proxy is built, because port is dereferenced there. The message uses
  // this->name since the parameter has been moved from.
  if (ipAddress.empty() || !port)
    throw std::invalid_argument(fmt::format("{}: 'ipaddress' and 'port' of its server are needed.", this->name));
  auto proxy = std::make_shared<remote::Proxy>(OBJECT_NAME, ipAddress, static_cast<uint16_t>(*port),
                                               remote::CONNECTION_TIMEOUT);
  link_ = std::make_shared<DeviceLink>(this->name, proxy->uri().str());
  server_ = std::make_shared<remote::SoftCameraServer>(proxy);
  listener_ = std::make_unique<Listener>(proxy);
}

SoftCamera::~SoftCamera() {
  // The subscribed callback holds a bare this, so it must be gone before the object is. An id of 0
  // means performSubscriptions has not stored a subscription.
  if (triggerSubscription_) events::unsubscribe(DUMMY_TAKE_IMAGE, triggerSubscription_);
}

void SoftCamera::performSubscriptions() {
  triggerSubscription_ = events::subscribe(DUMMY_TAKE_IMAGE, [this](const events::Event&) {
    // Triggers that arrive while the camera is disabled or its link is unusable are dropped, not
    // queued.
    if (enabled_ && link_->usable()) remote::reportedTo(link_.get(), [&] { server_->softTrigger(); });
  });
}

std::vector<HandlerPtr> SoftCamera::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  // The receiver holds a weak pointer, so an image arriving after the camera has gone is ignored,
  // and the lock keeps the camera alive during the call. This needs the camera to be owned by a
  // shared_ptr; otherwise the lock fails and images are dropped.
  receiver_ = [weak](const Value::List& args) {
    if (auto self = std::static_pointer_cast<SoftCamera>(weak.lock())) self->receiveData(args);
  };
  // These callbacks capture a bare this, so the camera must still exist whenever its handler calls
  // one.
  CameraHandler::Callbacks cb;
  cb.setEnabled = [this](const std::string&, bool on) { return setEnabled(on); };
  cb.getExposureTime = [this](const std::string&, bool isExact) {
    return toDecimal(remote::reportedTo(link_.get(), [&] { return server_->getExposureTime(isExact); }), "getExposureTime");
  };
  cb.setExposureTime = [this](const std::string&, const Decimal& t) {
    remote::reportedTo(link_.get(), [&] { server_->setExposureTime(Value(t.toDouble())); });
  };
  cb.getImageSize = [this](const std::string&) {
    Value size = remote::reportedTo(link_.get(), [&] { return server_->getImageSize(); });
    // The reply is checked before it is indexed. Fractional sizes are then truncated to whole
    // pixels.
    if (!size.isSequence() || size.size() != 2 || !size[0].isNumber() || !size[1].isNumber())
      throw std::runtime_error(fmt::format("getImageSize returned {}, not (width, height)", size.repr()));
    return std::make_pair(static_cast<int>(size[0].asDouble()), static_cast<int>(size[1].asDouble()));
  };
  cb.getImageSizes = [this](const std::string&) {
    Value sizes = remote::reportedTo(link_.get(), [&] { return server_->getImageSizes(); });
    std::vector<std::string> out;
    // A reply that is not a sequence yields an empty list of sizes rather than an error.
    if (sizes.isSequence())
      for (const Value& s : sizes.asList()) out.push_back(s.isString() ? s.asString() : s.str());
    return out;
  };
  cb.setImageSize = [this](const std::string&, const std::string& size) {
    remote::reportedTo(link_.get(), [&] { server_->setImageSize(Value(size)); });
  };
  cb.getTimeBetweenExposures = [this](const std::string&, bool isExact) {
    return toDecimal(remote::reportedTo(link_.get(), [&] { return server_->getTimeBetweenExposures(isExact); }), "getTimeBetweenExposures");
  };
  cb.prepareForExperiment = [](const std::string&, const Value&) {};
  cb.getSavefileInfo = [](const std::string&) { return std::string("Soft camera image"); };
  handler_ = CameraHandler::create(configText("label", name), "soft camera", cb, TRIGGER_SOFT);
  handler_->setLink(link_);
  return {handler_};
}

bool SoftCamera::setEnabled(bool on) {
  // enabled_ is set last, so an exception from the server call or the connection leaves it unset
  // and triggers stay ignored.
  if (on) {
    remote::reportedTo(link_.get(), [&] { server_->enableCamera(); });
    listener_->connect(receiver_);
    enabled_ = true;
    return true;
  }
  // Cleared before the server is told, so no new soft trigger starts while the camera is being
  // switched off.
  enabled_ = false;
  remote::reportedTo(link_.get(), [&] { server_->disableCamera(); });
  listener_->disconnect();
  return false;
}

void SoftCamera::receiveData(const Value::List& args) {
  if (args.empty() || !args[0].isString() || args[0].asString() != "new image") return;
  if (args.size() < 3 || !args[1].isArray())
    throw std::runtime_error(fmt::format("{}: 'new image' came without an image", name));
  Value timestamp = args[2];
  // The transform is read for each image, so a change applies from the next one received.
  auto image = orientImage(*args[1].asArray(), currentTransform());
  // Replaces the timestamp orientImage copied from the source. A timestamp that is not a number
  // leaves that copy in place but is still published as it came.
  if (timestamp.isNumber()) image->timestamp = timestamp.asDouble();
  // The event name follows the handler once there is one; before that it uses the same label the
  // handler would be created with.
  std::string camera = handler_ ? handler_->name : configText("label", name);
  events::publish(events::named(events::NEW_IMAGE, camera), {Value(std::shared_ptr<const NdArray>(image)), timestamp});
}

}  // namespace vantrel
