// The window system of one environment: windows, classes, per-thread message queues and
// timers. Every piece of state is guarded by one mutex; window procedures always run with it
// released, so they may re-enter the system freely.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ce/case_fold.h"
#include "ce/device_bus.h"
#include "ce/last_error.h"
#include "ce/dialog.h"
#include "ce/display.h"
#include "ce/window.h"

namespace ce {
class Env;
class Clock;
}  // namespace ce

namespace ce::ui {

struct ThreadQueue;
class WindowSystem;

// A message sent to a window of another thread, waiting for that thread to handle it.
struct SentCall {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  bool delivered = false;
  std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT intervalMs;
  std::uint64_t due;
  TIMERPROC callback;
};

struct ThreadQueue {
  DWORD thread = 0;
  std::shared_ptr<std::mutex> mutex;  // the window system's mutex
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentCall>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool dead = false;  // the thread has ended
  WindowSystem* system = nullptr;  // whose queue it is; null once that system is going
  std::uint64_t serial = 0;  // moves whenever something for this thread arrives
  UINT_PTR nextThreadTimer = 0x7F00;  // identifiers of timers without a window
  void Wake() {
    ++serial;
    cv.notify_all();
  }
};

struct ProgressState {
  int low = 0, high = 100, pos = 0, step = 10;
  int shownPercent = -1;  // last percentage told to the trace
};

struct DialogState {
  DLGPROC proc = nullptr;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  int resourceId = -1;
  int defaultId = 0;
};

using Kind = WindowView::Kind;

struct Window {
  HWND handle = nullptr;
  Kind kind = Kind::Window;
  std::shared_ptr<ThreadQueue> queue;
  std::u16string className;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};  // top-level: screen; child: relative to the parent's client area
  HWND parent = nullptr;
  HWND owner = nullptr;
  int id = 0;
  std::u16string text;
  bool destroying = false;
  bool destroyed = false;
  bool needsPaint = true;
  bool needsErase = true;
  LONG userData = 0;
  HICON icon = nullptr;
  HBRUSH background = nullptr;
  std::vector<HWND> children;
  bool topmost = false;
  ProgressState progress;
  DialogState dialog;
  int menuId = 0;
  DWORD adornments = 0;
  std::vector<std::u16string> painted;
  HBRUSH staticBrush = nullptr;
  // Device-wide moments (DeviceMoment) of the last move to the front of its band and of the
  // last activation: how the device's screen orders the windows of all its processes and
  // picks the one a person's keys go to.
  std::uint64_t raised = 0;
  std::uint64_t activated = 0;
};
using WindowPtr = std::shared_ptr<Window>;

struct WindowClass {
  std::u16string name;
  WNDCLASSW info;
};

// Frame measures of the emulated screen, in pixels.
constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
constexpr int kCaptionHeight = 20;
// Dialog base units: 4 horizontal dialog units are kBaseX pixels, 8 vertical ones kBaseY.
constexpr int kBaseX = 6;
constexpr int kBaseY = 12;

class ScreenLink;

class WindowSystem final : public LocalWindows, public SceneSource {
 public:
  static std::unique_ptr<WindowSystem> Create(Env& env);
  WindowSystem(Env& env, Display& display, DeviceBus* bus);
  ~WindowSystem() override;

  Env& env() { return env_; }
  Clock& clock();
  Display& display() { return display_; }
  // True when a person watches this process's windows and can answer a message box: on its
  // own display, or on the device's screen drawn by another process.
  bool PersonWatches();
  DeviceBus* bus() { return bus_; }
  std::mutex& mutex() { return *mutex_; }

  // ---- Lookups (lock held) ----
  WindowPtr FindLocked(HWND handle);
  std::shared_ptr<ThreadQueue> CurrentQueueLocked();
  const WindowClass* FindClassLocked(const std::u16string& name);
  std::vector<WindowPtr> TopLevelLocked();  // z-order, topmost first
  WindowView ViewLocked(const Window& w);
  WindowPtr TopLevelOfLocked(WindowPtr w);
  bool OnScreenLocked(const Window& w);
  RECT ScreenRectLocked(const Window& w);
  RECT ClientRectLocked(const Window& w);
  POINT ClientOriginLocked(const Window& w);

  // ---- Classes and windows ----
  ATOM RegisterClass(const WNDCLASSW& info);
  BOOL UnregisterClass(const std::u16string& name);
  HWND CreateWindow(DWORD exStyle, const std::u16string& className, const std::u16string& title,
                    DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                    HINSTANCE instance, LPVOID param, Kind kind = Kind::Window);
  BOOL Destroy(HWND handle);

