// The CAB installer on a device of its own: a CAB made by the builder installs every file,
// value and shortcut where its description says; damaged and hostile CABs are refused with
// the device exactly as it was.
#include "cab_install.h"
#include "install_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>

#include "cab_builder.h"
#include "ce/fault_injection.h"
#include "ce/files.h"
#include "ce/registry.h"
#include "ce/text.h"
#include "setup_writer.h"
#include "test_support/cab_fixtures.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::DeviceState;
using testing_support::LauncherCab;
using testing_support::TakeDeviceState;

// The Launcher's folder as a host path below the device's root; the closing slash lets a file name
// be added directly.
constexpr char kAl[] = "프로그램 파일/airvex/airvex launcher/";
// The device's name for the file that Install writes as "Temp/al.cab"; the two must stay in step.
constexpr char16_t kPackage[] = u"\\Temp\\al.cab";

// Gives each test a device of its own with a Windows and a Temp folder, and runs the installer on
// it. Tests compare whole snapshots of the device from before and after, so anything left behind
// shows, not just the files a test names.
class CabInstall : public ::testing::Test {
 protected:
  CabInstall() {
    std::filesystem::create_directories(device_.Host("Windows"));
    std::filesystem::create_directories(device_.Host("Temp"));
  }

  // Writes the package to the device before installing it. A test that expects the device
  // unchanged must therefore write the same package itself before its first snapshot, or the
  // package would count as a change.
  int Install(const std::string& cab, bool keep = true) {
    device_.WriteHostFile("Temp/al.cab", cab);
    std::ostringstream log;
    const int code = wceload::InstallCab(kPackage, keep, log);
    log_ = log.str();
    return code;
  }

  // Returns the value's raw bytes, terminators included, or a text in brackets when the key or
  // value can't be read, so a failed comparison says which. A value over 256 bytes also comes back
  // as "(no value)", and `type` is left untouched when the key doesn't open.
  std::string Value(HKEY root, const char16_t* key, const char16_t* name, DWORD* type = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "(no key)";
    BYTE data[256];
    DWORD size = sizeof data, t = 0;
    const LONG result = RegQueryValueExW(k, name, nullptr, &t, data, &size);
    RegCloseKey(k);
    if (type) *type = t;
    return result == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "(no value)";
  }

  testing_support::TempDevice device_;
  std::string log_;
};

