/*
 * Exercises the device's handle calls: opening, reading, writing, seeking, sharing and closing,
 * with return values, last errors and resulting bytes checked together. Each test builds a
 * TempDevice before it uses a device path, gets its handles mostly through Open and compares the
 * result with the host file, with expected values or with a model in memory. Handles hold the
 * sharing claims and may hold unwritten bytes, so a test closes the handle that wrote before it
 * compares host bytes.
 */
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ce/events.h"
#include "ce/files.h"
#include "ce/last_error.h"
#include "device_files.h"
#include "file_node.h"
#include "test_support/temp_device.h"

namespace {

using fs_test::ReadDeviceFile;
using fs_test::WriteDeviceFile;
using testing_support::TempDevice;

constexpr DWORD kRw = GENERIC_READ | GENERIC_WRITE;

HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD creation) {
  return CreateFileW(path, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Each row runs one disposition on a device with or without the file. CREATE_ALWAYS and
// OPEN_ALWAYS report ERROR_ALREADY_EXISTS when they succeed on an existing file, so the last error
// alone does not tell failure; the handle does.
TEST(CreateFile, EachDispositionOnMissingAndExistingFiles) {
  struct Case {
    DWORD creation;
    bool exists;
    bool opens;
    DWORD lastError;
    std::string contentAfter;  // "-" when there is no file
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "-"},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "creation " << c.creation << " exists " << c.exists);
    TempDevice device;
    if (c.exists) device.WriteHostFile("f.txt", "old");
    // A value that no row expects, so rows with ERROR_SUCCESS prove that a successful open clears
    // the last error.
    SetLastError(12345);
    HANDLE h = Open(u"\\f.txt", kRw, 0, c.creation);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.lastError);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(ReadDeviceFile(u"\\f.txt").value_or("-"), c.contentAfter);
  }
}

