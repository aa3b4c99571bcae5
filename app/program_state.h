// Process-wide state of the program that the dialogs and the update run share, and the
// progress dialog's private messages. Only the user-interface thread touches any of it.
#pragma once

#include "ce/window.h"

// The program's module: every resource is loaded from it.
extern HINSTANCE g_hInstance;

// 1: the progress dialog is shown topmost at 10, 30; 0: it is hidden. Set from the command
// line, set to 1 by the update run before each upgrade, applied by the progress dialog.
extern BOOL g_showFlag;

// The progress dialog's private messages, all sent with SendMessageW and lParam 0.
constexpr UINT WM_PLACEPROGRESS = 99;            // apply the show flag
constexpr UINT WM_RUNFINISHED = WM_USER + 1004;  // Cancel off, OK on
constexpr UINT WM_DISABLECANCEL = WM_USER + 1005;  // Cancel off
constexpr UINT WM_CMUPGRADED = WM_USER + 1006;   // wParam 1: the handset must be restarted