// Low byte first and no terminator: u"1.1" becomes 31 00 2E 00 31 00. Callers add the closing
// zeros where the registry is expected to hold them.
std::string Utf16Bytes(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

// The parameter is the description's `compress`, so the same expectations are held against a
// compressed and a stored cabinet.
class CabInstallKinds : public CabInstall, public ::testing::WithParamInterface<bool> {};

TEST_P(CabInstallKinds, PlacesEveryFileValueAndShortcutWhereTheDescriptionSays) {
  // The handset already has the Launcher's folder, spelt in another case: names are the
  // device's, compared without regard to case, so the files go into it.
  std::filesystem::create_directories(device_.Host("프로그램 파일/AIRVEX/Airvex Launcher"));
  cabmake::CabDescription d = LauncherCab("1.1");
  d.compress = GetParam();
  ASSERT_EQ(Install(testing_support::BuildTestCab(d)), wceload::kInstalled) << log_;

  const std::string al = "프로그램 파일/AIRVEX/Airvex Launcher/";
  EXPECT_EQ(device_.ReadHostFile(al + "local.ini"), testing_support::LauncherLocalIni("1.1"));
  EXPECT_EQ(device_.ReadHostFile(al + "Glidebar.exe"), "glidebar 1.1");
  EXPECT_EQ(device_.ReadHostFile(al + "help/안내.txt"), "도움말 1.1");
  EXPECT_EQ(device_.ReadHostFile("Windows/airvexsvc.lst"), "services 1.1");
  EXPECT_FALSE(std::filesystem::exists(device_.Host(kAl))) << "a second folder differing only in case";
  // A shortcut of the handset: the length of its command, "#", the command, in the code page.
  const std::string command = "\"\\프로그램 파일\\airvex\\airvex launcher\\Glidebar.exe\"";
  std::string narrow(200, '\0');
  const std::u16string wide = ce::Utf8ToUtf16(command);
  // With the source length given, the converter writes no terminator and returns the bytes it
  // wrote, so the buffer is cut to just the command.
  narrow.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                                             narrow.data(), 200, nullptr, nullptr)));
  // The number counts UTF-16 units, 46 for this command, while the text after "#" is in the code
  // page, where a Hangul syllable may take more than one byte. Taking narrow.size() here would mix
  // up the two counts.
  EXPECT_EQ(device_.ReadHostFile("Windows/Start Menu/Programs/Glidebar.lnk"),
            std::to_string(wide.size()) + "#" + narrow);

  DWORD type = 0;
  // The value is read back with its two-byte terminator, which Utf16Bytes leaves out.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Airvex\\Launcher", u"Version", &type), Utf16Bytes(u"1.1") + std::string(2, '\0'));
  EXPECT_EQ(type, REG_SZ);
  // 42, low byte first. The length is given because the zeros would otherwise end the literal
  // after one byte.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Airvex\\Launcher", u"Build", &type), std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(type, REG_DWORD);
  // Nine units: "one" and its zero, "two" and its zero, and the zero that closes the list. Without
  // the explicit length the text would stop after "one".
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Airvex\\Launcher", u"Servers", &type),
            Utf16Bytes(std::u16string(u"one\0two\0\0", 9)));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Binary data comes back as its three bytes, with nothing added.
  EXPECT_EQ(Value(HKEY_CURRENT_USER, u"Software\\Airvex", u"Key", &type), "\x01\x02\xff");
  EXPECT_EQ(type, REG_BINARY);

  // "/delete 0": the package stays.
  EXPECT_TRUE(std::filesystem::exists(device_.Host("Temp/al.cab")));
  // The log spells the path as the description does, not as the folder already on the device is
  // spelt ("AIRVEX").
  EXPECT_NE(log_.find("placed \\프로그램 파일\\airvex\\airvex launcher\\local.ini"), std::string::npos) << log_;
  EXPECT_NE(log_.find("registry HKEY_LOCAL_MACHINE\\Software\\Airvex\\Launcher Version = \"1.1\""), std::string::npos) << log_;
}

// The suffix names each run by its cabinet kind, so a failure tells at once whether compression
// matters.
INSTANTIATE_TEST_SUITE_P(Folders, CabInstallKinds, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "mszip" : "stored"; });

// Builds the expected snapshot from the old one by changing only the entries that should differ.
// The final comparison then also catches a stray temporary or backup file, a lost file or a change
// to another key.
TEST_F(CabInstall, ReplacesTheOldVersionAndLeavesOnlyTheNewFiles) {
  ASSERT_EQ(Install(testing_support::BuildTestCab(LauncherCab("1.0"))), wceload::kInstalled) << log_;
  // The old program is read-only, as a handset's files may be.
  ASSERT_TRUE(SetFileAttributesW(u"\\프로그램 파일\\airvex\\airvex launcher\\Glidebar.exe", FILE_ATTRIBUTE_READONLY));
  const DeviceState before = TakeDeviceState(device_.dir());

  const std::string cab = testing_support::BuildTestCab(LauncherCab("1.1"));
  ASSERT_EQ(Install(cab, /*keep=*/false), wceload::kInstalled) << log_;
  DeviceState after = TakeDeviceState(device_.dir());

  // Exactly the old names, each with its new content; "/delete 1" took the package.
  DeviceState expected = before;
  // The first installation kept its package, so the snapshot holds it; the second one is told to
  // delete it.
  expected.erase("file Temp/al.cab");
  expected["file " + std::string(kAl) + "local.ini"] = testing_support::LauncherLocalIni("1.1");
  expected["file " + std::string(kAl) + "Glidebar.exe"] = "glidebar 1.1";
  expected["file " + std::string(kAl) + "help/안내.txt"] = "도움말 1.1";
  expected["file Windows/airvexsvc.lst"] = "services 1.1";
  // This key is copied from the result, so the comparison below can't fail on it; the next check
  // is what shows that it changed at all. The exact values of 1.1 are checked in the test of the
  // two cabinet kinds.
  expected["registry HKLM\\Software\\Airvex\\Launcher"] = after["registry HKLM\\Software\\Airvex\\Launcher"];
  EXPECT_NE(after["registry HKLM\\Software\\Airvex\\Launcher"], before.at("registry HKLM\\Software\\Airvex\\Launcher"));
  EXPECT_EQ(after, expected);
}

