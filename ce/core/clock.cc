#include "ce/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/prctl.h>

namespace ce {

namespace {

constexpr std::uint32_t kNoLimit = UINT32_MAX;

std::uint64_t SteadyNanos() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The real time a pause of `ms` takes at `factor`: ms / factor in nanoseconds, rounded up, so
// that a clock running `factor` times faster has moved on by at least `ms` once it has passed.
std::uint64_t ScaledNanos(std::uint32_t ms, std::uint32_t factor) {
  return (static_cast<std::uint64_t>(ms) * 1'000'000 + factor - 1) / factor;
}

// A wait of `timeoutMs` real milliseconds, or without limit.
bool WaitRealMs(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                std::uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (timeoutMs == kNoLimit) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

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
  return WaitRealMs(lock, cv, timeoutMs, ready);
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

namespace {

// The factor named by the variable `name`: 0 when it is unset, or 1 (real time), or not a whole
// number from 1 to 10000, which is said on standard error.
std::uint32_t FactorOf(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long factor = std::strtol(text, &end, 10);
  if (*end == '\0' && factor >= 2 && factor <= 10000) return static_cast<std::uint32_t>(factor);
  if (!(*end == '\0' && factor == 1)) {
    std::fprintf(stderr, "ce: %s must be a whole number from 1 to 10000; the clock runs in real time\n", name);
  }
  return 0;
}

}  // namespace

std::unique_ptr<Clock> MakeConfiguredClock() {
  const std::uint32_t all = FactorOf("CE_CLOCK_SCALE");
  const std::uint32_t pauses = FactorOf("CE_PAUSE_SCALE");
  if (all && pauses) {
    std::fprintf(stderr, "ce: CE_CLOCK_SCALE and CE_PAUSE_SCALE can't both be set; the clock runs in real time\n");
  } else if (all) {
    return std::make_unique<ScaledClock>(all);
  } else if (pauses) {
    return std::make_unique<PauseScaledClock>(pauses);
  }
  return std::make_unique<RealClock>();
}

ScaledClock::ScaledClock(std::uint32_t factor) : factor_(factor == 0 ? 1 : factor) {}

// Time is kept in real nanoseconds, not milliseconds: at a large factor one real millisecond
// is many scaled ones, and pauses shorter than that must neither vanish nor merge (one scaled
// millisecond is at least 100 real nanoseconds at the largest factor).
std::uint64_t ScaledClock::NowMs() {
  // ns * factor / 1'000'000, split so that the product can't overflow.
  const std::uint64_t ns = SteadyNanos();
  return ns / 1'000'000 * factor_ + ns % 1'000'000 * factor_ / 1'000'000;
}

std::uint64_t ScaledClock::HostNowMs() { return SteadyNanos() / 1'000'000; }

std::uint64_t ScaledClock::RealNanosFor(std::uint32_t ms) const { return ScaledNanos(ms, factor_); }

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

PauseScaledClock::PauseScaledClock(std::uint32_t factor) : factor_(factor == 0 ? 1 : factor) {
  // A real pause oversleeps by the kernel's timer slack (50 us unless set), a share too small to
  // see in a second; a pause made a thousand times shorter would keep all of it, 5% of a second
  // scaled to a millisecond. The slack is the calling thread's and the threads it starts later,
  // which the environment's clock, made before the program's threads, reaches.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

std::uint64_t PauseScaledClock::NowNanos() const { return SteadyNanos() + skippedNanos_.load(); }

std::uint64_t PauseScaledClock::NowMs() { return NowNanos() / 1'000'000; }

std::uint64_t PauseScaledClock::HostNowMs() { return SteadyNanos() / 1'000'000; }

void PauseScaledClock::JumpTo(std::uint64_t nanos) {
  // The largest jump wins: pauses of several threads that overlap move the clock to the end
  // of the last, as real pauses would.
  std::uint64_t skipped = skippedNanos_.load();
  for (;;) {
    const std::uint64_t real = SteadyNanos();
    if (nanos <= real + skipped) return;
    if (skippedNanos_.compare_exchange_weak(skipped, nanos - real)) return;
  }
}

void PauseScaledClock::SleepMs(std::uint32_t ms) {
  const std::uint64_t start = NowNanos();
  std::this_thread::sleep_for(std::chrono::nanoseconds(ScaledNanos(ms, factor_)));
  JumpTo(start + static_cast<std::uint64_t>(ms) * 1'000'000);
}

bool PauseScaledClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                               std::uint32_t timeoutMs, const std::function<bool()>& ready) {
  // A limit on something that happens in real time keeps its real length.
  return WaitRealMs(lock, cv, timeoutMs, ready);
}

bool PauseScaledClock::WaitForTimer(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                    std::uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (timeoutMs == kNoLimit) return WaitRealMs(lock, cv, timeoutMs, ready);
  const std::uint64_t start = NowNanos();
  const std::uint64_t realStart = SteadyNanos();
  const bool done =
      cv.wait_for(lock, std::chrono::nanoseconds(ScaledNanos(timeoutMs, factor_)), ready);
  // The clock ran `factor` times faster while the queue waited, up to the timer's due time.
  const std::uint64_t scaled = (SteadyNanos() - realStart) * factor_;
  JumpTo(start + std::min(scaled, static_cast<std::uint64_t>(timeoutMs) * 1'000'000));
  return done;
}

}  // namespace ce
