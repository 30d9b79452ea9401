/*
 * Plays the board's side of the protocol on one background thread that runs the io_context, while
 * tests look in and set faults from their own thread. A connection goes from accept to readHeader,
 * readArguments and handle, which records the command, plays any run, answers, and only then reads
 * the next header, so commands are handled one at a time. Heartbeats on a timer send the status
 * and carry the "done" events that handle leaves pending. State that tests can reach is guarded by
 * mutex_, and changed_ wakes the waiting calls; the connection, its input and generation_ belong
 * to the board's thread alone.
 */
#include "devices/fakes/fakeFpgaBoard.h"

#include <asio/ip/address.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>

namespace vantrel::testsupport {

namespace {

// Turns one padded argument into a number: "0000000000000000-250" becomes -250, returned as 2^64 -
// 250. Text that does not parse gives 0.
uint64_t parseNumber(std::string_view text) {
  // Zero-padded on the left, so a negative number keeps its sign after the zeros.
  size_t start = text.find_first_not_of('0');
  // An argument made only of zeros has nothing left after the padding.
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '-') {
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return static_cast<uint64_t>(v);
  }
  uint64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace

FakeFpgaBoard::FakeFpgaBoard(uint16_t statusPort, double heartbeatSeconds, int analogLines)
    : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      status_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      statusTarget_(asio::ip::make_address("127.0.0.1"), statusPort),
      heartbeatTimer_(io_),
      heartbeat_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(heartbeatSeconds))),
      levels_(static_cast<size_t>(analogLines), 0) {
  // The acceptor was bound to port 0, so the system chose the port and it has to be read back.
  commandPort_ = acceptor_.local_endpoint().port();
  accept();
  heartbeatTimer_.expires_after(heartbeat_);
  heartbeatTimer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) heartbeat();
  });
  // Started last: run() returns at once if no work is queued, so the accept and the timer must
  // already be waiting.
  thread_ = std::thread([this] { io_.run(); });
}

FakeFpgaBoard::~FakeFpgaBoard() {
  // The handlers use this object, so the thread must have ended before any member is destroyed.
  io_.stop();
  thread_.join();
}

uint16_t FakeFpgaBoard::freeUdpPort() {
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The socket closes on return, which leaves the port free for the caller to bind.
  return s.local_endpoint().port();
}

void FakeFpgaBoard::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    // A new client replaces the old one. Raising generation_ makes handlers still queued for the
    // old connection return early, and clearing input_ keeps its leftover bytes out of the new
    // stream.
    closeConnection();
    connection_.emplace(std::move(socket));
    ++generation_;
    input_.clear();
    {
      std::lock_guard lock(mutex_);
      ++accepted_;
    }
    changed_.notify_all();
    readHeader();
    accept();
  });
}

void FakeFpgaBoard::closeConnection() {
  if (!connection_) return;
  asio::error_code ignored;
  connection_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  connection_->close(ignored);
  connection_.reset();
}

void FakeFpgaBoard::readHeader() {
  const uint64_t generation = generation_;
  asio::async_read_until(*connection_, asio::dynamic_buffer(input_), "\r\n",
                         [this, generation](const asio::error_code& ec, size_t n) {
                           if (ec || !connection_ || generation_ != generation) return;
                           Command command;
                           // n counts the CR LF, which is cut off here. The read may have gone
                           // past it, so what follows stays in input_ as the start of the
                           // arguments.
                           command.header = input_.substr(0, n - 2);
                           input_.erase(0, n);
                           // Parsing does not throw; a header that is not a JSON object is
                           // recorded with code 0 and no arguments.
                           auto json = nlohmann::json::parse(command.header, nullptr, false);
                           size_t length = 20, count = 0;
                           if (json.is_object()) {
                             command.code = json.value("Command", 0);
                             length = json.value("Message Length", size_t{20});
                             count = json.value("Number of Messages", size_t{0});
                           }
                           readArguments(std::move(command), length * count);
                         });
}