// Each mark is set against a device where ignoring it would show: a file with other content, a
// program that isn't there, and a value of another type than the package's.
TEST_F(CabInstall, FilesAndValuesMarkedToKeepWhatIsThereAreLeftAlone) {
  device_.WriteHostFile(std::string(kAl) + "local.ini", "mine");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Airvex\\Launcher", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A DWORD of 7 where the package has a string, so an overwrite would change the bytes read back
  // below.
  ASSERT_EQ(RegSetValueExW(key, u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\7\0\0\0"), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  cabmake::CabDescription d = LauncherCab("1.1");
  // The marks go by position: the checks below need files[0] to be local.ini, files[1]
  // Glidebar.exe and values[0] Version. A new order in LauncherCab has to be followed here.
  d.files[0].flags = 0x10;                 // no overwrite
  d.files[1].flags = 0x400;                // replace only: there is no program yet
  d.values[0].flags |= 0x2;                // no clobber
  ASSERT_EQ(Install(testing_support::BuildTestCab(d)), wceload::kInstalled) << log_;
  EXPECT_EQ(device_.ReadHostFile(std::string(kAl) + "local.ini"), "mine");
  EXPECT_FALSE(std::filesystem::exists(device_.Host(std::string(kAl) + "Glidebar.exe")));
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Airvex\\Launcher", u"Version"), std::string("\7\0\0\0", 4));
  // A file without a mark is still installed, so the others were skipped one by one and not
  // because the installation did nothing.
  EXPECT_EQ(device_.ReadHostFile("Windows/airvexsvc.lst"), "services 1.1");
}

// A damaged or hostile CAB, made from the Launcher's by changing its tables, its setup file's
// bytes or the cabinet's bytes.
struct Hostile {
  // Becomes the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  // An empty function leaves its stage as it is; HostileCab calls the others in the order they
  // stand here.
  std::function<void(cabmake::CabDescription&)> describe;       // before the setup file is made
  std::function<void(wceload::SetupFile&)> tables;               // before it is written
  std::function<void(std::string&)> setupBytes;                  // after it is written
  std::function<void(std::vector<cabmake::RawMember>&)> members; // the cabinet's members
  std::function<void(std::string&)> cabBytes;                    // the cabinet's bytes
  // A part of the log text. It ties a case to the check meant to catch it, so a refusal for some
  // other reason fails the test.
  const char* said;                                              // in the refusal
};

// Overwrites two bytes in place, low byte first: 40 becomes 28 00. The string must already reach
// past `at` + 1, as it isn't made longer.
void Set16(std::string& bytes, std::size_t at, unsigned v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}
// The low half goes first, so 0x00FFFFFF is stored as FF FF FF 00.
void Set32(std::string& bytes, std::size_t at, unsigned v) {
  Set16(bytes, at, v & 0xFFFF);
  Set16(bytes, at + 2, v >> 16);
}

// Builds the cabinet stage by stage, with one of the case's changes after each. A change to the
// tables still passes through WriteSetupFile, while one to the bytes comes after it and so can
// make a count, an offset or the length field disagree with the rest. The checks are EXPECTs
// because an ASSERT can't be used in a function that returns a value.
std::string HostileCab(const Hostile& h) {
  cabmake::CabDescription d = LauncherCab("1.1");
  if (h.describe) h.describe(d);
  wceload::SetupFile setup;
  std::string error;
  EXPECT_TRUE(cabmake::DescribeSetup(d, setup, error)) << error;
  if (h.tables) h.tables(setup);
  std::string setupBytes = cabmake::WriteSetupFile(setup);
  if (h.setupBytes) h.setupBytes(setupBytes);
  // The setup file goes in first; the NoSetupFile case relies on that when it erases the first
  // member.
  std::vector<cabmake::RawMember> members{{"AIRVEXLa.000", setupBytes}};
  for (std::size_t i = 0; i < d.files.size(); ++i) {
    char name[16];
    // The number after the dot ties a member to its file's id, counted from 1: the first file
    // becomes "FILE0001.001". The TwoMembersForAFile case uses this by adding a second name that
    // ends in ".004".
    std::snprintf(name, sizeof name, "FILE%04zu.%03zu", i + 1, i + 1);
    members.push_back({name, d.files[i].bytes});
  }
  if (h.members) h.members(members);
  std::string cab;
  EXPECT_TRUE(cabmake::BuildCabinet(members, true, cab, error)) << error;
  if (h.cabBytes) h.cabBytes(cab);
  return cab;
}

// Each row spoils one stage only, so a refusal can be put down to one check. The length field is
// wrong in two ways: once the field is changed, once the file is cut and the field left.
// RegistryOffsetIntoTheHeader gives 8, which is inside the file but also inside the 100-byte
// header, so a check against the file's size alone would miss it. Several names stand in capitals
// (AIRVEXSVC.LST, GLIDEBAR.LNK) so that they clash only when case is disregarded.
const Hostile kHostile[] = {
    {"FileCountPastTheTable", {}, {}, [](std::string& b) { Set16(b, 0x34, 40); }, {}, {}, "runs past the end"},
    {"StringCountPastTheEnd", {}, {}, [](std::string& b) { Set16(b, 0x30, 0x7FFF); }, {}, {}, "string entry"},
    {"TableOffsetPastTheEnd", {}, {}, [](std::string& b) { Set32(b, 0x44, 0x00FFFFFF); }, {}, {}, "lies outside the file"},
    {"RegistryOffsetIntoTheHeader", {}, {}, [](std::string& b) { Set32(b, 0x4C, 8); }, {}, {}, "lies outside the file"},
    {"LengthFieldWrong", {}, {}, [](std::string& b) { Set32(b, 0x08, static_cast<unsigned>(b.size() + 1)); }, {}, {}, "length field"},
    {"SetupFileCutShort", {}, {}, [](std::string& b) { b.resize(b.size() - 3); }, {}, {}, "length field"},
    {"FolderIdNamesNoFolder", {}, [](wceload::SetupFile& s) { s.files[1].folderId = 77; }, {}, {}, {}, "names no folder"},
    {"StringIdNamesNoString", {}, [](wceload::SetupFile& s) { s.folders[0].stringIds.push_back(900); }, {}, {}, {}, "names no string"},
    {"FileIdGivenTwice", {}, [](wceload::SetupFile& s) { s.files[1].id = s.files[0].id; }, {}, {}, {}, "given twice"},
    {"DotDotInAFolder", [](cabmake::CabDescription& d) { d.files[1].folder = "%CE1%\\..\\..\\..\\etc"; }, {}, {}, {}, {}, "not a plain name"},
    {"DotDotAsAFileName", [](cabmake::CabDescription& d) { d.files[2].name = ".."; }, {}, {}, {}, {}, "not a plain file name"},
    {"SlashInAFileName", [](cabmake::CabDescription& d) { d.files[2].name = "../../x"; }, {}, {}, {}, {}, "not a plain file name"},
    {"HostPathAsAFolder", [](cabmake::CabDescription& d) { d.files[1].folder = "/tmp"; }, {}, {}, {}, {}, "starts at neither"},
    {"DriveLetterFolder", [](cabmake::CabDescription& d) { d.files[2].folder = "%CE2%\\C:\\Windows"; }, {}, {}, {}, {}, "not a plain name"},
    {"UnknownMacro", [](cabmake::CabDescription& d) { d.files[1].folder = "%CE99%"; }, {}, {}, {}, {}, "no folder for its macro"},
    {"FileListedTwice", [](cabmake::CabDescription& d) { d.files.push_back({"%CE2%", "AIRVEXSVC.LST", "other", 0}); }, {}, {}, {}, {}, "given twice"},
    {"ShortcutOverAFile", [](cabmake::CabDescription& d) { d.files.push_back({"%CE11%", "GLIDEBAR.LNK", "x", 0}); }, {}, {}, {}, {}, "given twice"},
    {"OverTheInstallersJournal", [](cabmake::CabDescription& d) { d.files.push_back({"%CE2%", "WCELOAD-PENDING.JNL", "x", 0}); }, {}, {}, {}, {}, "own journal"},
    {"ValueListedTwice", [](cabmake::CabDescription& d) { d.values.push_back(d.values[0]); }, {}, {}, {}, {}, "given twice"},
    {"NoMemberForAFile", {}, {}, {}, [](std::vector<cabmake::RawMember>& m) { m.pop_back(); }, {}, "no member"},
    {"TwoMembersForAFile", {}, {}, {}, [](std::vector<cabmake::RawMember>& m) { m.push_back({"OTHER.004", "x"}); }, {}, "more than one member"},
    {"NoSetupFile", {}, {}, {}, [](std::vector<cabmake::RawMember>& m) { m.erase(m.begin()); }, {}, "no setup file"},
    {"NotMsce", {}, {}, [](std::string& b) { b[0] = 'X'; }, {}, {}, "MSCE"},
    {"AnotherProcessor", {}, [](wceload::SetupFile& s) { s.architecture = 10003; }, {}, {}, {}, "processor"},
    {"SelfRegistering", [](cabmake::CabDescription& d) { d.files[1].flags = 0x80000000u; }, {}, {}, {}, {}, "self-registered"},
    {"CabinetEndsEarly", {}, {}, {}, {}, [](std::string& c) { c.resize(c.size() - 20); }, "cabinet"},
    {"CabinetHeaderOnly", {}, {}, {}, {}, [](std::string& c) { c.resize(40); }, "cabinet"},
    {"NotACabinet", {}, {}, {}, {}, [](std::string& c) { c = "PK\3\4 a zip, not a cabinet" + std::string(400, 'z'); }, "not a cabinet"},
    {"DamagedData", {}, {}, {}, {}, [](std::string& c) { c[c.size() - 10] ^= 0x55; }, "cabinet"},
};

class HostileCabs : public CabInstall, public ::testing::WithParamInterface<Hostile> {};

// Version 1.0 is installed first so that a refusal has files and values it could harm; on an empty
// device an overwrite of old content would go unseen.
TEST_P(HostileCabs, AreRefusedWithNothingChanged) {
  // The handset holds the Launcher 1.0 and the values it wrote.
  ASSERT_EQ(Install(testing_support::BuildTestCab(LauncherCab("1.0"))), wceload::kInstalled) << log_;
  const std::string cab = HostileCab(GetParam());
  // Install writes this same package again, so it must be there before the snapshot is taken.
  device_.WriteHostFile("Temp/al.cab", cab);
  const DeviceState before = TakeDeviceState(device_.dir());
  EXPECT_EQ(Install(cab), wceload::kRefused);
  EXPECT_NE(log_.find(std::string("refused: ")), std::string::npos) << log_;
  // Without this a case could pass because an earlier, unrelated check refused the package.
  EXPECT_NE(log_.find(GetParam().said), std::string::npos) << log_;
  EXPECT_NE(log_.find("nothing was changed"), std::string::npos) << log_;
  EXPECT_EQ(TakeDeviceState(device_.dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileCabs, ::testing::ValuesIn(kHostile), [](const auto& info) { return info.param.name; });

TEST_F(CabInstall, AFolderThatLinksOutOfTheDeviceIsNotWrittenThrough) {
  // A folder of the device that is a symbolic link to a host folder: the platform layer never
  // follows it out of fs/, so the installation fails and is undone.
  const std::filesystem::path outside = device_.dir() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(device_.Host("프로그램 파일/airvex"));
  // The link stands where the Launcher's own folder should be, so files meant for that folder
  // would land in `outside` if it were followed.
  std::filesystem::create_directory_symlink(outside, device_.Host("프로그램 파일/airvex/airvex launcher"));
  const std::string cab = testing_support::BuildTestCab(LauncherCab("1.1"));
  device_.WriteHostFile("Temp/al.cab", cab);
  const DeviceState before = TakeDeviceState(device_.dir());
  // kRefused is also the result of an installation that began and was undone, not only of a
  // package turned down at the start.
  EXPECT_EQ(Install(cab), wceload::kRefused) << log_;
  // Looks at the link's far side on the host directly, where a file written through it would end
  // up.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_EQ(TakeDeviceState(device_.dir()), before);
}

TEST_F(CabInstall, AFullStorageUndoesWhatWasStaged) {
  ASSERT_EQ(Install(testing_support::BuildTestCab(LauncherCab("1.0"))), wceload::kInstalled) << log_;
  const std::string cab = testing_support::BuildTestCab(LauncherCab("1.1"));
  device_.WriteHostFile("Temp/al.cab", cab);
  const DeviceState before = TakeDeviceState(device_.dir());
  // The journal is written, then the storage fills at the third file's copy.
  ce::ArmFileFaults({.diskFullFromWrite = 4});
  // An EXPECT, so that a wrong result doesn't leave the test before the next line takes the fault
  // away.
  EXPECT_EQ(Install(cab), wceload::kRefused) << log_;
  ce::ArmFileFaults({});
  // 112 is ERROR_DISK_FULL: the installation failed for the reason set up here and not for
  // another.
  EXPECT_NE(log_.find("error 112"), std::string::npos) << log_;
  EXPECT_EQ(TakeDeviceState(device_.dir()), before);
}

// A registry whose Nth write fails, as a handset's registry that is short of room may refuse one.
class FailingRegistry : public ce::RegistryStore {
 public:
  explicit FailingRegistry(int failAt) : inner_(ce::NewMemoryRegistryStore()), failAt_(failAt) {}
  // Every call but SetValue goes straight to the memory store; deletions aren't counted as writes.
  LONG OpenKey(ce::RegKeyId p, const std::vector<std::u16string>& path, ce::RegKeyId& k) override { return inner_->OpenKey(p, path, k); }
  LONG CreateKey(ce::RegKeyId p, const std::vector<std::u16string>& path, ce::RegKeyId& k, bool& c) override {
    return inner_->CreateKey(p, path, k, c);
  }
  LONG DeleteKey(ce::RegKeyId p, const std::vector<std::u16string>& path) override { return inner_->DeleteKey(p, path); }
  LONG QueryValue(ce::RegKeyId k, std::u16string_view n, ce::RegValueData& v) override { return inner_->QueryValue(k, n, v); }
  LONG SetValue(ce::RegKeyId k, std::u16string_view n, DWORD t, const BYTE* d, std::size_t s) override {
    // The count is raised before it is compared, so it starts at 1 and a failAt_ of 0 matches no
    // write. Only the one write that is equal fails: with 2 the first and the third go through,
    // which leaves the undo able to write old values back.
    if (++writes_ == failAt_) return ERROR_OUTOFMEMORY;
    return inner_->SetValue(k, n, t, d, s);
  }
  LONG DeleteValue(ce::RegKeyId k, std::u16string_view n) override { return inner_->DeleteValue(k, n); }
  LONG ListSubkeys(ce::RegKeyId k, std::vector<std::u16string>& n) override { return inner_->ListSubkeys(k, n); }
  LONG ListValues(ce::RegKeyId k, std::vector<ce::RegValueData>& v) override { return inner_->ListValues(k, v); }
  LONG Batch(const std::function<LONG()>& work) override { return inner_->Batch(work); }
  LONG Snapshot(const std::function<LONG()>& work) override { return inner_->Snapshot(work); }

  // Starts the count anew, so `n` counts from this call and not from the writes of an earlier
  // installation.
  void FailAt(int n) {
    failAt_ = n;
    writes_ = 0;
  }

 private:
  std::unique_ptr<ce::RegistryStore> inner_;
  int failAt_;
  int writes_ = 0;
};

// An installation begun by hand, as the installer begins one: the registry journal written for
// `writes`, the files' transaction begun, then each target's new file staged.
struct Begun {
  CStagedFiles files;
  wceload::RegistryChanges registry;
  std::string error;
};
// Follows the order an undo depends on: the registry's old state is planned and written to the
// journal before any file is staged. An ASSERT that fails here ends only this function and not the
// test that called it, though the test is still marked as failed.
void Begin(Begun& begun, const std::vector<std::u16string>& targets, std::vector<wceload::RegistryWrite> writes) {
  ASSERT_TRUE(begun.registry.Plan(std::move(writes), begun.error)) << begun.error;
  ASSERT_TRUE(wceload::WriteJournal(begun.registry, begun.error)) << begun.error;
  ASSERT_TRUE(wceload::BeginFiles(begun.files, "by hand", begun.error)) << begun.error;
  // The content is numbered by position and unlike that of any package, so a new file left in a
  // target's place shows in the snapshot.
  for (std::size_t i = 0; i < targets.size(); ++i)
    ASSERT_TRUE(wceload::StageFile(begun.files, targets[i], "new file " + std::to_string(i), begun.error)) << begun.error;
}

// A target that exists once version 1.0 is installed, so staging it involves an old file.
constexpr char16_t kLocalIni[] = u"\\프로그램 파일\\airvex\\airvex launcher\\local.ini";

TEST_F(CabInstall, AnInstallationCutOffWhileItStagedIsUndoneWhole) {
  // A handset cut off while it staged: new files wait under names of their own, nothing live
  // has changed, and the next start removes every one of them.
  ASSERT_EQ(Install(testing_support::BuildTestCab(LauncherCab("1.0"))), wceload::kInstalled) << log_;
  const DeviceState before = TakeDeviceState(device_.dir());
  {
    // The inner block ends the object's life before recovery runs, so recovery has only what is on
    // the device to go by.
    Begun begun;
    // Two targets replace files of version 1.0; the third is new and lies in a folder that doesn't
    // exist yet, so the undo has a folder to remove as well.
    Begin(begun, {kLocalIni, u"\\프로그램 파일\\airvex\\airvex launcher\\Glidebar.exe", u"\\Windows\\새 폴더\\new.txt"},
          {});
  }
  // Makes sure there is something to undo; otherwise the last comparison would hold even if
  // recovery did nothing.
  ASSERT_NE(TakeDeviceState(device_.dir()), before);

  EXPECT_EQ(wceload::RecoverInterruptedInstallation(), "an interrupted installation was rolled back");
  EXPECT_EQ(TakeDeviceState(device_.dir()), before);
}

TEST_F(CabInstall, AnInstallationCutOffAfterItsSwapsAndValuesIsUndoneWhole) {
  // Everything placed and written, the journal not yet done: the next start undoes it all.
  ASSERT_EQ(Install(testing_support::BuildTestCab(LauncherCab("1.0"))), wceload::kInstalled) << log_;
  const DeviceState before = TakeDeviceState(device_.dir());
  {
    // Ended here, as by a kill: the object goes, its journals stay.
    Begun begun;
    // The roots are HiveRoot's numbers, 3 for the local machine and 2 for the current user. The
    // first write replaces a value of version 1.0, which must come back; the second makes a key
    // that wasn't there, with its default value (the empty name), and that key must go.
    Begin(begun, {kLocalIni, u"\\Windows\\새 폴더\\new.txt"},
          {{3, u"Software\\Airvex\\Launcher", u"Version", REG_SZ, Utf16Bytes(u"9.9")},
           {2, u"Software\\Orvan\\New", u"", REG_DWORD, std::string("\1\0\0\0", 4)}});
    // Files are placed before values are written, so recovery meets both kinds of change at once.
    ASSERT_TRUE(begun.files.Place());
    ASSERT_TRUE(begun.registry.Apply(begun.error)) << begun.error;
  }
  ASSERT_NE(TakeDeviceState(device_.dir()), before);

  EXPECT_EQ(wceload::RecoverInterruptedInstallation(), "an interrupted installation was rolled back");
  EXPECT_EQ(TakeDeviceState(device_.dir()), before);
}

TEST_F(CabInstall, ARegistryWriteThatFailsPutsEveryFileAndValueBack) {
  // 0 lets every write through, so version 1.0 installs normally before the fault is set.
  auto owned = std::make_unique<FailingRegistry>(0);
  // Ownership moves to the device's environment on the next line; this pointer is kept to set the
  // fault later and is good only while the store stays installed there.
  FailingRegistry* registry = owned.get();
  // Must come before the first installation, so that the old values are in this store when the
  // second one replaces them.
  device_.env().Install<ce::RegistryStore>(std::move(owned));
  ASSERT_EQ(Install(testing_support::BuildTestCab(LauncherCab("1.0"))), wceload::kInstalled) << log_;
  const std::string cab = testing_support::BuildTestCab(LauncherCab("1.1"));
  device_.WriteHostFile("Temp/al.cab", cab);
  const DeviceState before = TakeDeviceState(device_.dir());
  // The first value is written, then the second fails: the files are all in place by then.
  registry->FailAt(2);
  EXPECT_EQ(Install(cab), wceload::kRefused) << log_;
  // Taken away before the snapshot, so the comparison runs with no fault set.
  registry->FailAt(0);
  // 14 is ERROR_OUTOFMEMORY, the result FailingRegistry gives, so the failure is the one set up
  // here.
  EXPECT_NE(log_.find("error 14"), std::string::npos) << log_;
  // By the time the write failed the new files had their targets' names, so this holds only if the
  // files were swapped back as well as the first value.
  EXPECT_EQ(TakeDeviceState(device_.dir()), before);
}

}  // namespace
