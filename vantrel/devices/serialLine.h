#pragma once
// A serial port spoken to in text lines, with a time-out on every read. Not thread-safe: the
// owner serialises its commands.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel {

// The port went away (unplugged, closed by the other end) or could not be used: the line is
// closed, and the next open() may succeed once the port is back.
struct SerialLineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SerialLine {
 public:
  SerialLine(std::string portName, unsigned baud);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  const std::string& portName() const { return portName_; }
  void open();
  bool isOpen() const;
  void close();

  void write(std::string_view bytes);

  struct Reply {
    std::string text;
    bool complete = false;  // all the asked-for line feeds arrived
  };
  // Reads until `lineFeeds` line feeds have arrived or no byte comes for `timeoutSeconds`; the
  // bytes after the last asked-for line feed stay for the next read.
  Reply readLines(int lineFeeds, double timeoutSeconds);
  // Everything read so far, until no byte comes for `timeoutSeconds`.
  std::string readUntilQuiet(double timeoutSeconds);
  // Drops whatever has arrived and not been read.
  void drain();

 private:
  // Waits up to `timeoutSeconds` for more bytes and appends them to `pending_`; false on time-out.
  bool readMore(double timeoutSeconds);

  struct Io;
  std::string portName_;
  unsigned baud_;
  std::unique_ptr<Io> io_;
  std::string pending_;
};

}  // namespace vantrel
