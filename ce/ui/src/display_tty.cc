// The tty display: the visible top-level windows drawn in place on a terminal, redrawn at
// most maxFps times a second from a thread of its own, so the work that changes the windows
// only sets a flag. Enter presses the front dialog's default button, Escape its close box.
// The terminal is taken when the first window appears and given back, after the last
// picture, when the display ends (or when the process ends otherwise: terminal_keeper.h).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ce/display.h"
#include "ce/text.h"
#include "terminal_keeper.h"

namespace ce {

namespace {

constexpr int kInner = 40;  // columns inside a window's frame

std::u16string Fit(const std::u16string& text, int columns) {
  std::u16string out;
  int used = 0;
  for (char16_t c : text) {
    const int w = TerminalColumns(std::u16string_view(&c, 1));
    if (used + w > columns) break;
    out.push_back(c);
    used += w;
  }
  out.append(static_cast<size_t>(columns - used), u' ');
  return out;
}

// Splits at line breaks and wraps at `columns`, counting wide characters as two.
std::vector<std::u16string> Wrap(const std::u16string& text, int columns) {
  std::vector<std::u16string> lines(1);
  int used = 0;
  for (char16_t c : text) {
    if (c == u'\r') continue;
    if (c == u'\n') {
      lines.emplace_back();
      used = 0;
      continue;
    }
    const int w = TerminalColumns(std::u16string_view(&c, 1));
    if (used + w > columns) {
      lines.emplace_back();
      used = 0;
    }
    lines.back().push_back(c);
    used += w;
  }
  return lines;
}

std::string Row(const std::u16string& content, const std::string& style = "") {
  std::string s = "| ";
  if (!style.empty()) s += style;
  s += Utf16ToUtf8(Fit(content, kInner));
  if (!style.empty()) s += "\x1b[0m";
  return s + " |";
}

void RenderWindow(const TopLevelView& top, std::vector<std::string>& out) {
  const WindowView& w = top.window;
  std::u16string title = w.text;
  std::u16string marks = (w.exStyle & WS_EX_CAPTIONOKBTN) ? u" [ok]" : u" [x]";
  if (w.topmost) marks = u" ^" + marks;
  const int titleColumns = kInner - TerminalColumns(marks);
  std::string head = "+-" + Utf16ToUtf8(Fit(title, titleColumns)) + Utf16ToUtf8(marks) + "-+";
  if (!w.enabled) head = "\x1b[2m" + head + "\x1b[0m";
  out.push_back(head);
  std::vector<WindowView> controls = top.controls;
  std::stable_sort(controls.begin(), controls.end(), [](const WindowView& a, const WindowView& b) {
    return a.rect.top < b.rect.top || (a.rect.top == b.rect.top && a.rect.left < b.rect.left);
  });
  for (size_t i = 0; i < controls.size(); ++i) {
    const WindowView& c = controls[i];
    if (!c.onScreen) continue;
    switch (c.kind) {
      case WindowView::Kind::Static:
        for (const auto& line : Wrap(c.text, kInner)) out.push_back(Row(line));
        break;
      case WindowView::Kind::Icon:
        out.push_back(Row(u"(icon)"));
        break;
      case WindowView::Kind::Progress: {
        const long long span = static_cast<long long>(c.high) - c.low;
        const int percent =
            span > 0 ? static_cast<int>((static_cast<long long>(c.pos) - c.low) * 100 / span) : 0;
        const int cells = kInner - 7;
        const int filled = cells * std::clamp(percent, 0, 100) / 100;
        std::u16string bar = u"[" + std::u16string(static_cast<size_t>(filled), u'#') +
                             std::u16string(static_cast<size_t>(cells - filled), u'.') + u"]";
        std::string p = std::to_string(percent);
        out.push_back(Row(bar + Utf8ToUtf16(std::string(4 - std::min<size_t>(3, p.size()), ' ') + p + "%")));
        break;
      }
      case WindowView::Kind::Button: {
        // Buttons on one row of the dialog are drawn side by side.
        std::string row;
        int columns = 0;
        size_t j = i;
        for (; j < controls.size() && controls[j].kind == WindowView::Kind::Button &&
               controls[j].rect.top == c.rect.top;
             ++j) {
          const WindowView& b = controls[j];
          if (!b.onScreen) continue;
          std::u16string label = b.isDefault ? u"[>" + b.text + u"<]" : u"[ " + b.text + u" ]";
          if (!row.empty()) {
            row += " ";
            ++columns;
          }
          row += (b.enabled ? "" : "\x1b[2m") + Utf16ToUtf8(label) + (b.enabled ? "" : "\x1b[0m");
          columns += TerminalColumns(label);
        }
        i = j - 1;
        const int pad = std::max(0, kInner - columns);
        out.push_back("| " + std::string(static_cast<size_t>(pad / 2), ' ') + row +
                      std::string(static_cast<size_t>(pad - pad / 2), ' ') + " |");
        break;
      }
      default:
        break;
    }
  }
  out.push_back(std::string("+").append(kInner + 2, '-').append("+"));
}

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

