#pragma once
// Puts pipes under the process's standard output and standard error descriptors and hands every
// piece written to them to a sink, on one named reader thread. Each piece is also copied to the
// descriptor it replaced, so that a terminal or a redirection of the process still gets it all
// and nothing is lost if the process dies before the pieces reach the log.
#include <functional>
#include <string>
#include <thread>

namespace vantrel {

enum class StreamTarget { OUT, ERR };

class StreamCapture {
 public:
  using Sink = std::function<void(StreamTarget, std::string)>;
  // Starts capturing at once; throws a std::system_error when the descriptors cannot be set up.
  explicit StreamCapture(Sink sink);
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Flushes the C and C++ streams, puts the original descriptors back and returns once every byte
  // written before the call has reached the sink. Later calls do nothing.
  void stop();

 private:
  void readLoop();

  Sink sink_;
  int savedOut_ = -1;
  int savedErr_ = -1;
  int outPipe_ = -1;  // read ends
  int errPipe_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread reader_;
  bool stopped_ = false;
};

}  // namespace vantrel
