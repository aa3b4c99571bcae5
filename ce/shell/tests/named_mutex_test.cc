// Named mutexes: one holder of a name at a time across the processes of a device, even when
// they ask in the same instant, and never a name left behind by a process that ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/mutex.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

TEST(NamedMutex, TheFirstHandleFindsTheNameNewAndTheOthersTaken) {
  TempDevice device;
  SetLastError(12345);
  const HANDLE first = CreateMutexW(nullptr, FALSE, u"BRIVANER");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const HANDLE second = CreateMutexW(nullptr, TRUE, u"brivaner");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "names compare without regard to case";
  const HANDLE other = CreateMutexW(nullptr, FALSE, u"다른 이름");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(other);
  const HANDLE again = CreateMutexW(nullptr, FALSE, u"BRIVANER");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "closed by every holder, the name is free again";
  CloseHandle(again);

  for (LPCWSTR bad : {static_cast<LPCWSTR>(nullptr), u""}) {
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(NamedMutex, ProcessesAskingAtTheSameInstantFindExactlyOneNew) {
  TempDevice device;
  constexpr int kProcesses = 8;
  for (int round = 0; round < 5; ++round) {
    int go[2], answers[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(answers), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        char byte;
        close(go[1]);
        // Every child's read ends together, when the parent closes its end of the pipe.
        if (read(go[0], &byte, 1) != 0) _exit(2);
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, u"BRIVANER");
        const char answer = !mutex ? 'x' : GetLastError() == ERROR_SUCCESS ? 'n' : 'e';
        if (write(answers[1], &answer, 1) != 1) _exit(2);
        pause();  // holds the name until killed
        _exit(0);
      }
      children.push_back(child);
    }
    close(go[0]);
    close(answers[1]);
    close(go[1]);
    int fresh = 0, taken = 0;
    for (int i = 0; i < kProcesses; ++i) {
      char answer = 0;
      ASSERT_EQ(read(answers[0], &answer, 1), 1);
      fresh += answer == 'n';
      taken += answer == 'e';
    }
    EXPECT_EQ(fresh, 1) << "round " << round;
    EXPECT_EQ(taken, kProcesses - 1);
    // Holders that end, however they end, give the name up.
    for (pid_t child : children) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(answers[0]);
    const HANDLE after = CreateMutexW(nullptr, FALSE, u"BRIVANER");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(after);
  }
}

}  // namespace
