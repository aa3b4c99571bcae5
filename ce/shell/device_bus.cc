// The device bus over Unix sockets: each process that has windows listens on
// <socket folder>/<pid>.sock; a caller opens one connection per request. A process that has
// ended has no listener, so its windows are never found.
#include "ce/device_bus.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bus_paths.h"
#include "bus_server.h"
#include "bus_wire.h"
#include "ce/env.h"
#include "ce/last_error.h"
#include "message_names.h"

namespace ce {

namespace {

// Lookups and posts are answered by the peer's bus threads without waiting for its windows'
// threads, so a peer that takes this long is stuck.
constexpr int kQuickReplyMs = 5000;
// A window that doesn't answer a sent message for this long is taken as hung. The handset
// would wait for ever; the platform gives up rather than hang the caller with it.
constexpr int kDefaultSendTimeoutMs = 10000;

int SendTimeoutMs() {
  const char* text = std::getenv("CE_BUS_SEND_TIMEOUT_MS");
  if (!text || !*text) return kDefaultSendTimeoutMs;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 && value <= 24L * 3600 * 1000 ? static_cast<int>(value)
                                                                  : kDefaultSendTimeoutMs;
}

// kNoReply: the request went out, but the process ended before it answered.
enum class CallResult { kAnswered, kUnreachable, kGone, kNoReply, kTimeout };

class SocketDeviceBus final : public DeviceBus {
 public:
  explicit SocketDeviceBus(const std::filesystem::path& deviceDir)
      : socketDir_(bus::SocketDir(deviceDir)),
        names_(bus::RunDir(deviceDir) / "messages"),
        sendTimeoutMs_(SendTimeoutMs()) {}

  ~SocketDeviceBus() override { server_.Serve({}, nullptr); }

  void Serve(LocalWindows* local) override {
    if (local && !bus::PrepareSocketDir(socketDir_)) {
      std::fprintf(stderr, "ce: the device bus folder %s can't be used; other processes won't see this one's windows\n",
                   socketDir_.c_str());
      return;
    }
    if (!server_.Serve(bus::SocketPath(socketDir_, getpid()), local))
      std::fprintf(stderr, "ce: the device bus can't listen in %s\n", socketDir_.c_str());
  }

  HWND FindWindowElsewhere(const std::optional<std::u16string>& className,
                           const std::optional<std::u16string>& title) override {
    bus::Request request;
    request.op = bus::Op::kFind;
    request.className = className;
    request.title = title;
    for (pid_t pid : Peers()) {
      bus::Reply reply;
      if (Call(pid, request, kQuickReplyMs, reply) == CallResult::kAnswered && reply.ok &&
          reply.value != 0)
        return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(reply.value));
    }
    return nullptr;
  }

  bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    bus::Reply reply;
    return Deliver(bus::Op::kPost, window, message, wParam, lParam, kQuickReplyMs, reply);
  }

  bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    bus::Reply reply;
    result = 0;
    if (!Deliver(bus::Op::kSend, window, message, wParam, lParam, sendTimeoutMs_, reply)) return false;
    result = static_cast<LRESULT>(reply.value);
    return true;
  }

  void BroadcastElsewhere(UINT message, WPARAM wParam, LPARAM lParam) override {
    bus::Request request;
    request.op = bus::Op::kBroadcast;
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    for (pid_t pid : Peers()) {
      bus::Reply reply;
      Call(pid, request, kQuickReplyMs, reply);
    }
  }

  UINT RegisterMessage(const std::u16string& name) override {
    const UINT id = names_.Register(name);
    if (id == 0) SetLastError(name.empty() ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
    return id;
  }

 private:
  std::vector<pid_t> Peers() {
    std::vector<pid_t> peers = bus::ListedProcesses(socketDir_);
    std::erase(peers, getpid());
    return peers;
  }

  bool Deliver(bus::Op op, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
               int timeoutMs, bus::Reply& reply) {
    const pid_t pid = static_cast<pid_t>(ProcessOfWindow(window));
    bus::Request request;
    request.op = op;
    request.window = reinterpret_cast<std::uintptr_t>(window);
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    const CallResult result = pid > 0 && pid != getpid() ? Call(pid, request, timeoutMs, reply)
                                                         : CallResult::kUnreachable;
    if (result == CallResult::kTimeout) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    // A process often ends right after taking a posted WM_CLOSE, before its answer is out;
    // the message then counts as delivered, as a post to a window that closes at once does.
    if (result == CallResult::kNoReply && op == bus::Op::kPost) return true;
    if (result != CallResult::kAnswered || !reply.ok) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    return true;
  }

  CallResult Call(pid_t pid, const bus::Request& request, int timeoutMs, bus::Reply& reply) {
    const std::filesystem::path path = bus::SocketPath(socketDir_, pid);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return CallResult::kUnreachable;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return CallResult::kUnreachable;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      // Nobody listens: the process has ended (its file is removed, unless the id now belongs
      // to an unrelated process, which is harmless) or it has stopped serving.
      if (kill(pid, 0) != 0 && errno == ESRCH) unlink(text.c_str());
      return CallResult::kUnreachable;
    }
    CallResult result = CallResult::kAnswered;
    if (bus::WriteRequest(fd, request, kQuickReplyMs) != bus::IoResult::kOk) {
      result = CallResult::kGone;
    } else {
      switch (bus::ReadReply(fd, reply, timeoutMs)) {
        case bus::IoResult::kOk: break;
        case bus::IoResult::kTimeout: result = CallResult::kTimeout; break;
        case bus::IoResult::kClosed: result = CallResult::kNoReply; break;
        default: result = CallResult::kGone; break;
      }
    }
    close(fd);
    return result;
  }

  std::filesystem::path socketDir_;
  bus::MessageNames names_;
  int sendTimeoutMs_;
  bus::BusServer server_;
};

}  // namespace

std::unique_ptr<DeviceBus> DeviceBus::Create(Env& env) {
  return std::make_unique<SocketDeviceBus>(env.DeviceDir());
}

}  // namespace ce
