// The fault layer's power cut: a second process (ce_fs_peer) makes file calls with the power
// planned to go right after its last file change, and this test then reads what is left of
// its device on the host. What is left must be what the calls made durable, no less and no
// more.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ce/device_properties.h"
#include "ce/files.h"
#include "child_process.h"
#include "device_files.h"
#include "test_support/temp_device.h"

namespace {

using fs_test::DeviceTree;
using testing_support::TempDevice;

// The device before each case: two files at the top, a folder with one, an empty folder.
void Prepare(TempDevice& device, const std::vector<std::pair<std::u16string, DWORD>>& attributes) {
  device.WriteHostFile("a.txt", "old a");
  device.WriteHostFile("b.txt", "old b");
  device.WriteHostFile("d/c.txt", "old c");
  std::filesystem::create_directories(device.Host("e0"));
  for (const auto& [path, bits] : attributes) ASSERT_TRUE(SetFileAttributesW(path.c_str(), bits));
}

struct Cut {
  const char* what;
  // ce_fs_peer's commands; the power goes right after the last file change of the last one.
  std::vector<std::string> script;
  // How the device differs from before the calls once the power is back (nullptr: gone).
  std::map<std::string, const char*> differences;
  std::vector<std::pair<std::u16string, DWORD>> attributes = {};
  // The file change that fails once (ERROR_WRITE_FAULT), 0 for none.
  std::uint32_t failOnceAt = 0;
  // The cut keeps every name change (powerCutKeepsNames).
  bool keepsNames = false;
};

constexpr char kEmpty[] = "";
const char* const gone = nullptr;

// Runs the script of `cut` in a peer of `device` with the power going after `cutAfter`; the
// answers, empty for a command the peer ended in.
std::vector<std::string> RunPeer(TempDevice& device, const Cut& cut,
                                 const std::vector<std::string>& script, std::uint32_t cutAfter,
                                 int& status) {
  shell_testing::ChildProcess peer({CE_FS_PEER_PATH, device.dir().string()}, {});
  std::vector<std::string> answers;
  peer.WriteLine("arm " + std::to_string(cutAfter) + " " + std::to_string(cut.failOnceAt) +
                 (cut.keepsNames ? " keep-names" : ""));
  EXPECT_EQ(peer.ReadLine(), "armed");
  for (const std::string& command : script) {
    peer.WriteLine(command);
    answers.push_back(peer.ReadLine());
  }
  if (cutAfter == 0) {
    peer.WriteLine("changes");
    answers.push_back(peer.ReadLine());
  }
  status = peer.Finish();
  return answers;
}

// The power goes right after the last file change of each cut's script, and the device then
// holds what the cut's differences say.
void ExpectCuts(const std::vector<Cut>& cuts) {
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    // The power goes at the last change of the script, after one more made to be undone.
    std::vector<std::string> script = cut.script;
    script.push_back("mkdir \\cut-here");
    std::uint32_t changes = 0;
    {
      TempDevice device;
      Prepare(device, cut.attributes);
      int status = 0;
      const std::vector<std::string> answers = RunPeer(device, cut, script, 0, status);
      changes = static_cast<std::uint32_t>(std::stoul(answers.back()));
      ASSERT_TRUE(WIFEXITED(status));
    }
    TempDevice device;
    Prepare(device, cut.attributes);
    DeviceTree expected = fs_test::ReadDeviceTree(device.Host(""));
    if (cut.keepsNames) expected["cut-here"] = "(folder)";
    for (const auto& [path, shown] : cut.differences) {
      if (shown) {
        expected[path] = shown;
      } else {
        expected.erase(path);
      }
    }
    int status = 0;
    const std::vector<std::string> answers = RunPeer(device, cut, script, changes, status);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(answers.back(), "") << "the last command ends with the power";
    EXPECT_EQ(fs_test::ReadDeviceTree(device.Host("")), expected);
    for (const auto& entry : std::filesystem::directory_iterator(device.dir()))
      EXPECT_EQ(entry.path().filename().string().rfind("power-cut", 0), std::string::npos)
          << "the bookkeeping's folder is left: " << entry.path();
  }
}

