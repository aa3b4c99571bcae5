// Two real processes of one device taking turns with no pause between their steps, as the
// upgrader and a program it starts do: this test's process (A) and ce_fs_peer (B). Each step
// of B is answered before A takes its next one, so what A does next must see it.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ce/case_fold.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "ce/text.h"
#include "child_process.h"
#include "device_files.h"
#include "test_support/temp_device.h"

namespace {

using fs_test::ReadDeviceFile;
using testing_support::TempDevice;

std::string Answer(BOOL ok, DWORD error) {
  return std::to_string(ok ? 1 : 0) + " " + std::to_string(error);
}

class TwoProcesses : public ::testing::Test {
 protected:
  TwoProcesses() : peer_({CE_FS_PEER_PATH, device_.dir().string()}, {}) {}

  // B's step: the command and its answer (see fs_peer.cc).
  std::string Peer(const std::string& command) {
    peer_.WriteLine(command);
    return peer_.ReadLine();
  }

  // The host names in fs/<folder> that fold as `name` does.
  std::vector<std::string> NamesFoldingAs(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    const std::u16string wanted = ce::FoldCase(ce::Utf8ToUtf16(name));
    for (const auto& entry : std::filesystem::directory_iterator(device_.Host(folder))) {
      const std::string host = entry.path().filename().string();
      if (ce::FoldCase(ce::Utf8ToUtf16(host)) == wanted) found.push_back(host);
    }
    return found;
  }

  static std::string CreateFile(const std::u16string& path, DWORD access, DWORD creation,
                                DWORD attributes = 0) {
    SetLastError(0);
    HANDLE file = CreateFileW(path.c_str(), access, 0, nullptr, creation, attributes, nullptr);
    const std::string answer = Answer(file != INVALID_HANDLE_VALUE, GetLastError());
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return answer;
  }

  static std::string Call(BOOL ok) { return Answer(ok, ok ? 0 : GetLastError()); }

