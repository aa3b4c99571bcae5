// The notice dialog (resource 105): a fixed text, an OK button "확인", and a timer that closes
// it by itself if nobody presses the button; and the about box (resource 103).
#pragma once

#include "ce/dialog.h"

constexpr int NOTICE_TEXT_SIZE = 256;
constexpr int RUN_NOTICE_TEXT_SIZE = 260;

// Shown by RebootNoticeDlgProc and UpgradeNoticeDlgProc (the completed Connection Manager
// upgrade).
extern WCHAR g_noticeText[NOTICE_TEXT_SIZE];
// Shown by RunNoticeDlgProc (the installers and the update run).
extern WCHAR g_runNoticeText[RUN_NOTICE_TEXT_SIZE];

// Each closes its notice after its period (5000, 2000 and 2000 ms) or when "확인" is pressed,
// with result 1. The notice is placed at 10, 150 on the screen, above all other windows.
INT_PTR RebootNoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR UpgradeNoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR RunNoticeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The about box: placed at 10, 30; closing it (OK in the caption, Enter or Escape) also posts
// WM_CLOSE to its owner, the main window, which ends the program.
INT_PTR AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Shows the notice dialog modally with `procedure`, owned by `owner` (null for none), and
// returns when it has closed. The caller has written the procedure's text buffer.
void ShowNotice(HWND owner, DLGPROC procedure);

// Puts `text` into g_runNoticeText and shows it with RunNoticeDlgProc, owned by `owner`: the
// notices of the installers and the update run.
void ShowRunNotice(HWND owner, LPCWSTR text);
