/*
 * Presents a confocal unit on a device server as two handlers: the filter wheel made by the base
 * class and a slide handler built here. getHandlers() wires the slide's callbacks to the remote
 * server and keeps both handlers. refreshStatus() then uses them to pass each status reading on to
 * the rest of the program; before getHandlers() has run it finds both null and publishes nothing.
 * Slide names are fetched from the server on first need and cached under their own mutex.
 */
#include "vantrel/devices/clarity.h"

#include <fmt/format.h>

#include <cstdio>

#include "vantrel/depot.h"
#include "vantrel/devices/remoteDeviceUi.h"
#include "vantrel/events.h"
#include "vantrel/remote/errors.h"
#include "vantrel/util/threads.h"

namespace vantrel {

std::shared_ptr<ClaritySlideHandler> ClaritySlideHandler::create(std::string name, std::string groupName,
                                                                 Callbacks callbacks) {
  std::shared_ptr<ClaritySlideHandler> h(new ClaritySlideHandler(std::move(name), std::move(groupName), false,
                                                                 std::move(callbacks), {}, {}, GENERIC_DEVICE));
  // Done on the finished shared object, before a caller can see the handler.
  h->subscribeExposureSettings();
  return h;
}

Clarity::Clarity(std::string name, DeviceConfigMap config) : MicroscopeFilter(std::move(name), std::move(config)) {}

std::vector<Filter> Clarity::slides() {
  // Held across the remote call, so a second caller waits for the first one's answer instead of
  // asking again. If the call throws or lists no slides, the cache stays empty and the next call
  // asks once more.
  std::lock_guard l(slidesMutex_);
  // Read once the server answers: it may be down at start-up.
  if (slides_.empty())
    for (auto& [position, label] : remote_->server().getSlides()) slides_.emplace_back(int(position), label);
  return slides_;
}

std::vector<HandlerPtr> Clarity::getHandlers() {
  std::vector<HandlerPtr> base = MicroscopeFilter::getHandlers();
  // front() needs the base class to supply at least one handler. The cast gives null if that
  // handler is not a FilterHandler.
  filter_ = std::dynamic_pointer_cast<FilterHandler>(base.front());

  // The device owns the slide handler, which holds these callbacks; a strong pointer here would
  // make a cycle and the device would never be destroyed.
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<Clarity>(weak.lock()); };
  // The server and the name are captured by value, so the callbacks that use only these do not
  // need the device to be alive.
  auto server = remote_->sharedServer();
  std::string deviceName = name;
  FilterHandler::Callbacks cb;
  cb.getFilters = [self] {
    auto me = self();
    return me ? me->slides() : std::vector<Filter>{};
  };
  cb.getPosition = [server] { return static_cast<int>(server->getSlidePosition()); };
  // Returns without waiting for the slide. `done` runs when the server reports success; a failure
  // goes to the second function, which prints it.
  cb.setPosition = [server, deviceName](int position, std::function<void()> done) {
    server->setSlidePositionAsync(position).then([done](const Value&) { done(); },
                                                 [deviceName](std::exception_ptr e) {
                                                   std::string why;
                                                   try {
                                                     // An exception_ptr cannot be inspected directly, so
                                                     // it is rethrown to give currentExceptionMessage() a
                                                     // current exception to read.
                                                     std::rethrow_exception(e);
                                                   } catch (...) {
                                                     why = currentExceptionMessage();
                                                   }
                                                   std::printf("%s: slide move failed: %s\n", deviceName.c_str(),
                                                               why.c_str());
                                                   std::fflush(stdout);
                                                 });
  };
  cb.getIsEnabled = [server](const std::string&) { return server->getIsEnabled(); };
  cb.setEnabled = [server](const std::string&, bool on) {
    if (on)
      server->enable();
    else
      server->disable();
    // This is the state asked for; it is not read back from the server.
    return on;
  };
  slide_ = ClaritySlideHandler::create(name + "_slide", "clarity", cb);
  slide_->setLink(remote_->link());
  handlers = {filter_, slide_};
  return handlers;
}

wxWindow* Clarity::makeUI(wxWindow* parent) {
  auto ui = remoteDeviceUi();
  // With no panel maker installed the unit has no panel, and the caller gets null.
  if (!ui.makeClarityPanel) return nullptr;
  panel = ui.makeClarityPanel(std::static_pointer_cast<Clarity>(shared_from_this()), parent);
  return panel;
}

// "on" is tested before "busy", so on = 0 with busy = 1 gives disabled. A missing key counts as
// false: an empty map is therefore disabled, and only an absent reading is an error.
int Clarity::stateOf(const std::optional<Value::Map>& status) {
  if (!status) return STATES::error;
  auto truth = [&](const char* key) {
    const Value* v = status->find(Value(key));
    return v && v->truthy();
  };
  if (!truth("on")) return STATES::disabled;
  return truth("busy") ? STATES::busy : STATES::enabled;
}

std::optional<Value::Map> Clarity::refreshStatus() {
  std::optional<Value::Map> status;
  try {
    status = remote_->server().getStatus();
  } catch (...) {
    // The error state tells the user; the link has recorded the failure.
  }
  int state = stateOf(status);
  // The slide pointer is converted to the base type so that both handlers fit in one list.
  for (const std::shared_ptr<FilterHandler>& h : {filter_, std::shared_ptr<FilterHandler>(slide_)}) {
    if (!h) continue;
    events::publish(events::DEVICE_STATUS, {h->asValue(), state});
    // A disabled unit still refreshes, so a filter changed while it is off is shown.
    if (state != STATES::error && state != STATES::busy) h->updateAfterMove();
  }
  return status;
}

void Clarity::setCalibration(bool on) { remote_->server().setCalibration(on); }

}  // namespace vantrel
