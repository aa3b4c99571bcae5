// The tty display: the device's screen drawn in place on a terminal. It shows the visible
// top-level windows of every process of the device (its own, and the pictures the others
// send), redrawn at most maxFps times a second from a thread of its own, so the work that
// changes the windows only sets a flag. Enter presses the default button of the window the
// keys go to, Escape its close box. Only one process of a device draws the screen; a tty
// display of another one shows nothing and leaves its terminal alone.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ce/display.h"
#include "device_scene.h"
#include "terminal_keeper.h"
#include "tty_picture.h"

namespace ce {

namespace {

struct PeerPicture {
  std::uint64_t link = 0;
  std::vector<TopLevelView> windows;
};

class TtyDisplay final : public Display {
 public:
  TtyDisplay(int inputFd, int outputFd, int maxFps)
      : in_(inputFd), out_(outputFd), frameMs_(1000 / std::max(1, maxFps)) {}

  ~TtyDisplay() override {
    if (!started_) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (stopPipe_[1] >= 0) [[maybe_unused]] ssize_t n = write(stopPipe_[1], "x", 1);
    drawer_.join();
    reader_.join();
    // The last picture, after the last change: what the screen shows once this ends.
    Draw();
    ui::GiveTerminalBack();
    for (int fd : stopPipe_)
      if (fd >= 0) close(fd);
  }

  // Not while another process draws the screen: this one then shows nothing and reads no key.
  bool HasPerson() const override { return !elsewhere_.load(); }
  bool WantsScreen() const override { return true; }

  void ScreenElsewhere(DWORD process) override {
    {
      std::lock_guard<std::mutex> guard(sourceMutex_);
      elsewhere_ = true;
    }
    std::fprintf(stderr, "ce: process %u draws this device's screen; this program's windows are shown there\n",
                 static_cast<unsigned>(process));
  }

  void Attach(SceneSource* source) override {
    {
      std::lock_guard<std::mutex> guard(sourceMutex_);
      if (source && elsewhere_) return;
      source_ = source;
    }
    if (source && !started_) Start();
    Changed();
  }

  void PeerScene(DWORD process, std::uint64_t link, std::vector<TopLevelView> windows) override {
    {
      std::lock_guard<std::mutex> guard(peersMutex_);
      peers_[process] = PeerPicture{link, std::move(windows)};
    }
    Changed();
  }

  void PeerSceneEnded(DWORD process, std::uint64_t link) override {
    {
      std::lock_guard<std::mutex> guard(peersMutex_);
      auto it = peers_.find(process);
      // A newer connection of the same process has its own picture.
      if (it == peers_.end() || it->second.link != link) return;
      peers_.erase(it);
    }
    Changed();
  }

  void Shown(const WindowView&) override { Changed(); }
  void Hidden(const WindowView&) override { Changed(); }
  void TextSet(const WindowView&, const std::u16string&) override { Changed(); }
  void ProgressMoved(const WindowView&, const std::u16string&) override { Changed(); }
  bool FollowsControls() const override { return false; }
  void Enabled(const WindowView&, const std::u16string&) override { Changed(); }
  void MessageBoxShown(const std::u16string&, const std::u16string&, UINT) override { Changed(); }
  void MessageBoxAnswered(const std::u16string&, int, bool) override { Changed(); }
  void Changed() override {
    // The hot path of a busy progress bar: a plain load while the picture is owed already, a
    // wake-up only on the first change. The wake-up is given under the lock, so that it can't
    // fall between the drawing thread's check and its wait (which would cost the next poll).
    if (!dirty_.load(std::memory_order_relaxed) && !dirty_.exchange(true)) {
      std::lock_guard<std::mutex> guard(mutex_);
      cv_.notify_one();
    }
  }

