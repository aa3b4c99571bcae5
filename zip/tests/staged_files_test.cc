// One change to a folder's files made whole or not at all: every kind of change a transaction
// holds, undone or finished from its journal alone after it was cut short at each of its
// phases, and a full storage at each of its writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/text.h"
#include "zip/staged_files.h"
#include "zip_test_device.h"
#include "child_process.h"
#include "ce/device_properties.h"
#include "test_support/temp_device.h"

namespace zip_test {
namespace {

constexpr WCHAR kJournal[] = u"\\t\\change.mrk";

class StagedFilesTest : public ZipDeviceTest {
 protected:
  StagedFilesTest() {
    PutFile("t/keep.txt", "kept");
    PutFile("t/old.txt", "old");
    PutFile("t/gone.txt", "gone");
    PutFile("t/attr.txt", "attr");
    PutFile("t/version.ini", "v1");
    SetFileAttributesW(u"\\t\\old.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  }

  // Every file and folder of t/, with its bytes and attributes.
  std::map<std::string, std::string> Listing() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(device.Host("t"))) {
      const std::string name = std::filesystem::relative(entry.path(), device.Host("t")).string();
      std::u16string devicePath = u"\\t\\" + ce::Utf8ToUtf16(name);
      for (char16_t& c : devicePath) c = c == u'/' ? u'\\' : c;
      files[name] = (entry.is_directory() ? std::string("(folder)") : device.ReadHostFile("t/" + name)) + " [" +
                    std::to_string(GetFileAttributesW(devicePath.c_str())) + "]";
    }
    return files;
  }

  static BOOL Write(CStagedFiles& files, LPCWSTR target, const std::string& bytes) {
    HANDLE file = files.CreateFor(target);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD done = 0;
    const BOOL written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    return CloseHandle(file) && written;
  }

  // Every kind of change: a new file in a new folder, a read-only file replaced, a file removed,
  // attributes changed, a copy, and the version file held for last.
  static BOOL Stage(CStagedFiles& files) {
    return files.Begin(kJournal, "from=1&to=2", "x") && files.CreateFolder(u"\\t\\sub") &&
           Write(files, u"\\t\\sub\\inner.txt", "inner") && Write(files, u"\\t\\OLD.TXT", "first try") &&
           Write(files, u"\\t\\old.txt", "new") && Write(files, u"\\t\\version.ini", "v2") &&
           files.StageCopy(u"\\t\\keep.txt", u"\\t\\copy.txt") && files.StageRemoval(u"\\t\\gone.txt") &&
           (files.StageAttributes(u"\\t\\attr.txt", FILE_ATTRIBUTE_HIDDEN), true) &&
           files.HoldLast(u"\\t\\version.ini");
  }

