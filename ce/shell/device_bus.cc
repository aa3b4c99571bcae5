// The device bus over Unix sockets and files in the device's bus folder. A serving process
// holds its lock file (window_table.h), publishes the table of its top-level windows and
// listens on <pid>.sock. Lookups read the tables; posts and broadcasts go over one lasting
// connection to each process, and screen pictures over a second one, without waiting for it;
// a send opens a connection of its own and waits for the answer.
#include "ce/device_bus.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "bus_paths.h"
#include "bus_server.h"
#include "bus_wire.h"
#include "ce/case_fold.h"
#include "ce/env.h"
#include "ce/last_error.h"
#include "message_names.h"
#include "window_table.h"

namespace ce {

namespace {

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

bus::Request MessageRequest(bus::Op op, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  bus::Request request;
  request.op = op;
  request.window = reinterpret_cast<std::uintptr_t>(window);
  request.message = message;
  request.wParam = wParam;
  request.lParam = lParam;
  return request;
}

bool Matches(const TopLevelEntry& w, const std::optional<std::u16string>& foldedClass,
             const std::optional<std::u16string>& foldedTitle) {
  return (!foldedClass || FoldCase(w.className) == *foldedClass) &&
         (!foldedTitle || FoldCase(w.title) == *foldedTitle);
}

class SocketDeviceBus final : public DeviceBus {
 public:
  explicit SocketDeviceBus(const std::filesystem::path& deviceDir)
      : socketDir_(bus::SocketDir(deviceDir)),
        runDir_(bus::RunDir(deviceDir)),
        names_(runDir_ / "messages"),
        sendTimeoutMs_(SendTimeoutMs()),
        own_(socketDir_) {}

  ~SocketDeviceBus() override {
    Serve(nullptr);
    ReleaseScreen();
    std::lock_guard<std::mutex> guard(channelsMutex_);
    for (auto& [key, fd] : channels_) close(fd);
  }

  void Serve(LocalWindows* local) override {
    std::lock_guard<std::mutex> serving(serveMutex_);
    if (!local) {
      // Unpublished first: from here on lookups no longer find this process's windows.
      {
        std::lock_guard<std::mutex> guard(entryMutex_);
        own_.Withdraw();
      }
      server_.Serve({}, nullptr);
      return;
    }
    bool live = bus::PrepareSocketDir(socketDir_);
    if (live) {
      std::lock_guard<std::mutex> guard(entryMutex_);
      live = own_.Open();
    }
    if (!live) {
      std::fprintf(stderr, "ce: the device bus folder %s can't be used; other processes won't see this one's windows\n",
                   socketDir_.c_str());
      return;
    }
    if (!server_.Serve(bus::SocketPath(socketDir_, getpid()), local)) {
      std::fprintf(stderr, "ce: the device bus can't listen in %s\n", socketDir_.c_str());
      // Windows that nobody can reach are not shown to the other processes either.
      std::lock_guard<std::mutex> guard(entryMutex_);
      own_.Withdraw();
    }
  }

  // Only takes a lock that is never held while waiting for anything: the window system calls
  // it with its own lock held, which the calls being served may wait for.
  void Publish(const std::vector<TopLevelEntry>& windows) override {
    std::lock_guard<std::mutex> guard(entryMutex_);
    if (own_.IsOpen()) own_.Write(windows);
  }

  HWND FindWindowElsewhere(const std::optional<std::u16string>& className,
                           const std::optional<std::u16string>& title) override {
    const auto foldedClass = className ? std::optional(FoldCase(*className)) : std::nullopt;
    const auto foldedTitle = title ? std::optional(FoldCase(*title)) : std::nullopt;
    // ReadWindows tells the live processes from the ended ones (and clears the files of
    // these) itself: one look at each lock file, not two.
    for (pid_t pid : bus::ListedProcesses(socketDir_)) {
      if (pid == getpid()) continue;
      const auto windows = bus::ReadWindows(socketDir_, pid);
      if (!windows) continue;
      for (const TopLevelEntry& w : *windows)
        if (Matches(w, foldedClass, foldedTitle)) return w.window;
    }
    return nullptr;
  }

  bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    const pid_t pid = static_cast<pid_t>(ProcessOfWindow(window));
    if (!HasWindow(pid, window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    switch (Deliver(pid, MessageRequest(bus::Op::kPost, window, message, wParam, lParam))) {
      case Delivery::kSent: return true;
      case Delivery::kBusy: SetLastError(ERROR_NOT_ENOUGH_QUOTA); return false;
      case Delivery::kGone: break;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }

  bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    result = 0;
    const pid_t pid = static_cast<pid_t>(ProcessOfWindow(window));
    if (!HasWindow(pid, window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    const bus::Request request = MessageRequest(bus::Op::kSend, window, message, wParam, lParam);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    const std::string path = bus::SocketPath(socketDir_, pid).string();
    int fd = -1;
    for (;;) {
      bool full = false;
      fd = bus::ConnectTo(path, full);
      if (fd >= 0 || !full) break;
      // A process that doesn't run has let its connection queue fill; it counts against the
      // send's time-out like an answer that doesn't come.
      if (std::chrono::steady_clock::now() >= deadline) {
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    const auto left = [&] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      return ms > 0 ? static_cast<int>(ms) : 0;
    };
    bus::Reply reply;
    bus::IoResult io = bus::WriteRequest(fd, request, left());
    if (io == bus::IoResult::kOk) io = bus::ReadReply(fd, reply, left());
    close(fd);
    if (io == bus::IoResult::kTimeout || io == bus::IoResult::kFull) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    if (io != bus::IoResult::kOk || !reply.ok) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    result = static_cast<LRESULT>(reply.value);
    return true;
  }

  void BroadcastElsewhere(UINT message, WPARAM wParam, LPARAM lParam) override {
    const bus::Request request = MessageRequest(bus::Op::kBroadcast, nullptr, message, wParam, lParam);
    for (pid_t pid : Peers()) Deliver(pid, request);
  }

  UINT RegisterMessage(const std::u16string& name) override {
    const UINT id = names_.Register(name);
    if (id == 0) SetLastError(name.empty() ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
    return id;
  }

  bool ClaimScreen() override {
    std::lock_guard<std::mutex> guard(screenMutex_);
    if (screenFd_ >= 0) return true;
    std::error_code ec;
    std::filesystem::create_directories(runDir_, ec);
    const int fd = open((runDir_ / "screen").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    const std::string pid = std::to_string(getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      close(fd);
      return false;
    }
    screenFd_ = fd;
    bus::Request request;
    request.op = bus::Op::kScreenClaimed;
    for (pid_t peer : Peers()) Deliver(peer, request);
    return true;
  }

  void ReleaseScreen() override {
    std::lock_guard<std::mutex> guard(screenMutex_);
    if (screenFd_ < 0) return;
    // Emptied before the lock goes: the next claimer's id is then the only one ever read
    // while the lock is held.
    [[maybe_unused]] const int emptied = ftruncate(screenFd_, 0);
    close(screenFd_);
    screenFd_ = -1;
  }

  DWORD ScreenOwner() override {
    {
      std::lock_guard<std::mutex> guard(screenMutex_);
      if (screenFd_ >= 0) return static_cast<DWORD>(getpid());
    }
    const int fd = open((runDir_ / "screen").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    DWORD owner = 0;
    // A claimer writes its id just after taking the lock; an empty file under a held lock is
    // read again a few times (for at most a few real milliseconds) until the id is there.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Nobody holds the claim: whoever wrote the file has let go of the screen.
      if (flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) break;
      char text[16] = {};
      if (pread(fd, text, sizeof text - 1, 0) > 0) {
        owner = static_cast<DWORD>(std::strtoul(text, nullptr, 10));
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    close(fd);
    return owner;
  }

  Delivery SendScene(DWORD screenProcess, const std::string& picture) override {
    bus::Request request;
    request.op = bus::Op::kScene;
    request.payload = picture;
    return Deliver(static_cast<pid_t>(screenProcess), request, Channel::kPictures);
  }

 private:
  std::vector<pid_t> Peers() {
    std::vector<pid_t> peers = bus::LiveProcesses(socketDir_);
    std::erase(peers, getpid());
    return peers;
  }

  bool HasWindow(pid_t pid, HWND window) {
    if (pid <= 0 || pid == getpid()) return false;
    const auto windows = bus::ReadWindows(socketDir_, pid);
    if (!windows) return false;
    for (const TopLevelEntry& w : *windows)
      if (w.window == window) return true;
    return false;
  }

  // Pictures have a connection of their own, so that a screen's process that doesn't read
  // them never leaves posts without room.
  enum class Channel { kMessages, kPictures };

  // Writes `request` on the lasting connection of its kind to `pid`, opening it when there is
  // none. A connection the other end has closed (it stopped serving and may serve again) is
  // opened afresh once. A picture waits (kBusy) while the one before it is still unread: the
  // screen's process is given the latest one, not a backlog.
  Delivery Deliver(pid_t pid, const bus::Request& request, Channel channel = Channel::kMessages) {
    if (pid <= 0 || pid == getpid()) return Delivery::kGone;
    std::lock_guard<std::mutex> guard(channelsMutex_);
    const auto key = std::make_pair(pid, channel);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto it = channels_.find(key);
      if (it == channels_.end()) {
        bool full = false;
        const int fd = bus::ConnectTo(bus::SocketPath(socketDir_, pid).string(), full);
        if (fd < 0) return full ? Delivery::kBusy : Delivery::kGone;
        it = channels_.emplace(key, fd).first;
      }
      int unread = 0;
      if (channel == Channel::kPictures && ioctl(it->second, SIOCOUTQ, &unread) == 0 && unread > 0)
        return Delivery::kBusy;
      switch (bus::WriteRequest(it->second, request, 0)) {
        case bus::IoResult::kOk: return Delivery::kSent;
        case bus::IoResult::kFull: return Delivery::kBusy;
        default:
          close(it->second);
          channels_.erase(it);
          break;
      }
    }
    return Delivery::kGone;
  }

  std::filesystem::path socketDir_;
  std::filesystem::path runDir_;
  bus::MessageNames names_;
  int sendTimeoutMs_;
  std::mutex serveMutex_;  // one Serve at a time
  std::mutex entryMutex_;  // guards own_
  bus::OwnEntry own_;
  bus::BusServer server_;
  std::mutex channelsMutex_;
  std::map<std::pair<pid_t, Channel>, int> channels_;
  std::mutex screenMutex_;
  int screenFd_ = -1;
};

}  // namespace

std::unique_ptr<DeviceBus> DeviceBus::Create(Env& env) {
  return std::make_unique<SocketDeviceBus>(env.DeviceDir());
}

}  // namespace ce
