// The Win32-shaped window calls: thin entries into the current environment's window system.
#include <algorithm>
#include <cstring>

#include "ce/last_error.h"
#include "ce/trace.h"
#include "ce/text.h"
#include "window_system.h"

using ce::ui::Windows;
using ce::ui::Window;
using ce::ui::WindowPtr;
using ce::ui::WindowSystem;
using ce::ui::WithWindow;

namespace {
// Keeps a null pointer apart from an empty string: null gives no value, while an empty string
// gives an empty text.
std::optional<std::u16string> Optional(LPCWSTR text) {
  return text ? std::optional<std::u16string>(text) : std::nullopt;
}

// Messages that leave the process: to a window of another process of the device, or to all.
bool LeavesProcess(HWND window) {
  // HWND_BROADCAST is tested before the owner is looked up, as it stands for no single window. A
  // null handle counts as staying in the process.
  return window == HWND_BROADCAST || (window && ce::ProcessOfWindow(window) != ce::ui::SelfPid());
}

void TraceMessageOut(const char* call, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                     std::int64_t result) {
  ce::TraceEvent(call)
      .Add("hwnd", ce::ui::HandleText(window))
      .Add("message", message)
      .Add("wparam", static_cast<std::uint64_t>(wParam))
      .Add("lparam", static_cast<std::int64_t>(lParam))
      .Add("result", result);
}
}  // namespace

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  if (!windowClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Windows().RegisterClass(*windowClass);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Windows().UnregisterClass(className);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parentOrOwner, HMENU menuOrId,
                     HINSTANCE instance, LPVOID createParam) {
  // A class can also be named by an atom, a small integer in the pointer's place. It has to be
  // refused here, before anything reads it as a string.
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  return Windows().CreateWindow(exStyle, className, title ? title : u"", style, x, y, width,
                                height, parentOrOwner, menuOrId, instance, createParam);
}

BOOL DestroyWindow(HWND window) { return Windows().Destroy(window); }