  bool HasPerson() const override { return true; }

  void Attach(SceneSource* source) override {
    {
      std::lock_guard<std::mutex> guard(sourceMutex_);
      source_ = source;
    }
    if (source && !started_) Start();
    Changed();
  }

  void Shown(const WindowView&) override { Changed(); }
  void Hidden(const WindowView&) override { Changed(); }
  void TextSet(const WindowView&, const std::u16string&) override { Changed(); }
  void ProgressMoved(const WindowView&, const std::u16string&) override { Changed(); }
  void Enabled(const WindowView&, const std::u16string&) override { Changed(); }
  void MessageBoxShown(const std::u16string&, const std::u16string&, UINT) override { Changed(); }
  void MessageBoxAnswered(const std::u16string&, int, bool) override { Changed(); }
  void Changed() override {
    // The hot path of a busy progress bar: one atomic exchange, a wake-up only on the first.
    if (!dirty_.exchange(true)) cv_.notify_one();
  }

 private:
  void Start() {
    started_ = true;
    ui::TakeTerminal(in_);
    if (pipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
    drawer_ = std::thread([this] { DrawLoop(); });
    reader_ = std::thread([this] { ReadLoop(); });
  }

  void DrawLoop() {
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now() - std::chrono::milliseconds(frameMs_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop_ || dirty_.load(); });
      if (stop_) break;
      if (!dirty_.load()) continue;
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

  void Draw() {
    std::vector<TopLevelView> scene;
    {
      // Without a source (its window system has ended) the picture is empty.
      std::lock_guard<std::mutex> guard(sourceMutex_);
      if (source_) scene = source_->Snapshot();
    }
    std::vector<std::string> lines;
    for (const auto& top : scene) {
      const RECT& r = top.window.rect;
      // A window without a caption and hardly any area (the 1 by 1 main window) shows nothing.
      if ((top.window.style & WS_CAPTION) != WS_CAPTION && (r.right - r.left < 8 || r.bottom - r.top < 8))
        continue;
      RenderWindow(top, lines);
    }
    std::string frame;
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
          Act(&SceneSource::PressDefault);
        } else if (c == 0x1B) {
          // A lone Escape is the key; an escape sequence (arrow keys ...) is skipped.
          if (i + 1 < n && (buffer[i + 1] == '[' || buffer[i + 1] == 'O')) {
            i += 2;
            while (i < n && !(buffer[i] >= 0x40 && buffer[i] <= 0x7E)) ++i;
            continue;
          }
          Act(&SceneSource::CloseFront);
        }
      }
    }
  }

  void Act(void (SceneSource::*action)()) {
    std::lock_guard<std::mutex> guard(sourceMutex_);
    if (source_) (source_->*action)();
  }

  int in_, out_;
  int frameMs_;
  bool started_ = false;
  int stopPipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<bool> dirty_{false};
  std::mutex sourceMutex_;
  SceneSource* source_ = nullptr;
  int drawnLines_ = 0;
  std::thread drawer_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<Display> Display::MakeTty(int inputFd, int outputFd, int maxFps) {
  return std::make_unique<TtyDisplay>(inputFd, outputFd, maxFps);
}

}  // namespace ce
