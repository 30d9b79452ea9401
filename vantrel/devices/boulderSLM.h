#pragma once
// A spatial light modulator in a device server that shows structured-illumination patterns: it
// holds a sequence of patterns and steps to the next one on each pulse of an executor's digital
// line. Before an experiment the driver uploads the table's repeating pattern sequence and turns
// the table's pattern requests into pulses, so that the executor alone drives it during the
// run; outside experiments it steps to any index by pulsing the line.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/devices/device.h"
#include "vantrel/devices/slmSequence.h"
#include "vantrel/handlers/simpleExecutor.h"
#include "vantrel/remote/deviceServer.h"

namespace vantrel {

inline constexpr const char* BOULDER_SLM_CLASS = "vantrel.devices.boulderSLM.BoulderSLM";

// The last pattern sequence known to be on the server, and at most one read-back of the
// server's sequence in flight. Read-backs complete on the remote layer's threads while the
// panel's timer reads the record, hence the lock.
class SlmSequenceRecord {
 public:
  // Takes a read-back that has arrived (a failed one is dropped), then gives the sequence.
  Value::List get();
  // Drops any read-back in flight.
  void set(Value::List sequence);
  // Starts a read-back on `server` unless one is in flight.
  void requestUpdate(const remote::DeviceServer& server);

 private:
  std::mutex mutex_;
  Value::List sequence_;
  std::optional<remote::CallFuture> readBack_;
};

class BoulderSLM : public Device {
 public:
  // Keys: "uri" (else the object "vexoSLM" at "ipaddress" and "port"), "triggersource" and
  // "triggerline" (the executor and line that step it), "settlingtime" (ms, default 10),
  // "diffractionangle" (sent to the server at start-up when present).
  BoulderSLM(std::string name, DeviceConfigMap config);

  // Makes both proxies and sends the configured diffraction angle.
  void initialize() override;
  // "prepare for experiment" and "cleanup after experiment".
  void performSubscriptions() override;
  ~BoulderSLM() override;
  // The delegated trigger "slm", group "slm group", eligible for experiments.
  std::vector<HandlerPtr> getHandlers() override;
  wxWindow* makeUI(wxWindow* parent) override;

  std::shared_ptr<DelegateTrigger> handler() const { return handler_; }
  remote::DeviceServer& server() { return *server_; }
  Decimal settlingTime() const { return settlingTime_; }

  // Finds and uploads the table's pattern sequence, replaces its pattern requests by pulses,
  // waits for the upload, then starts the modulator at index 0.
  void examineActions(ActionTable& table);
  // Cycles to the index of each entry of the slice in turn.
  void executeTable(const ActionTable& table, size_t startIndex, size_t stopIndex);
  // Pulses forward from the current index to `target`, wrapping past the end of the sequence.
  void cycleToPosition(int64_t target);
  // On: run, three pulses, and back to the index it was at when the server still holds the
  // recorded sequence (else index 0). Off: stop.
  void setEnabled(bool on);
  bool getIsEnabled();
  // Reads the server's current index and keeps it.
  int64_t readSequenceIndex();
  int64_t lastSequenceIndex() const { return currentIndex_; }
  SlmSequenceRecord& sequenceRecord() { return record_; }
  // Starts a read-back of the server's sequence into the record.
  void requestSequenceUpdate() { record_.requestUpdate(*async_); }

  // A test sequence for `wavelength`: order 0 changes the angle fastest, order 1 the phase;
  // any other order fails.
  static Value::List testSequence(double wavelength, int angles, int phases, int order);
  // Uploads the test sequence, waits for the server, and asks for a read-back.
  void generateSequence(double wavelength, int angles, int phases, int order);
  // Uploads `sequence` and waits for the server's answer (its failure reaches the caller).
  void uploadSequence(const Value::List& sequence, const std::string& message);
  double getDiffractionAngle();
  void setDiffractionAngle(double angle);

  // Sends `count` pulses, 10 ms apart.
  void pulse(int64_t count);

  // How long the upload is waited for; tests shorten it or count the waits.
  void setUploadWait(SlmWait wait);
  SlmWait uploadWait() const;

 private:
  Value waitForServer(const remote::CallFuture& answer, const std::string& message);

  std::string objectUri_;
  Decimal settlingTime_{10};
  std::shared_ptr<remote::DeviceServer> server_;
  // The same object on a proxy without a call time-out: the upload is bounded by the wait.
  std::shared_ptr<remote::DeviceServer> async_;
  std::shared_ptr<DelegateTrigger> handler_;
  SlmSequenceRecord record_;
  std::atomic<int64_t> currentIndex_{0};
  std::atomic<bool> wasEnabled_{false};
  mutable std::mutex waitMutex_;
  SlmWait wait_;
  events::SubscriptionId prepareSubscription_ = 0;
  events::SubscriptionId cleanupSubscription_ = 0;
};

}  // namespace vantrel