  // ---- Messages ----
  LRESULT SendTo(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL PostTo(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL PostThread(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
  void PostQuit(int code);
  // 1 for a message, 0 for WM_QUIT, -1 for a bad filter; with `wait` false, 0 means none.
  int Get(MSG& out, HWND filter, UINT low, UINT high, bool remove, bool wait, bool* got = nullptr);
  LRESULT Dispatch(const MSG& msg);
  UINT RegisterMessage(const std::u16string& name);

  // ---- Timers ----
  UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TIMERPROC callback);
  BOOL KillTimer(HWND window, UINT_PTR id);

  // ---- State ----
  BOOL Show(HWND handle, int command);
  BOOL SetPos(HWND handle, HWND after, int x, int y, int cx, int cy, UINT flags);
  BOOL Enable(HWND handle, BOOL enable);
  HWND SetActive(HWND handle);
  HWND active() { return active_; }
  HWND SetFocusTo(HWND handle);
  HWND focus() { return focus_; }
  HWND FindFirst(const std::optional<std::u16string>& cls, const std::optional<std::u16string>& title);

  // A change of what the screen shows: the display and the device's screen hear of it (never
  // calling back into this system, so the lock may be held).
  void ScreenChanged();

  // Text and progress changes of a control, told to the trace and the display (lock held).
  void TextChangedLocked(Window& w);
  void ProgressChangedLocked(Window& w, bool rangeChanged);
  void EnabledChangedLocked(Window& w);

  // Calls the window's procedure with the lock released; 0 when the window is gone.
  LRESULT CallProc(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam);

  // ---- LocalWindows ----
  std::vector<HWND> FindTopLevel(const std::optional<std::u16string>& className,
                                 const std::optional<std::u16string>& title) override;
  bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void Abandon() override;
  void SceneArrived(DWORD process, std::uint64_t link, const std::string& picture) override;
  void SceneEnded(DWORD process, std::uint64_t link) override;
  void ScreenClaimed(DWORD process) override;

  // ---- SceneSource ----
  std::vector<TopLevelView> Snapshot() override;
  void Key(HWND window, PersonKey key) override;

  // Tells the other processes' lookups this process's top-level windows, when they have
  // changed since they were last told (or always, with `force`).
  void PublishLocked(bool force = false);
  // After the end of a thread whose windows count as gone from then on (lock held).
  void ThreadEndedLocked();

 private:
  void ServeSentLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadQueue>& q);
  // Sends from the thread whose queue is `me`; `fromBus` for a call of another process,
  // which Abandon() can end.
  bool SendCrossThread(std::unique_lock<std::mutex>& lock, const WindowPtr& w, UINT message,
                       WPARAM wParam, LPARAM lParam, LRESULT& result,
                       const std::shared_ptr<ThreadQueue>& me, bool fromBus);

  // To the front of its band, its owned windows above it; then published.
  void BringToTopLocked(Window& w);
  // The same, unpublished.
  void RaiseLocked(Window& w);
  void SetVisibleLocked(Window& w, bool visible);
  void TraceMovedLocked(Window& w);
  void ConnectOnce();
  // The queue that keeps `window`'s timers (the calling thread's for none); null when the
  // window is gone.
  std::shared_ptr<ThreadQueue> TimerQueueLocked(HWND window);
  // The entry of windows_ for a window that is live (not destroyed, its thread not ended);
  // null when there is none. Valid while the lock is held, so a caller that keeps the lock
  // takes no reference.
  const WindowPtr* LiveEntryLocked(HWND handle);
  void EraseWindowLocked(HWND handle);

  Env& env_;
  Display& display_;
  DeviceBus* bus_;
  std::shared_ptr<std::mutex> mutex_;
  std::map<std::uintptr_t, WindowPtr> windows_;
  // The entry of windows_ found last: a progress bar stepped for every block of a long copy is
  // looked up again and again. Handles are never reused, and the entry is forgotten when it
  // leaves windows_ (EraseWindowLocked), so a hit is the entry the map would give.
  HWND lastFound_ = nullptr;
  const WindowPtr* lastEntry_ = nullptr;
  std::vector<HWND> zOrder_;  // top-level windows, front first
  std::map<std::u16string, WindowClass> classes_;  // keyed by upper-case name
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues_;
  std::map<std::u16string, UINT> messageNames_;
  UINT nextMessage_ = 0xC000;
  HWND active_ = nullptr;
  HWND focus_ = nullptr;
  bool serving_ = false;
  bool abandoned_ = false;  // serving has ended: calls of other processes are refused
  std::vector<std::weak_ptr<SentCall>> busCalls_;  // sends of other processes still waiting
  std::vector<TopLevelEntry> published_;
  std::unique_ptr<ScreenLink> link_;
};

// A moment that orders events across the processes of the host (they share its monotonic
// clock); strictly increasing within the process.
std::uint64_t DeviceMoment();

// The current environment's window system.
WindowSystem& Windows();

// Runs use(system, window) with the window system's lock held; gives `fail`, with
// ERROR_INVALID_WINDOW_HANDLE, when there is no such window.
template <class R, class F>
R WithWindow(HWND handle, R fail, F use) {
  WindowSystem& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  WindowPtr w = ws.FindLocked(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return fail;
  }
  return use(ws, *w);
}

LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ProgressProc(HWND, UINT, WPARAM, LPARAM);
// The progress bar's own messages (PBM_SETRANGE to PBM_GETPOS) on `w`, with the window
// system's lock held: what ProgressProc does once it has found the window.
bool IsProgressMessage(UINT message);
LRESULT ProgressMessageLocked(WindowSystem& ws, Window& w, UINT message, WPARAM wParam,
                              LPARAM lParam);
LRESULT DialogProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CommandBarProc(HWND, UINT, WPARAM, LPARAM);

// Internal message a person's Enter key posts to the front dialog: press its default button.
constexpr UINT kPressDefaultMessage = 0x03F0;

std::uintptr_t HandleKey(HWND handle);
// A handle as the trace writes it: "0x" and hex digits (64-bit numbers don't survive every
// JSON reader); "0x0" for none.
std::string HandleText(HWND handle);
// This process's id, as window handles carry it.
DWORD SelfPid();

}  // namespace ce::ui
