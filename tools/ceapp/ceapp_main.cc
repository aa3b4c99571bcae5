// ceapp: a stand-in for a managed application. It opens one top-level window of the class and
// title it is given, runs a message loop, and meets close requests as it is told; started with
// -close it asks the running instance of its class to close and ends. See docs/processes.md.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ce/text.h"
#include "ce/window.h"
#include "ceapp_options.h"

namespace {

ceapp::Options options;
UINT closeMessageId = 0;
int closeRequests = 0;

void Record(UINT message, WPARAM wParam, LPARAM lParam) {
  if (options.recordPath.empty()) return;
  static const struct {
    UINT message;
    const char* name;
  } kNames[] = {{WM_CREATE, "WM_CREATE"},   {WM_DESTROY, "WM_DESTROY"},       {WM_ACTIVATE, "WM_ACTIVATE"},
                {WM_PAINT, "WM_PAINT"},     {WM_CLOSE, "WM_CLOSE"},           {WM_ERASEBKGND, "WM_ERASEBKGND"},
                {WM_SHOWWINDOW, "WM_SHOWWINDOW"}, {WM_NCDESTROY, "WM_NCDESTROY"}, {WM_TIMER, "WM_TIMER"},
                {WM_SETFOCUS, "WM_SETFOCUS"}, {WM_KILLFOCUS, "WM_KILLFOCUS"}, {WM_COMMAND, "WM_COMMAND"}};
  std::string name = "-";
  for (const auto& known : kNames)
    if (known.message == message) name = known.name;
  if (closeMessageId && message == closeMessageId) name = ce::Utf16ToUtf8(*options.closeMessage);
  // Opened per line, so that a reader sees each message as soon as it has arrived.
  if (std::FILE* f = std::fopen(options.recordPath.c_str(), "a")) {
    std::fprintf(f, "0x%04X %s %lu %ld\n", message, name.c_str(),
                 static_cast<unsigned long>(wParam), static_cast<long>(lParam));
    std::fclose(f);
  }
}

// A close request, as WM_CLOSE or the registered close message.
LRESULT OnCloseRequest(HWND window) {
  ++closeRequests;
  switch (options.onClose) {
    case ceapp::OnClose::kIgnore:
      return 0;
    case ceapp::OnClose::kHang:
      for (;;) pause();
    case ceapp::OnClose::kAfter:
      if (closeRequests < options.closeAfter) return 0;
      break;
    case ceapp::OnClose::kClose:
      break;
  }
  DestroyWindow(window);
  return 0;
}

LRESULT AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Record(message, wParam, lParam);
  if (message == WM_CLOSE || (closeMessageId && message == closeMessageId)) return OnCloseRequest(window);
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int CloseRunningInstance() {
  const HWND running = FindWindowW(options.className.c_str(), nullptr);
  if (!running) {
    std::fprintf(stderr, "ceapp: no window of class %s is running\n", ce::Utf16ToUtf8(options.className).c_str());
    return 1;
  }
  return PostMessageW(running, WM_CLOSE, 0, 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!ceapp::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "ceapp: %s\n%s", error.c_str(), ceapp::kUsage);
    return 2;
  }
  if (options.closeRunning) return CloseRunningInstance();

  if (options.closeMessage) closeMessageId = RegisterWindowMessageW(options.closeMessage->c_str());
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = AppWindowProc;
  windowClass.lpszClassName = options.className.c_str();
  if (!RegisterClassW(&windowClass)) {
    std::fprintf(stderr, "ceapp: the window class can't be registered\n");
    return 1;
  }
  const HWND window = CreateWindowExW(0, options.className.c_str(), options.title.c_str(), WS_VISIBLE,
                                      0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "ceapp: the window can't be created\n");
    return 1;
  }
  // Tells whoever started it that the window can now be found.
  std::printf("ready %p\n", static_cast<void*>(window));
  std::fflush(stdout);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
