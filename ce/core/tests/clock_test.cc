#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <optional>
#include <string>

#include "ce/env.h"
#include "ce/handles.h"
#include "ce/threads.h"
#include "ce/timing.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

TEST(TickCount, WrapsAfter32BitsOfMilliseconds) {
  // The start lies 101 ms before the 32-bit count wraps: 2^32 - 101 + 250 is 2^32 + 149, whose low
  // 32 bits are 149.
  TempDevice device({}, 0xFFFFFFFFull - 100);
  const DWORD before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFFu - 100);
  Sleep(250);
  const DWORD after = GetTickCount();
  EXPECT_EQ(after, 149u);
  // Elapsed time computed the handset's way stays right across the wrap.
  EXPECT_EQ(static_cast<DWORD>(after - before), 250u);
}

TEST(FakeClock, SleepCostsNoRealTime) {
  TempDevice device;
  const auto start = std::chrono::steady_clock::now();
  // 100 pauses of 60,000 ms add up to the 6,000,000 ticks expected below, counted from a start of
  // 0.
  for (int i = 0; i < 100; ++i) Sleep(60'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(GetTickCount(), 6'000'000u);
}

TEST(FakeClock, IdleTimedWaitJumpsToItsDeadline) {
  // The second argument is small here, where nothing else will happen, and large in the next two
  // tests, where another thread must get to act before the wait gives up.
  ce::FakeClock clock(1000, 20);
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  const auto start = std::chrono::steady_clock::now();
  // The condition never holds and nobody notifies, so the deadline is the only way out: 1000 +
  // 5000 = 6000.
  EXPECT_FALSE(clock.WaitFor(lock, cv, 5000, [] { return false; }));
  EXPECT_EQ(clock.NowMs(), 6000u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(FakeClock, WaitEndsWhenConditionTurnsTrueBeforeDeadline) {
  ce::FakeClock clock(0, 2000);
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The flag changes under the waiter's mutex, so the change can't slip in between the waiter's
    // check and its sleep.
    std::lock_guard<std::mutex> guard(mutex);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(clock.WaitFor(lock, cv, 5000, [&] { return ready; }));
  EXPECT_LT(clock.NowMs(), 5000u);
  // Had the wait ended early, the other thread could still need this mutex, and joining it with
  // the lock held would hang.
  lock.unlock();
  other.join();
}

TEST(FakeClock, TimeMovedByAnotherThreadEndsTheWait) {
  ce::FakeClock clock(0, 60'000);
  std::mutex mutex;
  std::condition_variable cv;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Moves time past the 2000 ms deadline without notifying cv, so the wait must learn of the
    // change from the clock itself.
    clock.Advance(3000);
  });
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_FALSE(clock.WaitFor(lock, cv, 2000, [] { return false; }));
  EXPECT_GE(clock.NowMs(), 2000u);
  lock.unlock();
  other.join();
}

TEST(FakeClock, PausesCanLetRealTimePassForOtherProcesses) {
  ce::FakeClock clock(0);
  clock.LetPausesTakeRealMs(30);
  const auto start = std::chrono::steady_clock::now();
  // This pause takes the full allowance of 30 ms and the next one its own 10 ms, which gives the
  // 40 ms of real time below, while the clock counts 1000 + 10.
  clock.SleepMs(1000);
  clock.SleepMs(10);  // a pause shorter than the allowance takes only its own length
  const auto real = std::chrono::steady_clock::now() - start;
  EXPECT_GE(real, std::chrono::milliseconds(40));
  EXPECT_LT(real, std::chrono::seconds(1));
  EXPECT_EQ(clock.NowMs(), 1010u);
}

TEST(ScaledClock, RunsFasterThanRealTimeInOrder) {
  ce::ScaledClock clock(50);
  const std::uint64_t before = clock.NowMs();
  const auto start = std::chrono::steady_clock::now();
  clock.SleepMs(1000);  // 20 ms of real time
  const auto real = std::chrono::steady_clock::now() - start;
  EXPECT_GE(clock.NowMs() - before, 1000u);
  EXPECT_GE(real, std::chrono::milliseconds(20));
  EXPECT_LT(real, std::chrono::milliseconds(1000));

  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  const std::uint64_t waitStart = clock.NowMs();
  // 5000 ms at factor 50 is about 100 ms of real time.
  EXPECT_FALSE(clock.WaitFor(lock, cv, 5000, [] { return false; }));
  EXPECT_GE(clock.NowMs() - waitStart, 5000u);
}

// The host's time is not made faster: what host programs do is seen on their own time.
TEST(ScaledClock, TheHostsTimeRunsAtItsOwnPace) {
  ce::ScaledClock scaled(1000);
  const std::uint64_t hostBefore = scaled.HostNowMs(), before = scaled.NowMs();
  scaled.SleepMs(20000);  // 20 ms of real time
  EXPECT_GE(scaled.NowMs() - before, 20000u);
  EXPECT_GE(scaled.HostNowMs() - hostBefore, 20u);
  // The bound lies far below the 20,000 ms the scaled clock has moved, so a host time that was
  // scaled too would fail here.
  EXPECT_LT(scaled.HostNowMs() - hostBefore, 1000u);

  ce::FakeClock fake(0);
  fake.Advance(150);
  EXPECT_EQ(fake.HostNowMs(), 150u) << "tests count the host's time on the fake clock";
}

}  // namespace

namespace {

// A pause advances the scaled clock by at least its length, whatever the factor, and longer
// pauses take longer real time: short pauses at a large factor neither vanish nor merge.
TEST(ScaledClock, PausesAdvanceTheirLengthAndKeepTheirOrder) {
  struct Case {
    std::uint32_t factor;
    std::uint32_t shorter;
    std::uint32_t longer;
  };
  // The pairs are close enough to merge if real time were cut to whole milliseconds: at factor
  // 100, 150 and 199 ms are 1.5 and 1.99 ms, and at factor 10000 a pause of 1 ms is only 100,000
  // ns.
  for (const Case& c : {Case{10, 5, 9}, Case{100, 150, 199}, Case{100, 50, 51}, Case{10000, 1, 2},
                        Case{10000, 3000, 3001}}) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor);
    ce::ScaledClock clock(c.factor);
    EXPECT_LT(clock.RealNanosFor(c.shorter), clock.RealNanosFor(c.longer));
    for (std::uint32_t ms : {c.shorter, c.longer}) {
      const std::uint64_t before = clock.NowMs();
      clock.SleepMs(ms);
      EXPECT_GE(clock.NowMs() - before, ms);
    }
  }
}

