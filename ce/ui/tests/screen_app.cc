// A skeleton of the upgrader's screen for the terminal tests, run on a pseudo-terminal on the
// device CE_DEVICE names: a 1 by 1 main window, the topmost progress dialog (status, bar,
// Update, OK and Cancel), a notice that closes itself, then the end it is told:
//
//   screen_app [--start DEVICE_PATH] [--own-handler] --end exit|wait|stubborn|abort|throw
//
//   exit      the run's last state (OK on, Cancel off, "업그레이드 성공!!!"), every window
//             destroyed, and main returns 0 at once
//   wait      the last state stays up; the message loop runs until the main window closes
//             (WM_CLOSE, as SIGINT and SIGTERM send it)
//   stubborn  as wait, but the main window refuses to close
//   abort     abort() with the dialog up
//   throw     an exception nobody catches, with the dialog up
//
// --start starts a program of the device with ShellExecuteExW before the end, as the upgrader
// starts the Connection Manager and leaves it running. --own-handler handles SIGUSR1 itself
// (writing "handled" to the terminal) from before its first window.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ce/dialog.h"
#include "ce/resource.h"
#include "ce/shell.h"
#include "ce/text.h"
#include "ce/threads.h"
#include "ce/timing.h"
#include "ce/window.h"

namespace {

constexpr int kStatus = 1001, kUpdate = 1002, kBar = 1004;
bool stubborn = false;

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    if (!stubborn) DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR ProgressProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

void OwnHandler(int, siginfo_t*, void*) {
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, "handled\r\n", 9);
}

INT_PTR NoticeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetDlgItemTextW(dialog, kStatus, u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.");
    SetTimer(dialog, 1, 100, nullptr);
    return TRUE;
  }
  if (message == WM_TIMER && wParam == 1) {
    KillTimer(dialog, 1);
    EndDialog(dialog, IDOK);
    return TRUE;
  }
  return FALSE;
}

std::vector<WORD> Template(const std::u16string& caption, DWORD style, short cx, short cy,
                           std::vector<ce::ControlResource> controls) {
  ce::DialogResource d{};
  d.id = -1;
  d.caption = caption;
  d.style = style;
  d.cx = cx;
  d.cy = cy;
  d.controls = std::move(controls);
  return ce::BuildDialogTemplate(d);
}

const DLGTEMPLATE* AsTemplate(const std::vector<WORD>& words) {
  return reinterpret_cast<const DLGTEMPLATE*>(words.data());
}

}  // namespace

int main(int argc, char** argv) {
  // It aborts and crashes on purpose: no core file is left behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::string end = "exit", start;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--end" && i + 1 < argc) {
      end = argv[++i];
    } else if (arg == "--start" && i + 1 < argc) {
      start = argv[++i];
    } else if (arg == "--own-handler") {
      struct sigaction action {};
      action.sa_sigaction = OwnHandler;
      action.sa_flags = SA_SIGINFO;
      sigemptyset(&action.sa_mask);
      sigaction(SIGUSR1, &action, nullptr);
    }
  }
  stubborn = end == "stubborn";

  WNDCLASSW cls{};
  cls.lpfnWndProc = MainProc;
  cls.lpszClassName = u"BRIVANE";
  RegisterClassW(&cls);
  HWND main = CreateWindowExW(0, u"BRIVANE", u"Brivane", WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
  const std::vector<WORD> progressWords =
      Template(u"Brivane", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 140, 80,
               {{u"STATIC", u"업그레이드를 시작합니다...", kStatus, 6, 6, 128, 20, kChild | SS_LEFT},
                {PROGRESS_CLASSW, u"", kBar, 6, 30, 128, 8, kChild},
                {u"BUTTON", u"Update", kUpdate, 6, 50, 40, 14, kChild | WS_DISABLED},
                {u"BUTTON", u"OK", IDOK, 50, 50, 40, 14, kChild | WS_DISABLED},
                {u"BUTTON", u"Cancel", IDCANCEL, 94, 50, 40, 14, kChild | BS_DEFPUSHBUTTON}});
  HWND dialog = CreateDialogIndirectParamW(nullptr, AsTemplate(progressWords), main, ProgressProc, 0);
  SetWindowPos(dialog, HWND_TOPMOST, 10, 30, 0, 0, SWP_NOSIZE);
  SendDlgItemMessageW(dialog, kBar, PBM_SETPOS, 40, 0);

  const std::vector<WORD> noticeWords = Template(u"접속관리자", WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE,
                                                  103, 69, {{u"STATIC", u"", kStatus, 4, 4, 95, 42, kChild | SS_LEFT}});
  DialogBoxIndirectParamW(nullptr, AsTemplate(noticeWords), dialog, NoticeProc, 0);

  if (!start.empty()) {
    const std::u16string file = ce::Utf8ToUtf16(start);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = u"OPEN";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&info)) return 3;
  }

  // The run's last state.
  SetDlgItemTextW(dialog, kStatus, u"업그레이드 성공!!!");
  SendDlgItemMessageW(dialog, kBar, PBM_SETPOS, 100, 0);
  EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
  EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);

  if (end == "abort") std::abort();
  if (end == "throw") throw std::runtime_error("a run that ends with an error nobody catches");
  if (end == "exit-with-thread") {
    // A worker that TerminateThread marks ended but that goes on calling the platform: the
    // environment is kept at exit, for it.
    HANDLE worker = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
      for (;;) Sleep(1);
    }, nullptr, 0, nullptr);
    TerminateThread(worker, 0);
    CloseHandle(worker);
  }
  if (end == "exit" || end == "exit-with-thread") {
    DestroyWindow(dialog);
    DestroyWindow(main);
    return 0;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
