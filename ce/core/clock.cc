#include "ce/clock.h"

#include <thread>

namespace ce {

namespace {
constexpr std::uint32_t kNoLimit = UINT32_MAX;
}

std::uint64_t RealClock::NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void RealClock::SleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool RealClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (timeoutMs == kNoLimit) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

FakeClock::FakeClock(std::uint64_t startMs, std::uint32_t idleRealMs)
    : now_(startMs), idleRealMs_(idleRealMs) {}

std::uint64_t FakeClock::NowMs() { return now_.load(); }

void FakeClock::SleepMs(std::uint32_t ms) {
  now_.fetch_add(ms);
  // Let other threads run as a real pause would, without spending real time on it.
  std::this_thread::yield();
}

void FakeClock::Advance(std::uint64_t ms) { now_.fetch_add(ms); }

void FakeClock::Set(std::uint64_t nowMs) { now_.store(nowMs); }

bool FakeClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::uint32_t timeoutMs, const std::function<bool()>& ready) {
  const std::uint64_t deadline = timeoutMs == kNoLimit ? UINT64_MAX : NowMs() + timeoutMs;
  // Real time is polled in short slices so that fake time moved by another thread is seen.
  const auto slice = std::chrono::milliseconds(2);
  auto idleSince = std::chrono::steady_clock::now();
  std::uint64_t lastSeen = NowMs();
  while (!ready()) {
    const std::uint64_t now = NowMs();
    if (now >= deadline) return false;
    if (now != lastSeen) {
      lastSeen = now;
      idleSince = std::chrono::steady_clock::now();
    }
    if (timeoutMs != kNoLimit &&
        std::chrono::steady_clock::now() - idleSince >= std::chrono::milliseconds(idleRealMs_)) {
      // Nobody moved time or made the wait succeed: the time-out is what would happen next.
      std::uint64_t expected = now;
      now_.compare_exchange_strong(expected, deadline);
      continue;
    }
    cv.wait_for(lock, slice);
  }
  return true;
}

}  // namespace ce
