// Another process of the same device for the cross-process and screen tests.
//
//   ui_peer                      one top-level window of class "UIPEER", title "peer"
//   ui_peer --dialog TITLE       instead a captioned dialog with OK (the default) and Cancel
//   ui_peer --class C --title T  the plain window's class and title
//   ui_peer --ready              prints "ready" once its window exists
//
// The plain window answers WM_USER + 1 with three times wParam, WM_USER + 2 with its id for
// the message "UI_PEER_PING", retitles itself "pinged" when that message arrives, never returns
// from WM_USER + 3 (a handler that is stuck), and ends on WM_CLOSE. The dialog retitles itself
// "cancelled" on Cancel (Escape, its close box) and ends on OK (Enter).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ce/dialog.h"
#include "ce/resource.h"
#include "ce/text.h"
#include "ce/window.h"

namespace {

UINT ping = 0;

LRESULT PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 3);
  if (message == WM_USER + 2) return ping;
  if (message == WM_USER + 3)
    for (;;) pause();
  if (message == ping && ping) {
    SetWindowTextW(window, u"pinged");
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR PeerDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
    SetWindowTextW(dialog, u"cancelled");
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    DestroyWindow(dialog);
    PostQuitMessage(0);
    return TRUE;
  }
  return FALSE;
}

HWND MakeDialog(const std::u16string& title) {
  ce::DialogResource d{};
  d.id = -1;
  d.caption = title;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
  d.cx = 120;
  d.cy = 40;
  constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
  d.controls = {{u"BUTTON", u"OK", IDOK, 10, 20, 40, 14, kButton | BS_DEFPUSHBUTTON},
                {u"BUTTON", u"Cancel", IDCANCEL, 60, 20, 40, 14, kButton | BS_PUSHBUTTON}};
  static std::vector<WORD> words;
  words = ce::BuildDialogTemplate(d);
  return CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATE>(words.data()), nullptr,
                                    PeerDialogProc, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::u16string className = u"UIPEER", title = u"peer", dialogTitle;
  bool dialog = false, ready = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dialog" && i + 1 < argc) {
      dialog = true;
      dialogTitle = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--class" && i + 1 < argc) {
      className = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--title" && i + 1 < argc) {
      title = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--ready") {
      ready = true;
    } else {
      std::fprintf(stderr, "ui_peer: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  ping = RegisterWindowMessageW(u"UI_PEER_PING");
  if (dialog) {
    if (!MakeDialog(dialogTitle)) return 2;
  } else {
    WNDCLASSW cls{};
    cls.lpfnWndProc = PeerProc;
    cls.lpszClassName = className.c_str();
    RegisterClassW(&cls);
    if (!CreateWindowExW(0, className.c_str(), title.c_str(), WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                         nullptr, nullptr))
      return 2;
  }
  if (ready) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return static_cast<int>(msg.wParam);
}
