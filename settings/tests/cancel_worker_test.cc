// The Cancel command's hook: it ends only a registered worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ce/handles.h"
#include "ce/threads.h"
#include "settings/cancel_worker.h"
#include "test_support/temp_device.h"

namespace {

struct Gate {
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
};

DWORD WaitForRelease(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  while (!gate->release.load()) std::this_thread::yield();
  gate->done.store(true);
  return 7;
}

// Registers `thread` (or nothing) with both flags set, as a worker's owner would.
class CancelWorkerTest : public ::testing::Test {
 protected:
  void Register(HANDLE thread) {
    g_workerThread = thread;
    g_workerRunning = TRUE;
    g_workerAwaited = TRUE;
  }
  void TearDown() override {
    g_workerThread = nullptr;
    g_workerRunning = FALSE;
    g_workerAwaited = FALSE;
  }

  testing_support::TempDevice device;
};

TEST_F(CancelWorkerTest, WithEmptySlotDoesNothing) {
  Register(nullptr);
  CancelWorker();
  EXPECT_EQ(g_workerThread, nullptr);
  EXPECT_EQ(g_workerRunning, TRUE);
  EXPECT_EQ(g_workerAwaited, TRUE);
}

TEST_F(CancelWorkerTest, EndsRegisteredWorkerAndEmptiesSlot) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // A second handle on the same thread shows what the cancel did to it.
  auto object = ce::LookupHandle(thread);
  HANDLE watcher = ce::AddHandle(object);
  Register(thread);

  CancelWorker();

  EXPECT_EQ(g_workerThread, nullptr);
  EXPECT_EQ(g_workerRunning, FALSE);
  EXPECT_EQ(g_workerAwaited, FALSE);
  EXPECT_EQ(ce::LookupHandle(thread), nullptr) << "the worker's handle is closed";
  EXPECT_EQ(WaitForSingleObject(watcher, 0), WAIT_OBJECT_0) << "the worker counts as ended";

  gate.release.store(true);
  while (!gate.done.load()) std::this_thread::yield();
  CloseHandle(watcher);
}

}  // namespace
