#include "ce/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
  const std::uint32_t realMs = std::min(ms, pauseRealMs_.load());
  if (realMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
  } else {
    // Let other threads run as a real pause would, without spending real time on it.
    std::this_thread::yield();
  }
  now_.fetch_add(ms);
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

std::unique_ptr<Clock> MakeConfiguredClock() {
  const char* text = std::getenv("CE_CLOCK_SCALE");
  if (text && *text) {
    char* end = nullptr;
    const long factor = std::strtol(text, &end, 10);
    if (*end == '\0' && factor >= 2 && factor <= 10000) return std::make_unique<ScaledClock>(static_cast<std::uint32_t>(factor));
    if (!(*end == '\0' && factor == 1))
      std::fprintf(stderr, "ce: CE_CLOCK_SCALE must be a whole number from 1 to 10000; the clock runs in real time\n");
  }
  return std::make_unique<RealClock>();
}

ScaledClock::ScaledClock(std::uint32_t factor) : factor_(factor == 0 ? 1 : factor) {}

namespace {
std::uint64_t SteadyNanos() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
}  // namespace

// Time is kept in real nanoseconds, not milliseconds: at a large factor one real millisecond
// is many scaled ones, and pauses shorter than that must neither vanish nor merge (one scaled
// millisecond is at least 100 real nanoseconds at the largest factor).
std::uint64_t ScaledClock::NowMs() {
  // ns * factor / 1'000'000, split so that the product can't overflow.
  const std::uint64_t ns = SteadyNanos();
  return ns / 1'000'000 * factor_ + ns % 1'000'000 * factor_ / 1'000'000;
}

std::uint64_t ScaledClock::HostNowMs() { return SteadyNanos() / 1'000'000; }

std::uint64_t ScaledClock::RealNanosFor(std::uint32_t ms) const {
  // Rounded up, so that NowMs has moved on by at least `ms` once the real time has passed.
  return (static_cast<std::uint64_t>(ms) * 1'000'000 + factor_ - 1) / factor_;
}

void ScaledClock::SleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(RealNanosFor(ms)));
}

bool ScaledClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          std::uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (timeoutMs == kNoLimit) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::nanoseconds(RealNanosFor(timeoutMs)), ready);
}

}  // namespace ce
