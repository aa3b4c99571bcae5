// cedev's commands on a real device directory: in-process for the details, and the built
// binary end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ce/device_properties.h"
#include "ce/env.h"
#include "cli.h"
#include "test_support/temp_device.h"

namespace {

namespace fs = std::filesystem;

// Outcome of one in-process run. In these tests code 0 means done, 1 that a well-formed command
// failed, and 2 that the command line itself was wrong.
struct Result {
  int code;
  std::string out;
  std::string err;
};

// Each test gets its own fixture object and so its own scratch directory; no state passes from one
// test to the next. Inside a test the device persists on disk between calls of Run, which is how
// one command's effect is checked by a later one.
class CedevRun : public testing::Test {
 protected:
  // Runs cedev on this test's device (a fresh directory below the temporary device).
  Result Run(std::vector<std::string> args, const std::string& input = "") {
    // The option goes in front of the command, so Run({}) still passes --device and exercises a
    // command line that lacks only the command.
    args.insert(args.begin(), {"--device", dir_.string()});
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = cedev::RunCedev(args, in, out, err);
    return {code, out.str(), err.str()};
  }

  // Binary mode keeps "\r\n" and CP949 bytes exactly as given. The temporary stream closes at the
  // end of the statement, so a following Run reads the complete file.
  void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Must stay declared before dir_, whose initializer calls it.
  testing_support::TempDevice scratch_;
  // Only the path is formed here; nothing creates the directory until a test runs init.
  // HelpAndUsageErrors relies on that to see a device that doesn't exist.
  fs::path dir_ = scratch_.dir() / "handset";
};

// Checks the scripts by their text and never runs them, so any executable will do as ceapp.
TEST_F(CedevRun, StandInsAreDeviceScriptsRunningCeappWithTheBehaviourAsked) {
  ASSERT_EQ(Run({"init"}).code, 0);
  // No --wceload is given, so the command looks for that program relative to /proc/self/exe, which
  // is this test binary in an in-process run. The test therefore needs wceload built in the
  // sibling folder of the build tree.
  const Result done = Run({"standins", "--ceapp", "/bin/true", "--cm-on-close", "after:2", "--hotspots", "2"});
  ASSERT_EQ(done.code, 0) << done.err;
  const fs::path cm = dir_ / "fs/프로그램 파일/orvan-airvex cm/ConnectionManager.exe";
  std::ifstream in(cm);
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 can match only at the start, which makes this a "starts with" check.
  EXPECT_EQ(script.rfind("#!/bin/sh\nexec '/bin/true' ", 0), 0u) << script;
  EXPECT_NE(script.find("--class CONNECTIONMANAGER --title 'Connection Manager' --on-close 'after:2'"),
            std::string::npos);
  // The first and last occurrence differ only when the text stands there at least twice.
  EXPECT_NE(script.find("--class HOTSPOT"), script.rfind("--class HOTSPOT")) << "two hotspot windows";
  EXPECT_TRUE(script.find("-- \"$@\"") != std::string::npos) << "what it received is passed on";
  EXPECT_TRUE((fs::status(cm).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE(fs::exists(dir_ / "fs/프로그램 파일/airvex/airvex launcher/AIRVEX Launcher.exe"));
  EXPECT_TRUE(fs::is_directory(dir_ / "standins"));
  // The CAB installer is the real one built beside cedev, unless the recording one is asked for.
  auto installer = [&] {
    // Opened anew at each call, because the second standins run below replaces the script.
    std::ifstream file(dir_ / "fs/Windows/wceload.exe");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  EXPECT_NE(installer().find("/wceload/wceload' \"$@\""), std::string::npos) << installer();
  ASSERT_EQ(Run({"standins", "--ceapp", "/bin/true", "--cab-installer", "recording"}).code, 0);
  EXPECT_NE(installer().find("exec '/bin/true' --program"), std::string::npos) << installer();
  // A path given by option is taken as it stands: when it can't run, the command fails instead of
  // falling back to the program beside cedev.
  EXPECT_EQ(Run({"standins", "--ceapp", "/bin/true", "--wceload", "/nonexistent/wceload"}).code, 1);

  EXPECT_EQ(Run({"standins", "--ceapp", "/bin/true", "--hotspots", "x"}).code, 1);
  // Refused as the stand-in's ceapp would refuse them at every start.
  for (const char* how : {"sometimes", "after:", "after:0", "after:99999999999", "after:2x"})
    EXPECT_EQ(Run({"standins", "--ceapp", "/bin/true", "--cm-on-close", how}).code, 1) << how;
  EXPECT_EQ(Run({"standins", "--ceapp", "/nonexistent/ceapp"}).code, 1);
}

TEST_F(CedevRun, InitCreatesADeviceAndRefusesToClobberOne) {
  // An OEM text other than the default, so that the later init --force visibly puts the default
  // CP-X501 back.
  ASSERT_EQ(Run({"init", "--oem-info", "CP-X999"}).code, 0);
  for (const char* folder : {"fs/Windows", "fs/Temp", "fs/프로그램 파일"})
    EXPECT_TRUE(fs::is_directory(dir_ / folder)) << folder;
  EXPECT_TRUE(fs::exists(dir_ / "registry.db"));
  ce::DeviceProperties props;
  std::string error;
  ASSERT_TRUE(ce::LoadDeviceProperties(dir_ / "device.ini", props, error)) << error;
  EXPECT_EQ(props.oemInfo, u"CP-X999");
  EXPECT_EQ(props.codePage, 949u);

  // This key and the file below are markers: the key must survive the refused init and go with the
  // forced one, while the file must survive both.
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\X"}).code, 0);
  WriteFile(dir_ / "fs/Temp/keep.txt", "kept");
  const Result again = Run({"init"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\X"}).code, 0);

  // Forcing starts the registry and the properties over but leaves the files under fs alone.
  ASSERT_EQ(Run({"init", "--force"}).code, 0);
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\X"}).code, 1);
  EXPECT_TRUE(fs::exists(dir_ / "fs/Temp/keep.txt"));
  ASSERT_TRUE(ce::LoadDeviceProperties(dir_ / "device.ini", props, error));
  EXPECT_EQ(props.oemInfo, u"CP-X501");
  EXPECT_EQ(Run({"init", "--code-page", "12"}).code, 1);
}

// Goes through the typed values of ParseTypedData and their rendering by DataText, then deletes a
// value, a subtree and, in vain, a root.
TEST_F(CedevRun, AddQueryAndDelete) {
  ASSERT_EQ(Run({"init"}).code, 0);
  const std::string cm = "HKLM\\SOFTWARE\\Orvan-Airvex\\CM";
  ASSERT_EQ(Run({"add", cm, "CONNECT", "REG_DWORD", "1"}).code, 0);
  // "@" on the command line is the default value, whose name is empty; query shows it as
  // "(default)".
  ASSERT_EQ(Run({"add", cm, "@", "REG_SZ", "기본"}).code, 0);
  // Adding a value creates the missing key LOG on the way. The listing of its parent then ends
  // with "LOG\".
  ASSERT_EQ(Run({"add", cm + "\\LOG", "bytes", "REG_BINARY", "01,ab"}).code, 0);
  // After C++ escaping the argument is a\0b with a real backslash, which is stored as the two
  // strings "a" and "b" and shown joined by \0 again.
  ASSERT_EQ(Run({"add", cm, "list", "REG_MULTI_SZ", "a\\0b"}).code, 0);
  // One more than the largest 32-bit number, 4294967295.
  EXPECT_EQ(Run({"add", cm, "bad", "REG_DWORD", "4294967296"}).code, 1);
  EXPECT_EQ(Run({"add", cm, "bad", "REG_WHAT", "1"}).code, 1);

  // Keys are found whatever the case. The heading repeats the names as typed here and only expands
  // the root to its long form.
  const Result all = Run({"query", "hklm\\software\\orvan-airvex\\cm"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out,
            "HKEY_LOCAL_MACHINE\\software\\orvan-airvex\\cm\n"
            "    (default)    REG_SZ    \"기본\"\n"
            "    CONNECT    REG_DWORD    0x1 (1)\n"
            "    list    REG_MULTI_SZ    \"a\\0b\"\n"
            "    LOG\\\n");
  // The value is found as BYTES but printed under its stored name, "bytes".
  EXPECT_EQ(Run({"query", cm + "\\LOG", "BYTES"}).out,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM\\LOG\n    bytes    REG_BINARY    01 ab\n");

  EXPECT_EQ(Run({"delete", cm, "CONNECT"}).code, 0);
  const Result missing = Run({"query", cm, "CONNECT"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("not found"), std::string::npos);
  // Deleting a value that is already gone fails here, unlike a deletion in an imported .reg file,
  // which ApplyRegEdits accepts.
  EXPECT_EQ(Run({"delete", cm, "CONNECT"}).code, 1);
  // Takes the whole subtree along, so the key two levels down is gone in the next check.
  EXPECT_EQ(Run({"delete", "HKLM\\SOFTWARE"}).code, 0);
  EXPECT_EQ(Run({"query", cm}).code, 1);
  // A root key can't be deleted.
  EXPECT_EQ(Run({"delete", "HKLM"}).code, 1);
}

TEST_F(CedevRun, ImportIsAllOrNothingAndExportRoundTrips) {
  ASSERT_EQ(Run({"init"}).code, 0);
  const Result bad = Run({"import", "-"},
                         "Windows Registry Editor Version 5.00\n\n"
                         "[HKLM\\SOFTWARE\\A]\n"
                         "\"ok\"=dword:00000001\n"
                         "[-HKLM\\SOFTWARE\\B]\n"
                         "\"broken\"=dword:zz\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("line 6"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("nothing was imported"), std::string::npos);
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\A"}).code, 1);

  const fs::path file = scratch_.dir() / "in.reg";
  // A REGEDIT4 file is read in the device's code page, 949 by default: B0 AA is 값 and C7 C1 B7 CE
  // is 프로. The eight hex(1) bytes are ANSI text too and become 16 bytes of UTF-16, still without a
  // terminator.
  WriteFile(file,
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM]\r\n"
            "\"Brivane_Date\"=hex(1):31,39,39,39,30,31,30,31\r\n"  // ANSI bytes in REGEDIT4
            "\"\xB0\xAA\"=\"\xC7\xC1\xB7\xCE\"\r\n");
  ASSERT_EQ(Run({"import", file.string()}).code, 0);
  EXPECT_NE(Run({"query", "HKLM\\SOFTWARE\\Orvan-Airvex\\CM"}).out.find(
                "Brivane_Date    REG_SZ    \"19990101\" (16 bytes, no terminator)"),
            std::string::npos);
  EXPECT_NE(Run({"query", "HKLM\\SOFTWARE\\Orvan-Airvex\\CM", "값"}).out.find("\"프로\""),
            std::string::npos);

  const fs::path utf16 = scratch_.dir() / "out16.reg";
  ASSERT_EQ(Run({"export", "HKLM\\SOFTWARE", utf16.string(), "--utf16"}).code, 0);
  // The reference for the round trip: the whole registry as text before SOFTWARE is deleted and
  // brought back from the UTF-16 file.
  const std::string whole = Run({"export"}).out;
  ASSERT_EQ(Run({"delete", "HKLM\\SOFTWARE"}).code, 0);
  ASSERT_EQ(Run({"import", utf16.string()}).code, 0);
  EXPECT_EQ(Run({"export"}).out, whole);
  // A REG_SZ without its terminator must be written as hex(1), since a quoted string would read
  // back with a terminator added.
  EXPECT_NE(whole.find("\"Brivane_Date\"=hex(1):31,00"), std::string::npos) << whole;
}

// No init here: help and usage errors must come out before the device is looked for, or these
// calls would give 1 instead of 0 or 2.
TEST_F(CedevRun, HelpAndUsageErrors) {
  for (const char* command : {"init", "show", "path", "import", "export", "query", "add", "delete"}) {
    const Result help = Run({command, "--help"});
    EXPECT_EQ(help.code, 0) << command;
    EXPECT_NE(help.out.find(std::string("usage: cedev [--device DIR] ") + command),
              std::string::npos);
  }
  EXPECT_EQ(Run({"--help"}).code, 0);
  EXPECT_EQ(Run({"frobnicate"}).code, 2);
  EXPECT_EQ(Run({}).code, 2);
  EXPECT_EQ(Run({"query"}).code, 2);
  // A key alone is a valid add, but a value name needs its type and data as well.
  EXPECT_EQ(Run({"add", "HKLM\\A", "v"}).code, 2);
  EXPECT_EQ(Run({"query", "HKLM\\A", "--bogus"}).code, 2);
  // Commands other than init need the device to exist.
  const Result none = Run({"show"});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("cedev init"), std::string::npos);
}

TEST_F(CedevRun, PathGivesHostPathsInsideFsOnly) {
  ASSERT_EQ(Run({"init"}).code, 0);
  // The folder is found without regard to case and printed as Temp, and the file itself needn't
  // exist.
  const Result temp = Run({"path", "\\TEMP\\update.ini"});
  ASSERT_EQ(temp.code, 0) << temp.err;
  // Drops the newline that ends the output before comparing paths.
  EXPECT_EQ(fs::path(temp.out.substr(0, temp.out.size() - 1)),
            dir_ / "fs" / "Temp" / "update.ini");
  // Two steps up from Temp would reach device.ini, which does exist beside fs, so the refusal
  // isn't just a missing file.
  EXPECT_EQ(Run({"path", "\\Temp\\..\\..\\device.ini"}).code, 1);
}

// The built binary, with CE_DEVICE choosing the device and a .reg file on standard input.
TEST_F(CedevRun, IniAnswersAsTheProgramsReaderReadsTheFile) {
  ASSERT_EQ(Run({"init"}).code, 0);
  // CP949 bytes in the file, UTF-8 on the command line and in the answers.
  WriteFile(dir_ / "fs/Temp/update.ini",
            "[CP-X301]\r\nCM_Version=3.0\r\n[CP-X501]\r\nCM_Version=1.1.0 \r\nAL_Version=\xb0\xa1\r\n"
            "[LOGSERVER]\r\nURL=10.0.12.45\r\n");
  WriteFile(dir_ / "fs/Temp/local.ini", "[CM_VERSION]\r\nVersion = 1.0.0\r\nZipFile=cm.zip\r\n");
  // One answer line per query, in order, and a missing entry still exits with 0. CM_Version stands
  // in two sections with different values, and the blank after 1.1.0 must be kept.
  const Result search = Run({"ini", "\\Temp\\update.ini", "CP-X501/CM_Version=", "CP-X501/AL_Version=",
                             "CYBERBANK/CM_Version=", "LOGSERVER/URL"});
  ASSERT_EQ(search.code, 0) << search.err;
  EXPECT_EQ(search.out, "found 1.1.0 \nfound 가\nmissing\nfound 10.0.12.45\n");
  // Without "=" in the query, the key is found although the file has blanks around its "=".
  const Result lines = Run({"ini", "\\TEMP\\LOCAL.INI", "CM_VERSION/Version", "CM_VERSION/ExeFile"});
  ASSERT_EQ(lines.code, 0) << lines.err;
  EXPECT_EQ(lines.out, "found 1.0.0\nmissing\n");
  EXPECT_EQ(Run({"ini", "\\Temp\\none.ini", "CM_VERSION/Version"}).out, "missing\n");
  // A signed description's serial and expiry, as the program takes them or refuses them.
  WriteFile(dir_ / "fs/Temp/signed.ini",
            "[SIGNATURE]\r\nSerial= 007 \r\nExpires=2027-02-01T00:00:00Z\r\n[OTHER]\r\nSerial=7a\r\n"
            "Expires=2027-02-30T00:00:00Z\r\n");
  // The part after "=@" names how the value is read. " 007 " gives 7, while 7a and 30 February are
  // unreadable, which is kept apart from missing.
  const Result read = Run({"ini", "\\Temp\\signed.ini", "SIGNATURE/Serial=@serial", "SIGNATURE/Expires=@utc-time",
                           "OTHER/Serial=@serial", "OTHER/Expires=@utc-time", "NONE/Serial=@serial"});
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, "found 7\nfound 2027-02-01T00:00:00Z\nunreadable\nunreadable\nmissing\n");
  EXPECT_EQ(Run({"ini", "\\Temp\\signed.ini", "SIGNATURE/Serial=@number"}).code, 1);
  const Result bad = Run({"ini", "\\Temp\\local.ini", "Version"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("a query is SECTION/KEY"), std::string::npos) << bad.err;
}

TEST_F(CedevRun, BinaryEndToEnd) {
  const fs::path reg = scratch_.dir() / "demo.reg";
  WriteFile(reg,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvan-Airvex\\CM\\LOG]\n"
            "\"COUNT\"=dword:00000001\n\"1\"=\"user=demo&result=ok\"\n");
  const fs::path out = scratch_.dir() / "show.txt";
  // A variable assignment in front of the command, so the shell sets it for that command alone.
  // The quotes keep a path with blanks in one piece.
  const std::string device = "CE_DEVICE='" + dir_.string() + "' ";
  const std::string cedev = std::string("'") + CEDEV_BINARY + "'";
  // std::system returns a wait status, not an exit code. A command ended by a signal gives -1,
  // which matches no expected code.
  auto sh = [](const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Here init takes the directory as an argument; the later commands find it through CE_DEVICE.
  ASSERT_EQ(sh(cedev + " init '" + dir_.string() + "' >/dev/null"), 0);
  ASSERT_EQ(sh(device + cedev + " import - < '" + reg.string() + "'"), 0);
  ASSERT_EQ(sh(device + cedev + " show > '" + out.string() + "'"), 0);
  std::ifstream in(out);
  std::stringstream shown;
  shown << in.rdbuf();
  EXPECT_NE(shown.str().find("oem_info      CP-X501"), std::string::npos) << shown.str();
  EXPECT_NE(shown.str().find("\\프로그램 파일\\"), std::string::npos);
  EXPECT_NE(shown.str().find("COUNT = REG_DWORD 0x1 (1)"), std::string::npos);
  EXPECT_NE(shown.str().find("1 = REG_SZ \"user=demo&result=ok\""), std::string::npos);
  // Empty input has no header line and so isn't a .reg file.
  EXPECT_EQ(sh(device + cedev + " import - < /dev/null 2>/dev/null"), 1);
}

}  // namespace