// SetWindowTextW and GetWindowTextW rely on this answer to refuse handles of other processes
// before a pointer is sent to them.
BOOL IsWindow(HWND window) {
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  return ws.FindLocked(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(window);
  return w && ws.OnScreenLocked(*w) ? TRUE : FALSE;
}

// Looks at the window's own WS_DISABLED bit alone: a control whose parent is disabled still counts
// as enabled.
BOOL IsWindowEnabled(HWND window) {
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(window);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
  // The parent comes first; the owner is the answer only for a window without a parent.
  return WithWindow(window, HWND{}, [](auto&, Window& w) { return w.parent ? w.parent : w.owner; });
}

HWND GetWindow(HWND window, UINT relation) {
  return WithWindow(window, HWND{}, [&](auto&, Window& w) -> HWND {
    if (relation == GW_OWNER) return w.owner;
    if (relation == GW_CHILD) return w.children.empty() ? nullptr : w.children.front();
    return nullptr;
  });
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  const HWND found = Windows().FindFirst(Optional(className), Optional(title));
  // Time and answer of every lookup: how a program watches other applications come and go.
  ce::TraceEvent event("find_window");
  if (className) event.Add("class", className);
  if (title) event.Add("title", title);
  event.Add("found", ce::ui::HandleText(found));
  return found;
}

// Asks by message, so that a window procedure which answers WM_GETTEXTLENGTH itself decides the
// length.
int GetWindowTextLengthW(HWND window) {
  return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

int GetClassNameW(HWND window, LPWSTR out, int capacity) {
  return WithWindow(window, 0, [&](auto&, Window& w) {
    if (!out || capacity <= 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // One place is kept for the closing null: a capacity of 5 gives at most 4 characters of the
    // name. The count returned leaves the null out, and a longer name is cut without an error.
    const int n = std::min<int>(capacity - 1, static_cast<int>(w.className.size()));
    std::copy_n(w.className.data(), n, out);
    out[n] = 0;
    return n;
  });
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  return WithWindow(window, DWORD{0}, [&](auto&, Window& w) {
    if (processId) *processId = ce::ProcessOfWindow(window);
    return w.queue->thread;
  });
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!LeavesProcess(window)) return Windows().SendTo(window, message, wParam, lParam);
  const LRESULT result = Windows().SendTo(window, message, wParam, lParam);
  // Traced once answered, so that its time tells when the sender went on.
  TraceMessageOut("send", window, message, wParam, lParam, result);
  return result;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const BOOL posted = Windows().PostTo(window, message, wParam, lParam);
  // Unlike for a send, the result traced here tells only whether the message was posted, not what
  // the receiver answered.
  if (LeavesProcess(window)) TraceMessageOut("post", window, message, wParam, lParam, posted);
  return posted;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return Windows().PostThread(threadId, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) { Windows().PostQuit(exitCode); }

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // This is not FALSE: a message loop that tests only for non-zero goes on after it, so callers
    // have to check for -1 separately.
    return -1;
  }
  return Windows().Get(*msg, window, filterMin, filterMax, true, true);
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool got = false;
  // Shares Get with GetMessageW, but the caller's flags decide about removal. GetMessageW's kind
  // of result is 0 for WM_QUIT and so can't tell whether a message was there; `got` does.
  Windows().Get(*msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false, &got);
  return got ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  const WPARAM key = msg->wParam;
  // Virtual key codes of letters equal their capitals, and they come out in lower case: 'A' (0x41)
  // gives 'a' (0x61). Digits, Return, Escape, Tab and space keep their value. For other keys ch
  // stays 0, nothing is posted and the answer is FALSE.
  WPARAM ch = 0;
  if (key >= '0' && key <= '9') ch = key;
  else if (key >= 'A' && key <= 'Z') ch = key - 'A' + 'a';
  else if (key == VK_RETURN || key == VK_ESCAPE || key == VK_TAB || key == ' ') ch = key;
  if (!ch) return FALSE;
  // The character is posted, not sent, so that the program meets it in its message loop after the
  // key message it came from.
  return PostMessageW(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, ch,
                      msg->lParam);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  return Windows().Dispatch(*msg);
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Windows().RegisterMessage(name);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TIMERPROC callback) {
  return Windows().SetTimer(window, id, intervalMs, callback);
}

BOOL KillTimer(HWND window, UINT_PTR id) { return Windows().KillTimer(window, id); }

BOOL ShowWindow(HWND window, int command) { return Windows().Show(window, command); }

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  return Windows().SetPos(window, insertAfter, x, y, width, height, flags);
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  // HWND_TOP is null as well, so without SWP_NOZORDER the null given here would ask for the window
  // to be raised.
  return Windows().SetPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// `measure` is a pointer to a member function of WindowSystem, so that both rectangle calls share
// the same checks. The window is looked up first: with a gone window and a null `rect`, it is the
// window that counts.
template <class F>
BOOL ReadRect(HWND window, LPRECT rect, F measure) {
  return WithWindow(window, FALSE, [&](WindowSystem& ws, Window& w) {
    if (!rect) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *rect = (ws.*measure)(w);
    return TRUE;
  });
}
}  // namespace

BOOL GetWindowRect(HWND window, LPRECT rect) {
  return ReadRect(window, rect, &WindowSystem::ScreenRectLocked);
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  return ReadRect(window, rect, &WindowSystem::ClientRectLocked);
}

BOOL EnableWindow(HWND window, BOOL enable) { return Windows().Enable(window, enable); }

// The rectangle is not looked at: the whole window is marked. A call with `erase` FALSE doesn't
// take back an erase asked for earlier. Waking the queue lets a thread that waits on it notice the
// new mark.
BOOL InvalidateRect(HWND window, const RECT*, BOOL erase) {
  return WithWindow(window, FALSE, [&](auto&, Window& w) {
    w.needsPaint = true;
    if (erase) w.needsErase = true;
    w.queue->Wake();
    return TRUE;
  });
}

