#include "vantrel/remote/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/uri.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel::remote {

namespace {

// How long a connection's thread waits for the next request before handing the connection back
// to the poller: calls in quick succession stay on one thread.
constexpr auto LINGER = 0.25;
// How often the poller looks at the program's clock while a handshake is pending: that clock
// may be one that tests move by hand.
constexpr int HANDSHAKE_CHECK_MS = 100;

// One accepted connection. Owned by the poller while it waits for a request, by its own thread
// while it is served.
struct Connection {
  Connection(TcpSocket s, DaemonSession session, Clock::TimePoint handshakeBy)
      : socket(std::move(s)), session(std::move(session)), peer(socket.peerName()), handshakeBy(handshakeBy) {}
  TcpSocket socket;
  MessageReader reader{socket};
  DaemonSession session;
  std::string peer;
  Clock::TimePoint handshakeBy;
};

}  // namespace

struct Daemon::State {
  Options options;
  uint16_t port = 0;
  TcpSocket listener;
  int wake[2] = {-1, -1};  // written to wake the poller

  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::string, std::shared_ptr<const RemoteObject>> objects;
  std::set<int> open;                                     // every open connection's socket
  std::map<int, std::shared_ptr<Connection>> waiting;     // those the poller watches
  std::set<std::thread::id> threads;                      // poller and connection threads running
  bool stopping = false;
  bool looping = false;