  std::map<std::string, std::string> After() {
    return {{"keep.txt", "kept [32]"},  {"old.txt", "new [32]"},       {"attr.txt", "attr [2]"},
            {"version.ini", "v2 [32]"}, {"copy.txt", "kept [32]"},     {"sub", "(folder) [16]"},
            {"sub/inner.txt", "inner [32]"}};
  }

};

TEST_F(StagedFilesTest, PlacedAndCommittedEveryChangeStandsAndNothingOfItsOwnIsLeft) {
  CStagedFiles files;
  ASSERT_TRUE(Stage(files));
  EXPECT_EQ(device.ReadHostFile("t/old.txt"), "old") << "nothing live changes before Place";
  ASSERT_TRUE(files.Place());
  EXPECT_EQ(Listing().count("change.mrk"), 1u);
  ASSERT_TRUE(files.Commit());
  EXPECT_EQ(Listing(), After());
}

TEST_F(StagedFilesTest, RolledBackAfterPlaceEveryFileIsItsOldSelf) {
  const auto before = Listing();
  CStagedFiles files;
  ASSERT_TRUE(Stage(files));
  ASSERT_TRUE(files.Place());
  ASSERT_TRUE(files.RollBack());
  EXPECT_EQ(Listing(), before);
}

// The change cut short at each of its phases (the object goes as a killed process's would,
// leaving its journal): a later run reads the journal and ends in the state it says.
struct PhaseCase {
  const char* name;
  int phase;  // 0 staged, 1 placed, 2 awaiting confirmation, 3 killed just after the commit's rename
  CStagedFiles::Found found;
  bool commit;  // finish it (else roll back)
};

class StagedFilesPhaseTest : public StagedFilesTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(StagedFilesPhaseTest, TheJournalAloneEndsIt) {
  const PhaseCase& c = GetParam();
  const auto before = Listing();
  {
    CStagedFiles files;
    ASSERT_TRUE(Stage(files));
    if (c.phase >= 1) ASSERT_TRUE(files.Place());
    if (c.phase >= 2) ASSERT_TRUE(files.AwaitConfirmation());
  }
  if (c.phase == 3) std::filesystem::rename(device.Host("t/change.mrk"), device.Host("t/change.mrk-done"));
  CStagedFiles recovered;
  char label[MAX_PATH];
  ASSERT_EQ(recovered.Recover(kJournal, label), c.found);
  EXPECT_STREQ(label, "from=1&to=2");
  ASSERT_TRUE(c.commit ? recovered.Commit() : recovered.RollBack());
  EXPECT_EQ(Listing(), c.commit ? After() : before);
  EXPECT_EQ(CStagedFiles().Recover(kJournal, nullptr), CStagedFiles::Found::kNone);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StagedFilesPhaseTest,
    ::testing::Values(PhaseCase{"Staged", 0, CStagedFiles::Found::kUnfinished, false},
                      PhaseCase{"Placed", 1, CStagedFiles::Found::kUnfinished, false},
                      PhaseCase{"AwaitingUndone", 2, CStagedFiles::Found::kAwaiting, false},
                      PhaseCase{"AwaitingConfirmed", 2, CStagedFiles::Found::kAwaiting, true},
                      PhaseCase{"Committed", 3, CStagedFiles::Found::kCommitted, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A committed journal an earlier change could not delete stays beside the next change's journal:
// a later run reads the live journal, not the stale one, and undoes what it names.
TEST_F(StagedFilesTest, AStaleCommittedJournalDoesNotStandForTheLiveOne) {
  const auto before = Listing();
  {
    CStagedFiles earlier;
    ASSERT_TRUE(earlier.Begin(kJournal, "from=0&to=1", "x"));
  }
  std::filesystem::rename(device.Host("t/change.mrk"), device.Host("t/change.mrk-done"));
  {
    CStagedFiles files;
    ASSERT_TRUE(Stage(files));
    ASSERT_TRUE(files.Place());
  }
  CStagedFiles recovered;
  char label[MAX_PATH];
  ASSERT_EQ(recovered.Recover(kJournal, label), CStagedFiles::Found::kUnfinished);
  EXPECT_STREQ(label, "from=1&to=2");
  ASSERT_TRUE(recovered.RollBack());
  EXPECT_EQ(Listing(), before);
}

// A record cut short by a power cut is not read; what the records before it name is undone. (The
// record that lets a rollback put backups back is on storage before the first file is swapped,
// so only a change that swapped nothing can lose it.)
TEST_F(StagedFilesTest, AJournalCutShortStillUndoesWhatItNames) {
  const auto before = Listing();
  {
    CStagedFiles files;
    ASSERT_TRUE(Stage(files));
  }
  // The power cut takes the last record's end (the names taken in t\), and with it the files
  // made under those names, which no flush had put on storage either.
  const auto journal = device.Host("t/change.mrk");
  std::filesystem::resize_file(journal, std::filesystem::file_size(journal) - 3);
  for (const auto& entry : std::filesystem::directory_iterator(device.Host("t")))
    if (entry.path().filename().string().rfind("~x", 0) == 0) std::filesystem::remove(entry.path());
  CStagedFiles recovered;
  ASSERT_EQ(recovered.Recover(kJournal, nullptr), CStagedFiles::Found::kUnfinished);
  ASSERT_TRUE(recovered.RollBack());
  EXPECT_EQ(Listing(), before);
}

// The storage full from each write of the change in turn (the bytes, the journal's records, the
// backups' copies): the caller rolls back and every file is as before; with room, it stands.
TEST_F(StagedFilesTest, AFullStorageAtAnyWriteLeavesTheOldFiles) {
  const auto before = Listing();
  bool stood = false;
  for (std::uint32_t n = 1; n < 200 && !stood; ++n) {
    SCOPED_TRACE("storage full from write " + std::to_string(n));
    CStagedFiles files;
    ce::ArmFileFaults({.diskFullFromWrite = n});
    const bool placed = Stage(files) && files.Place();
    ce::ArmFileFaults({});
    if (placed) {
      ASSERT_TRUE(files.Commit());
      EXPECT_EQ(Listing(), After());
      stood = true;
    } else {
      ASSERT_TRUE(files.RollBack());
      ASSERT_EQ(Listing(), before);
    }
  }
  EXPECT_TRUE(stood);
}

// Names of the transaction's own can't be staged over; a name no file holds is chosen even
// where files of the folder's own follow its pattern, and a name taken but never used is not
// the change's to delete: a file made there meanwhile by another program stays.
TEST_F(StagedFilesTest, ItsOwnNamesAreNeverAnotherFilesAndNeverTaken) {
  PutFile("t/~x1.tmp", "the folder's own");
  CStagedFiles files;
  ASSERT_TRUE(files.Begin(kJournal, "", "x"));
  ASSERT_TRUE(Write(files, u"\\t\\a.txt", "a"));
  EXPECT_NE(std::u16string(files.StagedPath(u"\\t\\a.txt")), u"\\t\\~x1.tmp");
  EXPECT_EQ(files.CreateFor(kJournal), INVALID_HANDLE_VALUE);
  EXPECT_EQ(files.CreateFor(files.StagedPath(u"\\t\\a.txt")), INVALID_HANDLE_VALUE);
  // The first block holds four names from ~x2: the first went to a.txt, the last is unused.
  ASSERT_EQ(std::u16string(files.StagedPath(u"\\t\\a.txt")), u"\\t\\~x2.tmp");
  PutFile("t/~x5.tmp", "made meanwhile");
  ASSERT_TRUE(files.Place());
  ASSERT_TRUE(files.Commit());
  EXPECT_EQ(device.ReadHostFile("t/~x1.tmp"), "the folder's own");
  EXPECT_EQ(device.ReadHostFile("t/~x5.tmp"), "made meanwhile");
}

// A power cut after a rollback and a later change whose write-through puts the journal's folder
// on storage: the rollback's restores (in another folder) must be on storage before its journal
// goes, or the handset would keep the new file under the old version with nothing left to undo it.
TEST(StagedFilesPowerCut, ARollbackIsOnStorageBeforeItsJournalGoes) {
  auto run = [](testing_support::TempDevice& device, std::uint32_t cutAfter) {
    device.WriteHostFile("a/version.ini", "v1");
    device.WriteHostFile("b/file.txt", "old");
    ce::DeviceProperties properties;
    properties.faultPowerCutAfter = cutAfter;
    EXPECT_TRUE(ce::SaveDeviceProperties(device.dir() / "device.ini", properties));
    shell_testing::ChildProcess child({STAGED_FILES_CUT_CHILD_PATH, device.dir().string()}, {});
    std::uint32_t changes = 0;
    const std::string line = child.ReadLine();
    if (line.rfind("changes: ", 0) == 0) changes = static_cast<std::uint32_t>(std::stoul(line.substr(9)));
    child.WaitForExit(10000);
    return changes;
  };
  testing_support::TempDevice counted;
  const std::uint32_t changes = run(counted, 0);
  ASSERT_GT(changes, 0u);
  testing_support::TempDevice device;
  run(device, changes);
  // The later write-through put the journal's removal on storage: the rollback is over for good,
  // and everything must be old.
  EXPECT_FALSE(std::filesystem::exists(device.Host("a/change.mrk")));
  EXPECT_EQ(device.ReadHostFile("a/version.ini"), "v1");
  EXPECT_EQ(device.ReadHostFile("b/file.txt"), "old") << "the journal went before the rollback was on storage";
}

}  // namespace
}  // namespace zip_test