  TempDevice device_;
  shell_testing::ChildProcess peer_;
};

// Case 1 and 2 of a name taken by B in another case just before A takes it: whatever A looked
// at before, and whatever call A takes the name with, the folder never holds two names that
// fold alike.
TEST_F(TwoProcesses, ANameMadeByTheOtherProcessIsFoundInAnyCase) {
  struct FirstLook {
    const char* what;
    std::function<void(const std::u16string& folder)> look;
  };
  const FirstLook looks[] = {
      {"A made another file in the folder",
       [](const std::u16string& folder) {
         EXPECT_EQ(CreateFile(folder + u"\\other.txt", GENERIC_WRITE, CREATE_NEW), "1 0");
       }},
      {"A looked for the name and found none",
       [](const std::u16string& folder) {
         EXPECT_EQ(CreateFile(folder + u"\\foo.txt", GENERIC_READ, OPEN_EXISTING), "0 2");
       }},
  };
  struct LastStep {
    const char* what;
    std::function<std::string(const std::u16string& folder)> take;
    std::string answer;  // what A's call gives
  };
  const LastStep steps[] = {
      {"OPEN_ALWAYS",
       [](const std::u16string& f) {
         return CreateFile(f + u"\\foo.txt", GENERIC_WRITE, OPEN_ALWAYS);
       },
       "1 183"},
      {"CREATE_ALWAYS",
       [](const std::u16string& f) {
         return CreateFile(f + u"\\foo.txt", GENERIC_WRITE, CREATE_ALWAYS);
       },
       "1 183"},
      {"CREATE_NEW",
       [](const std::u16string& f) {
         return CreateFile(f + u"\\foo.txt", GENERIC_WRITE, CREATE_NEW);
       },
       "0 80"},
      {"MoveFileW onto it",
       [](const std::u16string& f) {
         return Call(MoveFileW((f + u"\\mine.txt").c_str(), (f + u"\\foo.txt").c_str()));
       },
       "0 183"},
      {"CopyFileW failing if it exists",
       [](const std::u16string& f) {
         return Call(CopyFileW((f + u"\\mine.txt").c_str(), (f + u"\\foo.txt").c_str(), TRUE));
       },
       "0 80"},
      {"CreateDirectoryW",
       [](const std::u16string& f) {
         return Call(CreateDirectoryW((f + u"\\foo.txt").c_str(), nullptr));
       },
       "0 183"},
  };
  int round = 0;
  for (const FirstLook& look : looks)
  for (const LastStep& step : steps) {
    SCOPED_TRACE(testing::Message() << look.what << ", then " << step.what);
    const std::string folder = "Temp" + std::to_string(round++);
    const std::u16string device = u"\\" + ce::Utf8ToUtf16(folder);
    ASSERT_TRUE(CreateDirectoryW(device.c_str(), nullptr));
    device_.WriteHostFile(folder + "/mine.txt", "mine");
    look.look(device);
    ASSERT_EQ(Peer("create " + ce::Utf16ToUtf8(device) + "\\FOO.TXT 1073741824 1 0"), "1 0");
    EXPECT_EQ(step.take(device), step.answer);
    EXPECT_EQ(NamesFoldingAs(folder, "foo.txt"), std::vector<std::string>{"FOO.TXT"});
  }
}

// Case 3: attribute bits B writes are what A's next call goes by, and the other way round.
TEST_F(TwoProcesses, AttributesTheOtherProcessSetAreSeenByTheNextCall) {
  struct Case {
    const char* what;
    DWORD peerSets;
    std::function<std::string(const std::u16string& path)> act;
    std::string answer;
    DWORD attributesAfter;  // INVALID_FILE_ATTRIBUTES: the file is gone
  };
  const Case cases[] = {
      {"A clears B's read-only mark, then deletes",
       FILE_ATTRIBUTE_READONLY,
       [](const std::u16string& p) {
         if (!SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL))
           return Call(FALSE);
         if (GetFileAttributesW(p.c_str()) != FILE_ATTRIBUTE_ARCHIVE) return std::string("kept");
         return Call(DeleteFileW(p.c_str()));
       },
       "1 0", INVALID_FILE_ATTRIBUTES},
      {"A replaces a file B hid",
       FILE_ATTRIBUTE_HIDDEN,
       [](const std::u16string& p) { return CreateFile(p, GENERIC_WRITE, CREATE_ALWAYS); },
       "1 183", FILE_ATTRIBUTE_ARCHIVE},
      {"A deletes a file B marked read-only",
       FILE_ATTRIBUTE_READONLY,
       [](const std::u16string& p) { return Call(DeleteFileW(p.c_str())); },
       "0 5", FILE_ATTRIBUTE_READONLY},
      {"A opens for writing a file B marked read-only",
       FILE_ATTRIBUTE_READONLY,
       [](const std::u16string& p) { return CreateFile(p, GENERIC_WRITE, OPEN_EXISTING); },
       "0 5", FILE_ATTRIBUTE_READONLY},
  };
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = u"\\Temp\\x" + ce::Utf8ToUtf16(std::to_string(round++)) + u".txt";
    ASSERT_EQ(CreateFile(path, GENERIC_WRITE, CREATE_NEW), "1 0");
    ASSERT_EQ(Peer("setattr " + ce::Utf16ToUtf8(path) + " " + std::to_string(c.peerSets)),
              "1 0");
    EXPECT_EQ(c.act(path), c.answer);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), c.attributesAfter);
  }

  // And B sees at once what A sets.
  ASSERT_EQ(CreateFile(u"\\Temp\\shown.txt", GENERIC_WRITE, CREATE_NEW), "1 0");
  EXPECT_EQ(Peer("getattr \\Temp\\shown.txt"), std::to_string(FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_TRUE(SetFileAttributesW(u"\\Temp\\shown.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Peer("getattr \\Temp\\shown.txt"), std::to_string(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Peer("delete \\Temp\\shown.txt"), "1 0");
  EXPECT_EQ(GetFileAttributesW(u"\\Temp\\shown.txt"), INVALID_FILE_ATTRIBUTES);
}

// A file A holds open and has read from: what B writes to it meanwhile is what A reads next,
// and what A writes out is what B reads.
TEST_F(TwoProcesses, BytesTheOtherProcessWroteAreReadByAHandleHeldOpen) {
  device_.WriteHostFile("Shared/data.bin", "0123456789");
  HANDLE file = CreateFileW(u"\\Shared\\data.bin", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  auto readAt = [&](LONG offset) {
    char buffer[16] = {};
    DWORD got = 0;
    SetFilePointer(file, offset, nullptr, FILE_BEGIN);
    EXPECT_TRUE(ReadFile(file, buffer, 4, &got, nullptr));
    return std::string(buffer, got);
  };
  EXPECT_EQ(readAt(2), "2345");
  ASSERT_EQ(Peer("write \\Shared\\data.bin 3 abc"), "1 0");
  EXPECT_EQ(readAt(2), "2abc");

  // A's own write, then B's over part of it: A reads both.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "AB", 2, &written, nullptr));
  EXPECT_EQ(readAt(0), "AB2a");
  ASSERT_EQ(Peer("write \\Shared\\data.bin 1 x"), "1 0");
  EXPECT_EQ(readAt(0), "Ax2a");
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(device_.ReadHostFile("Shared/data.bin"), "Ax2abc6789");
}

// A writes two pieces apart while B writes between them: A's close writes out A's pieces
// alone, not what A had read between them.
TEST_F(TwoProcesses, BytesTheOtherProcessWroteBetweenTwoPiecesStay) {
  device_.WriteHostFile("Shared/data.bin", std::string(200, 'a'));
  HANDLE file = CreateFileW(u"\\Shared\\data.bin", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char first = 0;
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(file, &first, 1, &done, nullptr));  // the window holds the whole file
  auto writeAt = [&](LONG offset, const char* bytes) {
    SetFilePointer(file, offset, nullptr, FILE_BEGIN);
    EXPECT_TRUE(WriteFile(file, bytes, 1, &done, nullptr));
  };
  writeAt(0, "X");
  writeAt(100, "Y");
  ASSERT_EQ(Peer("write \\Shared\\data.bin 50 BBBB"), "1 0");
  EXPECT_TRUE(CloseHandle(file));
  std::string expected(200, 'a');
  expected[0] = 'X';
  expected.replace(50, 4, "BBBB");
  expected[100] = 'Y';
  EXPECT_EQ(device_.ReadHostFile("Shared/data.bin"), expected);
}

// A writes in slices, as an extraction does, into a window larger than one read: B writes
// just past A's bytes meanwhile, inside the window's reach. A reads B's bytes, and A's close
// writes out A's bytes alone.
TEST_F(TwoProcesses, BytesTheOtherProcessWroteInReachOfAWrittenWindowStay) {
  device_.WriteHostFile("Shared/data.bin", std::string(300000, 'a'));
  HANDLE file = CreateFileW(u"\\Shared\\data.bin", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::string slice(255, 'W');
  DWORD done = 0;
  auto writeUpTo = [&](std::size_t end) {
    for (std::size_t at = SetFilePointer(file, 0, nullptr, FILE_CURRENT); at < end; at += done) {
      const auto size = static_cast<DWORD>(std::min<std::size_t>(slice.size(), end - at));
      ASSERT_TRUE(WriteFile(file, slice.data(), size, &done, nullptr));
    }
  };
  writeUpTo(100000);
  ASSERT_EQ(Peer("write \\Shared\\data.bin 100010 BBBB"), "1 0");
  writeUpTo(100005);
  char buffer[8] = {};
  SetFilePointer(file, 100008, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(file, buffer, 8, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "aaBBBBaa");
  SetFilePointer(file, 100005, nullptr, FILE_BEGIN);
  writeUpTo(100009);
  EXPECT_TRUE(CloseHandle(file));
  std::string expected(300000, 'a');
  expected.replace(0, 100009, std::string(100009, 'W'));
  expected.replace(100010, 4, "BBBB");
  EXPECT_EQ(device_.ReadHostFile("Shared/data.bin"), expected);
}

// A's write-out fails after B wrote: the bytes A had read besides its own are not taken as
// current, and once A's bytes are out A reads B's.
TEST_F(TwoProcesses, BytesTheOtherProcessWroteAreReadAfterAFailedWriteOut) {
  device_.WriteHostFile("Shared/data.bin", "0123456789");
  HANDLE file = CreateFileW(u"\\Shared\\data.bin", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[4] = {};
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(file, buffer, 4, &done, nullptr));
  ASSERT_EQ(Peer("write \\Shared\\data.bin 1 b"), "1 0");
  SetFilePointer(file, 9, nullptr, FILE_BEGIN);
  ASSERT_TRUE(WriteFile(file, "Z", 1, &done, nullptr));
  {
    // The host refuses bytes past the fifth: the write far away, which first writes out the
    // "Z", fails.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 5;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SetFilePointer(file, 100000, nullptr, FILE_BEGIN);
    EXPECT_FALSE(WriteFile(file, "far", 3, &done, nullptr));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
  }
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(file, buffer, 4, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "0b23");
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(device_.ReadHostFile("Shared/data.bin"), "0b2345678Z");
}

// B dies holding the device's lock: A's next change neither waits for ever nor trusts what it
// kept, since B may have changed something it never counted.
TEST_F(TwoProcesses, AProcessThatDiesHoldingTheLockStopsNoOther) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  EXPECT_EQ(CreateFile(u"\\Temp\\foo.txt", GENERIC_READ, OPEN_EXISTING), "0 2");
  // Made as B would have made it just before dying, without counting it.
  device_.WriteHostFile("Temp/FOO.TXT", "b");
  ASSERT_EQ(Peer("die-holding-lock"), "holding");
  EXPECT_NE(peer_.WaitForExit(10000), -1);
  EXPECT_EQ(CreateFile(u"\\Temp\\foo.txt", GENERIC_WRITE, OPEN_ALWAYS), "1 183");
  EXPECT_EQ(NamesFoldingAs("Temp", "foo.txt"), std::vector<std::string>{"FOO.TXT"});
}

}  // namespace