 private:
  void Start() {
    started_ = true;
    ui::TakeTerminal(in_);
    if (pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
    drawer_ = std::thread([this] { DrawLoop(); });
    reader_ = std::thread([this] { ReadLoop(); });
  }

  // The device's screen now: this process's windows (none once its window system has ended)
  // and the others' pictures, front first.
  std::vector<TopLevelView> Screen() {
    std::vector<std::vector<TopLevelView>> scenes;
    {
      std::lock_guard<std::mutex> guard(sourceMutex_);
      if (source_) scenes.push_back(source_->Snapshot());
    }
    std::lock_guard<std::mutex> guard(peersMutex_);
    for (const auto& [process, picture] : peers_) scenes.push_back(picture.windows);
    return ui::MergeScenes(scenes);
  }

  void DrawLoop() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now() - std::chrono::milliseconds(frameMs_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // The size of the terminal is looked at on every wake-up.
      cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_ || dirty_.load(); });
      if (stop_) break;
      if (!dirty_.load() && !SizeChanged()) continue;
      const auto next = last + std::chrono::milliseconds(frameMs_);
      if (Clock::now() < next) {
        cv_.wait_until(lock, next, [&] { return stop_; });
        if (stop_) break;
      }
      dirty_.store(false);
      lock.unlock();
      Draw();
      lock.lock();
      last = Clock::now();
    }
  }

  bool SizeChanged() {
    winsize size{};
    if (ioctl(out_, TIOCGWINSZ, &size) != 0) size = winsize{};
    return size.ws_col != columns_ || size.ws_row != rows_;
  }

  void Draw() {
    const std::vector<TopLevelView> screen = Screen();
    winsize size{};
    if (ioctl(out_, TIOCGWINSZ, &size) != 0) size = winsize{};
    std::string frame;
    if (size.ws_col != columns_ || size.ws_row != rows_) {
      // The terminal may have moved or rewrapped the old picture: it is not erased line by
      // line but with the whole screen, and the picture starts at the top.
      if (drawnLines_ > 0) frame += "\x1b[H\x1b[2J";
      drawnLines_ = 0;
      columns_ = size.ws_col;
      rows_ = size.ws_row;
    }
    const std::vector<std::string> lines = ui::DrawScreen(screen, columns_, rows_);
    if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "A";
    frame += "\r\x1b[J";
    for (const auto& line : lines) frame += line + "\r\n";
    drawnLines_ = static_cast<int>(lines.size());
    size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = write(out_, frame.data() + done, frame.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }

  void ReadLoop() {
    for (;;) {
      pollfd fds[2] = {{in_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (poll(fds, stopPipe_[0] >= 0 ? 2 : 1, -1) < 0) continue;
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
      char buffer[64];
      const ssize_t n = read(in_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\r' || c == '\n') {
          Press(PersonKey::kEnter);
        } else if (c == 0x1B) {
          // A lone Escape is the key; an escape sequence (arrow keys ...) is skipped.
          if (i + 1 < n && (buffer[i + 1] == '[' || buffer[i + 1] == 'O')) {
            i += 2;
            while (i < n && !(buffer[i] >= 0x40 && buffer[i] <= 0x7E)) ++i;
            continue;
          }
          Press(PersonKey::kEscape);
        }
      }
    }
  }

  void Press(PersonKey key) {
    const std::vector<TopLevelView> screen = Screen();
    const HWND target = ui::KeyTarget(screen);
    const auto top = std::find_if(screen.begin(), screen.end(),
                                  [&](const TopLevelView& t) { return t.window.handle == target; });
    if (top == screen.end() || !ui::TakesKey(*top, key)) return;
    std::lock_guard<std::mutex> guard(sourceMutex_);
    if (source_) source_->Key(target, key);
  }

  int in_, out_;
  int frameMs_;
  bool started_ = false;
  std::atomic<bool> elsewhere_{false};
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<bool> dirty_{false};
  std::mutex sourceMutex_;
  SceneSource* source_ = nullptr;
  std::mutex peersMutex_;
  std::map<DWORD, PeerPicture> peers_;
  // Touched by the drawing thread only (and by the destructor once it has ended).
  int drawnLines_ = 0;
  unsigned short columns_ = 0, rows_ = 0;
  std::thread drawer_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<Display> Display::MakeTty(int inputFd, int outputFd, int maxFps) {
  return std::make_unique<TtyDisplay>(inputFd, outputFd, maxFps);
}

}  // namespace ce
