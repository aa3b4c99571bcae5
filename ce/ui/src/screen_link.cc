#include "screen_link.h"

#include <unistd.h>

#include <chrono>

#include "scene_wire.h"

namespace ce::ui {

namespace {
using Steady = std::chrono::steady_clock;
constexpr auto kFrame = std::chrono::milliseconds(1000 / 30);
// A screen's process that has let its pictures pile up unread is asked again this much later.
constexpr auto kBusyPause = std::chrono::milliseconds(100);
}  // namespace

ScreenLink::ScreenLink(DeviceBus& bus, SceneSource& source, DWORD screenOwner) : bus_(bus), source_(source) {
  screen_.store(screenOwner == static_cast<DWORD>(getpid()) ? 0 : screenOwner);
  thread_ = std::thread([this] { Loop(); });
}

ScreenLink::~ScreenLink() { Stop(); }

void ScreenLink::ScreenAt(DWORD process) {
  {
    // Under the lock, so that the thread can't miss the wake-up between its check and its wait.
    std::lock_guard<std::mutex> guard(mutex_);
    screen_.store(process == static_cast<DWORD>(getpid()) ? 0 : process);
    dirty_.store(true);
  }
  cv_.notify_one();
}

void ScreenLink::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return;
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  if (const DWORD at = screen_.load()) bus_.SendScene(at, EncodeScene({}));
}

void ScreenLink::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto last = Steady::now() - kFrame;
  while (!stop_) {
    if (!dirty_.load()) {
      cv_.wait(lock, [&] { return stop_ || dirty_.load(); });
      continue;
    }
    if (Steady::now() < last + kFrame) {
      cv_.wait_until(lock, last + kFrame, [&] { return stop_; });
      continue;
    }
    DWORD at = screen_.load();
    if (at == 0) {
      // Nobody else draws the screen. The picture stays owed, so that a busy progress bar costs
      // Changed() a load and no wake-up; a screen that appears wakes this thread.
      cv_.wait(lock, [&] { return stop_ || screen_.load() != 0; });
      continue;
    }
    dirty_.store(false);
    lock.unlock();
    const DeviceBus::Delivery delivery = bus_.SendScene(at, EncodeScene(source_.Snapshot()));
    lock.lock();
    last = Steady::now();
    if (delivery == DeviceBus::Delivery::kBusy) {
      dirty_.store(true);
      last += kBusyPause;
    } else if (delivery == DeviceBus::Delivery::kGone) {
      screen_.compare_exchange_strong(at, 0);
    }
  }
}

}  // namespace ce::ui
