#include "bus_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <set>

#include "bus_wire.h"

namespace ce::bus {

namespace {
// A caller waits for the reply to its send; one that doesn't take it within this is gone.
constexpr int kReplyTimeoutMs = 1000;
}  // namespace

// Outlives the server: connection threads that finish after it hold their own reference, and
// never reach `local` once it has been switched away.
struct BusServer::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  LocalWindows* local = nullptr;
  int inFlight = 0;
  std::set<int> connections;  // open connections, ended by shutdown when serving stops
  std::uint64_t nextLink = 1;

  LocalWindows* Enter() {
    std::lock_guard<std::mutex> guard(mutex);
    if (local) ++inFlight;
    return local;
  }
  void Leave() {
    std::lock_guard<std::mutex> guard(mutex);
    if (--inFlight == 0) idle.notify_all();
  }
};

namespace {

Reply Answer(LocalWindows& local, const Request& request, DWORD process, std::uint64_t link,
             bool& sentScenes) {
  Reply reply;
  const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.window));
  switch (request.op) {
    case Op::kPost:
      reply.ok = local.Post(window, request.message, request.wParam, request.lParam);
      break;
    case Op::kSend: {
      LRESULT result = 0;
      reply.ok = local.Send(window, request.message, request.wParam, request.lParam, result);
      reply.value = result;
      break;
    }
    case Op::kBroadcast:
      for (HWND each : local.FindTopLevel(std::nullopt, std::nullopt))
        local.Post(each, request.message, request.wParam, request.lParam);
      reply.ok = true;
      break;
    case Op::kScene:
      local.SceneArrived(process, link, request.payload);
      sentScenes = true;
      reply.ok = true;
      break;
    case Op::kScreenClaimed:
      local.ScreenClaimed(process);
      reply.ok = true;
      break;
  }
  return reply;
}

// Each connection has its own thread: a Send may wait long for the window's thread, and the
// other processes' posts must not queue behind it. The requests of one connection are
// answered in their order.
void ServeConnection(std::shared_ptr<BusServer::Shared> shared, int fd, DWORD process,
                     std::uint64_t link) {
  bool sentScenes = false;
  for (;;) {
    Request request;
    // A malformed packet ends the connection; the process that sent it is broken.
    if (ReadRequest(fd, request, -1) != IoResult::kOk) break;
    LocalWindows* local = shared->Enter();
    if (!local) break;
    const Reply reply = Answer(*local, request, process, link, sentScenes);
    shared->Leave();
    // The caller may have given up already; the reply then goes nowhere.
    if (request.op == Op::kSend) WriteReply(fd, reply, kReplyTimeoutMs);
  }
  if (sentScenes) {
    if (LocalWindows* local = shared->Enter()) {
      local->SceneEnded(process, link);
      shared->Leave();
    }
  }
  {
    std::lock_guard<std::mutex> guard(shared->mutex);
    shared->connections.erase(fd);
  }
  close(fd);
}

}  // namespace

BusServer::BusServer() : shared_(std::make_shared<Shared>()) {}

BusServer::~BusServer() { Serve({}, nullptr); }

bool BusServer::Serve(const std::filesystem::path& socketPath, LocalWindows* local) {
  std::lock_guard<std::mutex> serving(serveMutex_);
  LocalWindows* previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    if (local && local == shared_->local) return true;
    previous = shared_->local;
    shared_->local = nullptr;
    if (!local)
      for (int fd : shared_->connections) shutdown(fd, SHUT_RDWR);
  }
  if (previous) previous->Abandon();
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->idle.wait(lock, [this] { return shared_->inFlight == 0; });
  }
  if (!local) {
    StopListening();
    return true;
  }
  if (listenFd_ < 0 && !Listen(socketPath)) return false;
  std::lock_guard<std::mutex> guard(shared_->mutex);
  shared_->local = local;
  return true;
}

bool BusServer::Listen(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file of this process id can only be left over from a process that has ended.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return false;
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    close(fd);
    unlink(path.c_str());
    return false;
  }
  listenFd_ = fd;
  socketPath_ = socketPath;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void BusServer::StopListening() {
  if (listenFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wakeFd_, &one, sizeof one);
  acceptThread_.join();
  {
    // A peer may have been taken in after Serve ended the open connections: its thread would
    // wait for requests that no one answers.
    std::lock_guard<std::mutex> guard(shared_->mutex);
    for (int fd : shared_->connections) shutdown(fd, SHUT_RDWR);
  }
  // Unlinking first: a caller then meets no file rather than a socket nobody answers.
  unlink(socketPath_.c_str());
  close(listenFd_);
  close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
}

void BusServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    // Only processes of this user take part in the device.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
      close(fd);
      continue;
    }
    std::uint64_t link;
    {
      std::lock_guard<std::mutex> guard(shared_->mutex);
      shared_->connections.insert(fd);
      link = shared_->nextLink++;
    }
    try {
      std::thread(ServeConnection, shared_, fd, static_cast<DWORD>(peer.pid), link).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> guard(shared_->mutex);
      shared_->connections.erase(fd);
      close(fd);
    }
  }
}

}  // namespace ce::bus