void FakeFpgaBoard::readArguments(Command command, size_t length) {
  const uint64_t generation = generation_;
  auto done = [this, generation, command = std::move(command), length](const asio::error_code& ec, size_t) mutable {
    if (ec || !connection_ || generation_ != generation) return;
    command.arguments = input_.substr(0, length);
    input_.erase(0, length);
    // Arguments are cut every 20 characters whatever length the header gave, and a shorter
    // remainder is not converted.
    for (size_t at = 0; at + 20 <= command.arguments.size(); at += 20)
      command.values.push_back(parseNumber(std::string_view(command.arguments).substr(at, 20)));
    handle(std::move(command));
  };
  // Only the missing part is read: with 40 characters due and 15 already buffered, 25 more are
  // awaited.
  if (input_.size() >= length)
    done({}, 0);
  else
    asio::async_read(*connection_, asio::dynamic_buffer(input_), asio::transfer_exactly(length - input_.size()),
                     std::move(done));
}

void FakeFpgaBoard::handle(Command command) {
  Reply how;
  double late;
  bool dropAfter = false;
  std::optional<std::pair<std::vector<uint64_t>, int>> run;
  std::vector<uint64_t> sequence;
  {
    // The lock covers only the recording and the choice of what to do. play() takes the same
    // mutex, so it must be called after this block.
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    how = silent_ ? Reply::SILENT : nextReply_;
    late = lateSeconds_;
    // A set reply serves one command, then the normal answer returns.
    nextReply_ = Reply::NORMAL;
    const auto& v = command.values;
    switch (command.code) {
      case 100: digitalTable_ = v; break;
      case 301: pendingDone_ = 0; break;
      case 407: repeats_ = v.empty() ? 1 : std::max<int>(1, static_cast<int>(v[0])); break;
      case 408:
        // The table and repeat count are copied, so playing works without the lock.
        run.emplace(digitalTable_, repeats_);
        dropAfter = dropDuringRun_;
        dropDuringRun_ = false;
        break;
      case 409:
        digitalTable_.clear();
        analogueTables_.clear();
        break;
      case 410:
        if (!v.empty()) word_ = static_cast<uint32_t>(v[0]);
        break;
      case 411:
        // Needs exactly a line and a level, and a line that exists. The cast turns a two's
        // complement value back into a negative level.
        if (v.size() == 2 && !ignoreAnalogue_ && v[0] < levels_.size()) levels_[v[0]] = static_cast<int32_t>(v[1]);
        break;
      case 413: sequence = v; break;
      default:
        if (command.code >= 200 && command.code < 300) analogueTables_[command.code - 200] = v;
    }
  }
  changed_.notify_all();

  const std::string ok = R"({"status": false, "code": 0, "source": ""})";
  // Closing waits for the write to finish, so the answer goes out first. No further header is read
  // here; the pending accept lets a client connect again.
  if (run && dropAfter) {
    // Answered, and then gone: the run has started but will never report its end.
    reply(ok, 0, [this] { closeConnection(); });
    return;
  }
  // Played before the answer, so that a test sees every edge once the command has returned.
  if (!sequence.empty()) play(sequence, 1);
  if (run) play(run->first, run->second);
  switch (how) {
    case Reply::NORMAL: reply(ok, 0); break;
    case Reply::LATE: reply(ok, late); break;
    case Reply::GARBAGE: reply("ready? ok\r\n", 0); break;
    case Reply::ERROR: reply(R"({"status": true, "code": 5003, "source": "FIFO overflow"})", 0); break;
    case Reply::DROP: closeConnection(); return;
    case Reply::SILENT: break;
  }
  // With three repeats and sendDoneAtOnce, one "done" leaves now and two go with the next
  // heartbeats.
  if (run) {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      pendingDone_ = doneRepeats_;
      if (doneAtOnce_ && pendingDone_ > 0) {
        --pendingDone_;
        text = statusText("done");
        lastDone_ = std::chrono::steady_clock::now();
        ++datagrams_;
      }
    }
    if (!text.empty()) {
      asio::error_code ignored;
      status_.send_to(asio::buffer(text), statusTarget_, 0, ignored);
    }
  }
  if (connection_) readHeader();
}

