#include "update/app_control.h"

#include "app/notice_dialogs.h"
#include "ce/shell.h"
#include "ce/timing.h"
#include "ce/window.h"

namespace {

constexpr WCHAR kCmProgram[] = u"\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe";
constexpr WCHAR kCmClass[] = u"CONNECTIONMANAGER";
constexpr WCHAR kHotspotClass[] = u"HOTSPOT";
constexpr WCHAR kLauncherProgram[] = u"\\프로그램 파일\\airvex\\airvex launcher\\AIRVEX Launcher.exe";
constexpr WCHAR kLauncherClass[] = u"AfxAirvexLauncher";
constexpr WCHAR kLauncherSecondClass[] = u"AfxCBAIRVEXLauncher";
constexpr WCHAR kLauncherCloseMessage[] = u"AIRVEX_LAUNCHER_CLOSE_FOR_BRIVANE";

constexpr DWORD kHotspotLimitMs = 5000;
constexpr DWORD kCmLimitMs = 10000;
constexpr DWORD kLauncherLimitMs = 10000;
constexpr DWORD kCloseRetryMs = 1000;
constexpr DWORD kCmLookMs = 2000;
constexpr int kCompanionPasses = 3;
constexpr DWORD kAfterStartMs = 1000;

DWORD ElapsedSince(DWORD start) { return ElapsedTicks(start, GetTickCount()); }

}  // namespace

SHELLEXECUTEINFOW ShellRequest(ULONG mask, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, int show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = kHandsetShellExecuteInfoSize;
  info.fMask = mask;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = show;
  return info;
}

void NoticeThenStart(HWND dialog, LPCWSTR notice, BOOL (*start)()) {
  ShowRunNotice(dialog, notice);
  start();
  Sleep(kAfterStartMs);
}

DWORD ElapsedTicks(DWORD start, DWORD now) {
  // Unsigned arithmetic counts the step from 0xFFFFFFFF to 0 as the millisecond it is; the
  // formula "0xFFFFFFFF - start + now" for a wrapped counter would count one less and let a
  // loop that meets its limit exactly at a lookup run one more round.
  return now - start;
}

BOOL CloseConnectionManager() {
  const DWORD hotspotStart = GetTickCount();
  for (HWND hotspot; ElapsedSince(hotspotStart) < kHotspotLimitMs && (hotspot = FindWindowW(kHotspotClass, nullptr));) {
    PostMessageW(hotspot, WM_CLOSE, 0, 0);
    Sleep(kCloseRetryMs);
  }

  // The running Connection Manager closes itself when its program is started with "-close".
  SHELLEXECUTEINFOW request = ShellRequest(0, u"open", kCmProgram, u"-close", SW_SHOWNORMAL);
  ShellExecuteExW(&request);

  const DWORD requestTime = GetTickCount();
  while (ElapsedSince(requestTime) < kCmLimitMs && FindWindowW(kCmClass, nullptr)) Sleep(kCmLookMs);
  return TRUE;
}

BOOL StartConnectionManager() {
  SHELLEXECUTEINFOW start = ShellRequest(0, u"OPEN", kCmProgram, nullptr, SW_SHOW);
  ShellExecuteExW(&start);
  return TRUE;
}

HANDLE StartConnectionManagerWatched() {
  SHELLEXECUTEINFOW start = ShellRequest(SEE_MASK_NOCLOSEPROCESS, u"OPEN", kCmProgram, nullptr, SW_SHOW);
  return ShellExecuteExW(&start) ? start.hProcess : nullptr;
}

BOOL CloseLauncher() {
  const UINT closeMessage = RegisterWindowMessageW(kLauncherCloseMessage);
  if (const HWND main = FindWindowW(kLauncherClass, nullptr)) PostMessageW(main, WM_CLOSE, 0, 0);
  PostMessageW(HWND_BROADCAST, closeMessage, 0, 0);

  const DWORD start = GetTickCount();
  while (ElapsedSince(start) < kLauncherLimitMs) {
    const HWND main = FindWindowW(kLauncherClass, nullptr);
    const HWND second = FindWindowW(kLauncherSecondClass, nullptr);
    if (main) {
      PostMessageW(main, WM_CLOSE, 0, 0);
      PostMessageW(HWND_BROADCAST, closeMessage, 0, 0);
    } else if (second) {
      PostMessageW(second, WM_CLOSE, 0, 0);
    } else {
      break;
    }
    Sleep(kCloseRetryMs);
  }
  return TRUE;
}

BOOL StartLauncher() {
  // The Launcher runs on its own: its process handle is neither waited for nor kept.
  if (const HANDLE process = StartLauncherWatched()) CloseHandle(process);
  return TRUE;
}

HANDLE StartLauncherWatched() {
  SHELLEXECUTEINFOW start = ShellRequest(SEE_MASK_NOCLOSEPROCESS, u"OPEN", kLauncherProgram, nullptr, SW_SHOW);
  return ShellExecuteExW(&start) ? start.hProcess : nullptr;
}

BOOL CloseCompanionWindows() {
  // A window counts as gone once a pass no longer finds it, even if it shows up again later.
  BOOL nveskGone = FALSE;
  BOOL palomirGone = FALSE;
  for (int pass = 0; pass < kCompanionPasses; ++pass) {
    const HWND nvesk = FindWindowW(nullptr, u"NVesk");
    const HWND palomir = FindWindowW(nullptr, u"Palomir");
    if (palomir) {
      SendMessageW(palomir, WM_CLOSE, 0, 0);
      Sleep(kCloseRetryMs);
    } else {
      palomirGone = TRUE;
    }
    if (nvesk) {
      SendMessageW(nvesk, WM_CLOSE, 0, 0);
      Sleep(kCloseRetryMs);
    } else {
      nveskGone = TRUE;
    }
    if (nveskGone && palomirGone) return TRUE;
  }
  return FALSE;
}
