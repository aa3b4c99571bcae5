/*
 * Shows short modal notices that end by button or by timer, and the about box. The three notice
 * procedures bind a timer, a period and a global text buffer to one shared procedure, which copies
 * the buffer into the dialog at WM_INITDIALOG. The buffer must therefore be written before
 * ShowNotice is called, as ShowRunNotice does for its own text.
 */
#include "app/notice_dialogs.h"

#include "app/program_state.h"
#include "ce/resource.h"
#include "ce/text.h"
#include "resource_ids.h"

WCHAR g_noticeText[NOTICE_TEXT_SIZE];
WCHAR g_runNoticeText[RUN_NOTICE_TEXT_SIZE];

namespace {

// Timer numbers belong to their window, so 999 here does not clash with the main window's timer of
// the same number.
constexpr UINT_PTR kCompletionTimer = 998;
constexpr UINT_PTR kRunTimer = 999;

// The family of notice procedures: they differ only in their timer and their text.
INT_PTR NoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, UINT_PTR timer, UINT periodMs,
                      LPCWSTR text) {
  switch (message) {
    case WM_INITDIALOG:
      SetTimer(dialog, timer, periodMs, nullptr);
      SetDlgItemTextW(dialog, IDC_NOTICE_TEXT, text);
      // SWP_NOSIZE makes the call ignore the two zeros given as width and height.
      SetWindowPos(dialog, HWND_TOPMOST, 10, 150, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
      break;
    case WM_TIMER:
      // Whichever timer ticked, the notice's own one is stopped and the notice ends.
      KillTimer(dialog, timer);
      EndDialog(dialog, 1);
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

INT_PTR RebootNoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  return NoticeDlgProc(dialog, message, wParam, kCompletionTimer, 5000, g_noticeText);
}

INT_PTR UpgradeNoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  return NoticeDlgProc(dialog, message, wParam, kCompletionTimer, 2000, g_noticeText);
}

INT_PTR RunNoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  return NoticeDlgProc(dialog, message, wParam, kRunTimer, 2000, g_runNoticeText);
}

INT_PTR AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      RECT rect;
      if (GetWindowRect(dialog, &rect)) SetWindowPos(dialog, nullptr, 10, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id != IDOK && id != IDCANCEL) return FALSE;
      EndDialog(dialog, id);
      // Posted, not sent, so the owner handles the close later from its queue rather than inside
      // this procedure.
      PostMessageW(GetWindow(dialog, GW_OWNER), WM_CLOSE, 0, 0);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void ShowNotice(HWND owner, DLGPROC procedure) {
  const HRSRC found = FindResourceW(g_hInstance, MAKEINTRESOURCEW(IDD_NOTICE), RT_DIALOG);
  const auto notice = static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(g_hInstance, found)));
  DialogBoxIndirectParamW(g_hInstance, notice, owner, procedure, 0);
}

void ShowRunNotice(HWND owner, LPCWSTR text) {
  // Going through "%s" copies percent signs in the text unchanged. The text must fit the buffer:
  // 259 characters and the terminator.
  wsprintfW(g_runNoticeText, u"%s", text);
  ShowNotice(owner, RunNoticeDlgProc);
}
