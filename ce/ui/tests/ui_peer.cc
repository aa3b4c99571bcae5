// Another process of the same device for the cross-process tests: one top-level window of
// class "UIPEER" that answers WM_USER + 1 with three times wParam, WM_USER + 2 with its id for
// the message "UI_PEER_PING", retitles itself "pinged" when that message arrives, and ends on
// WM_CLOSE.
#include "ce/window.h"

namespace {

UINT ping = 0;

LRESULT PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 3);
  if (message == WM_USER + 2) return ping;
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

}  // namespace

int main() {
  ping = RegisterWindowMessageW(u"UI_PEER_PING");
  WNDCLASSW cls{};
  cls.lpfnWndProc = PeerProc;
  cls.lpszClassName = u"UIPEER";
  RegisterClassW(&cls);
  if (!CreateWindowExW(0, u"UIPEER", u"peer", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                       nullptr, nullptr))
    return 2;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return static_cast<int>(msg.wParam);
}