HWND SetActiveWindow(HWND window) { return Windows().SetActive(window); }
HWND GetActiveWindow() { return Windows().active(); }
// IsWindow decides the result, not SetActive: in Win32 that kind of call returns the window active
// before, which may be null on success too. IsWindow has released the window system's lock by the
// time SetActive runs.
BOOL SetForegroundWindow(HWND window) {
  auto& ws = Windows();
  if (!IsWindow(window)) return FALSE;
  ws.SetActive(window);
  return TRUE;
}
// Foreground and active window are the same thing here; both calls read active().
HWND GetForegroundWindow() { return Windows().active(); }
HWND SetFocus(HWND window) { return Windows().SetFocusTo(window); }
HWND GetFocus() { return Windows().focus(); }
BOOL BringWindowToTop(HWND window) {
  return Windows().SetPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

namespace {
// The stored value behind a GWL_ index, as a LONG; null for an index the window lacks.
template <class W>
auto* FieldOf(W& w, int index) {
  // One table of indexes serves both GetWindowLongW and SetWindowLongW. The pointer leads into the
  // window itself, so it must not be kept beyond the WithWindow call that supplied the window.
  switch (index) {
    case GWL_STYLE: return reinterpret_cast<LONG*>(&w.style);
    case GWL_EXSTYLE: return reinterpret_cast<LONG*>(&w.exStyle);
    case GWL_ID: return reinterpret_cast<LONG*>(&w.id);
    case GWL_USERDATA: return &w.userData;
    default: return static_cast<LONG*>(nullptr);
  }
}
}  // namespace

LONG GetWindowLongW(HWND window, int index) {
  return WithWindow(window, LONG{0}, [&](auto&, Window& w) {
    LONG* field = FieldOf(w, index);
    // A stored 0 and an unknown index both return 0; only the unknown index sets the last error.
    if (!field) SetLastError(ERROR_INVALID_PARAMETER);
    return field ? *field : 0;
  });
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  return WithWindow(window, LONG{0}, [&](auto&, Window& w) {
    LONG* field = FieldOf(w, index);
    if (!field) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // For GWL_STYLE the two kept bits come from the window and the others from `value`: a visible
    // window given style 0 keeps WS_VISIBLE, and a value with WS_DISABLED doesn't disable it. The
    // other indexes take `value` whole.
    const LONG old = *field;
    // Visibility and enabling change only through their own calls.
    constexpr DWORD kKept = WS_VISIBLE | WS_DISABLED;
    *field = index == GWL_STYLE ? static_cast<LONG>((static_cast<DWORD>(value) & ~kKept) | (w.style & kKept))
                                : value;
    return old;
  });
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  // Text can't travel to another process's window (only plain numbers cross), so such a
  // handle is refused like a gone one.
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A null text is sent as an empty one, so that the window procedure gets a readable pointer
  // either way.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR out, int capacity) {
  if (!out || capacity <= 0) return 0;
  // Set before the checks that follow, so that the caller holds an empty string even when the
  // window is refused.
  out[0] = 0;
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(capacity),
                                       reinterpret_cast<LPARAM>(out)));
}

// Collects the windows to paint under the lock and calls their procedures after releasing it. A
// WM_PAINT handler may call functions such as IsWindow, which take the same mutex; with the lock
// still held, that would deadlock.
BOOL UpdateWindow(HWND window) {
  auto& ws = Windows();
  std::vector<WindowPtr> due;
  {
    std::lock_guard<std::mutex> guard(ws.mutex());
    auto w = ws.FindLocked(window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The window, then its controls, as the screen would be refreshed.
    std::vector<WindowPtr> pending{w};
    // The list grows while it is walked, level by level down the tree. It is walked by index
    // because push_back may move its elements, which would invalidate an iterator.
    for (size_t i = 0; i < pending.size(); ++i) {
      for (HWND c : pending[i]->children)
        if (auto child = ws.FindLocked(c)) pending.push_back(child);
    }
    // A window that isn't on screen is left out with needsPaint still set, so its painting stays
    // owed.
    for (auto& p : pending)
      if (p->needsPaint && ws.OnScreenLocked(*p)) due.push_back(p);
  }
  for (auto& p : due) ws.CallProc(p, WM_PAINT, 0, 0);
  return TRUE;
}

// The screen has a fixed size. Another index gives 0 and leaves the last error alone.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return ce::ui::kScreenWidth;
    case SM_CYSCREEN: return ce::ui::kScreenHeight;
    default: return 0;
  }
}

// There is nothing to set up, so a program may call this at any point and more than once.
void InitCommonControls() {}

namespace ce {
// The view is built under the lock and returned by value. An empty result means that the handle
// was not found here; the last error is not set.
std::optional<WindowView> InspectWindow(HWND window) {
  auto& ws = ui::Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(window);
  if (!w) return std::nullopt;
  return ws.ViewLocked(*w);
}
}  // namespace ce
