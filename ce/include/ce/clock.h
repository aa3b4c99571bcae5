// The handset's clock. Every pause, time-out and timer in the platform layer reads time
// through the current environment's clock, so tests can run them on fake time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ce {

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since an arbitrary start; never goes back.
  virtual std::uint64_t NowMs() = 0;

  // Milliseconds of the host's own time, for what programs of the host outside the handset do
  // (files they change under fs/): this clock's time, except that a clock that only runs faster
  // than real time reads real time here, since the host doesn't run faster with it.
  virtual std::uint64_t HostNowMs() { return NowMs(); }

  // Blocks the caller for `ms` of this clock's time.
  virtual void SleepMs(std::uint32_t ms) = 0;

  // Waits until `ready()` holds or `timeoutMs` of this clock's time have passed (INFINITE-like
  // values are the caller's business: pass UINT32_MAX for no limit). `lock` holds the mutex that
  // guards what `ready` reads, and `cv` is notified whenever `ready` may have turned true.
  // Returns ready() as last seen.
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       std::uint32_t timeoutMs, const std::function<bool()>& ready) = 0;

  // Waits like WaitFor, where `timeoutMs` is the time until a timer of the program is due (a
  // message queue's wait for its next message): a pause the program chose, not a limit on
  // what it waits for. Only a clock that shortens pauses alone (PauseScaledClock) tells the
  // two apart.
  virtual bool WaitForTimer(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::uint32_t timeoutMs, const std::function<bool()>& ready) {
    return WaitFor(lock, cv, timeoutMs, ready);
  }
};

// Steady real time.
class RealClock final : public Clock {
 public:
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::uint32_t timeoutMs, const std::function<bool()>& ready) override;
};

// Fake time for tests. SleepMs advances the time at once. A timed wait that sees nothing
// happen for `idleRealMs` of real time concludes that nobody else will act and jumps the time
// to its deadline, so a 5-second time-out costs a few real milliseconds; a wait whose
// condition turns true before then returns as on a real clock.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t startMs = 0, std::uint32_t idleRealMs = 50);

  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::uint32_t timeoutMs, const std::function<bool()>& ready) override;

  void Advance(std::uint64_t ms);
  void Set(std::uint64_t nowMs);

  // From now on each pause (SleepMs) also lets up to `ms` of real time pass before the fake
  // time moves on, so that programs in other processes of the device, which run on real time,
  // can act during a pause as they would during a real one (a window posted WM_CLOSE goes away
  // before the next look). 0, the default, makes pauses cost no real time.
  void LetPausesTakeRealMs(std::uint32_t ms) { pauseRealMs_.store(ms); }

 private:
  std::atomic<std::uint64_t> now_;
  std::uint32_t idleRealMs_;
  std::atomic<std::uint32_t> pauseRealMs_{0};
};

// Real time made faster by a whole factor: a pause of `ms` takes ms / factor of real time
// (to the nanosecond) and the clock moves `factor` milliseconds for each real one. Every event keeps its order, so a
// program's run can be watched (or tested) in a fraction of its time.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(std::uint32_t factor);

  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::uint32_t timeoutMs, const std::function<bool()>& ready) override;

  std::uint64_t HostNowMs() override;

  std::uint32_t Factor() const { return factor_; }
  // The real time a pause of `ms` takes: ms / factor, in nanoseconds, rounded up.
  std::uint64_t RealNanosFor(std::uint32_t ms) const;

 private:
  std::uint32_t factor_;
};

// Real time in which only the program's pauses are made faster: Sleep, and the waits of a
// message queue for its timers, take 1/factor of their length in real time, and the clock
// jumps over the rest; every other wait (for a thread, a process, an event) counts its
// time-out in real time, whole. So a run's work, and every limit set on work (a network
// transfer's time-out), keep their real length while the design's pauses cost little. The
// order of events changes only where a time-out races a pause, which then ends first.
// Between pauses the clock runs at real speed; a pause of one thread moves the clock of the
// whole process to the pause's end (never further: pauses that overlap are not added up).
class PauseScaledClock final : public Clock {
 public:
  explicit PauseScaledClock(std::uint32_t factor);

  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::uint32_t timeoutMs, const std::function<bool()>& ready) override;
  bool WaitForTimer(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::uint32_t timeoutMs, const std::function<bool()>& ready) override;

  std::uint64_t HostNowMs() override;

  std::uint32_t Factor() const { return factor_; }

 private:
  std::uint64_t NowNanos() const;
  // Moves the clock on to at least `nanos` (of NowNanos' time), and never back.
  void JumpTo(std::uint64_t nanos);

  std::uint32_t factor_;
  // Nanoseconds the clock is ahead of real time: the skipped parts of pauses.
  std::atomic<std::uint64_t> skippedNanos_{0};
};

// The clock of a program's default environment: real time; or real time made faster by the
// whole factor in CE_CLOCK_SCALE (2 to 10000), as a device is watched or tested in a fraction
// of its time; or real time with only its pauses made faster by the factor in CE_PAUSE_SCALE
// (2 to 10000; PauseScaledClock), as a run's cost is measured without the design's waiting.
// Programs started on the device inherit the setting, so they keep pace.
std::unique_ptr<Clock> MakeConfiguredClock();

}  // namespace ce
