#pragma once
// A timing board played in software: it runs compiled state lists in real time on the program
// clock and publishes every change of its outputs, in time order, as a board's lines would
// show it. It stands in for hardware in simulated instruments and lets experiments be checked
// edge by edge. "user abort" stops a run.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vantrel/devices/device.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/util/clock.h"

namespace vantrel {

inline constexpr const char* PLAYBACK_EXECUTOR_CLASS = "vantrel.devices.playbackExecutor.PlaybackExecutor";
// Published for every output change, completed with the executor's name. Payload: time in ms
// from the start of the run (exact decimal; None for an immediate change outside a run), kind
// ("digital" or "analog"), line, new value (a boolean for a digital line, the native level for
// an analogue one). Within one moment digital lines come first, each kind in line order.
inline constexpr const char* EXECUTOR_OUTPUT = "executor output %s";

class PlaybackExecutor : public Device {
 public:
  // Keys: "dlines" (default 16), "alines" (default 4), and optionally "analogmin" and
  // "analogmax", the range of the analogue outputs in native units.
  explicit PlaybackExecutor(std::string name = "playback executor", DeviceConfigMap config = {});
  ~PlaybackExecutor() override;

  void initialize() override;
  // One AnalogDigitalExecutorHandler named as the device, in the group "executor".
  std::vector<HandlerPtr> getHandlers() override;
  std::shared_ptr<AnalogDigitalExecutorHandler> executor();

  // Plays states [start, stop) `numReps` times, times relative to the first of them; a repeat
  // starts `repDuration` ms after the previous one started, or as soon as it has ended when
  // that is later (or when there is no repeat duration). With a repeat duration the board holds
  // its last state until the last repeat has run its full duration. Ends early on "user abort";
  // always publishes "experiment execution" before it returns.
  void play(const CompiledStateList& states, size_t start, size_t stop, int numReps,
            const std::optional<Decimal>& repDuration);
  void abort();

  uint64_t digitalWord() const;
  std::vector<double> analogLevels() const;

 private:
  // Moves the outputs to `state` and publishes what changed; `time` is None outside a run.
  void output(const OutputState& state, const Value& time);
  // Waits on the program clock until `deadline`; false when aborted first.
  bool waitUntil(Clock::TimePoint deadline);

  int numDigitalLines_;
  int numAnalogLines_;
  std::optional<AnalogMixin::Range> analogRange_;
  std::string outputEvent_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool aborted_ = false;
  uint64_t word_ = 0;
  std::vector<double> levels_;
  std::shared_ptr<AnalogDigitalExecutorHandler> handler_;
  events::SubscriptionId abortSubscription_ = 0;
};

}  // namespace vantrel
