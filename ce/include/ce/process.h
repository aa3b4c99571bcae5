// Processes of the handset. A device file runs as a host program when the host can run it
// (an executable or a script under fs/); docs/processes.md gives the rules.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ce/handles.h"
#include "ce/threads.h"  // CREATE_SUSPENDED
#include "ce/types.h"

constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
// A shell verb that the file's kind doesn't offer.
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct SECURITY_ATTRIBUTES;
struct STARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Starts `imageName` with `commandLine` as its arguments (the handset passes the arguments
// alone, without the program's name). Handle inheritance, environment, current folder and
// start-up information don't exist on the handset and are ignored; CREATE_SUSPENDED is refused
// with ERROR_INVALID_PARAMETER, other creation flags are ignored. Fails with
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_EXE_FORMAT or ERROR_ACCESS_DENIED.
BOOL CreateProcessW(LPCWSTR imageName, LPCWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE while the process runs, then its exit code.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

DWORD GetCurrentProcessId();

namespace ce {

class Env;

// One start of a program through CreateProcessW or ShellExecuteExW, as the launcher saw it.
struct Launch {
  std::string api;               // "CreateProcessW" or "ShellExecuteExW"
  std::u16string devicePath;     // as the caller gave it
  std::u16string verb;           // ShellExecuteExW's verb; empty for none
  std::u16string parameters;     // the command line after the program's name
  int showCommand = 0;
  bool started = false;
  DWORD error = ERROR_SUCCESS;   // why it didn't start
  DWORD processId = 0;           // the host process id (0 when faked or failed)
};

// What a faked start gives instead of running the program.
struct FakeStart {
  DWORD error = ERROR_SUCCESS;   // ERROR_SUCCESS: started, and already ended with exitCode
  DWORD exitCode = 0;
};

// Starts device files as host programs and records every start. An Env service; tests of
// the system's code read Launches() and may turn real starts off with FakeStarts().
class ProcessLauncher {
 public:
  static std::unique_ptr<ProcessLauncher> Create(Env& env);
  explicit ProcessLauncher(Env& env);

  // Starts `launch.devicePath` with `launch.parameters`; fills in started, error and
  // processId, records the start, traces it and gives the process's handle (null on failure).
  HANDLE Start(Launch& launch);

  std::vector<Launch> Launches();
  // Every later start is answered by `fake` (recorded, traced, nothing run); null: real starts.
  void FakeStarts(std::function<FakeStart(const Launch&)> fake);

 private:
  Env& env_;
  std::mutex mutex_;
  std::vector<Launch> launches_;
  std::function<FakeStart(const Launch&)> fake_;
};

// The handset shell's splitting of a command line into arguments: blanks (space, tab)
// separate arguments outside double quotes; a double quote starts or ends a quoted part;
// backslashes are literal unless they come before a double quote, where 2n backslashes give n
// and the quote keeps its meaning, and 2n+1 give n and a literal quote; inside a quoted part
// two double quotes in a row give one literal quote.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine);

}  // namespace ce
