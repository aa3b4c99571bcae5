/*
 * Checks platform threads: exit codes, waits on a thread handle, termination, and what happens to
 * the default environment when the process exits. TerminateThread only marks a thread as ended and
 * its procedure runs on, so the tests let that procedure finish or, in the last test, keep it
 * running on purpose. The exit cases run in child processes, where EndProbe turns the teardown of
 * services into an exit code the parent can see.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ce/env.h"
#include "ce/last_error.h"
#include "ce/threads.h"
#include "ce/timing.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

// Lets WaitsForRelease return. It is shared by the whole process, so a test must clear it before
// starting that thread.
std::atomic<bool> release{false};

DWORD ReturnsSeven(LPVOID) { return 7; }
DWORD WaitsForRelease(LPVOID) {
  while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

TEST(Threads, ExitCodeAfterTheThreadEnds) {
  TempDevice device;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReturnsSeven, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(CloseHandle(thread));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
}

TEST(Threads, TimedWaitOnFakeClockAndTerminate) {
  TempDevice device;
  release = false;
  HANDLE thread = CreateThread(nullptr, 0, WaitsForRelease, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD before = GetTickCount();
  // The 5000 ms pass on the fake clock, while the thread itself polls in real time and is still
  // running.
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount() - before, 5000u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateThread(thread, 99));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  release = true;
  // Real time, not Sleep: the procedure needs it to see release and return 1, which is the value
  // that must not replace 99.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 99u) << "the thread's own return must not overwrite the terminated code";
  CloseHandle(thread);
}

TEST(Threads, SuspendedCreationIsRefused) {
  TempDevice device;
  EXPECT_EQ(CreateThread(nullptr, 0, ReturnsSeven, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A service of the default environment that tells, by ending the process with its own code,
// that the environment's services were taken down.
constexpr int kServicesEnded = 3;
struct EndProbe {
  static std::unique_ptr<EndProbe> Create(ce::Env&) { return std::make_unique<EndProbe>(); }
  // _exit ends the process on the spot, so this code replaces the 0 given to std::exit.
  ~EndProbe() { _exit(kServicesEnded); }
};

// Never returns, so the process exits while this thread may be inside the environment at any
// moment.
DWORD KeepsUsingTheEnvironment(LPVOID) {
  for (;;) {
    ce::CurrentEnv().Service<EndProbe>();
    Sleep(1);
  }
}

// Starts `proc` on a platform thread, terminates it (which only marks it ended) and exits once
// the thread's procedure has returned or, when it never does, at once.
void ExitWithThread(LPTHREAD_START_ROUTINE proc) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "threads-exit-device";
  std::filesystem::create_directories(dir);
  // Must come before the first use of CurrentEnv below, so that the default environment can find
  // its device directory.
  setenv("CE_DEVICE", dir.c_str(), 1);
  // Creates the probe before the thread starts, so in both cases there is a service whose end
  // would show.
  ce::CurrentEnv().Service<EndProbe>();
  HANDLE thread = CreateThread(nullptr, 0, proc, nullptr, 0, nullptr);
  TerminateThread(thread, 1);
  while (proc == ReturnsSeven && ce::RunningPlatformThreads() > 0) std::this_thread::yield();
  std::exit(0);
}

TEST(ThreadsDeathTest, DefaultEnvironmentEndsAtExitOnlyWhenNoPlatformThreadRuns) {
  // Each child starts afresh, with no thread of other tests counted.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Once no procedure runs, exit takes the services down and the probe changes the code to 3. With
  // a procedure still running they are left alone, and the code stays 0.
  EXPECT_EXIT(ExitWithThread(ReturnsSeven), testing::ExitedWithCode(kServicesEnded), "");
  EXPECT_EXIT(ExitWithThread(KeepsUsingTheEnvironment), testing::ExitedWithCode(0), "");
}

}  // namespace
