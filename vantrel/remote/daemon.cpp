#include "vantrel/remote/daemon.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "vantrel/remote/errors.h"
#include "vantrel/remote/messageIo.h"
#include "vantrel/remote/uri.h"
#include "vantrel/util/logger.h"
#include "vantrel/util/threads.h"

namespace vantrel::remote {

struct Daemon::State {
  Options options;
  uint16_t port = 0;
  TcpSocket listener;
  int wake[2] = {-1, -1};  // written to stop the accept loop

  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::string, std::shared_ptr<const RemoteObject>> objects;
  std::set<int> connections;              // sockets being served
  std::set<std::thread::id> threads;      // accept loop and connection threads running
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
};

namespace {

void serveConnection(const std::shared_ptr<Daemon::State>& state, TcpSocket socket) {
  Daemon::State* s = state.get();
  DaemonSession session([s](const std::string& id) { return s->lookup(id); }, [s] { return s->registered(); },
                        s->options.limits);
  std::string peer = socket.peerName();
  MessageReader reader(socket);
  try {
    while (true) {
      Message m;
      DaemonSession::Outcome outcome;
      try {
        m = reader.read(std::nullopt, s->options.limits.maxMessageSize);
        outcome = session.handle(m);
      } catch (const ProtocolError& e) {
        outcome = session.refuseUnreadable(e.what());
      }
      if (outcome.reply) writeMessage(socket, *outcome.reply, std::nullopt);
      if (outcome.close) {
        if (!outcome.problem.empty())
          log::warning("remote daemon {}: closing the connection from {}: {}", s->where(), peer, outcome.problem);
        break;
      }
    }
  } catch (const ConnectionLostError&) {
    // the peer went away: the normal end of a connection
  } catch (...) {
    reportCurrentException(fmt::format("remote daemon {}: connection from {}", s->where(), peer));
  }
  std::lock_guard lock(s->mutex);
  s->connections.erase(socket.fd());
  s->threads.erase(std::this_thread::get_id());
  s->idle.notify_all();
  // the socket closes on return, after it left the set that shutdown() walks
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
    Daemon::State* s = state.get();
    while (true) {
      TcpSocket socket = s->listener.accept(s->wake[0]);
      std::unique_lock lock(s->mutex);
      if (s->stopping || !socket.valid()) break;
      if (s->connections.size() >= s->options.maxConnections) {
        lock.unlock();
        refuse(std::move(socket));
        continue;
      }
      s->connections.insert(socket.fd());
      // Registered before the thread can run its exit, which needs this lock.
      std::thread t(serveConnection, state, std::move(socket));
      s->threads.insert(t.get_id());
      t.detach();
    }
    std::lock_guard lock(s->mutex);
    s->looping = false;
    s->listener.close();
    s->threads.erase(std::this_thread::get_id());
    s->idle.notify_all();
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
    char byte = 1;
    [[maybe_unused]] auto written = ::write(s->wake[1], &byte, 1);
    for (int fd : s->connections) ::shutdown(fd, SHUT_RDWR);
  }
  auto self = std::this_thread::get_id();
  s->idle.wait(lock, [&] { return s->threads.empty() || (s->threads.size() == 1 && s->threads.count(self)); });
  if (!s->looping) s->listener.close();
}

}  // namespace vantrel::remote
