/*
 * Joins an I/O board to a second connection that pushes temperature readings. initialize creates
 * that connection without opening it, and finalizeInitialization opens it after choosing the
 * excitation path, provided the board's link is usable. Readings then arrive in onTemperature,
 * which logs them and passes the values to a value log. Success or failure to connect is marked on
 * the same link_ that the board uses.
 */
#include "vantrel/devices/ni6036e.h"

#include <fmt/format.h>

#include <cstdio>

#include "vantrel/devices/connection.h"
#include "vantrel/handlers/deviceLink.h"
#include "vantrel/remote/deviceServer.h"
#include "vantrel/remote/errors.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/valueLogger.h"
#include "vantrel/util/threads.h"

namespace vantrel {

NI6036e::NI6036e(std::string name, DeviceConfigMap config) : IoBoard(std::move(name), std::move(config), "ni") {}

NI6036e::~NI6036e() {
  // A failed disconnect is only reported, since an exception must not leave a destructor; before
  // initialize there is nothing to disconnect.
  if (temperature_) {
    try {
      temperature_->disconnect();
    } catch (...) {
      reportCurrentException(name + ": disconnecting the temperature readings");
    }
  }
}

void NI6036e::initialize() {
  makeBoard(remote::CONNECTION_TIMEOUT);
  temperature_ = std::make_unique<Connection>("temperature", ipAddress, *port);
}

void NI6036e::finalizeInitialization() {
  if (!paths_.excitation.empty()) {
    const std::string& first = paths_.excitation.front().first;
    startupStep("selecting the excitation path " + first, [&] { setExMode(first); });
  }
  // A board found down already said so; a second wait for the same server would only delay
  // the start.
  if (link_->usable()) startupStep("connecting its temperature readings", [&] { connectTemperature(); });
  subscribeObjectiveChange();
}

void NI6036e::connectTemperature() {
  // The callback holds a weak pointer, so the connection does not keep the device alive and a
  // reading that comes after its end is dropped.
  std::weak_ptr<Device> weak = weak_from_this();
  try {
    temperature_->connect([weak](const Value::List& args) {
      if (auto self = std::static_pointer_cast<NI6036e>(weak.lock())) self->onTemperature(args);
    });
  } catch (const remote::CommunicationError& e) {
    // The exception goes on after the link is marked, so that the caller learns of it too.
    link_->markFailed(e.what());
    throw;
  }
  link_->markReached();
}

void NI6036e::reconnect() {
  if (!temperature_) return;
  connectTemperature();
}

bool NI6036e::temperatureConnected() const { return temperature_ && temperature_->getIsConnected(); }

void NI6036e::onTemperature(const Value::List& args) {
  if (args.size() < 2) {
    log::warning("{}: temperature readings without a time and values: {}", name, Value(args).str());
    return;
  }
  log::info("{} temperature at {}: {}", name, args[args.size() - 2].str(), args.back().str());
  try {
    if (!valueLog_) valueLog_ = std::make_unique<ValueLogger>(name);
    const Value& values = args.back();
    // A single value is wrapped in a list: 21.5 is logged as one entry, (21.5, 22) as two.
    valueLog_->log(values.isList() || values.isTuple() ? values.asList() : Value::List{values});
  } catch (...) {
    reportCurrentException(name + ": writing the temperature log");
  }
}

void NI6036e::onObjectiveChange(const std::string& objective) {
  fmt::print("NIcard objective change to {}\n", objective);
  std::fflush(stdout);
  IoBoard::onObjectiveChange(objective);
}

}  // namespace vantrel