TEST(ScaledClock, LoopOfShortPausesTakesAsManyRoundsAsTheirLengthsSay) {
  ce::ScaledClock clock(100);
  const std::uint64_t end = clock.NowMs() + 1000;
  int rounds = 0;
  // Pauses of 50 ms that advance at least their length reach 1000 ms in at most 20 rounds. The cap
  // of 1000 ends the loop if the clock hardly moves.
  while (clock.NowMs() < end && rounds <= 1000) {
    clock.SleepMs(50);
    ++rounds;
  }
  EXPECT_LE(rounds, 20);
}

TEST(ScaledClock, ShortTimedWaitLastsItsLength) {
  ce::ScaledClock clock(1000);
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  // At factor 1000 these are 1 µs, 7 µs and 1.5 ms of real time, where rounding down would end the
  // wait too soon.
  for (std::uint32_t ms : {1u, 7u, 1500u}) {
    const std::uint64_t before = clock.NowMs();
    EXPECT_FALSE(clock.WaitFor(lock, cv, ms, [] { return false; }));
    EXPECT_GE(clock.NowMs() - before, ms);
  }
}

}  // namespace

namespace {

std::uint64_t RealMsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

// Pauses (Sleep, a message queue's wait for its timer) are jumped over; a wait for anything
// else keeps its time-out in real time.
TEST(PauseScaledClock, PausesAreShortAndTimeOutsWhole) {
  ce::PauseScaledClock clock(10000);
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);

