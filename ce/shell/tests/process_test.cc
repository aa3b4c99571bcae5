/*
 * Starts programs through CreateProcessW and ShellExecuteExW on a temporary device and checks what
 * each start gives back: handles, exit codes, error codes, log lines, launch records and trace
 * lines. The programs are small shell scripts written under the device's file tree. They report
 * through files in the device folder, which the test reads back once the process has ended, so
 * waiting has to come before reading. One test swaps real starts for scripted outcomes, and the
 * last checks command line splitting alone, with no device.
 */
#include "ce/process.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "ce/last_error.h"
#include "ce/shell.h"
#include "ce/text.h"
#include "ce/trace.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

class ProcessTest : public ::testing::Test {
 protected:
  // The mode is set by chmod after the file is written, so it is exactly the one asked for,
  // whatever the umask. The path is relative to the device's file tree, while HostLines reads from
  // the device folder itself.
  void WriteHostProgram(const std::string& relative, const std::string& content, mode_t mode) {
    device_.WriteHostFile(relative, content);
    chmod(device_.Host(relative).c_str(), mode);
  }
  // A shell script under fs/ that the host can run (or not, with mode 0644).
  void WriteProgram(const std::string& relative, const std::string& body, mode_t mode = 0755) {
    // The interpreter line comes first because it is what lets the host run a text file, and what
    // a start without execute bits has to go by.
    WriteHostProgram(relative, "#!/bin/sh\n" + body, mode);
  }
  // A missing file gives no lines, so a program that never ran shows up as a failed comparison and
  // not as a crash.
  std::vector<std::string> HostLines(const std::string& name) {
    std::ifstream in(device_.dir() / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits first, because a process that still runs would give STILL_ACTIVE and not its own code.
  // The handle stays open and is the caller's to close.
  DWORD ExitCodeOf(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
  }
  // Writes each argument on a line of <device>/args, then the device and the show command.
  void WriteArgumentEcho(const std::string& relative) {
    // The quoted "$@" keeps an argument with spaces on one line. The first redirection truncates
    // the file, so a second run replaces the first one's report. Exit code 7 can't be mistaken for
    // the 0 of a script that simply ran to its end.
    WriteProgram(relative,
                 "for a in \"$@\"; do echo \"$a\"; done > \"$CE_DEVICE/args\"\n"
                 "echo \"device=$CE_DEVICE show=$CE_SHOW\" >> \"$CE_DEVICE/args\"\n"
                 "exit 7\n");
  }
  // Made anew for each test, so launch records, logs and files of one test never reach another.
  TempDevice device_;
};

TEST_F(ProcessTest, CreateProcessRunsTheProgramWithItsArgumentsAndGivesItsExitCode) {
  // The script loops until the file "go" exists, so the checks for a running process can't lose a
  // race against a program that ends quickly.
  WriteProgram("Windows/wceload.exe",
               "while [ ! -e \"$CE_DEVICE/go\" ]; do sleep 0.01; done\n"
               "for a in \"$@\"; do echo \"$a\"; done > \"$CE_DEVICE/args\"\n"
               "exit 7\n");
  PROCESS_INFORMATION info{};
  // The second argument holds the arguments alone, without the program's name. The quotes keep the
  // path with a space together as the fourth argument and are gone when the program sees it.
  ASSERT_TRUE(CreateProcessW(u"\\Windows\\wceload.exe", u"/noui /delete 0 \"\\Temp\\새 package.cab\"",
                             nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_NE(info.dwProcessId, 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_TIMEOUT);
  // Only the file's existence matters: it lets the script leave its loop.
  std::ofstream(device_.dir() / "go").put('\n');

  EXPECT_EQ(ExitCodeOf(info.hProcess), 7u);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0) << "the primary thread ends with it";
  EXPECT_EQ(HostLines("args"), (std::vector<std::string>{"/noui", "/delete", "0", "\\Temp\\새 package.cab"}));
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_TRUE(CloseHandle(info.hProcess));
  // The closed handle's value is used again on purpose: it must be refused from now on.
  EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, ProgramsAreFoundWhateverTheCaseAndBareNamesInWindows) {
  WriteArgumentEcho("프로그램 파일/orvan-airvex cm/ConnectionManager.exe");
  WriteArgumentEcho("Windows/tool.exe");
  // The first name differs from the written path in case only, in folder and file alike; the
  // second has no folder and must be found in \Windows.
  for (const char16_t* name : {u"\\프로그램 파일\\ORVAN-AIRVEX CM\\connectionmanager.EXE", u"TOOL.exe"}) {
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(name, u"-close", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(ExitCodeOf(info.hProcess), 7u);
    // CreateProcessW was given no show command, and the program then sees 1.
    EXPECT_EQ(HostLines("args"), (std::vector<std::string>{"-close", "device=" + device_.dir().string() + " show=1"}));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
}

TEST_F(ProcessTest, FailuresGiveTheHandsetsErrorCodes) {
  // The length is given because the text has zero bytes in it: built from the pointer alone, the
  // string would end after three bytes.
  WriteHostProgram("Windows/junk.exe", std::string("MZ\x90\0\3\0\0\0", 8), 0755);
  // Neither a program the host knows nor a script: no execute bits make it one.
  WriteHostProgram("Windows/notrunnable.exe", "exit 0\n", 0644);
  // The host reports a missing interpreter just as it does a missing file, yet the file is there,
  // so the expected error is a bad format and not "file not found".
  WriteHostProgram("Windows/nointerpreter.exe", "#!/no/such/interpreter\nexit 0\n", 0755);
  std::filesystem::create_directories(device_.Host("Windows/folder.exe"));

  // The files written above make \Windows exist, so a missing program in it is "file not found",
  // while a missing folder on the way is "path not found".
  struct Case {
    const char16_t* path;
    DWORD error;
    int shellCode;  // hInstApp of ShellExecuteExW
  } cases[] = {
      {u"\\Windows\\missing.exe", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
      {u"missing.exe", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
      {u"\\No Such Folder\\app.exe", ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
      {u"\\Windows\\junk.exe", ERROR_BAD_EXE_FORMAT, 11},
      {u"\\Windows\\notrunnable.exe", ERROR_BAD_EXE_FORMAT, 11},
      {u"\\Windows\\nointerpreter.exe", ERROR_BAD_EXE_FORMAT, 11},
      {u"\\Windows\\folder.exe", ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED},
      {u"", ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    // The index comes from the element's address, which works only while the loop takes each case
    // by reference.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    PROCESS_INFORMATION info{};
    // Cleared before each call, so the code read afterwards can't be one left by the call before.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(c.path, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(info.hProcess, nullptr);

    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    sei.lpVerb = u"open";
    sei.lpFile = c.path;
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&sei));
    EXPECT_EQ(GetLastError(), c.error);
    // The field has a handle's type but carries a number here: values up to 32 are error codes.
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(sei.hInstApp), c.shellCode);
    EXPECT_EQ(sei.hProcess, nullptr);
  }
  for (const ce::Launch& launch : device_.env().Service<ce::ProcessLauncher>().Launches()) EXPECT_FALSE(launch.started);
}

// A program the handset received as a file (a package's) has no host execute bits, yet the
// handset runs every program file: a script is run through the interpreter its first line names.
TEST_F(ProcessTest, AScriptWithoutExecuteBitsRunsThroughItsInterpreter) {
  // Mode 0644 makes a direct start by the host fail. Exit code 5 and the echoed argument show that
  // the script's body ran and got its parameters.
  WriteProgram("Windows/delivered.exe", "echo \"$1\" > \"$CE_DEVICE/args\"\nexit 5\n", 0644);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(u"\\Windows\\delivered.exe", u"-close", nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             nullptr, &info));
  EXPECT_EQ(ExitCodeOf(info.hProcess), 5u);
  EXPECT_EQ(HostLines("args"), std::vector<std::string>{"-close"});
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST_F(ProcessTest, CreateSuspendedIsRefused) {
  WriteArgumentEcho("Windows/tool.exe");
  PROCESS_INFORMATION info{};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(u"\\Windows\\tool.exe", nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                              nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A refused start must leave no trace of a run: the script would have written this file.
  EXPECT_FALSE(std::filesystem::exists(device_.dir() / "args"));
}

TEST_F(ProcessTest, ShellExecuteOpensWithTheOpenVerbInAnyCase) {
  WriteArgumentEcho("프로그램 파일/orvan-airvex cm/ConnectionManager.exe");
  // No verb counts as "open". The verb "opens" guards against a comparison that looks at the
  // beginning only.
  struct Case {
    const char16_t* verb;
    bool started;
  } cases[] = {{u"open", true}, {u"OPEN", true}, {nullptr, true}, {u"print", false}, {u"opens", false}};
  for (const Case& c : cases) {
    SHELLEXECUTEINFOW sei{};
    // The handset's own structure size is used here and sizeof in the other tests: both must be
    // accepted.
    sei.cbSize = kHandsetShellExecuteInfoSize;
    sei.fMask = SEE_MASK_NOCLOSEPROCESS;
    sei.lpVerb = c.verb;
    sei.lpFile = u"\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe";
    sei.lpParameters = u"-close";
    sei.nShow = 5;
    SetLastError(0);
    ASSERT_EQ(ShellExecuteExW(&sei), c.started ? TRUE : FALSE);
    if (!c.started) {
      EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
      EXPECT_EQ(reinterpret_cast<std::intptr_t>(sei.hInstApp), SE_ERR_NOASSOC);
      continue;
    }
    EXPECT_GT(reinterpret_cast<std::intptr_t>(sei.hInstApp), 32);
    ASSERT_NE(sei.hProcess, nullptr);
    EXPECT_EQ(ExitCodeOf(sei.hProcess), 7u);
    EXPECT_EQ(HostLines("args"), (std::vector<std::string>{"-close", "device=" + device_.dir().string() + " show=5"}));
    CloseHandle(sei.hProcess);
  }
}

TEST_F(ProcessTest, ShellExecuteGivesAProcessHandleOnlyWhenAskedAndChecksTheSize) {
  WriteArgumentEcho("Windows/tool.exe");
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.lpFile = u"\\Windows\\tool.exe";
  // Filled with a value that is no handle, so the null below shows that the call cleared the field
  // and didn't just leave it alone.
  sei.hProcess = reinterpret_cast<HANDLE>(0x1234);
  ASSERT_TRUE(ShellExecuteExW(&sei));
  EXPECT_EQ(sei.hProcess, nullptr);

  // Everything else in the structure still describes a start that worked a moment ago, so the size
  // alone is the reason for the refusal.
  sei.cbSize = 0;
  SetLastError(0);
  EXPECT_FALSE(ShellExecuteExW(&sei));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ShellExecuteExW(nullptr));
}

TEST_F(ProcessTest, ASignalledProgramEndsWithAnExitCodeAboveTheProgramsOwn) {
  // In the script $$ is its own process id, so it kills itself with signal 9. The exit code
  // follows the shell convention of 128 plus the signal: 128 + 9 = 137.
  WriteProgram("Windows/crash.exe", "kill -9 $$\n");
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(u"\\Windows\\crash.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(ExitCodeOf(info.hProcess), 128u + 9u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

// An input that is at its end makes the script's read fail, which gives "input:empty". The sixth
// field of /proc/<pid>/stat is the session id, equal to the process id for a session's leader. The
// fields are split at spaces, so the program's name must have none.
TEST_F(ProcessTest, AProgramSharesNoStreamNorTerminalWithItsStarter) {
  // It reports what it has: its input, its session, and where its output goes.
  WriteProgram("Windows/tool.exe",
               "echo out\n"
               "echo err >&2\n"
               "if read line; then echo \"read:$line\"; else echo \"input:empty\"; fi\n"
               "set -- $(cat /proc/$$/stat)\n"
               "[ \"$6\" = \"$$\" ] && echo \"session:own\"\n"
               "exit 0\n");
  // Two runs show that the log is appended to: each adds a heading and four lines, 10 in all, with
  // the headings at 0 and 5.
  for (int run = 0; run < 2; ++run) {
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(u"\\Windows\\tool.exe", u"-x", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(ExitCodeOf(info.hProcess), 0u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  // Each start appends its lines to the program's log, after one that says what started.
  const std::vector<std::string> log = HostLines("log/tool.exe.log");
  ASSERT_EQ(log.size(), 10u);
  for (size_t start : {size_t{0}, size_t{5}}) {
    EXPECT_EQ(log[start].rfind("=== ", 0), 0u) << log[start];
    EXPECT_NE(log[start].find(" CreateProcessW \\Windows\\tool.exe -x (pid "), std::string::npos) << log[start];
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(start) + 1, log.begin() + static_cast<long>(start) + 5),
              (std::vector<std::string>{"out", "err", "input:empty", "session:own"}));
  }
}

TEST_F(ProcessTest, EveryStartIsRecordedAndTraced) {
  // Turned on before the first start, since the lines are read back at the end.
  device_.env().Service<ce::TraceLog>().KeepLines(true);
  WriteArgumentEcho("Windows/tool.exe");
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(u"\\Windows\\tool.exe", u"a \"b c\"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  // Called only to wait for the end; the code itself is checked elsewhere.
  ExitCodeOf(info.hProcess);
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.lpVerb = u"OPEN";
  sei.lpFile = u"\\Windows\\gone.exe";
  sei.lpParameters = u"-x";
  sei.nShow = 5;
  EXPECT_FALSE(ShellExecuteExW(&sei));

  // Failed starts are listed too, in the order of the calls.
  const std::vector<ce::Launch> launches = device_.env().Service<ce::ProcessLauncher>().Launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].api, "CreateProcessW");
  EXPECT_EQ(launches[0].parameters, u"a \"b c\"");
  EXPECT_TRUE(launches[0].started);
  EXPECT_EQ(launches[0].processId, info.dwProcessId);
  EXPECT_EQ(launches[1].api, "ShellExecuteExW");
  EXPECT_EQ(launches[1].verb, u"OPEN");
  EXPECT_EQ(launches[1].showCommand, 5);
  EXPECT_FALSE(launches[1].started);
  EXPECT_EQ(launches[1].error, ERROR_FILE_NOT_FOUND);

  std::vector<std::string> traced;
  for (const std::string& line : device_.env().Service<ce::TraceLog>().Lines())
    if (line.find("\"event\":\"process\"") != std::string::npos) traced.push_back(line);
  ASSERT_EQ(traced.size(), 2u);
  // Two levels of escaping meet here: four backslashes in the source are two in the trace line,
  // which stand for one in the path.
  EXPECT_NE(traced[0].find("\"path\":\"\\\\Windows\\\\tool.exe\",\"verb\":\"\",\"parameters\":\"a \\\"b c\\\"\""), std::string::npos) << traced[0];
  EXPECT_NE(traced[0].find("\"ok\":true"), std::string::npos) << traced[0];
  // The fields are matched as one run of text, so their order is checked as well. Error 2 is
  // ERROR_FILE_NOT_FOUND.
  EXPECT_NE(traced[1].find("\"verb\":\"OPEN\",\"parameters\":\"-x\",\"show\":5,\"ok\":false,\"error\":2"), std::string::npos) << traced[1];
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST_F(ProcessTest, FakedStartsRunNothingAndGiveTheScriptedOutcome) {
  auto& launcher = device_.env().Service<ce::ProcessLauncher>();
  // The function gets the launch as recorded and answers with an error code and an exit code; the
  // exit code counts only when the error is ERROR_SUCCESS.
  launcher.FakeStarts([](const ce::Launch& launch) {
    return launch.parameters == u"fail" ? ce::FakeStart{ERROR_BAD_EXE_FORMAT, 0} : ce::FakeStart{ERROR_SUCCESS, 42};
  });
  PROCESS_INFORMATION info{};
  // No such program was written to the device, so success can only come from the fake.
  ASSERT_TRUE(CreateProcessW(u"\\Windows\\wceload.exe", u"/noui", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  // A faked process has already ended when the call returns, so a wait of zero is enough.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(info.hProcess), 42u);
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(u"\\Windows\\wceload.exe", u"fail", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(launcher.Launches().size(), 2u);

  launcher.FakeStarts(nullptr);
  EXPECT_FALSE(CreateProcessW(u"\\Windows\\wceload.exe", u"/noui", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << "real starts again: the device has no \\Windows";
}

TEST(CommandLine, SplitsAsTheHandsetsShellDoes) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"", {}},
      {u"  \t ", {}},
      {u"-close", {u"-close"}},
      {u"/noui /delete 0 \"\\Temp\\my pkg.cab\"", {u"/noui", u"/delete", u"0", u"\\Temp\\my pkg.cab"}},
      {u"a\tb   c ", {u"a", u"b", u"c"}},
      {u"\"\"", {u""}},
      {u"x \"\" y", {u"x", u"", u"y"}},
      {u"ab\"c d\"ef", {u"abc def"}},
      {u"\\\\server\\share\\", {u"\\\\server\\share\\"}},
      {u"a\\\"b", {u"a\"b"}},
      {u"a\\\\\"b c\"", {u"a\\b c"}},
      {u"a\\\\\\\"b", {u"a\\\"b"}},
      {u"\"say \"\"hi\"\"\"", {u"say \"hi\""}},
      {u"\"unterminated quote", {u"unterminated quote"}},
      {u"프로그램 \"파일 이름\"", {u"프로그램", u"파일 이름"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ce::SplitCommandLine(c.line), c.args) << ce::Utf16ToUtf8(c.line);
}

}  // namespace