void FakeFpgaBoard::reply(const std::string& text, double delay, std::function<void()> then) {
  // The shared text must outlive the asynchronous write, so the completion handler holds it too.
  auto message = std::make_shared<std::string>(text);
  const uint64_t generation = generation_;
  auto send = [this, message, generation, then] {
    // A late answer is dropped if its connection has gone or been replaced, and `then` is not run.
    if (!connection_ || generation_ != generation) return;
    asio::async_write(*connection_, asio::buffer(*message), [message, then](const asio::error_code&, size_t) {
      if (then) then();
    });
  };
  if (delay <= 0) {
    send();
    return;
  }
  auto timer = std::make_unique<asio::steady_timer>(io_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             std::chrono::duration<double>(delay)));
  timer->async_wait([send](const asio::error_code& ec) {
    if (!ec) send();
  });
  // Destroying a timer cancels its wait, so it is kept here for the life of the board.
  lateTimers_.push_back(std::move(timer));
}

void FakeFpgaBoard::play(const std::vector<uint64_t>& table, int repeats) {
  std::vector<uint64_t> ordered = table;
  // The upper 32 bits of an entry are the tick and the lower 32 the word. The stable sort keeps
  // entries on one tick in the order received.
  std::stable_sort(ordered.begin(), ordered.end(), [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
  std::vector<Edge> edges;
  uint32_t word;
  {
    std::lock_guard lock(mutex_);
    word = word_;
  }
  for (int repeat = 0; repeat < repeats; ++repeat)
    for (uint64_t entry : ordered) {
      auto next = static_cast<uint32_t>(entry);
      uint32_t changed = word ^ next;
      for (int line = 0; line < 32; ++line)
        if (changed & (1u << line)) edges.push_back({repeat, static_cast<uint32_t>(entry >> 32), line, bool(next & (1u << line))});
      word = next;
    }
  std::function<void(const Edge&)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = onEdge_;
  }
  // Called without the lock, so the callback may use the board's own accessors. It runs before the
  // new state is stored, so digitals() still gives the word from before the run.
  if (callback)
    for (const auto& e : edges) callback(e);
  {
    std::lock_guard lock(mutex_);
    word_ = word;
    // The analogue lines end at the last level of their tables.
    for (const auto& [line, t] : analogueTables_)
      if (!t.empty() && static_cast<size_t>(line) < levels_.size()) levels_[static_cast<size_t>(line)] = static_cast<int32_t>(t.back());
    edges_.insert(edges_.end(), edges.begin(), edges.end());
    ++runs_;
  }
  changed_.notify_all();
}

// Takes no lock itself; the caller must hold mutex_, which cannot be locked twice by one thread.
std::string FakeFpgaBoard::statusText(const std::string& event) const {
  nlohmann::ordered_json j;
  j["FPGA Main State"] = 3;
  j["Action State"] = 3;
  j["Aborted"] = false;
  j["Error code"] = 0;
  j["Error Description"] = "";
  j["Event"] = event;
  j["Digitals"] = word_;
  for (size_t line = 0; line < levels_.size(); ++line) j["Analogue " + std::to_string(line)] = levels_[line];
  return j.dump();
}

void FakeFpgaBoard::heartbeat() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Once silent, the timer keeps running but nothing is sent or counted.
    if (!silent_) {
      bool done = pendingDone_ > 0;
      if (done) --pendingDone_;
      text = statusText(done ? "done" : "");
      if (done) lastDone_ = std::chrono::steady_clock::now();
      ++datagrams_;
    }
  }
  if (!text.empty()) {
    asio::error_code ignored;
    status_.send_to(asio::buffer(text), statusTarget_, 0, ignored);
  }
  changed_.notify_all();
  heartbeatTimer_.expires_after(heartbeat_);
  heartbeatTimer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) heartbeat();
  });
}

