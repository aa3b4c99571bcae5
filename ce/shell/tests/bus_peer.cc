// A process of the device for the bus tests: it serves made-up top-level windows through the
// device bus and records what reaches them.
//
//   bus_peer [--window CLASS TITLE]... [--record FILE] [--send-hangs | --send-exits]
//            [--register NAME]...
//
// Prints "ready" once its windows are reachable, and the identifier of each --register NAME
// before that. Commands on standard input: "unserve" (windows no longer reachable, answers
// "unserved"); end of input ends the process.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ce/device_bus.h"
#include "ce/env.h"
#include "ce/text.h"

namespace {

struct FakeWindow {
  HWND handle;
  std::u16string className;
  std::u16string title;
};

class FakeWindows final : public ce::LocalWindows {
 public:
  std::vector<FakeWindow> windows;
  std::string recordPath;
  enum class OnSend { kAnswer, kHang, kExit } onSend = OnSend::kAnswer;

  // A hanging Send ends when serving does, as the window system's does.
  void Abandon() override {
    std::lock_guard<std::mutex> guard(mutex_);
    abandoned = true;
    abandoned_.notify_all();
  }

  std::vector<ce::TopLevelEntry> Table() const {
    std::vector<ce::TopLevelEntry> table;
    for (const FakeWindow& w : windows) table.push_back({w.handle, w.className, w.title});
    return table;
  }

  std::vector<HWND> FindTopLevel(const std::optional<std::u16string>& className,
                                 const std::optional<std::u16string>& title) override {
    std::vector<HWND> found;
    for (const FakeWindow& w : windows)
      if ((!className || *className == w.className) && (!title || *title == w.title))
        found.push_back(w.handle);
    return found;
  }

  bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (!Has(window)) return false;
    Record("post", window, message, wParam, lParam);
    return true;
  }

  bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (!Has(window)) return false;
    Record("send", window, message, wParam, lParam);
    if (onSend == OnSend::kExit) _exit(3);
    if (onSend == OnSend::kHang) {
      std::unique_lock<std::mutex> lock(mutex_);
      abandoned_.wait(lock, [this] { return abandoned; });
      return false;
    }
    result = static_cast<LRESULT>(message + wParam * 10) + lParam;
    return true;
  }

 private:
  bool Has(HWND window) {
    for (const FakeWindow& w : windows)
      if (w.handle == window) return true;
    return false;
  }

  // One line per message, written before the message counts as delivered, so a caller that
  // got its answer finds the line.
  void Record(const char* how, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (recordPath.empty()) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (std::FILE* f = std::fopen(recordPath.c_str(), "a")) {
      std::fprintf(f, "%s %u %u %lu %ld\n", how,
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(window) & 0xFFFFFFFFu), message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
      std::fclose(f);
    }
  }
  std::mutex mutex_;
  std::condition_variable abandoned_;
  bool abandoned = false;
};

}  // namespace

int main(int argc, char** argv) {
  FakeWindows local;
  ce::DeviceBus& bus = ce::CurrentEnv().Service<ce::DeviceBus>();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--window" && i + 2 < argc) {
      const DWORD number = static_cast<DWORD>(local.windows.size() + 1);
      local.windows.push_back({ce::MakeWindowHandle(static_cast<DWORD>(getpid()), number),
                               ce::Utf8ToUtf16(argv[i + 1]), ce::Utf8ToUtf16(argv[i + 2])});
      i += 2;
    } else if (arg == "--record" && i + 1 < argc) {
      local.recordPath = argv[++i];
    } else if (arg == "--send-hangs") {
      local.onSend = FakeWindows::OnSend::kHang;
    } else if (arg == "--send-exits") {
      local.onSend = FakeWindows::OnSend::kExit;
    } else if (arg == "--register" && i + 1 < argc) {
      std::cout << bus.RegisterMessage(ce::Utf8ToUtf16(argv[++i])) << std::endl;
    } else {
      std::cerr << "bus_peer: unknown argument " << arg << "\n";
      return 2;
    }
  }
  bus.Serve(&local);
  bus.Publish(local.Table());
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "unserve") {
      bus.Serve(nullptr);
      std::cout << "unserved" << std::endl;
    }
  }
  bus.Serve(nullptr);
  return 0;
}
