#include "vantrel/devices/sr470.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace vantrel {

namespace {
// How long a reply to a command is waited for: the controller answers few of them.
constexpr double REPLY_WAIT = 0.05;
}  // namespace

StanfordShutter::StanfordShutter(std::string name, DeviceConfigMap config)
    : ShutterDevice(std::move(name), std::move(config)) {
  convertTypedKeys({{"timeout", KeyType::FLOAT}});
  checkRange("timeout", 0, 3600, true);
  if (const Value* t = this->config.find("timeout")) timeout_ = t->asDouble();
}

StanfordShutter::~StanfordShutter() = default;

std::string StanfordShutter::filtered(const std::string& bytes) {
  std::string data = telnet_.feed(bytes);
  if (std::string replies = telnet_.takeReplies(); !replies.empty()) link_->send(replies);
  return data;
}

void StanfordShutter::initialize() {
  if (ipAddress.empty() || !port)
    throw std::runtime_error(fmt::format("{}: the SR470 needs an ipaddress and a port.", name));
  {
    std::lock_guard l(mutex_);
    link_ = std::make_unique<TcpTextLink>(name, ipAddress, static_cast<uint16_t>(*port), timeout_);
    link_->connect();
    // Everything up to the banner is negotiation and greeting; a controller that stays silent
    // fails the start-up when the time-out runs out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_);
    std::string text;
    size_t banner;
    while ((banner = text.find(SR470_BANNER)) == std::string::npos) {
      double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      std::optional<std::string> chunk = left > 0 ? link_->readSome(4096, left) : std::nullopt;
      if (!chunk)
        link_->fail(fmt::format("the SR470 at {} sent no \"{}\" within {} s", link_->where(), SR470_BANNER,
                                timeout_));
      text += filtered(*chunk);
    }
    text.erase(banner, std::string(SR470_BANNER).size());
    // Whatever else has arrived by now is shown: it may be a message from the controller.
    if (auto more = link_->readSome(4096, REPLY_WAIT)) text += filtered(*more);
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      fmt::print("{}\n", text);
      std::fflush(stdout);
    }
  }
  enableTrigger(true);
}

void StanfordShutter::command(const std::string& text) {
  link_->drain();
  link_->send(text + "\n");
  if (auto reply = link_->readLine(256, REPLY_WAIT)) filtered(*reply);
}

void StanfordShutter::enableTrigger(bool enable) {
  std::lock_guard l(mutex_);
  if (!link_) throw std::runtime_error(fmt::format("{}: not connected to its SR470.", name));
  command("POLR 0");
  command("SRCE 2");
  command(enable ? "ENAB 1" : "ENAB 0");
}

void StanfordShutter::cleanupAfterExperiment() {
  {
    std::lock_guard l(mutex_);
    if (!link_) throw std::runtime_error(fmt::format("{}: not connected to its SR470.", name));
    command("ASRT 0");
  }
  enableTrigger(true);
}

}  // namespace vantrel