  ~State() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  std::shared_ptr<const RemoteObject> lookup(const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second;
  }
  std::vector<std::string> registered() {
    std::lock_guard lock(mutex);
    std::vector<std::string> ids;
    for (const auto& [id, object] : objects) ids.push_back(id);
    return ids;
  }
  std::string where() const { return Uri{"*", options.host, port}.str(); }
  void wakePoller() {
    char byte = 1;
    [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
  }
};

namespace {

// Serves the requests of one connection while they keep coming; true when it went quiet and
// should wait for the next one in the poller, false when it is to be closed.
bool serveRequests(Daemon::State* s, Connection& c) {
  try {
    while (true) {
      Deadline deadline;
      if (!c.session.connected()) {
        auto left = c.handshakeBy - clock().now();
        if (left <= Clock::Duration::zero()) throw CallTimeoutError("no handshake in time");
        deadline = std::chrono::steady_clock::now() + left;
      }
      DaemonSession::Outcome outcome;
      try {
        Message m = c.reader.read(deadline, s->options.limits.maxMessageSize);
        outcome = c.session.handle(m);
      } catch (const ProtocolError& e) {
        outcome = c.session.refuseUnreadable(e.what());
      }
      if (outcome.reply) writeMessage(c.socket, *outcome.reply, std::nullopt);
      if (outcome.close) {
        if (!outcome.problem.empty())
          log::warning("remote daemon {}: closing the connection from {}: {}", s->where(), c.peer, outcome.problem);
        return false;
      }
      if (!c.reader.waitForData(deadlineIn(LINGER))) return true;
    }
  } catch (const ConnectionLostError&) {
    // the peer went away: the normal end of a connection
  } catch (const CallTimeoutError&) {
    log::warning("remote daemon {}: closing the connection from {}: no handshake within {} s", s->where(), c.peer,
                 s->options.handshakeTimeout);
  } catch (...) {
    reportCurrentException(fmt::format("remote daemon {}: connection from {}", s->where(), c.peer));
  }
  return false;
}

void serveConnection(const std::shared_ptr<Daemon::State>& state, std::shared_ptr<Connection> c) {
  Daemon::State* s = state.get();
  bool keep = false;
  try {
    keep = serveRequests(s, *c);
  } catch (...) {
    reportCurrentException(fmt::format("remote daemon {}: connection from {}", s->where(), c->peer));
  }
  std::lock_guard lock(s->mutex);
  if (keep && !s->stopping && s->looping) {
    s->waiting[c->socket.fd()] = std::move(c);
    s->wakePoller();
  } else {
    s->open.erase(c->socket.fd());
    // the socket closes when the last reference goes, after it left the set that shutdown() walks
  }
  s->threads.erase(std::this_thread::get_id());
  s->idle.notify_all();
}

void refuse(TcpSocket socket) {
  try {
    EncodedPickle reason;
    reason.parts.push_back(SharedBytes::adopt(marshalText("no free workers, increase server threadpool size")));
    writeMessage(socket, makeMessage(MessageType::ConnectFail, 0, 0, std::move(reason), SERIALIZER_MARSHAL),
                 deadlineIn(1.0));
  } catch (const std::exception&) {
    // the peer is told nothing more; the connection closes
  }
}

// Called with the lock held.
void startServing(const std::shared_ptr<Daemon::State>& state, std::shared_ptr<Connection> c) {
  // Registered before the thread can run its exit, which needs the lock.
  std::thread t(serveConnection, state, std::move(c));
  state->threads.insert(t.get_id());
  t.detach();
}

void acceptWaiting(const std::shared_ptr<Daemon::State>& state) {
  Daemon::State* s = state.get();
  while (true) {
    TcpSocket socket = s->listener.acceptWaiting();
    if (!socket.valid()) return;
    std::unique_lock lock(s->mutex);
    if (s->stopping) return;
    if (s->open.size() >= s->options.maxConnections) {
      lock.unlock();
      refuse(std::move(socket));
      continue;
    }
    int fd = socket.fd();
    DaemonSession session([s](const std::string& id) { return s->lookup(id); }, [s] { return s->registered(); },
                          s->options.limits);
    auto by = clock().now() + Clock::seconds(s->options.handshakeTimeout);
    s->open.insert(fd);
    s->waiting[fd] = std::make_shared<Connection>(std::move(socket), std::move(session), by);
  }
}

void pollLoop(const std::shared_ptr<Daemon::State>& state) {
  Daemon::State* s = state.get();
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Connection>> watched, expired;
  while (true) {
    int timeout = -1;
    {
      std::lock_guard lock(s->mutex);
      if (s->stopping) break;
      fds.assign({{s->wake[0], POLLIN, 0}, {s->listener.fd(), POLLIN, 0}});
      watched.clear();
      auto now = clock().now();
      for (auto it = s->waiting.begin(); it != s->waiting.end();) {
        auto& c = it->second;
        if (!c->session.connected()) {
          if (c->handshakeBy <= now) {
            s->open.erase(it->first);
            expired.push_back(std::move(c));
            it = s->waiting.erase(it);
            continue;
          }
          timeout = HANDSHAKE_CHECK_MS;
        }
        fds.push_back({it->first, POLLIN, 0});
        watched.push_back(c);
        ++it;
      }
    }
    for (const auto& c : expired)
      log::warning("remote daemon {}: closing the connection from {}: no handshake within {} s", s->where(), c->peer,
                   s->options.handshakeTimeout);
    expired.clear();  // closes them

    int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      log::error("remote daemon {}: poll failed: {}", s->where(), std::strerror(errno));
      break;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(s->wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & (POLLERR | POLLNVAL)) break;
    if (fds[1].revents & POLLIN) acceptWaiting(state);
    std::lock_guard lock(s->mutex);
    if (s->stopping) break;
    for (size_t i = 0; i < watched.size(); ++i) {
      if (!fds[i + 2].revents) continue;
      s->waiting.erase(fds[i + 2].fd);
      startServing(state, std::move(watched[i]));
    }
  }
}

// Closes what the poller watched and tells shutdown() it is done.
void endPolling(Daemon::State* s) {
  std::map<int, std::shared_ptr<Connection>> left;
  std::lock_guard lock(s->mutex);
  left.swap(s->waiting);
  for (const auto& [fd, c] : left) s->open.erase(fd);
  s->looping = false;
  s->listener.close();
  s->threads.erase(std::this_thread::get_id());
  s->idle.notify_all();
  // the connections left close on return, after they left the set that shutdown() walks
}

}  // namespace

Daemon::Daemon(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->listener = TcpSocket::listen(state_->options.host, state_->options.port);
  state_->port = state_->listener.localPort();
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw CommunicationError("cannot create the daemon's pipe");
}

Daemon::Daemon(std::string host, uint16_t port) : Daemon([&] {
  Options o;
  o.host = std::move(host);
  o.port = port;
  return o;
}()) {}

Daemon::~Daemon() { shutdown(); }

void Daemon::registerObject(const std::string& objectId, RemoteObject object) {
  std::lock_guard lock(state_->mutex);
  state_->objects[objectId] = std::make_shared<const RemoteObject>(std::move(object));
}

void Daemon::unregisterObject(const std::string& objectId) {
  std::lock_guard lock(state_->mutex);
  state_->objects.erase(objectId);
}

std::string Daemon::uriFor(const std::string& objectId) const {
  return Uri{objectId, state_->options.host, state_->port}.str();
}

const std::string& Daemon::host() const { return state_->options.host; }
uint16_t Daemon::port() const { return state_->port; }

void Daemon::start() {
  auto state = state_;
  std::lock_guard lock(state->mutex);
  if (state->stopping || state->looping) return;
  state->looping = true;
  std::thread loop([state] {
    try {
      pollLoop(state);
    } catch (...) {
      reportCurrentException(fmt::format("remote daemon {}", state->where()));
    }
    endPolling(state.get());
  });
  state->threads.insert(loop.get_id());
  loop.detach();
}

void Daemon::requestLoop() {
  start();
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return !state_->looping; });
}

void Daemon::shutdown() {
  State* s = state_.get();
  std::unique_lock lock(s->mutex);
  if (!s->stopping) {
    s->stopping = true;
    s->wakePoller();
    for (int fd : s->open) ::shutdown(fd, SHUT_RDWR);
  }
  auto self = std::this_thread::get_id();
  s->idle.wait(lock, [&] { return s->threads.empty() || (s->threads.size() == 1 && s->threads.count(self)); });
  if (!s->looping) s->listener.close();
}

}  // namespace vantrel::remote