TEST(CreateFile, RefusesFoldersMissingFoldersAndBadArguments) {
  TempDevice device;
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  // The valid dispositions run from 1 to 5, so 0 and 6 test both sides of the range.
  // TRUNCATE_EXISTING without write access is a bad argument, and that error wins over the missing
  // file.
  struct Case {
    const char16_t* path;
    DWORD access;
    DWORD creation;
    DWORD error;
  } cases[] = {
      {u"\\Temp", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"\\", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"\\Nowhere\\f.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {u"\\Temp\\f.txt\\", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
      {u"\\Temp\\f.txt", GENERIC_WRITE, 0, ERROR_INVALID_PARAMETER},
      {u"\\Temp\\f.txt", GENERIC_WRITE, 6, ERROR_INVALID_PARAMETER},
      {u"\\Temp\\f.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open(c.path, c.access, 0, c.creation), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // None of the refused creating calls may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(device.Host("Temp/f.txt")));
}

TEST(FileHandle, ReadsStopAtTheEndAndAccessIsChecked) {
  TempDevice device;
  device.WriteHostFile("a.bin", "0123456789");
  HANDLE h = Open(u"\\a.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[16] = {};
  DWORD got = 99;
  ASSERT_TRUE(ReadFile(h, buf, 16, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "0123456789");
  ASSERT_TRUE(ReadFile(h, buf, 16, &got, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(got, 0u);
  // A failing write must set the count to 0, which the starting 99 makes visible; high below
  // starts at 7 for the same reason.
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(written, 0u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(CloseHandle(h));

  h = Open(u"\\a.bin", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(h, buf, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(h));
}

// Whichever thread closes the handle, the thread that wrote through it last finds it gone.
TEST(FileHandle, ClosedHandlesAreGoneAndTheirDataIsOnTheHost) {
  for (bool closeElsewhere : {false, true}) {
    SCOPED_TRACE(closeElsewhere ? "closed on another thread" : "closed on this thread");
    TempDevice device;
    HANDLE h = Open(u"\\out.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // One byte per call, so that the fourteen bytes gather in the buffer and closing has to write
    // them out.
    for (char c : std::string("buffered bytes"))
      ASSERT_TRUE(WriteFile(h, &c, 1, &written, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), 14u);  // the size counts bytes still in the buffer
    BOOL closed = FALSE;
    if (closeElsewhere) {
      std::thread([&] { closed = CloseHandle(h); }).join();
    } else {
      closed = CloseHandle(h);
    }
    ASSERT_TRUE(closed);
    EXPECT_EQ(device.ReadHostFile("out.bin"), "buffered bytes");

    char c = 0;
    DWORD got = 0;
    // The thread that wrote last uses the dead handle again: whatever it remembered of the file
    // must not let the call through.
    EXPECT_FALSE(WriteFile(h, &c, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(h, &c, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The file is free again: nothing still claims it.
    EXPECT_TRUE(DeleteFileW(u"\\out.bin"));
    EXPECT_FALSE(std::filesystem::exists(device.Host("out.bin")));
  }
}

// A thread keeps the file object of the handle it read through last until it uses another
// handle or ends. Once every handle is closed, what it keeps must not stand for the file: an
// open after the file changed on the host reads the host's bytes.
TEST(FileHandle, AFileReopenedAfterAHostChangeReadsTheHostsBytes) {
  TempDevice device;
  device.WriteHostFile("data.bin", "first bytes");
  auto readAll = [](HANDLE h) {
    char buffer[64] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    return std::string(buffer, got);
  };
  HANDLE first = Open(u"\\data.bin", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Both events reset themselves and start unsignalled: readDone tells this thread that the read
  // is over, mayEnd keeps the reader alive.
  HANDLE readDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE mayEnd = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::string readThere;
  std::thread reader([&] {
    readThere = readAll(first);
    SetEvent(readDone);
    // The reader must still be running during the reopen, because a thread that ends drops the
    // file object it keeps.
    WaitForSingleObject(mayEnd, INFINITE);
  });
  WaitForSingleObject(readDone, INFINITE);
  EXPECT_EQ(readThere, "first bytes");
  ASSERT_TRUE(CloseHandle(first));

  // Changed only after the last handle closed; the new text is also shorter, so a remembered size
  // would show up as well as remembered bytes.
  device.WriteHostFile("data.bin", "second");
  HANDLE again = Open(u"\\data.bin", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(readAll(again), "second");
  EXPECT_TRUE(CloseHandle(again));
  SetEvent(mayEnd);
  reader.join();
  CloseHandle(readDone);
  CloseHandle(mayEnd);
}

TEST(FileHandle, SetFilePointerFromEachOrigin) {
  TempDevice device;
  device.WriteHostFile("p.bin", "abcdefghij");
  HANDLE h = Open(u"\\p.bin", GENERIC_READ, 0, OPEN_EXISTING);
  char c = 0;
  DWORD got = 0;
  // The rows run in order on one handle, and each reads one byte after its seek. Reading d at 3
  // leaves 4, so 2 from the current position gives 6; reading j at 9 leaves 10, so -5 gives 5. A
  // refused seek leaves the position alone: after f it is 6, -7 would give -1, and the next byte
  // is still g.
  struct Case {
    LONG distance;
    DWORD method;
    DWORD position;  // INVALID_SET_FILE_POINTER: refused
    char next;
  } cases[] = {
      {3, FILE_BEGIN, 3, 'd'},      {2, FILE_CURRENT, 6, 'g'},
      {-1, FILE_END, 9, 'j'},       {-5, FILE_CURRENT, 5, 'f'},
      {-7, FILE_CURRENT, INVALID_SET_FILE_POINTER, 'g'},
      {0, FILE_BEGIN, 0, 'a'},      {-11, FILE_END, INVALID_SET_FILE_POINTER, 'b'},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.distance << " from " << k.method);
    EXPECT_EQ(SetFilePointer(h, k.distance, nullptr, k.method), k.position);
    if (k.position == INVALID_SET_FILE_POINTER) {
      EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    }
    ASSERT_TRUE(ReadFile(h, &c, 1, &got, nullptr));
    EXPECT_EQ(c, k.next);
  }
  LONG high = 0;
  // With a pointer for the high half the distance is a 64-bit one, so high must go in as 0; it
  // comes back as the high half of the new position.
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  EXPECT_EQ(high, 0);
  EXPECT_TRUE(CloseHandle(h));
}

// Small and large reads and writes, interleaved with seeks, on one handle and on two handles
// sharing the file, must give exactly the bytes a plain in-memory model gives.
// Handle 0 reads; handle 1 reads and writes, and opens only halfway, so the first half runs
// on a file no handle writes (which keeps an earlier window besides the current one).
TEST(FileHandle, BufferedReadsAndWritesMatchAModel) {
  TempDevice device;
  std::string model(300000, '\0');
  // A fixed seed makes each run take the same steps, so a failing step can be reached again.
  std::mt19937 random(7);
  for (char& c : model) c = static_cast<char>(random());
  device.WriteHostFile("m.bin", model);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE handles[2] = {Open(u"\\m.bin", GENERIC_READ, share, OPEN_EXISTING), nullptr};
  ASSERT_NE(handles[0], INVALID_HANDLE_VALUE);
  std::size_t positions[2] = {0, 0};
  // The last three sizes lie just below, at and just above the window size, where a transfer may
  // or may not fit one window.
  const std::size_t sizes[] = {1, 255, 4096, ce::fs::FileNode::kWindowSize - 1,
                               ce::fs::FileNode::kWindowSize, ce::fs::FileNode::kWindowSize + 3};
  std::vector<char> buffer(ce::fs::FileNode::kWindowSize + 3);
  constexpr int kSteps = 6000;
  for (int step = 0; step < kSteps; ++step) {
    if (step == kSteps / 2) {
      handles[1] = Open(u"\\M.BIN", kRw, share, OPEN_EXISTING);
      ASSERT_NE(handles[1], INVALID_HANDLE_VALUE);
    }
    const int which = handles[1] ? static_cast<int>(random() % 2) : 0;
    HANDLE h = handles[which];
    std::size_t& pos = positions[which];
    // Every fiftieth step draws from all six sizes, the others from the three small ones, so large
    // transfers stay rare among many small ones.
    const std::size_t size = sizes[random() % (step % 50 == 0 ? 6 : 3)];
    switch (random() % 4) {
      case 0: {  // seek somewhere, now and then past the end
        // Up to 299 bytes past the end, so that a read there gives nothing and a write there
        // leaves a gap.
        pos = random() % (model.size() + 300);
        ASSERT_EQ(SetFilePointer(h, static_cast<LONG>(pos), nullptr, FILE_BEGIN), pos);
        break;
      }
      case 1:
      case 2: {
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(h, buffer.data(), static_cast<DWORD>(size), &got, nullptr));
        // At or past the end nothing is read, and testing for it first keeps the unsigned
        // subtraction from wrapping.
        const std::size_t expected = pos >= model.size() ? 0 : std::min(size, model.size() - pos);
        ASSERT_EQ(got, expected) << "step " << step;
        ASSERT_EQ(std::memcmp(buffer.data(), model.data() + pos, got), 0) << "step " << step;
        pos += got;
        break;
      }
      default: {
        if (which == 0) break;
        for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>(random());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, buffer.data(), static_cast<DWORD>(size), &written, nullptr));
        // A write that begins past the end fills the gap with zeros, and resize does the same in
        // the model.
        if (pos + size > model.size()) model.resize(pos + size, '\0');
        std::memcpy(model.data() + pos, buffer.data(), size);
        pos += size;
        break;
      }
    }
    // Asks the other handle when there is one, so bytes that one handle wrote must already count
    // in the size that the other sees.
    ASSERT_EQ(GetFileSize(handles[1 - which] ? handles[1 - which] : h, nullptr), model.size())
        << "step " << step;
  }
  EXPECT_TRUE(CloseHandle(handles[0]));
  EXPECT_TRUE(CloseHandle(handles[1]));
  EXPECT_EQ(device.ReadHostFile("m.bin"), model);
}

TEST(FileHandle, SharingModesAreCheckedAgainstOpenHandles) {
  // An open passes only if each side's share mode allows the access of the other. A first handle
  // that writes and shares reading lets a reader in only if that reader shares writing, which is
  // the difference between the fourth and fifth rows.
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
      {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_WRITE, false},
      {kRw, 0, 0, 0, true},  // a handle that neither reads nor writes shares with all
      {0, 0, kRw, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                    << c.secondAccess << "/" << c.secondShare);
    TempDevice device;
    device.WriteHostFile("s.txt", "data");
    HANDLE first = Open(u"\\s.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(u"\\S.TXT", c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      // The second handle must go now, so that only the first one can stand in the way of the
      // replacing open.
      CloseHandle(second);
    }
    // A refused open must not empty the file it could not have.
    HANDLE replacing = Open(u"\\s.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    // The replacing open writes and shares nothing, so a first handle that reads or writes blocks
    // it. Only the last row has a first handle without access, and there the file is emptied.
    EXPECT_EQ(replacing == INVALID_HANDLE_VALUE, (c.firstAccess & kRw) != 0);
    if (replacing != INVALID_HANDLE_VALUE) CloseHandle(replacing);
    EXPECT_EQ(device.ReadHostFile("s.txt"), c.firstAccess & kRw ? "data" : "");
    EXPECT_TRUE(CloseHandle(first));
    // Once closed, the file is free for anyone.
    HANDLE again = Open(u"\\s.txt", kRw, 0, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
}

TEST(FileHandle, AFileOpenElsewhereCannotBeDeletedMovedOrReplaced) {
  TempDevice device;
  device.WriteHostFile("busy.txt", "busy");
  device.WriteHostFile("other.txt", "other");
  HANDLE h = Open(u"\\busy.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(DeleteFileW(u"\\BUSY.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"\\busy.txt", u"\\moved.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Copying onto the file would rewrite it, so it is refused like the delete; copying from it only
  // reads, which the handle shares.
  EXPECT_FALSE(CopyFileW(u"\\other.txt", u"\\busy.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(device.ReadHostFile("busy.txt"), "busy");
  // Reading it while it is open for reading is fine.
  EXPECT_TRUE(CopyFileW(u"\\busy.txt", u"\\copy.txt", TRUE));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(DeleteFileW(u"\\busy.txt"));
}

TEST(FileHandle, WritesPastTheEndLeaveZeros) {
  TempDevice device;
  HANDLE h = Open(u"\\gap.bin", kRw, 0, CREATE_NEW);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
  ASSERT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  ASSERT_TRUE(WriteFile(h, "z", 1, &n, nullptr));
  ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
  // ab fills 0 and 1, the gap 2 to 5, and z sits at 6, so the read of 8 gives 7. The explicit
  // length keeps the expected string from ending at the first zero.
  EXPECT_EQ(std::string(buf, n), std::string("ab\0\0\0\0z", 7));
  EXPECT_TRUE(CloseHandle(h));
}

// Bytes still buffered when the disk refuses them must not vanish silently: the call that
// writes them out reports the failure, and CloseHandle reports it again for what is still
// buffered.
TEST(FileHandle, AWriteOutThatFailsIsReported) {
  // With 120 writes the bytes past 100 000 are still in the buffer when the last WriteFile
  // returns, so only CloseHandle fails. With 300 writes the buffer has to be written out earlier,
  // and some WriteFile fails as well.
  struct Case {
    int writes;        // of 1000 bytes each; the host refuses bytes past 100 000
    bool allWritten;   // every WriteFile succeeded
  };
  for (const Case& c : {Case{120, true}, Case{300, false}}) {
    SCOPED_TRACE(c.writes);
    TempDevice device;
    HANDLE h = Open(u"\\big.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string chunk(1000, 'b');
    DWORD n = 0;
    bool allWritten = true;
    BOOL closed = TRUE;
    DWORD error = 0;
    {
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      // Passing the file size limit raises SIGXFSZ, which ends the process by default; ignored, it
      // lets the host's write fail with an error instead.
      const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      small.rlim_cur = 100000;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      // The call stands before && so that each write is made even after one has failed.
      for (int i = 0; i < c.writes; ++i)
        allWritten = WriteFile(h, chunk.data(), 1000, &n, nullptr) && allWritten;
      closed = CloseHandle(h);
      error = GetLastError();
      // The limit holds for the whole process, so it is lifted before the checks report anything.
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_EQ(allWritten, c.allWritten);
    EXPECT_FALSE(closed);
    EXPECT_EQ(error, ERROR_DISK_FULL);
    EXPECT_FALSE(CloseHandle(h));  // the handle is gone all the same
  }
}

}  // namespace
