// The handset shell's calls: starting programs by name and restarting the handset.
#pragma once

#include "ce/process.h"
#include "ce/types.h"

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;

// ShellExecuteExW's hInstApp after a failure (greater than 32 after a success).
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_NOASSOC = 31;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;  // SW_* of ShowWindow
  HINSTANCE hInstApp;
  LPVOID lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

// The size the handset's 32-bit programs put into cbSize; accepted as well as sizeof.
constexpr DWORD kHandsetShellExecuteInfoSize = 60;

// Starts lpFile with lpParameters. The verb is "open" in any case, or null; any other verb
// fails with ERROR_NO_ASSOCIATION. With SEE_MASK_NOCLOSEPROCESS, hProcess receives the
// process handle (the caller closes it). lpDirectory is ignored (the handset has no current
// folder). Failures as CreateProcessW's, with hInstApp set to the matching SE_ERR_ code.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

constexpr UINT EWX_REBOOT = 2;

// EWX_REBOOT: the device records the request (docs/processes.md) and succeeds, or fails with
// the device's scripted reboot error. Other flags fail with ERROR_NOT_SUPPORTED.
BOOL ExitWindowsEx(UINT flags, DWORD reason);
