/*
 * Turns SIGINT and SIGTERM into WM_CLOSE posts. The handler only stores the signal's number and
 * writes it as one byte to a pipe; a detached thread reads the pipe and does the work that needs
 * locks, which a signal handler must not take. WatchSignals sets the target before it installs the
 * handlers, and the thread uses it under targetMutex, so ForgetSignalTarget must be called before
 * a window system is destroyed.
 */
#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ce/clock.h"
#include "ce/env.h"
#include "terminal_keeper.h"
#include "window_system.h"

namespace ce::ui {

namespace {

int wakePipe[2] = {-1, -1};
std::atomic<int> pendingSignal{0};
std::mutex targetMutex;
WindowSystem* target = nullptr;
bool asked[2] = {false, false};

void OnSignal(int number) {
  pendingSignal.store(number);
  const char byte = static_cast<char>(number);
  [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);
}

void Watch() {
  char byte;
  while (read(wakePipe[0], &byte, 1) == 1) {
    const int number = byte;
    std::lock_guard<std::mutex> guard(targetMutex);
    const int slot = number == SIGINT ? 0 : 1;
    std::vector<HWND> tops;
    if (target) {
      std::lock_guard<std::mutex> lock(target->mutex());
      for (auto& w : target->TopLevelLocked()) tops.push_back(w->handle);
    }
    // SIGINT twice ends the process here; SIGINT and then SIGTERM only posts WM_CLOSE twice. With
    // no window to close, the first signal ends it.
    if (asked[slot] || tops.empty()) {
      // The process ends as the signal would end it, with its terminal as it was found.
      GiveTerminalBack();
      signal(number, SIG_DFL);
      raise(number);
      continue;
    }
    asked[slot] = true;
    for (HWND h : tops) target->PostTo(h, WM_CLOSE, 0, 0);
  }
}

}  // namespace

void WatchSignals(WindowSystem* windows, Env& env) {
  if (dynamic_cast<FakeClock*>(&env.GetClock())) return;
  static std::once_flag once;
  {
    std::lock_guard<std::mutex> guard(targetMutex);
    target = windows;
  }
  std::call_once(once, [] {
    if (pipe(wakePipe) != 0) return;
    fcntl(wakePipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(wakePipe[1], F_SETFD, FD_CLOEXEC);
    std::thread(Watch).detach();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

void ForgetSignalTarget(WindowSystem* windows) {
  std::lock_guard<std::mutex> guard(targetMutex);
  // A later WatchSignals call may have put another window system here, which has to stay.
  if (target == windows) target = nullptr;
}

}  // namespace ce::ui
