/*
 * Runs an upgrade synchronously inside the dialog's own initialisation, so the dialog procedure is
 * re-entered by its own messages. When a run is due, WM_INITDIALOG sends IDC_UPDATE, which loads
 * the settings and blocks in the updater. A run that returns 0 is closed by StartRun; a completed
 * Connection Manager upgrade comes back as WM_CMUPGRADED during the run and closes the dialog from
 * there. Either way the window is gone when initialisation returns. Closing also posts WM_CLOSE to
 * the owner, which ends the program.
 */
#include "app/progress_dialog.h"

#include <algorithm>
#include <vector>

#include "app/notice_dialogs.h"
#include "app/program_state.h"
#include "ce/paint.h"
#include "ce/shell.h"
#include "ce/text.h"
#include "resource_ids.h"
#include "settings/cancel_worker.h"
#include "settings/cm_registry.h"
#include "settings/ini_reader.h"
#include "settings/settings.h"
#include "settings/text_helpers.h"
#include "update/signed_description.h"
#include "update/updater.h"

HWND g_progressBar = nullptr;
HWND g_statusText = nullptr;

namespace {

constexpr WCHAR kPreparing[] = u"업그레이드를 준비하는 중입니다...";
constexpr WCHAR kStarting[] = u"업그레이드를 시작합니다...";
constexpr WCHAR kCancelled[] = u"취소하였습니다.";
constexpr WCHAR kCompleting[] = u"업그레이드를 완료하였습니다...";
// Has 76 characters besides the version, so with the longest version shown it takes 76 + 100 = 176
// of the 256 in g_noticeText.
constexpr WCHAR kRebootNotice[] =
    u"Orvan Connection Manager (ver %s)가 업그레이드 되었습니다.\r\n새로운 버전을 적용하기 위해 지금 단말을 리셋합니다.";
constexpr WCHAR kReconnectNotice[] =
    u"Orvan Connection Manager (ver %s)가 업그레이드 되었습니다.\r\n다시 접속을 시도합니다.";
constexpr WCHAR kRebootFailed[] = u"단말 리셋을 실패했습니다.\r\n수동으로 단말기 리셋을 해주시기 바랍니다.";
constexpr WCHAR kCaption[] = u"접속관리자";
constexpr WCHAR kCmLocalIni[] = u"\\프로그램 파일\\ORVAN-AIRVEX CM\\local.ini";
// The new version is shown up to this many characters, so that both notices fit their buffer
// whatever local.ini holds.
constexpr std::size_t kShownVersionLength = 100;
// Belongs to the owner window, not to this dialog, so it is killed with the owner's handle.
constexpr UINT_PTR kKeepAliveTimer = 999;

HBRUSH g_staticBrush = nullptr;

// Paints at once, because callers go on working in the same call and a queued paint could come too
// late.
void SetStatus(HWND dialog, LPCWSTR text) {
  SetWindowTextW(g_statusText, text);
  UpdateWindow(dialog);
}

// Shown topmost at 10, 30 when the show flag is 1; hidden at the top of the normal z-order
// when it is 0.
void PlaceByShowFlag(HWND dialog) {
  if (g_showFlag) {
    SetWindowPos(dialog, HWND_TOPMOST, 10, 30, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  } else {
    SetWindowPos(dialog, HWND_NOTOPMOST, 10, 30, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW);
  }
}

// A UTF-16 setting as the run's 8-bit text, in a buffer of (n + 1) * 2 bytes.
std::vector<char> RunText(LPCWSTR setting) {
  // Two bytes for each UTF-16 unit suit a double-byte code page: four Hangul syllables need 8
  // bytes and get 10. The zero fill leaves an empty string if the conversion writes nothing.
  std::vector<char> text((WideLength(setting) + 1) * 2, '\0');
  WideToAnsi(text.data(), setting, static_cast<int>(text.size()), CP_ACP);
  return text;
}

void StartRun(HWND dialog) {
  // Initialisation has shown the dialog whatever the flag says; with the flag at 0 this hides it
  // for the run.
  if (!g_showFlag) SendMessageW(dialog, WM_PLACEPROGRESS, 0, 0);
  SetStatus(dialog, kStarting);
  EnableWindow(GetDlgItem(dialog, IDC_CANCEL), TRUE);
  EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
  int result = 0;
  if (LoadSettings()) {
    // These vectors own the text that Run receives as bare pointers, so they must live until it
    // returns.
    const std::vector<char> cmUrl = RunText(g_cmUrl), alUrl = RunText(g_alUrl), serverIni = RunText(g_serverIni),
                            localIni = RunText(g_localIni), cmFolder = RunText(g_cmWorkingFolder),
                            alFolder = RunText(g_alWorkingFolder);
    result = g_updater.Run(dialog, cmUrl.data(), alUrl.data(), serverIni.data(), localIni.data(), cmFolder.data(),
                           alFolder.data());
  } else if (SettingsNameAnUpdateKey()) {
    // The built-in defaults would send a handset that asks for signed descriptions to a server
    // its settings never named, before its keys were read: it fetches nothing.
    OperatorLine("brivaner.ini: URL, CM_URL or AL_URL is missing beside an update key; no update is accepted");
  } else {
    result = g_updater.Run(dialog, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // A nonzero run has closed the dialog already, through WM_CMUPGRADED.
  if (result == 0) SendMessageW(dialog, WM_CLOSE, 0, 0);
}

// The Connection Manager's version as its local.ini now records it; empty when it can't be
// read.
void ReadNewVersion(WCHAR* version) {
  char path[MAX_PATH * 2];
  char value[INI_VALUE_SIZE] = {};
  if (WideToAnsi(path, kCmLocalIni, sizeof path, CP_ACP)) ReadIniString(path, "CM_VERSION", "Version", value, sizeof value);
  if (!AnsiToWide(version, value, MAX_PATH, CP_ACP)) version[0] = u'\0';
  // A 120-character version is cut at index 100; for "1.1" this rewrites the terminator at index
  // 3.
  version[std::min<std::size_t>(kShownVersionLength, static_cast<std::size_t>(WideLength(version)))] = u'\0';
}

void OnCmUpgraded(HWND dialog, WPARAM reboot) {
  SetDlgItemTextW(dialog, IDC_STATUS, kCompleting);
  WriteUpgradeDate();
  UpdateWindow(dialog);
  WCHAR version[MAX_PATH];
  ReadNewVersion(version);
  // Comes before the restart request, since the process may not get to run after it.
  SetProfileEnableOnce(1);
  if (reboot) {
    wsprintfW(g_noticeText, kRebootNotice, version);
    ShowNotice(nullptr, RebootNoticeDlgProc);
    if (!ExitWindowsEx(EWX_REBOOT, 0)) MessageBoxW(nullptr, kRebootFailed, kCaption, MB_OK);
  } else {
    wsprintfW(g_noticeText, kReconnectNotice, version);
    ShowNotice(nullptr, UpgradeNoticeDlgProc);
  }
  // Sent while the updater is still inside Run, so Run returns to a destroyed dialog.
  SendMessageW(dialog, WM_RUNFINISHED, 0, 0);
  SendMessageW(dialog, WM_CLOSE, 0, 0);
}

INT_PTR OnInitDialog(HWND dialog) {
  RECT rect;
  if (!GetWindowRect(dialog, &rect)) return FALSE;
  PlaceByShowFlag(dialog);
  InitCommonControls();
  // Both handles must be recorded before SetStatus, which writes through g_statusText.
  g_progressBar = GetDlgItem(dialog, IDC_PROGRESS);
  g_statusText = GetDlgItem(dialog, IDC_STATUS);
  SendMessageW(g_progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(g_progressBar, PBM_SETPOS, 0, 0);
  // Shown even when the flag is 0, so the preparing text is seen before a run hides the dialog.
  ShowWindow(dialog, SW_SHOW);
  SetStatus(dialog, kPreparing);
  if (IsCmConnected()) {
    // Sent, not posted: the whole run happens inside this call.
    SendMessageW(dialog, WM_COMMAND, IDC_UPDATE, 0);
  } else {
    EnableWindow(GetDlgItem(dialog, IDC_CANCEL), FALSE);
  }
  return FALSE;
}

}  // namespace

INT_PTR ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_UPDATE:
          StartRun(dialog);
          break;
        case IDOK:
          PostMessageW(GetWindow(dialog, GW_OWNER), WM_CLOSE, 0, 0);
          break;
        case IDC_CANCEL:
          CancelWorker();
          SetStatus(dialog, kCancelled);
          break;
        default:
          break;
      }
      return FALSE;
    case WM_CLOSE: {
      // The owner is looked up first, while the dialog's handle is still valid.
      const HWND owner = GetWindow(dialog, GW_OWNER);
      PostMessageW(owner, WM_CLOSE, 0, 0);
      KillTimer(owner, kKeepAliveTimer);
      DestroyWindow(dialog);
      return FALSE;
    }
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(dialog, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      SetBkMode(dc, TRANSPARENT);
      // A system colour brush belongs to the system and must not be deleted.
      if (!g_staticBrush) g_staticBrush = GetSysColorBrush(COLOR_BTNFACE);
      return reinterpret_cast<INT_PTR>(g_staticBrush);
    }
    case WM_PLACEPROGRESS:
      PlaceByShowFlag(dialog);
      UpdateWindow(dialog);
      return FALSE;
    case WM_RUNFINISHED:
      EnableWindow(GetDlgItem(dialog, IDC_CANCEL), FALSE);
      EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
      return FALSE;
    case WM_DISABLECANCEL:
      EnableWindow(GetDlgItem(dialog, IDC_CANCEL), FALSE);
      return FALSE;
    case WM_CMUPGRADED:
      OnCmUpgraded(dialog, wParam);
      return FALSE;
    default:
      return FALSE;
  }
}
