// Several processes of one device on one registry.db at once, as the managed applications
// and the upgrader are: no write is lost, no lock conflict comes out as a failure, and a key
// deleted under another process's open handle gives an error, never a crash.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "ce/env.h"
#include "ce/registry.h"
#include "registry_test_util.h"
#include "test_support/temp_device.h"

namespace {

using namespace registry_test;
using testing_support::TempDevice;

// Runs `work` in a child process on its own environment for `dir` (so its own connection).
// The child reports through its exit code: 0 when `work` gave 0.
pid_t Spawn(const std::filesystem::path& dir, const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    {
      ce::Env env(dir);
      ce::ScopedEnv scope(env);
      code = work();
    }
    std::fflush(stderr);
    _exit(code);
  }
  return pid;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::u16string NameOf(int writer, int i) {
  const std::string s = "w" + std::to_string(writer) + "_" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

constexpr int kWrites = 200;

// Each writer creates its values under one shared key and deletes every third one again.
int Writer(int writer) {
  for (int i = 0; i < kWrites; ++i) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\LOG");
    if (!key) return 1;
    const std::u16string name = NameOf(writer, i);
    const std::string data(reinterpret_cast<const char*>(&i), sizeof i);
    LONG rc = Set(key, name.c_str(), REG_DWORD, data);
    if (rc == ERROR_SUCCESS && i % 3 == 0) rc = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "writer %d, write %d: error %d\n", writer, i, static_cast<int>(rc));
      return 2;
    }
  }
  return 0;
}

TEST(RegistryProcesses, ConcurrentWritersAndDeletersLoseNothing) {
  TempDevice device;
  // The parent opens the registry only after forking, so no child inherits its connection.
  const pid_t a = Spawn(device.dir(), [] { return Writer(1); });
  const pid_t b = Spawn(device.dir(), [] { return Writer(2); });
  const pid_t c = Spawn(device.dir(), [] { return Writer(3); });
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);

  // Meanwhile this process reads, as the upgrader does while the applications write.
  for (int i = 0; i < 200; ++i) {
    HKEY key = nullptr;
    const LONG rc = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\LOG", key);
    ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    if (key) {
      const LONG read = Get(key, NameOf(1, i).c_str()).rc;
      EXPECT_TRUE(read == ERROR_SUCCESS || read == ERROR_FILE_NOT_FOUND) << read;
      RegCloseKey(key);
    }
  }
  EXPECT_EQ(ExitCodeOf(a), 0);
  EXPECT_EQ(ExitCodeOf(b), 0);
  EXPECT_EQ(ExitCodeOf(c), 0);

  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM\\LOG", key), ERROR_SUCCESS);
  for (int writer = 1; writer <= 3; ++writer) {
    for (int i = 0; i < kWrites; ++i) {
      const Read r = Get(key, NameOf(writer, i).c_str());
      if (i % 3 == 0) {
        EXPECT_EQ(r.rc, ERROR_FILE_NOT_FOUND) << writer << " " << i;
      } else {
        ASSERT_EQ(r.rc, ERROR_SUCCESS) << writer << " " << i;
        EXPECT_EQ(r.bytes, std::string(reinterpret_cast<const char*>(&i), sizeof i));
      }
    }
  }
  RegCloseKey(key);
}

TEST(RegistryProcesses, KeysDeletedByAnotherProcessGiveErrorsNotCrashes) {
  TempDevice device;
  // The registry file exists before the two processes race on its keys: this test is about
  // keys deleted under an open handle, not about two processes creating a new file.
  ASSERT_EQ(ExitCodeOf(Spawn(device.dir(), [] {
              HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE");
              if (!key) return 1;
              RegCloseKey(key);
              return 0;
            })),
            0);
  const pid_t churn = Spawn(device.dir(), [] {
    for (int i = 0; i < 300; ++i) {
      HKEY key = nullptr;
      const LONG created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Churn\\Sub", 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                           nullptr);
      if (created != ERROR_SUCCESS) {
        std::fprintf(stderr, "churn %d: RegCreateKeyExW gave %d\n", i, static_cast<int>(created));
        return 1;
      }
      if (Set(key, u"v", REG_DWORD, "1234") != ERROR_SUCCESS) return 2;
      RegCloseKey(key);
      if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Churn") != ERROR_SUCCESS) return 3;
    }
    return 0;
  });
  ASSERT_GT(churn, 0);
  std::set<LONG> seen;
  for (int i = 0; i < 300; ++i) {
    HKEY key = nullptr;
    LONG rc = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Churn\\Sub", key);
    seen.insert(rc);
    if (rc != ERROR_SUCCESS) continue;
    seen.insert(Set(key, u"mine", REG_DWORD, "abcd"));
    seen.insert(Get(key, u"v").rc);
    HKEY sub = Create(key, u"Deeper");
    if (sub) RegCloseKey(sub);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  EXPECT_EQ(ExitCodeOf(churn), 0);
  for (LONG rc : seen) {
    EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED)
        << rc;
  }
}

}  // namespace
