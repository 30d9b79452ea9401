/*
 * Offers one imager handler whose only action, taking an image, publishes an event instead of
 * driving any hardware.
 */
#include "vantrel/devices/imager.h"

#include "vantrel/events.h"
#include "vantrel/handlers/imager.h"

namespace vantrel {

std::vector<HandlerPtr> DummyImagerDevice::getHandlers() {
  ImagerHandler::Callbacks cb;
  cb.takeImage = [] { events::publish(DUMMY_TAKE_IMAGE); };
  return {std::make_shared<ImagerHandler>("Dummy imager", "imager", cb)};
}

}  // namespace vantrel
