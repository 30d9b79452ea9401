/*
 * Drives a pattern modulator on a remote server by two routes: calls on the server proxies upload
 * sequences, start, stop and read the index, while pulses through the delegated trigger step it.
 * examineActions prepares a table by uploading its sequence and moving to index 0; cycleToPosition
 * does the stepping, always from an index freshly read from the server. initialize must have made
 * the proxies, and getHandlers the trigger, before anything pulses. The sequence record and the
 * upload wait each have their own lock, and the index and enabled flag are atomic.
 */
#include "vantrel/devices/boulderSLM.h"

#include <fmt/format.h>

#include <stdexcept>

#include "vantrel/devices/remoteDeviceUi.h"
#include "vantrel/devices/remoteSettings.h"
#include "vantrel/experiment/actionTable.h"
#include "vantrel/remote/uri.h"
#include "vantrel/util/clock.h"

namespace vantrel {

namespace {

// Between the pulses the driver sends itself, so that the modulator sees each one.
constexpr double PULSE_GAP_S = 0.01;
// Pulses that settle the modulator once it runs a new sequence.
constexpr int64_t START_PULSES = 12;
// Sent by setEnabled after the server is told to run, before it cycles to the wanted index.
constexpr int64_t ENABLE_PULSES = 3;

}  // namespace

// ---- the sequence record ----

Value::List SlmSequenceRecord::get() {
  std::lock_guard l(mutex_);
  // Only an answer that has already arrived is taken, so a caller such as a panel timer does not
  // wait for the server.
  if (readBack_ && readBack_->ready()) {
    try {
      Value sequence = readBack_->value();
      if (sequence.isSequence()) {
        sequence_.clear();
        for (const Value& p : sequence.asList()) sequence_.push_back(asPattern(p));
      }
    } catch (...) {
      // A failed read-back leaves the record as it was; the next request tries again.
    }
    // Dropped whether it succeeded or not, so each answer is used once.
    readBack_.reset();
  }
  return sequence_;
}

void SlmSequenceRecord::set(Value::List sequence) {
  std::lock_guard l(mutex_);
  sequence_.clear();
  for (const Value& p : sequence) sequence_.push_back(asPattern(p));
  // An answer requested before this call could carry the older sequence and would overwrite the
  // new one in get().
  readBack_.reset();
}

void SlmSequenceRecord::requestUpdate(const remote::DeviceServer& server) {
  std::lock_guard l(mutex_);
  if (readBack_ && !readBack_->ready()) return;
  readBack_ = server.getSimSequenceAsync();
}

// ---- the device ----

BoulderSLM::BoulderSLM(std::string name, DeviceConfigMap cfg) : Device(std::move(name), std::move(cfg)) {
  convertTypedKeys({{"diffractionangle", KeyType::FLOAT}});
  std::string settling = configText("settlingtime");
  if (!settling.empty()) {
    try {
      settlingTime_ = Decimal(settling);
    } catch (const std::exception&) {
      throw std::invalid_argument(
          fmt::format("Device '{}': key 'settlingtime' must be a number of ms, not '{}'", this->name, settling));
    }
  }
  if (!uri.empty()) {
    objectUri_ = uri;
  } else {
    if (ipAddress.empty() || !port)
      throw std::invalid_argument(
          fmt::format("Device '{}': needs 'uri', or 'ipaddress' and 'port' of its server", this->name));
    objectUri_ = remote::Uri{"vexoSLM", ipAddress, uint16_t(*port)}.str();
  }
}

BoulderSLM::~BoulderSLM() {
  // An id of 0 means that performSubscriptions has not stored one.
  if (prepareSubscription_) events::unsubscribe(events::PREPARE_FOR_EXPERIMENT, prepareSubscription_);
  if (cleanupSubscription_) events::unsubscribe(events::CLEANUP_AFTER_EXPERIMENT, cleanupSubscription_);
}

void BoulderSLM::initialize() {
  server_ = std::make_shared<remote::DeviceServer>(objectUri_, REMOTE_DEVICE_TIMEOUT, name);
  async_ = std::make_shared<remote::DeviceServer>(objectUri_, 0, name);
  if (const Value* angle = config.find("diffractionangle"); angle && angle->isNumber())
    server_->setSimDiffractionAngle(angle->asDouble());
}

void BoulderSLM::performSubscriptions() {
  // The callbacks hold a weak pointer, so a subscription does not keep the device alive; once it
  // is gone they do nothing.
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<BoulderSLM>(weak.lock()); };
  prepareSubscription_ = events::subscribe(events::PREPARE_FOR_EXPERIMENT, [self](const events::Event&) {
    if (auto me = self()) {
      me->readSequenceIndex();
      // Remembered so that cleanup switches the modulator off only if it was off before the
      // experiment.
      me->wasEnabled_ = me->getIsEnabled();
    }
  });
  cleanupSubscription_ = events::subscribe(events::CLEANUP_AFTER_EXPERIMENT, [self](const events::Event&) {
    auto me = self();
    if (!me || me->wasEnabled_) return;
    me->setEnabled(false);
    if (me->handler_) me->handler_->publishStatus();
  });
}

