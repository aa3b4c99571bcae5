// ceapp: a stand-in for a managed application, or for a helper program such as the CAB
// installer. With windows, it opens each top-level window it is given, runs a message loop and
// meets close requests as each window is told; it ends when its last window has gone. Started
// with -close it asks the running window of its first class to close and ends. With --program
// it opens no window: it runs for a while, makes copies of device files and ends with the exit
// code it is given (or never). Every start is recorded with the command line it received, and
// every message that reaches a window. See docs/processes.md.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "ce/files.h"
#include "ce/last_error.h"
#include "ce/text.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "ceapp_options.h"

namespace {

ceapp::Options options;

struct WindowState {
  const ceapp::WindowOptions* options = nullptr;
  UINT closeMessageId = 0;
  int closeRequests = 0;    // WM_CLOSE
  int messageRequests = 0;  // the registered close message
};
std::map<HWND, WindowState> windows;
// The window whose creation is under way: its first messages come before its handle is known.
WindowState creating;

// Appends one line to `path` (the program's record when empty; nothing when neither is set).
// Opened per line, so that a reader sees each line as soon as it is written.
void Append(const std::string& path, const std::string& line) {
  const std::string& target = path.empty() ? options.recordPath : path;
  if (target.empty()) return;
  if (std::FILE* f = std::fopen(target.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

void RecordStart() {
  std::string line = "start";
  for (const std::string& arg : options.received) line += " " + Quoted(arg);
  const std::string& fallback = options.windows.empty() ? std::string() : options.windows.front().recordPath;
  Append(options.recordPath.empty() ? fallback : options.recordPath, line);
}

void RecordMessage(const WindowState& state, UINT message, WPARAM wParam, LPARAM lParam) {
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
  if (state.closeMessageId && message == state.closeMessageId) name = ce::Utf16ToUtf8(*state.options->closeMessage);
  char line[256];
  std::snprintf(line, sizeof line, "0x%04X %s %lu %ld", message, name.c_str(),
                static_cast<unsigned long>(wParam), static_cast<long>(lParam));
  Append(state.options->recordPath, line);
}

// A close request of one kind (WM_CLOSE, or the window's registered close message), the
// `count`-th of its kind.
LRESULT OnCloseRequest(HWND window, const ceapp::CloseBehaviour& behaviour, int count) {
  switch (behaviour.onClose) {
    case ceapp::OnClose::kIgnore:
      return 0;
    case ceapp::OnClose::kHang:
      for (;;) pause();
    case ceapp::OnClose::kAfter:
      if (count < behaviour.closeAfter) return 0;
      break;
    case ceapp::OnClose::kClose:
      break;
  }
  DestroyWindow(window);
  return 0;
}

LRESULT AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto it = windows.find(window);
  if (it == windows.end()) it = windows.emplace(window, creating).first;
  WindowState& state = it->second;
  RecordMessage(state, message, wParam, lParam);
  if (message == WM_CLOSE) return OnCloseRequest(window, state.options->onClose, ++state.closeRequests);
  if (state.closeMessageId && message == state.closeMessageId)
    return OnCloseRequest(window, state.options->onCloseMessage.value_or(state.options->onClose),
                          ++state.messageRequests);
  if (message == WM_NCDESTROY) {
    windows.erase(it);
    if (windows.empty()) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int CloseRunningInstance() {
  const std::u16string& className = options.windows.front().className;
  const HWND running = FindWindowW(className.c_str(), nullptr);
  if (!running) {
    std::fprintf(stderr, "ceapp: no window of class %s is running\n", ce::Utf16ToUtf8(className).c_str());
    return 1;
  }
  return PostMessageW(running, WM_CLOSE, 0, 0) ? 0 : 1;
}

int RunProgram() {
  if (options.runMs > 0) Sleep(static_cast<DWORD>(options.runMs));
  for (const auto& [from, to] : options.copies) {
    const BOOL copied = CopyFileW(from.c_str(), to.c_str(), FALSE);
    Append({}, "copy " + Quoted(ce::Utf16ToUtf8(from)) + " " + Quoted(ce::Utf16ToUtf8(to)) +
                   (copied ? " ok" : " failed " + std::to_string(GetLastError())));
  }
  if (options.hang) {
    for (;;) pause();
  }
  Append({}, "exit " + std::to_string(options.exitCode));
  return options.exitCode;
}

bool CreateWindows() {
  for (const ceapp::WindowOptions& window : options.windows) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = AppWindowProc;
    windowClass.lpszClassName = window.className.c_str();
    // Two windows of one class (several hotspot windows) register it once.
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      std::fprintf(stderr, "ceapp: the window class can't be registered\n");
      return false;
    }
    creating = WindowState{&window, window.closeMessage ? RegisterWindowMessageW(window.closeMessage->c_str()) : 0u, 0, 0};
    const HWND handle = CreateWindowExW(0, window.className.c_str(), window.title.c_str(), WS_VISIBLE, 0, 0,
                                        240, 320, nullptr, nullptr, nullptr, nullptr);
    if (!handle) {
      std::fprintf(stderr, "ceapp: the window can't be created\n");
      return false;
    }
    // Tells whoever started it that the window can now be found.
    std::printf("ready %p\n", static_cast<void*>(handle));
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf("%s\n%s", ceapp::kUsage,
                "A stand-in for an application of the handset: a window of a given class and title\n"
                "that meets close requests as it is told, or with --program a helper program (such\n"
                "as the CAB installer) that runs for a while, copies device files and ends. Every\n"
                "start and every message a window receives goes to the --record file.\n"
                "docs/processes.md tells how a device's applications are made to run it.\n");
    return 0;
  }
  std::string error;
  if (!ceapp::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "ceapp: %s\n%s", error.c_str(), ceapp::kUsage);
    return 2;
  }
  RecordStart();
  if (options.program) return RunProgram();
  if (options.closeRunning) return CloseRunningInstance();
  if (!CreateWindows()) return 1;

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