  auto start = std::chrono::steady_clock::now();
  std::uint64_t before = clock.NowMs();
  clock.SleepMs(60'000);  // 6 ms of real time
  EXPECT_GE(clock.NowMs() - before, 60'000u);
  EXPECT_LT(RealMsSince(start), 1000u);

  start = std::chrono::steady_clock::now();
  before = clock.NowMs();
  EXPECT_FALSE(clock.WaitForTimer(lock, cv, 30'000, [] { return false; }));
  EXPECT_GE(clock.NowMs() - before, 30'000u);
  EXPECT_LT(RealMsSince(start), 1000u);

  start = std::chrono::steady_clock::now();
  before = clock.NowMs();
  EXPECT_FALSE(clock.WaitFor(lock, cv, 40, [] { return false; }));
  EXPECT_GE(RealMsSince(start), 40u) << "a time-out is not made shorter";
  EXPECT_LT(clock.NowMs() - before, 30'000u) << "nor the clock moved on beyond real time";
}

TEST(PauseScaledClock, OverlappingPausesMoveTheClockToTheLastEndOnly) {
  ce::PauseScaledClock clock(1000);
  const std::uint64_t before = clock.NowMs();
  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { clock.SleepMs(60'000); });  // 60 ms of real time each
  clock.SleepMs(60'000);
  other.join();
  const std::uint64_t moved = clock.NowMs() - before;
  EXPECT_GE(moved, 60'000u);
  // Added up, the two would have moved it by 120 s.
  EXPECT_LT(moved, 60'000u + 2 * RealMsSince(start) + 1);
}

// A message that comes before the timer ends the wait with the clock short of the due time,
// so the queue waits again for the rest.
TEST(PauseScaledClock, TimerWaitEndedEarlyStopsShortOfItsDueTime) {
  ce::PauseScaledClock clock(100);
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> guard(mutex);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  const std::uint64_t before = clock.NowMs();
  // Due in 6 s of real time: the message, 10 ms away, comes first however busy the machine.
  EXPECT_TRUE(clock.WaitForTimer(lock, cv, 600'000, [&] { return ready; }));
  const std::uint64_t moved = clock.NowMs() - before;
  EXPECT_GE(moved, 10u);
  EXPECT_LT(moved, 600'000u);
  lock.unlock();
  other.join();
}

// Through the platform's calls: a thread doing real work (as a network transfer does) is
// waited for with its whole time-out, which the faster clock of CE_CLOCK_SCALE cuts short.
TEST(PauseScaledClock, WaitForAThreadKeepsItsTimeOut) {
  struct Case {
    std::unique_ptr<ce::Clock> clock;
    DWORD expected;
  };
  Case cases[] = {{std::make_unique<ce::PauseScaledClock>(1000), WAIT_OBJECT_0},
                  {std::make_unique<ce::ScaledClock>(1000), WAIT_TIMEOUT}};
  for (Case& c : cases) {
    TempDevice device;
    ce::Env env(device.dir(), {}, std::move(c.clock));
    ce::ScopedEnv scope(env);
    HANDLE worker = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    const DWORD tick = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(worker, 5000), c.expected);  // 5 ms real when scaled
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    if (c.expected == WAIT_OBJECT_0) {
      Sleep(60'000);  // a minute's pause: 60 ms of real time
      EXPECT_GE(static_cast<DWORD>(GetTickCount() - tick), 60'000u + 300);
    }
  }
}

class ClockSetting : public testing::Test {
 protected:
  void TearDown() override {
    unsetenv("CE_CLOCK_SCALE");
    unsetenv("CE_PAUSE_SCALE");
  }
};

TEST_F(ClockSetting, ChoosesTheClockOfTheEnvironment) {
  enum Kind { kReal, kScaled, kPauses };
  struct Case {
    const char* clockScale;
    const char* pauseScale;
    Kind kind;
    std::uint32_t factor;
  };
  for (const Case& c : {Case{nullptr, nullptr, kReal, 0}, Case{"20", nullptr, kScaled, 20},
                        Case{nullptr, "10000", kPauses, 10000}, Case{nullptr, "1", kReal, 0},
                        Case{nullptr, "10001", kReal, 0}, Case{nullptr, "5x", kReal, 0},
                        Case{"20", "1000", kReal, 0}}) {
    SCOPED_TRACE(testing::Message() << (c.clockScale ? c.clockScale : "-") << " "
                                    << (c.pauseScale ? c.pauseScale : "-"));
    TearDown();
    if (c.clockScale) setenv("CE_CLOCK_SCALE", c.clockScale, 1);
    if (c.pauseScale) setenv("CE_PAUSE_SCALE", c.pauseScale, 1);
    const std::unique_ptr<ce::Clock> clock = ce::MakeConfiguredClock();
    auto* scaled = dynamic_cast<ce::ScaledClock*>(clock.get());
    auto* pauses = dynamic_cast<ce::PauseScaledClock*>(clock.get());
    switch (c.kind) {
      case kReal: EXPECT_NE(dynamic_cast<ce::RealClock*>(clock.get()), nullptr); break;
      case kScaled: ASSERT_NE(scaled, nullptr); EXPECT_EQ(scaled->Factor(), c.factor); break;
      case kPauses: ASSERT_NE(pauses, nullptr); EXPECT_EQ(pauses->Factor(), c.factor); break;
    }
  }
}

}  // namespace
