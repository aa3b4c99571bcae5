// What only registry.db has: the file on disk, shared by several connections, and files that
// are not (or no longer) a registry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "ce/env.h"
#include "ce/registry.h"
#include "registry_test_util.h"
#include "test_support/temp_device.h"

namespace {

using namespace registry_test;
using testing_support::TempDevice;

// Tests registry.db as a file: how it is created, reopened, shared between connections, and
// refused when it is unusable. ReadFile and WriteFile handle it as raw bytes, to look at its
// header, to damage it and to compare it before and after. The registry calls work on the current
// environment, so each test sets up a TempDevice or a ScopedEnv before its first call. Where a
// second connection is needed, a test opens another store on the same path.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so the file is written out and closed before the next statement opens
// it.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(SqliteRegistry, MissingFileIsCreatedEmptyInWalModeAndValuesSurviveReopening) {
  TempDevice device;
  const auto db = device.dir() / "registry.db";
  ASSERT_FALSE(std::filesystem::exists(db));
  HKEY key = nullptr;
  // Even a failed open for reading creates the file.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", key), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(std::filesystem::exists(db));
  // Header bytes 18 and 19 are 2 in a WAL database.
  const std::string header = ReadFile(db).substr(0, 20);
  EXPECT_EQ(header[18], 2);
  EXPECT_EQ(header[19], 2);

  key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM");
  ASSERT_EQ(Set(key, u"Brivane_Date", REG_SZ, Utf16Bytes(u"19990101", false)), ERROR_SUCCESS);
  RegCloseKey(key);
  // Replaces the store with a new connection, so the value below has to come from the file and not
  // from memory.
  device.env().Install<ce::RegistryStore>(ce::OpenSqliteRegistryStore(db));
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\orvan-airvex\\cm", key), ERROR_SUCCESS);
  const Read r = Get(key, u"Brivane_Date");
  EXPECT_EQ(r.type, REG_SZ);
  EXPECT_EQ(r.bytes, Utf16Bytes(u"19990101", false));
  RegCloseKey(key);
}

TEST(SqliteRegistry, KeyDeletedThroughAnotherConnectionFailsCleanly) {
  TempDevice device;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CM\\LOG");
  ASSERT_EQ(Set(key, u"COUNT", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  auto other = ce::OpenSqliteRegistryStore(device.dir() / "registry.db");
  // Deletes the parent CM; the open handle is on LOG, which goes with it.
  ASSERT_EQ(other->DeleteKey(3, {u"software", u"cm"}), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, u"COUNT").rc, ERROR_KEY_DELETED);
  EXPECT_EQ(Set(key, u"COUNT", REG_DWORD, std::string(4, '\0')), ERROR_KEY_DELETED);
  HKEY sub = nullptr;
  // Creating a subkey through the handle must fail too, and not bring the deleted key back.
  EXPECT_EQ(RegCreateKeyExW(key, u"x", 0, nullptr, 0, 0, nullptr, &sub, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Every call on a file that isn't an intact registry gives the error, and the file stays
// exactly as it was.
TEST(SqliteRegistry, UnusableFilesGiveAnErrorAndAreNeverWritten) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    LONG error;
  };
  const std::vector<Case> cases = {
      {"garbage",
       [](const auto& db) { WriteFile(db, std::string(8192, '\x5A')); },
       ERROR_BADDB},
      {"another program's database",
       [](const auto& db) {
         // A valid SQLite file with foreign tables must get the same error as plain garbage.
         sqlite3* s = nullptr;
         sqlite3_open(db.c_str(), &s);
         sqlite3_exec(s, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1);", nullptr, nullptr,
                      nullptr);
         sqlite3_close(s);
       },
       ERROR_BADDB},
      {"a registry with a damaged page",
       [](const auto& db) {
         {
           auto store = ce::OpenSqliteRegistryStore(db);
           ce::RegKeyId key = 0;
           bool created = false;
           ASSERT_EQ(store->CreateKey(3, {u"Big"}, key, created), ERROR_SUCCESS);
           const std::string blob(3000, 'b');
           for (int i = 0; i < 40; ++i) {
             // Names run from vA to vh. As case is ignored, va to vh replace vA to vH, which
             // leaves 32 values of 3000 bytes, about 96000 bytes in all.
             const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i));
             ASSERT_EQ(store->SetValue(key, name, REG_BINARY,
                                       reinterpret_cast<const BYTE*>(blob.data()), blob.size()),
                       ERROR_SUCCESS);
           }
         }  // the last connection's close moves the WAL into the file
         std::string bytes = ReadFile(db);
         // Makes sure that the range overwritten next lies well inside the file.
         ASSERT_GT(bytes.size(), 4096u * 6);
         // Overwrites bytes 8192 to 16383. The header at the start stays intact, so the file still
         // passes for a database and the error is ERROR_REGISTRY_CORRUPT, not ERROR_BADDB.
         std::fill(bytes.begin() + 4096 * 2, bytes.begin() + 4096 * 4, '\xFF');
         WriteFile(db, bytes);
       },
       ERROR_REGISTRY_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDevice device;
    const auto db = device.dir() / "registry.db";
    // Has to run before the first registry call on this device, which would otherwise create a
    // good registry at this path.
    c.make(db);
    const std::string before = ReadFile(db);
    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Big", key), c.error);
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New"), nullptr);
    DWORD disposition = 0;
    // Called directly because Create turns every error into a null handle and hides the code.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, nullptr, 0, 0, nullptr, &key,
                              &disposition),
              c.error);
    EXPECT_EQ(Set(HKEY_LOCAL_MACHINE, u"v", REG_DWORD, "1234"), c.error);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Big"), c.error);
    EXPECT_EQ(ReadFile(db), before);
  }
}

TEST(SqliteRegistry, RegistryRepairedByHandIsTakenUpWithoutRestart) {
  TempDevice device;
  const auto db = device.dir() / "registry.db";
  WriteFile(db, "not a database, not at all, no.");
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"A", key), ERROR_BADDB);
  // The repair is simply removing the file. The failed open must not be remembered: the next call,
  // in the same environment, starts a new registry.
  std::filesystem::remove(db);
  key = Create(HKEY_LOCAL_MACHINE, u"A");
  EXPECT_NE(key, nullptr);
  RegCloseKey(key);
}

TEST(SqliteRegistry, DeviceWithoutItsDirectoryCantOpenTheRegistry) {
  // Two levels of the path are missing. The registry creates its file but not the directories
  // above it, so the open fails.
  ce::Env env(std::filesystem::temp_directory_path() / "brivaner-no-such-device-dir" / "x");
  ce::ScopedEnv scope(env);
  HKEY key = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"A", key), ERROR_CANTOPEN);
}

}  // namespace
