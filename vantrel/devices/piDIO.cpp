#include "vantrel/devices/piDIO.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/remote/errors.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel {

namespace {
std::atomic<std::chrono::milliseconds::rep> gPollInterval{RaspberryPi::DEFAULT_POLL_INTERVAL.count()};

std::mutex& openerMutex() {
  static std::mutex m;
  return m;
}
RaspberryPi::DebugWindowOpener& opener() {
  static auto* o = new RaspberryPi::DebugWindowOpener;
  return *o;
}
}  // namespace

// Shared with the polling thread, which never keeps the device alive between readings.
struct RaspberryPi::Poller {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
};

RaspberryPi::RaspberryPi(std::string name, DeviceConfigMap config)
    : IoBoard(std::move(name), std::move(config), "pi") {}

RaspberryPi::~RaspberryPi() {
  if (!poller_) return;
  {
    std::lock_guard l(poller_->mutex);
    poller_->stop = true;
  }
  poller_->wake.notify_all();
}

void RaspberryPi::setPollInterval(std::chrono::milliseconds interval) { gPollInterval = interval.count(); }

void RaspberryPi::initialize() {
  makeBoard(remote::CONNECTION_TIMEOUT);
  if (poller_) return;
  poller_ = std::make_shared<Poller>();
  std::weak_ptr<Device> weak = weak_from_this();
  auto interval = std::chrono::milliseconds(gPollInterval.load());
  callInNewThread(name + " temperature", [poller = poller_, weak, interval] {
    while (true) {
      {
        std::unique_lock l(poller->mutex);
        if (poller->wake.wait_for(l, interval, [&] { return poller->stop; })) return;
      }
      auto self = std::static_pointer_cast<RaspberryPi>(weak.lock());
      if (!self) return;
      self->pollTemperature();
    }
  });
}

void RaspberryPi::pollTemperature() {
  // Polled even while the link is down: an answer is how the board becomes usable again.
  try {
    Value reading = board().getTemperature();
    log::info("{} temperature: {}", name, reading.str());
  } catch (const remote::CommunicationError&) {
    // The link logs the first failure with the device and address; repeats would flood the log.
  } catch (...) {
    log::warning("{}: reading the temperature failed: {}", name, currentExceptionText());
  }
}

void RaspberryPi::reconnect() { board().getTemperature(); }

void RaspberryPi::finalizeInitialization() {
  const PathTable& excitation = paths_.excitation;
  if (!excitation.empty()) {
    const std::string& first = excitation[excitation.size() > 1 ? 1 : 0].first;
    startupStep("selecting the excitation path " + first, [&] { setExMode(first); });
  }
  subscribeObjectiveChange();
}

void RaspberryPi::setLines(const std::vector<bool>& pressed) {
  for (size_t i = 0; i < lines_.size(); ++i)
    flipDownUp(static_cast<int>(i), i < pressed.size() && pressed[i] ? 1 : 0);
}

void RaspberryPi::setDebugWindowOpener(DebugWindowOpener o) {
  std::lock_guard l(openerMutex());
  opener() = std::move(o);
}

void RaspberryPi::showDebugWindow() {
  DebugWindowOpener o;
  {
    std::lock_guard l(openerMutex());
    o = opener();
  }
  if (!o) throw std::runtime_error(fmt::format("No debug window can be shown for {} without the GUI.", name));
  o(std::static_pointer_cast<RaspberryPi>(shared_from_this()));
}

}  // namespace vantrel