TEST(PowerCut, StorageKeepsWhatTheCallsMadeDurable) {
  constexpr char kWriteThrough[] = " 8";  // MOVEFILE_WRITE_THROUGH
  ExpectCuts({
      {"bytes written and not flushed go back", {"write \\a.txt 0 brand-new"}, {}},
      {"bytes flushed by FlushFileBuffers stay", {"write \\a.txt 0 brand-new flush"},
       {{"a.txt", "brand-new"}}},
      {"bytes flushed, then written again: the flushed ones",
       {"write \\a.txt 0 first flush", "write \\a.txt 0 xx"}, {{"a.txt", "first"}}},
      {"a file emptied and written again: its durable bytes", {"put \\a.txt new"}, {}},
      {"a file made, its bytes flushed, its folder not: gone", {"put \\d\\n.txt fresh flush"}, {}},
      {"a file made in a folder flushed since, its bytes never: empty",
       {"put \\d\\n.txt fresh", std::string("movex \\d\\c.txt \\d\\c2.txt") + kWriteThrough},
       {{"d/n.txt", kEmpty}, {"d/c.txt", gone}, {"d/c2.txt", "old c"}}},
      {"a replacing rename without write-through: undone, the replaced file back whole",
       {"movex \\a.txt \\b.txt 1"}, {}, {{u"\\a.txt", FILE_ATTRIBUTE_HIDDEN}}},
      {"a rename with write-through stays, with the file's durable bytes",
       {"write \\a.txt 0 brand-new", "movex \\a.txt \\b.txt 9"},
       {{"a.txt", gone}, {"b.txt", "old a"}}},
      {"renames in a chain are undone in reverse",
       {"movex \\a.txt \\t.txt 0", "movex \\b.txt \\a.txt 0", "movex \\t.txt \\b.txt 0"}, {}},
      {"a renamed folder takes its old name back, without what was made in it",
       {"movex \\d \\d2 0", "put \\d2\\n.txt x flush"}, {}},
      {"a deleted file comes back with its durable bytes and attributes",
       {"write \\d\\c.txt 0 new", "delete \\d\\c.txt"}, {}, {{u"\\d\\c.txt", FILE_ATTRIBUTE_HIDDEN}}},
      {"a copy over a file and a new copy: the old file back, the new one gone",
       {"copy \\a.txt \\b.txt", "copy \\a.txt \\d\\a2.txt"}, {}},
      {"attributes set since the last durable point go back",
       {"setattr \\a.txt 1", "setattr \\b.txt 4"}, {}, {{u"\\a.txt", FILE_ATTRIBUTE_HIDDEN}}},
      {"a folder made and not flushed is gone, with what its own flushed names hold",
       {"mkdir \\e", "put \\e\\f.txt x flush", std::string("movex \\e\\f.txt \\e\\g.txt") + kWriteThrough},
       {}},
      {"a removed folder comes back", {"rmdir \\e0"}, {}},
      {"FlushStorage keeps every change before it",
       {"write \\a.txt 0 brand-new", "put \\d\\n.txt fresh", "movex \\b.txt \\d\\b.txt 0",
        "setattr \\a.txt 2", "delete \\d\\c.txt", "mkdir \\e", "rmdir \\e0", "flushstorage \\a.txt",
        "write \\d\\n.txt 0 later"},
       {{"a.txt", "brand-new [2]"},
        {"d/n.txt", "fresh"},
        {"b.txt", gone},
        {"d/b.txt", "old b"},
        {"d/c.txt", gone},
        {"e", "(folder)"},
        {"e0", gone}}},
      {"a FlushFileBuffers that failed once made nothing durable",
       {"write \\a.txt 0 brand-new flush"}, {}, {}, 2},
      {"a FlushStorage that failed once made nothing durable",
       {"write \\a.txt 0 brand-new", "mkdir \\e", "flushstorage \\a.txt"}, {}, {}, 3},
  });
}

// Names that took no flush are kept, as a file system that puts names on storage ahead of the
// bytes they name may keep them: what a flush of the bytes before a rename is for.
TEST(PowerCut, KeepingNamesShowsAFileRenamedBeforeItsBytesWereFlushed) {
  ExpectCuts({
      {"a file made and renamed over another, never flushed: the name holds no bytes",
       {"put \\t.txt new", "movex \\t.txt \\a.txt 1"}, {{"a.txt", kEmpty}}, {}, 0, true},
      {"bytes flushed before the rename stay under the new name",
       {"put \\t.txt new flush", "movex \\t.txt \\a.txt 1"}, {{"a.txt", "new"}}, {}, 0, true},
      {"a deletion and a new folder stay; bytes and attributes not made durable go back",
       {"delete \\b.txt", "write \\a.txt 0 brand-new", "setattr \\a.txt 2", "mkdir \\e"},
       {{"b.txt", gone}, {"e", "(folder)"}}, {}, 0, true},
  });
}

// A whole program is armed by its device's properties: here its second file change fails
// once (the flush of its write) and the power goes after its third.
TEST(PowerCut, TheDevicePropertiesArmAWholeProgram) {
  TempDevice device;
  Prepare(device, {});
  ce::DeviceProperties properties;
  properties.faultFailOnceAt = 2;
  properties.faultPowerCutAfter = 3;
  ASSERT_TRUE(ce::SaveDeviceProperties(device.dir() / "device.ini", properties));
  shell_testing::ChildProcess peer({CE_FS_PEER_PATH, device.dir().string()}, {});
  peer.WriteLine("write \\a.txt 0 brand-new flush");
  EXPECT_EQ(peer.ReadLine(), "0 29");
  peer.WriteLine("mkdir \\x");
  EXPECT_EQ(peer.ReadLine(), "");
  const int status = peer.Finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(device.ReadHostFile("a.txt"), "old a");
  EXPECT_FALSE(std::filesystem::exists(device.Host("x")));
}

}  // namespace
