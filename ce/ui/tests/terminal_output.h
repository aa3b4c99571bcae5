// What is drawn on a pseudo-terminal, read from its master side by a thread of its own, and
// the text a person sees of it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui_testing {

// `text` without its escape sequences.
inline std::string VisibleText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~' && text[i] != '[')) ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

class TerminalOutput {
 public:
  // Reads `master` until every slave side of it is closed.
  explicit TerminalOutput(int master)
      : reader_([this, master] {
          char buffer[4096];
          for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            std::lock_guard<std::mutex> guard(mutex_);
            text_.append(buffer, static_cast<size_t>(n));
          }
          std::lock_guard<std::mutex> guard(mutex_);
          closed_ = true;
        }) {}
  ~TerminalOutput() { reader_.join(); }

  std::string Text() {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
  }
  bool Closed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
  }
  // Waits (real time: the drawing has its own threads, or its own process) until `condition`.
  template <class Condition>
  bool WaitUntil(Condition condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool WaitFor(const std::string& text) {
    return WaitUntil([&] { return Text().find(text) != std::string::npos; });
  }
  // The last picture: what follows the last erase, as drawn.
  std::string LastPicture() {
    const std::string out = Text();
    const size_t erase = out.rfind("\x1b[J");
    return erase == std::string::npos ? std::string() : out.substr(erase + 3);
  }
  // Its lines as a person sees them.
  std::vector<std::string> LastPictureLines() {
    std::vector<std::string> lines;
    std::string line;
    for (char c : VisibleText(LastPicture())) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else if (c != '\r') {
        line.push_back(c);
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace ui_testing
