/*
 * Turns the command line into the show flag, makes the device's one main window and pumps messages
 * until the quit message arrives. CreateWindowExW delivers WM_CREATE before it returns, and
 * OnCreate then builds the command bar and the progress dialog, so g_mainWindow and
 * g_progressDialog are still null during a run started there. g_hInstance has to be set before
 * that point, because the dialogs load their resources through it. The way out is WM_DESTROY,
 * which gives back what OnCreate took and posts the quit message that ends the loop.
 */
#include "app/main_window.h"

#include <string_view>

#include "app/notice_dialogs.h"
#include "app/program_state.h"
#include "app/progress_dialog.h"
#include "ce/commandbar.h"
#include "ce/dialog.h"
#include "ce/last_error.h"
#include "ce/mutex.h"
#include "ce/paint.h"
#include "ce/power.h"
#include "ce/resource.h"
#include "resource_ids.h"

HWND g_mainWindow = nullptr;
HWND g_commandBar = nullptr;
HWND g_progressDialog = nullptr;
HANDLE g_backlight = nullptr;

namespace {

// Counted in characters, as LoadStringW expects, not in bytes.
constexpr int kStringCapacity = 100;
// The progress dialog stops this timer on its owner under the same number when it closes, so the
// two constants must stay equal.
constexpr UINT_PTR kKeepAliveTimer = 999;
constexpr UINT kKeepAliveMs = 59000;

LPCDLGTEMPLATE DialogTemplate(int id) {
  return static_cast<LPCDLGTEMPLATE>(
      LockResource(LoadResource(g_hInstance, FindResourceW(g_hInstance, MAKEINTRESOURCEW(id), RT_DIALOG))));
}

// substr stops at the end of the text, so a short line such as "-sho" simply compares unequal to
// "-show". A null command line counts as empty.
bool StartsWith(LPCWSTR commandLine, std::u16string_view word) {
  const std::u16string_view text(commandLine ? commandLine : u"");
  return text.substr(0, word.size()) == word;
}

void OnCreate(HWND window) {
  g_commandBar = CommandBar_Create(g_hInstance, window, 1);
  CommandBar_InsertMenubar(g_commandBar, g_hInstance, IDR_MAIN_MENU, 0);
  CommandBar_AddAdornments(g_commandBar, 0, 0);
  // The progress dialog's initialisation runs inside this call, and with it a whole run when
  // one is due.
  g_progressDialog = CreateDialogIndirectParamW(g_hInstance, DialogTemplate(IDD_PROGRESS), window, ProgressDlgProc, 0);
  // The handle is kept in a global because WM_DESTROY has to release the requirement.
  g_backlight = SetPowerRequirement(u"BKL1:", D0, POWER_NAME, nullptr, 0);
  SetTimer(window, kKeepAliveTimer, kKeepAliveMs, nullptr);
}

void OnPaint(HWND window) {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  WCHAR text[kStringCapacity];
  LoadStringW(g_hInstance, IDS_MAIN_PAINT, text, kStringCapacity);
  DrawTextW(dc, text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EndPaint(window, &paint);
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
  // The flag is set before the window is made: the progress dialog reads it during its
  // initialisation, inside CreateMainWindow.
  if (StartsWith(commandLine, u"-show")) {
    g_showFlag = 1;
  } else if (StartsWith(commandLine, u"-hide")) {
    g_showFlag = 0;
  } else {
    return 0;
  }
  if (!CreateMainWindow(instance, showCommand)) return 0;
  const HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
  MSG msg{};
  // GetMessageW returns -1 on an error, so the test is for more than 0; comparing with 0 alone
  // would keep looping on a message that was not filled in.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // An accelerator that matches has already been delivered as a command, so the key message must
    // not be dispatched again.
    if (!TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return static_cast<int>(msg.wParam);
}

BOOL CreateMainWindow(HINSTANCE instance, int showCommand) {
  g_hInstance = instance;
  WCHAR className[kStringCapacity];
  LoadStringW(instance, IDS_WINDOW_CLASS, className, kStringCapacity);
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_BRIVANER));
  windowClass.hbrBackground = GetStockObject(WHITE_BRUSH);
  windowClass.lpszClassName = className;
  RegisterClassW(&windowClass);

  // One program per handset. The name is taken in one step for every process of the device
  // and held until this process ends (the handle is never closed), so of two programs started
  // in the same instant one goes on; the window lookup alone would let both through.
  const HANDLE instanceMark = CreateMutexW(nullptr, FALSE, className);
  // The last error is read right after CreateMutexW, before another call can overwrite it. If no
  // mutex could be made, the window lookup below still decides.
  if (instanceMark && GetLastError() == ERROR_ALREADY_EXISTS) return FALSE;
  if (FindWindowW(className, nullptr)) return FALSE;

  WCHAR title[kStringCapacity];
  LoadStringW(instance, IDS_APP_TITLE, title, kStringCapacity);
  const HWND window =
      CreateWindowExW(0, className, title, WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
  if (!window) return FALSE;
  g_mainWindow = window;
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  if (g_commandBar) CommandBar_Show(g_commandBar, TRUE);
  return TRUE;
}

LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      return 0;
    case WM_TIMER:
      // Stopped and started again at every tick rather than left to repeat.
      if (wParam == kKeepAliveTimer) {
        KillTimer(window, kKeepAliveTimer);
        SetTimer(window, kKeepAliveTimer, kKeepAliveMs, nullptr);
        SystemIdleTimerReset();
      }
      return 0;
    case WM_ACTIVATE:
      // The main window is one pixel in size, so activation is handed on to the progress dialog
      // once its handle has been recorded.
      if ((LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE) && g_progressDialog)
        SetActiveWindow(g_progressDialog);
      return 0;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDM_EXIT:
          DestroyWindow(window);
          return 0;
        case IDM_ABOUT:
          DialogBoxIndirectParamW(g_hInstance, DialogTemplate(IDD_ABOUTBOX), window, AboutDlgProc, 0);
          return 0;
        default:
          return DefWindowProcW(window, message, wParam, lParam);
      }
    case WM_DESTROY:
      ReleasePowerRequirement(g_backlight);
      KillTimer(window, kKeepAliveTimer);
      CommandBar_Destroy(g_commandBar);
      PostQuitMessage(0);
      return 0;
    // WM_CLOSE has no case of its own: the default procedure destroys the window, and that leads
    // to WM_DESTROY above.
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