std::vector<HandlerPtr> BoulderSLM::getHandlers() {
  std::weak_ptr<Device> weak = weak_from_this();
  auto self = [weak] {
    auto me = std::static_pointer_cast<BoulderSLM>(weak.lock());
    // Unlike the event callbacks, these have to return a result, so a vanished device is an error
    // here.
    if (!me) throw std::runtime_error("The SLM device is gone.");
    return me;
  };
  SimpleExecutor::Callbacks cb;
  cb.examineActions = [self](ActionTable& table) { self()->examineActions(table); };
  cb.executeTable = [self](const ActionTable& table, size_t start, size_t stop, int, const std::optional<Decimal>&) {
    self()->executeTable(table, start, stop);
    return Value();
  };
  cb.operations["getMovementTime"] = [self](const Value::List&) { return Value(self()->settlingTime()); };
  cb.setEnabled = [self](const std::string&, bool on) {
    self()->setEnabled(on);
    return on;
  };
  cb.getIsEnabled = [self](const std::string&) { return self()->getIsEnabled(); };
  handler_ = std::make_shared<DelegateTrigger>("slm", "slm group", true, cb);
  // A pulse width of 0 lets the table's toggle time apply; the modulator answers once settled.
  handler_->delegateTo(configText("triggersource"), Value(configText("triggerline")), Decimal(0), settlingTime_);
  return {handler_};
}

wxWindow* BoulderSLM::makeUI(wxWindow* parent) {
  auto ui = remoteDeviceUi();
  if (!ui.makeSLMPanel) return nullptr;
  return ui.makeSLMPanel(std::static_pointer_cast<BoulderSLM>(shared_from_this()), parent);
}

void BoulderSLM::examineActions(ActionTable& table) {
  Value::List parameters;
  // Only this device's own entries count. Without any, the method returns before touching the
  // server.
  for (const ActionSlot& slot : table.actions)
    if (slot && slot->handler == handler_) parameters.push_back(slot->parameter);
  if (parameters.empty()) return;
  Value::List sequence = findSequence(parameters);
  // The server builds the patterns while the table is rewritten.
  remote::CallFuture upload = async_->setSimSequenceAsync(sequence);
  replacePatternRequests(table, handler_, sequence);
  waitForServer(upload, "SLM is generating pattern sequence.");
  // Recorded only once the wait has returned without throwing, so a failed upload leaves the old
  // record.
  record_.set(sequence);
  server_->run();
  pulse(START_PULSES);
  cycleToPosition(0);
  // cycleToPosition stores the index it read before pulsing, so a new read is needed to keep the
  // one it ended on.
  readSequenceIndex();
}

void BoulderSLM::executeTable(const ActionTable& table, size_t startIndex, size_t stopIndex) {
  for (size_t i = startIndex; i < stopIndex && i < table.size(); ++i) {
    const ActionSlot& slot = table.actions[i];
    if (!slot) continue;
    int64_t target = slot->parameter.asInt();
    events::publish(events::UPDATE_STATUS_LIGHT, {Value("device waiting"),
                                                  Value(fmt::format("SLM moving to\nindex {}", target)),
                                                  Value::tuple({255, 255, 0})});
    cycleToPosition(target);
  }
}

