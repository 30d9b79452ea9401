#pragma once
// Something that can start an image: the imager service calls every imager handler when it
// takes a picture.
#include "vantrel/handlers/deviceHandler.h"

namespace vantrel {

class ImagerHandler : public DeviceHandler {
 public:
  struct Callbacks : DeviceHandler::Callbacks {
    std::function<void()> takeImage;
  };
  ImagerHandler(std::string name, std::string groupName, Callbacks callbacks)
      : DeviceHandler(std::move(name), std::move(groupName), false, callbacks, "imager"),
        takeImage_(std::move(callbacks.takeImage)) {
    guardCallbacks(takeImage_);
  }
  void takeImage() {
    if (takeImage_) takeImage_();
  }

 private:
  std::function<void()> takeImage_;
};

}  // namespace vantrel
