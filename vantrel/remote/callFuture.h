#pragma once
// The result of an asynchronous remote call: a ready flag, the value (or the call's failure),
// a wait with a time-out, and callbacks run when the result arrives.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vantrel/util/value.h"

namespace vantrel::remote {

class CallFuture {
 public:
  using ValueCallback = std::function<void(const Value&)>;
  using ErrorCallback = std::function<void(std::exception_ptr)>;

  CallFuture();

  bool ready() const;
  // Waits at most `seconds` (for ever when <= 0); whether the result is there.
  bool wait(double seconds = 0) const;
  // Waits for the result; throws the call's failure.
  Value value() const;
  // `onValue` runs with the value, or `onError` with the failure, once the result is there:
  // at once on this thread when it already is, else on the thread that completes the call.
  // A failure with no `onError` is kept for value() and not reported.
  void then(ValueCallback onValue, ErrorCallback onError = nullptr) const;

  // Completion, called once by whoever runs the call.
  void setValue(Value v) const;
  void setError(std::exception_ptr e) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    Value value;
    std::exception_ptr error;
    std::vector<std::pair<ValueCallback, ErrorCallback>> callbacks;
  };
  void complete(Value v, std::exception_ptr e) const;
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::remote
