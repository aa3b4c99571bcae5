// How a process's windows reach the device's screen when another process draws it: a thread
// of its own sends the process's picture there after each change (at most 30 times a
// second), so the work that changes the windows only sets a flag, and a screen's process
// that doesn't run holds up nothing here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ce/device_bus.h"
#include "ce/display.h"

namespace ce::ui {

class ScreenLink {
 public:
  // `source` gives the pictures; it outlives the link. `screenOwner`: the bus's ScreenOwner().
  ScreenLink(DeviceBus& bus, SceneSource& source, DWORD screenOwner);
  ~ScreenLink();  // as Stop()
  ScreenLink(const ScreenLink&) = delete;
  ScreenLink& operator=(const ScreenLink&) = delete;

  // Something on this process's part of the screen changed.
  void Changed() {
    // A busy progress bar calls this per block: a plain load while the picture is owed already.
    // The wake-up is given under the lock, so that it can't fall between the thread's check of
    // the flag and its wait (callers hold the window system's lock, which the thread never
    // takes while it holds its own).
    if (!dirty_.load(std::memory_order_relaxed) && !dirty_.exchange(true)) {
      std::lock_guard<std::mutex> guard(mutex_);
      cv_.notify_one();
    }
  }
  // The screen is drawn by `process` now (0: by nobody).
  void ScreenAt(DWORD process);
  // Ends the thread; the screen's process is told that this process shows nothing any more.
  void Stop();

 private:
  void Loop();

  DeviceBus& bus_;
  SceneSource& source_;
  std::atomic<bool> dirty_{true};
  std::atomic<DWORD> screen_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ce::ui
