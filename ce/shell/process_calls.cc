// The handset's process calls, on the current environment's ProcessLauncher.
#include <unistd.h>

#include "ce/env.h"
#include "ce/last_error.h"
#include "ce/process.h"
#include "ce/shell.h"
#include "ce/threads.h"
#include "process_object.h"

namespace {

// CreateProcessW ignores its STARTUPINFOW, so its launches carry this value instead.
constexpr int kShowNormal = 1;

ce::ProcessLauncher& Launcher() { return ce::CurrentEnv().Service<ce::ProcessLauncher>(); }

// ShellExecuteExW's hInstApp: above 32 for a success, else the old shell's error number.
HINSTANCE InstanceResult(DWORD error) {
  // Starts at 33, the lowest value that reads as success, so ERROR_SUCCESS just breaks out; the
  // other cases replace it with a number of 32 or less, as SE_ERR_FNF is 2.
  int code = 33;
  switch (error) {
    case ERROR_SUCCESS: break;
    case ERROR_FILE_NOT_FOUND: code = SE_ERR_FNF; break;
    case ERROR_PATH_NOT_FOUND: code = SE_ERR_PNF; break;
    case ERROR_ACCESS_DENIED: code = SE_ERR_ACCESSDENIED; break;
    case ERROR_NO_ASSOCIATION: code = SE_ERR_NOASSOC; break;
    // The old numbering has 11 for a bad program format, where the error passed in is 193.
    // Returned unchanged, 193 would read as a success.
    case ERROR_BAD_EXE_FORMAT: code = static_cast<int>(ERROR_BAD_FORMAT); break;
    default: code = 0; break;  // out of memory and the like
  }
  return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code));
}

}  // namespace

BOOL CreateProcessW(LPCWSTR imageName, LPCWSTR commandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL, DWORD creationFlags, LPVOID, LPCWSTR,
                    STARTUPINFOW*, LPPROCESS_INFORMATION processInformation) {
  // Refused before anything is started: the Launch built below has no field set that could ask for
  // a suspended start.
  if (creationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ce::Launch launch;
  launch.api = "CreateProcessW";
  launch.devicePath = imageName ? imageName : u"";
  launch.parameters = commandLine ? commandLine : u"";
  launch.showCommand = kShowNormal;
  const HANDLE process = Launcher().Start(launch);
  if (!process) {
    SetLastError(launch.error);
    return FALSE;
  }
  // Must come before the CloseHandle below, while the handle still resolves. The shared pointer
  // then supplies the id and the object behind the thread handle.
  auto object = ce::LookupHandleAs<ce::shell::ProcessObject>(process);
  if (processInformation) {
    processInformation->hProcess = process;
    processInformation->hThread =
        ce::AddHandle(std::make_shared<ce::shell::PrimaryThreadObject>(object));
    // A host process's first thread has the process's id.
    processInformation->dwProcessId = object->ProcessId();
    processInformation->dwThreadId = object->ProcessId();
  } else {
    // With nowhere to put the handle it is closed here. The program runs on, and the thread that
    // reaps it holds its own reference to the object.
    CloseHandle(process);
  }
  return TRUE;
}

// Doesn't wait: a running process gives STILL_ACTIVE, the object's initial value. One ended by
// signal 9 gives 128 + 9 = 137.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = ce::LookupHandleAs<ce::shell::ProcessObject>(process);
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  // Accepts the structure size of this build or the handset's own; a call with another size is
  // refused before the other fields are read.
  if (!info || (info->cbSize != sizeof(SHELLEXECUTEINFOW) && info->cbSize != kHandsetShellExecuteInfoSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ce::Launch launch;
  launch.api = "ShellExecuteExW";
  launch.devicePath = info->lpFile ? info->lpFile : u"";
  launch.verb = info->lpVerb ? info->lpVerb : u"";
  launch.parameters = info->lpParameters ? info->lpParameters : u"";
  launch.showCommand = info->nShow;
  const HANDLE process = Launcher().Start(launch);
  // Set before the outcome is checked, so a caller that gets FALSE can still read the old-style
  // number here.
  info->hInstApp = InstanceResult(launch.error);
  info->hProcess = nullptr;
  if (!process) {
    SetLastError(launch.error);
    return FALSE;
  }
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = process;
  else CloseHandle(process);
  return TRUE;
}