void BoulderSLM::cycleToPosition(int64_t target) {
  int64_t current = readSequenceIndex();
  // The server's own length: the record may be behind a sequence uploaded from elsewhere.
  pulse(pulsesToIndex(current, target, int64_t(server_->getSimSequence().size())));
}

void BoulderSLM::setEnabled(bool on) {
  if (!on) {
    server_->stop();
    return;
  }
  Value::List onServer;
  // Put through asPattern like the recorded entries, so that both lists are compared in the same
  // form.
  for (const Value& p : server_->getSimSequence()) onServer.push_back(asPattern(p));
  // Chosen before cycleToPosition runs, because its own read overwrites currentIndex_.
  int64_t target = record_.get() == onServer ? currentIndex_.load() : 0;
  server_->run();
  pulse(ENABLE_PULSES);
  cycleToPosition(target);
}

bool BoulderSLM::getIsEnabled() { return server_->getIsEnabled(); }

int64_t BoulderSLM::readSequenceIndex() {
  int64_t index = server_->getSequenceIndex();
  currentIndex_ = index;
  return index;
}

Value::List BoulderSLM::testSequence(double wavelength, int angles, int phases, int order) {
  if (order != 0 && order != 1) throw std::invalid_argument("Order must be 0 or 1.");
  // With 3 angles and 2 phases, order 0 gives (angle, phase) as (0,0), (1,0), (2,0), (0,1) and so
  // on; order 1 gives (0,0), (0,1), (1,0). A count of zero gives an empty list.
  Value::List out;
  for (int outer = 0; outer < (order == 0 ? phases : angles); ++outer)
    for (int inner = 0; inner < (order == 0 ? angles : phases); ++inner) {
      int angle = order == 0 ? inner : outer, phase = order == 0 ? outer : inner;
      out.push_back(Value::tuple({Value(angle), Value(phase), Value(wavelength)}));
    }
  return out;
}

void BoulderSLM::generateSequence(double wavelength, int angles, int phases, int order) {
  Value::List sequence = testSequence(wavelength, angles, phases, order);
  uploadSequence(sequence, "SLM is generating pattern sequence.");
  // The upload does not change the record; the record takes the sequence from this read-back at a
  // later get().
  requestSequenceUpdate();
}

void BoulderSLM::uploadSequence(const Value::List& sequence, const std::string& message) {
  waitForServer(async_->setSimSequenceAsync(sequence), message);
}

double BoulderSLM::getDiffractionAngle() { return server_->getSimDiffractionAngle(); }

void BoulderSLM::setDiffractionAngle(double angle) { server_->setSimDiffractionAngle(angle); }

void BoulderSLM::pulse(int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    // The gap lies between pulses only: 12 pulses include 11 gaps, about 110 ms. A count of zero
    // or less sends nothing.
    if (i > 0) clock().sleepFor(Clock::seconds(PULSE_GAP_S));
    handler_->triggerNow();
  }
}

void BoulderSLM::setUploadWait(SlmWait wait) {
  std::lock_guard l(waitMutex_);
  wait_ = std::move(wait);
}

SlmWait BoulderSLM::uploadWait() const {
  std::lock_guard l(waitMutex_);
  // Returns a copy, so the lock is not held during the wait itself.
  return wait_;
}

Value BoulderSLM::waitForServer(const remote::CallFuture& answer, const std::string& message) {
  auto ui = remoteDeviceUi();
  std::function<void()> close;
  if (ui.showWaitDialog) close = ui.showWaitDialog("Waiting for SLM", message);
  // The destructor closes the dialog after the wait, also when the wait throws. Without a dialog,
  // close is empty and is skipped.
  struct Closer {
    std::function<void()>& close;
    ~Closer() {
      if (close) close();
    }
  } closer{close};
  return waitForSlm(answer, uploadWait());
}

}  // namespace vantrel