void FakeFpgaBoard::sendDatagram(const std::string& text) {
  // Posted so that the status socket is used only on the board's thread. These datagrams do not
  // count for waitForDatagrams.
  asio::post(io_, [this, text] {
    asio::error_code ignored;
    status_.send_to(asio::buffer(text), statusTarget_, 0, ignored);
  });
}

std::vector<FakeFpgaBoard::Command> FakeFpgaBoard::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<int> FakeFpgaBoard::codes() const {
  std::lock_guard lock(mutex_);
  std::vector<int> out;
  for (const auto& c : commands_) out.push_back(c.code);
  return out;
}

void FakeFpgaBoard::clearCommands() {
  std::lock_guard lock(mutex_);
  commands_.clear();
}

bool FakeFpgaBoard::waitFor(const std::function<bool(const std::vector<Command>&)>& predicate, double timeout) {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must judge by the list it is given and not call
  // commands() or another accessor, which would deadlock.
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return predicate(commands_); });
}

bool FakeFpgaBoard::waitForDatagrams(int count, double timeout) {
  std::unique_lock lock(mutex_);
  // Counts from this call on, so datagrams sent earlier do not satisfy the wait.
  int target = datagrams_ + count;
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return datagrams_ >= target; });
}

void FakeFpgaBoard::nextReply(Reply reply, double lateSeconds) {
  std::lock_guard lock(mutex_);
  nextReply_ = reply;
  lateSeconds_ = lateSeconds;
}

void FakeFpgaBoard::dropDuringNextRun() {
  std::lock_guard lock(mutex_);
  dropDuringRun_ = true;
}

void FakeFpgaBoard::stopAnswering() {
  std::lock_guard lock(mutex_);
  silent_ = true;
}

void FakeFpgaBoard::setDoneRepeats(int repeats) {
  std::lock_guard lock(mutex_);
  doneRepeats_ = repeats;
}

void FakeFpgaBoard::sendDoneAtOnce(bool atOnce) {
  std::lock_guard lock(mutex_);
  doneAtOnce_ = atOnce;
}

void FakeFpgaBoard::ignoreAnalogueWrites(bool ignore) {
  std::lock_guard lock(mutex_);
  ignoreAnalogue_ = ignore;
}

uint32_t FakeFpgaBoard::digitals() const {
  std::lock_guard lock(mutex_);
  return word_;
}

int32_t FakeFpgaBoard::analogue(int line) const {
  std::lock_guard lock(mutex_);
  // A line outside the board's range throws std::out_of_range.
  return levels_.at(static_cast<size_t>(line));
}

std::vector<uint64_t> FakeFpgaBoard::digitalTable() const {
  std::lock_guard lock(mutex_);
  return digitalTable_;
}

std::vector<uint64_t> FakeFpgaBoard::analogueTable(int line) const {
  std::lock_guard lock(mutex_);
  auto it = analogueTables_.find(line);
  // A line with no table gives an empty one, the same as a line whose table was sent empty.
  return it == analogueTables_.end() ? std::vector<uint64_t>{} : it->second;
}

std::vector<FakeFpgaBoard::Edge> FakeFpgaBoard::edges() const {
  std::lock_guard lock(mutex_);
  // Edges add up over all runs and are never cleared.
  return edges_;
}

int FakeFpgaBoard::runsPlayed() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

int FakeFpgaBoard::connectionsAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::optional<std::chrono::steady_clock::time_point> FakeFpgaBoard::lastDoneSent() const {
  std::lock_guard lock(mutex_);
  return lastDone_;
}

void FakeFpgaBoard::onEdge(std::function<void(const Edge&)> fn) {
  std::lock_guard lock(mutex_);
  // play() copies the callback before its first edge, so a change during a run takes effect with
  // the next one.
  onEdge_ = std::move(fn);
}

}  // namespace vantrel::testsupport
