/*
 * Keeps one environment's windows, classes, message queues and timers behind a single mutex, which
 * the thread queues share. Window procedures run with that mutex released, so code that calls one
 * must hold a reference to its window and look things up again afterwards. A message is delivered
 * by a direct call on the window's own thread, through another thread's queue, or over the device
 * bus when the handle belongs to another process. Get takes queued work out and Dispatch hands it
 * to the procedure. Methods ending in Locked expect the mutex to be held already.
 */
#include "window_system.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ce/clock.h"
#include "ce/env.h"
#include "ce/last_error.h"
#include "ce/threads.h"
#include "ce/trace.h"
#include "scene_wire.h"
#include "screen_link.h"
#include "signals.h"

namespace ce::ui {

namespace {

// Handles are unique in the process, whichever environment made them, so that a handle of a
// destroyed window is never taken for a newer one.
std::atomic<DWORD> nextWindowNumber{1};

// Marks the thread's queues dead when the thread ends, so that senders waiting on it wake up
// and its windows count as gone, as on the handset when a thread ends.
struct ThreadExitHook {
  // Weak, so that the hook doesn't keep a queue alive once its system and windows are gone. A
  // thread has an entry for each window system it has used.
  std::vector<std::weak_ptr<ThreadQueue>> queues;
  ~ThreadExitHook() {
    for (auto& weak : queues) {
      auto q = weak.lock();
      if (!q) continue;
      std::lock_guard<std::mutex> guard(*q->mutex);
      q->dead = true;
      // These calls end without delivered being set, which is how SendCrossThread can tell an
      // answered call from one that died with its thread.
      for (auto& call : q->sent) {
        call->done = true;
        if (call->sender) call->sender->Wake();
      }
      q->sent.clear();
      // The other processes' lookups must stop finding the thread's windows too.
      if (q->system) q->system->ThreadEndedLocked();
    }
  }
};
thread_local ThreadExitHook threadExitHook;

std::atomic<std::uint64_t> lastMoment{0};

}  // namespace

// Gives steady-clock nanoseconds, pushed forward where needed so that no two calls in the process
// get the same value. If the last value was 100 and the clock still reads 100, the caller gets
// 101. A failed exchange reloads last, and the maximum is worked out again.
std::uint64_t DeviceMoment() {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  std::uint64_t last = lastMoment.load();
  std::uint64_t next;
  do {
    next = std::max(now, last + 1);
  } while (!lastMoment.compare_exchange_weak(last, next));
  return next;
}

std::uintptr_t HandleKey(HWND handle) { return reinterpret_cast<std::uintptr_t>(handle); }

std::string HandleText(HWND handle) {
  // The longest text is "0x", 16 hex digits and the closing zero, 19 bytes in all.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(HandleKey(handle)));
  return buffer;
}

namespace {
// Zero means that the process id has not been asked for yet.
std::atomic<DWORD> cachedPid{0};
}

DWORD SelfPid() {
  // Asked on every message, so the system call is made once (and again in a forked child).
  DWORD pid = cachedPid.load(std::memory_order_relaxed);
  if (pid) return pid;
  static std::once_flag once;
  // Registered before the first id is stored, so no cached id can be carried through a fork
  // uncleared. Only the child's handler is given, since the parent keeps its id.
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { cachedPid.store(0); }); });
  pid = static_cast<DWORD>(getpid());
  cachedPid.store(pid);
  return pid;
}

WindowSystem& Windows() { return CurrentEnv().Service<WindowSystem>(); }

std::unique_ptr<WindowSystem> WindowSystem::Create(Env& env) {
  // The services it leans on are made first, so that they outlive it.
  env.Service<TraceLog>();
  Display& display = env.Service<Display>();
  // Stays null in a build without CE_UI_DEVICE_BUS. The methods below then refuse handles of other
  // processes and keep message numbers of their own.
  DeviceBus* bus = nullptr;
#ifdef CE_UI_DEVICE_BUS
  bus = &env.Service<DeviceBus>();
#endif
  return std::make_unique<WindowSystem>(env, display, bus);
}

// The mutex is held by shared_ptr because the thread queues keep it too: an ending thread may lock
// it after this object is gone.
WindowSystem::WindowSystem(Env& env, Display& display, DeviceBus* bus)
    : env_(env), display_(display), bus_(bus), mutex_(std::make_shared<std::mutex>()) {}

WindowSystem::~WindowSystem() {
  // The windows go with the system: the device's screen and this process's display are shown
  // the picture without them before anything else ends. A thread that ends from here on no
  // longer reaches this system.
  std::unique_ptr<ScreenLink> link;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    // Done under the mutex that ThreadExitHook takes, so an ending thread has either finished its
    // call into this system or finds system null.
    for (auto& [thread, q] : queues_) q->system = nullptr;
    // Moved out so that Stop runs with the mutex free, while ScreenClaimed finds link_ null from
    // here on.
    link = std::move(link_);
  }
  if (link) link->Stop();
  // Only ConnectOnce sets serving_, so a system that never had a top-level window has nothing to
  // withdraw from the bus.
  if (bus_ && serving_) bus_->Serve(nullptr);
  display_.Attach(nullptr);
  if (bus_) bus_->ReleaseScreen();
  ForgetSignalTarget(this);
}

Clock& WindowSystem::clock() { return env_.GetClock(); }


// Windows must leave windows_ through here: lastEntry_ points at an element of the map and would
// dangle if that element were erased without it being cleared.
void WindowSystem::EraseWindowLocked(HWND handle) {
  if (handle == lastFound_) {
    lastFound_ = nullptr;
    lastEntry_ = nullptr;
  }
  windows_.erase(HandleKey(handle));
}

// Finds a window of this process that still counts as alive, or gives null. The last hit is kept,
// so a run of messages to one window skips the map lookup. The result points into windows_ and is
// good only while the mutex is held; copy the WindowPtr before unlocking.
const WindowPtr* WindowSystem::LiveEntryLocked(HWND handle) {
  if (!handle) return nullptr;
  // Asked before the kept entry: in a forked child the parent's windows are not its own.
  if (ProcessOfWindow(handle) != SelfPid()) return nullptr;
  if (handle != lastFound_) {
    auto it = windows_.find(HandleKey(handle));
    if (it == windows_.end()) return nullptr;
    lastFound_ = handle;
    lastEntry_ = &it->second;
  }
  const WindowPtr& w = *lastEntry_;
  // Windows of an ended thread are still in windows_, so it is the dead flag of their queue that
  // makes them count as gone. A kept entry has to pass this check too.
  return w->destroyed || w->queue->dead ? nullptr : lastEntry_;
}

// Returns a reference of its own, so the object stays valid after the mutex is released, though
// the window may be destroyed by then.
WindowPtr WindowSystem::FindLocked(HWND handle) {
  const WindowPtr* entry = LiveEntryLocked(handle);
  return entry ? *entry : nullptr;
}

// Makes the calling thread's queue on first use and hands it to that thread's exit hook. It works
// for the caller only, since the hook it fills is the caller's thread_local one.
std::shared_ptr<ThreadQueue> WindowSystem::CurrentQueueLocked() {
  const DWORD thread = GetCurrentThreadId();
  auto it = queues_.find(thread);
  if (it != queues_.end()) return it->second;
  auto q = std::make_shared<ThreadQueue>();
  q->thread = thread;
  q->mutex = mutex_;
  q->system = this;
  queues_.emplace(thread, q);
  threadExitHook.queues.push_back(q);
  return q;
}

// The pointer leads into classes_, so what is needed from it must be copied before the mutex is
// released.
const WindowClass* WindowSystem::FindClassLocked(const std::u16string& name) {
  auto it = classes_.find(FoldCase(name));
  return it == classes_.end() ? nullptr : &it->second;
}

// Keeps the order of zOrder_. Windows of ended threads may still be listed there, and FindLocked
// filters them out.
std::vector<WindowPtr> WindowSystem::TopLevelLocked() {
  std::vector<WindowPtr> out;
  for (HWND h : zOrder_)
    if (auto w = FindLocked(h)) out.push_back(w);
  return out;
}

// Climbs to the ancestor without a parent. If a parent can't be found, the climb stops at the last
// window that could.
WindowPtr WindowSystem::TopLevelOfLocked(WindowPtr w) {
  while (w && w->parent) {
    auto p = FindLocked(w->parent);
    if (!p) break;
    w = p;
  }
  return w;
}

// True only if the window and its whole chain of parents have WS_VISIBLE. A parent that can't be
// found makes the answer false.
bool WindowSystem::OnScreenLocked(const Window& w) {
  const Window* cur = &w;
  while (cur) {
    if (!(cur->style & WS_VISIBLE)) return false;
    if (!cur->parent) return true;
    auto p = FindLocked(cur->parent);
    // The raw pointer outlives p, because windows_ still holds the window while the mutex is held.
    cur = p.get();
  }
  return false;
}

namespace {
int BorderOf(DWORD style) { return (style & (WS_BORDER | WS_DLGFRAME)) ? 1 : 0; }
// WS_CAPTION is the two bits WS_BORDER and WS_DLGFRAME together, so both are compared: a window
// with WS_BORDER alone has a border and no caption.
int CaptionOf(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0; }
}  // namespace

POINT WindowSystem::ClientOriginLocked(const Window& w) {
  RECT r = ScreenRectLocked(w);
  const int border = BorderOf(w.style);
  return POINT{r.left + border, r.top + border + CaptionOf(w.style)};
}

// A child's rectangle is relative to its parent's client area, so this and ClientOriginLocked call
// each other up the chain until a window without a parent. With a bordered parent at (5, 5) and no
// caption, the client origin is (6, 6), and a child at (10, 20) lands at (16, 26).
RECT WindowSystem::ScreenRectLocked(const Window& w) {
  if (!w.parent) return w.rect;
  auto p = FindLocked(w.parent);
  if (!p) return w.rect;
  POINT o = ClientOriginLocked(*p);
  return RECT{w.rect.left + o.x, w.rect.top + o.y, w.rect.right + o.x, w.rect.bottom + o.y};
}

// The border is taken off on both sides and the caption once, so a 100 by 50 window with only
// WS_BORDER gives 98 by 48. A window smaller than its frame gives zero and not a negative size.
RECT WindowSystem::ClientRectLocked(const Window& w) {
  const int border = BorderOf(w.style);
  const LONG width = std::max<LONG>(0, w.rect.right - w.rect.left - 2 * border);
  const LONG height =
      std::max<LONG>(0, w.rect.bottom - w.rect.top - 2 * border - CaptionOf(w.style));
  return RECT{0, 0, width, height};
}

WindowView WindowSystem::ViewLocked(const Window& w) {
  WindowView v;
  v.handle = w.handle;
  v.parent = w.parent;
  v.owner = w.owner;
  v.kind = w.kind;
  v.className = w.className;
  v.text = w.text;
  v.id = w.id;
  v.resourceId = w.dialog.resourceId;
  v.style = w.style;
  v.exStyle = w.exStyle;
  v.visible = (w.style & WS_VISIBLE) != 0;
  v.onScreen = OnScreenLocked(w);
  v.enabled = !(w.style & WS_DISABLED);
  v.topmost = w.topmost;
  // The default button is recorded in the parent, not in the button. Id 0 is excluded, so that a
  // button without an id doesn't match a parent whose defaultId is 0.
  if (w.kind == Kind::Button && w.parent) {
    if (auto p = FindLocked(w.parent)) v.isDefault = p->dialog.defaultId == w.id && w.id != 0;
  }
  v.rect = ScreenRectLocked(w);
  v.low = w.progress.low;
  v.high = w.progress.high;
  v.pos = w.progress.pos;
  v.step = w.progress.step;
  v.painted = w.painted;
  v.staticBrush = w.staticBrush;
  v.menuId = w.menuId;
  return v;
}

// ---------------------------------------------------------------------------------------
// Classes and windows

ATOM WindowSystem::RegisterClass(const WNDCLASSW& info) {
  if (!info.lpszClassName || !info.lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(*mutex_);
  const std::u16string name = info.lpszClassName;
  const std::u16string key = FoldCase(name);
  // The built-in names are refused too: CreateWindow turns them into kinds of its own before it
  // looks in classes_, so a class registered under one would never be used.
  if (classes_.count(key) || key == FoldCase(u"BUTTON") || key == FoldCase(u"STATIC") ||
      key == FoldCase(PROGRESS_CLASSW)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass cls{name, info};
  cls.info.lpszClassName = nullptr;  // the caller's buffer may go away
  cls.info.lpszMenuName = nullptr;
  classes_.emplace(key, cls);
  return static_cast<ATOM>(0xC000 + classes_.size());
}

// Windows already made from the class go on working, since CreateWindow copied its procedure, icon
// and background into them.
BOOL WindowSystem::UnregisterClass(const std::u16string& name) {
  std::lock_guard<std::mutex> guard(*mutex_);
  if (!classes_.erase(FoldCase(name))) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

// Under the mutex the window is checked, given a handle and entered in the lists; then WM_CREATE
// is sent with the mutex free, and last the window is shown. It can therefore be found by its
// handle while it handles WM_CREATE, and its procedure may create children. The result is null if
// a check fails, if WM_CREATE answers -1, or if the window is destroyed during its creation.
HWND WindowSystem::CreateWindow(DWORD exStyle, const std::u16string& className,
                                const std::u16string& title, DWORD style, int x, int y,
                                int width, int height, HWND parent, HMENU menu,
                                HINSTANCE instance, LPVOID param, Kind kind) {
  auto w = std::make_shared<Window>();
  bool firstTopLevel = false;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    const std::u16string key = FoldCase(className);
    // A caller that passes another kind, such as Dialog, skips the lookup by name, so its class
    // name need not be registered.
    if (kind == Kind::Window) {
      if (key == FoldCase(u"BUTTON")) {
        kind = Kind::Button;
      } else if (key == FoldCase(u"STATIC")) {
        // The low five bits of a static control's style are one type number and not separate
        // flags, so they are compared as a whole.
        kind = (style & 0x1F) == SS_ICON ? Kind::Icon : Kind::Static;
      } else if (key == FoldCase(PROGRESS_CLASSW)) {
        kind = Kind::Progress;
      }
    }
    switch (kind) {
      case Kind::Button: w->proc = ButtonProc; break;
      case Kind::Static:
      case Kind::Icon: w->proc = StaticProc; break;
      case Kind::Progress: w->proc = ProgressProc; break;
      case Kind::Dialog: w->proc = DialogProc; break;
      case Kind::CommandBar: w->proc = CommandBarProc; break;
      case Kind::Window: {
        const WindowClass* cls = FindClassLocked(className);
        if (!cls) {
          SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
          return nullptr;
        }
        w->proc = cls->info.lpfnWndProc;
        w->icon = cls->info.hIcon;
        w->background = cls->info.hbrBackground;
        break;
      }
    }
    WindowPtr parentWindow;
    if (parent) {
      parentWindow = FindLocked(parent);
      if (!parentWindow) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    if ((style & WS_CHILD) && !parentWindow) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    w->handle = MakeWindowHandle(SelfPid(), nextWindowNumber.fetch_add(1));
    w->kind = kind;
    // The window belongs to the thread that creates it, and Destroy and Dispatch refuse it on any
    // other thread.
    w->queue = CurrentQueueLocked();
    w->className = className;
    w->instance = instance;
    // WS_VISIBLE is held back until WM_CREATE has been handled, so that Get offers no WM_PAINT
    // before then unless the procedure shows the window itself. The check at the end looks at the
    // style argument, which still has the bit.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->topmost = (exStyle & WS_EX_TOPMOST) != 0;
    // The defaults are replaced before the sums below, where CW_USEDEFAULT would be taken for a
    // real number. With all four left to default, the window covers the whole screen.
    if (x == CW_USEDEFAULT) x = 0;
    if (y == CW_USEDEFAULT) y = 0;
    if (width == CW_USEDEFAULT) width = kScreenWidth;
    if (height == CW_USEDEFAULT) height = kScreenHeight;
    w->rect = RECT{x, y, x + width, y + height};
    w->text = title;
    if (style & WS_CHILD) {
      w->parent = parent;
      // For a child the menu argument carries the control's id, cut to its low 16 bits: 0x12345
      // becomes 0x2345.
      w->id = static_cast<int>(static_cast<WORD>(reinterpret_cast<std::uintptr_t>(menu)));
      parentWindow->children.push_back(w->handle);
    } else {
      // An owner is a top-level window: if the caller names a child, the top of its parent chain
      // is taken.
      w->owner = parentWindow ? TopLevelOfLocked(parentWindow)->handle : nullptr;
      // Only noted here, because ConnectOnce takes the mutex itself and must wait until this block
      // has let it go.
      firstTopLevel = !serving_;
    }
    windows_.emplace(HandleKey(w->handle), w);
    // A new top-level window goes to the front of its band.
    if (!w->parent) BringToTopLocked(*w);
    TraceEvent("window_created")
        .Add("hwnd", HandleText(w->handle))
        .Add("class", w->className)
        .Add("title", w->text)
        .Add("id", w->id)
        .Add("parent", HandleText(w->parent))
        .Add("x", static_cast<int>(w->rect.left))
        .Add("y", static_cast<int>(w->rect.top))
        .Add("width", width)
        .Add("height", height)
        .Add("topmost", w->topmost);
  }
  if (firstTopLevel) {
    ConnectOnce();
    WatchSignals(this, env_);
  }

  // The structure has height before width and y before x, and holds the values left after the
  // defaults were replaced. Its strings are the caller's, so a procedure that needs them after
  // WM_CREATE must copy them.
  CREATESTRUCTW cs{param,  instance, menu,  parent,
                   height, width,    y,     x,
                   static_cast<LONG>(style), title.c_str(), className.c_str(), exStyle};
  if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    Destroy(w->handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    if (!FindLocked(w->handle)) return nullptr;  // destroyed inside its own creation
  }
  if (style & WS_VISIBLE) Show(w->handle, SW_SHOW);
  return w->handle;
}

// Puts this system on the bus and the display when the first top-level window is made. serving_ is
// set under the mutex before anything is called, so a second thread that gets here returns at
// once.
void WindowSystem::ConnectOnce() {
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    if (serving_) return;
    serving_ = true;
  }
  // Outside the environment's service lock: the display's and the bus's threads call back
  // into this system.
  if (bus_) {
    bus_->Serve(this);
    // A display that doesn't want the screen makes no claim at all, which leaves it to another
    // process.
    const bool claimed = display_.WantsScreen() && bus_->ClaimScreen();
    DWORD owner = 0;
    {
      std::lock_guard<std::mutex> guard(*mutex_);
      PublishLocked(true);
      // The claim holds until this system ends, and meanwhile no other process can draw the
      // screen: there is nowhere else to send the pictures to. Otherwise the owner is read
      // under the lock ScreenClaimed() takes, so that a claim made meanwhile reaches the link.
      if (!claimed) {
        owner = bus_->ScreenOwner();
        link_ = std::make_unique<ScreenLink>(*bus_, *this, owner);
      }
    }
    if (display_.WantsScreen() && !claimed) display_.ScreenElsewhere(owner);
  }
  display_.Attach(this);
}

// Tells both places that may show the windows: this process's display and, through link_, the
// process that owns the screen. link_ is null without a bus or when this process claimed the
// screen.
void WindowSystem::ScreenChanged() {
  display_.Changed();
  if (link_) link_->Changed();
}

bool WindowSystem::PersonWatches() {
  if (display_.HasPerson()) return true;
  if (!bus_) return false;
  // Looked at afresh: the screen's process may have ended since this process last sent it a
  // picture, and nobody tells the others. One look per message box.
  const DWORD owner = bus_->ScreenOwner();
  // Owner 0 means that no process has the screen. This process's own id doesn't count either, as
  // HasPerson has already answered for it.
  return owner != 0 && owner != SelfPid();
}

// Gives the bus the top-level windows that lookups may find, but only if the list differs from the
// last one sent. Order counts, so the same windows in a new z-order are sent again. force skips
// the comparison.
void WindowSystem::PublishLocked(bool force) {
  if (!bus_ || !serving_) return;
  std::vector<TopLevelEntry> now;
  for (auto& w : TopLevelLocked())
    if (!w->destroying) now.push_back({w->handle, w->className, w->text});
  const bool same = now.size() == published_.size() &&
                    std::equal(now.begin(), now.end(), published_.begin(), [](const auto& a, const auto& b) {
                      return a.window == b.window && a.className == b.className && a.title == b.title;
                    });
  if (same && !force) return;
  published_ = std::move(now);
  bus_->Publish(published_);
}

// ThreadExitHook calls this with the mutex held and after setting dead, since that flag is what
// leaves the thread's windows out of the new list.
void WindowSystem::ThreadEndedLocked() {
  PublishLocked();
  ScreenChanged();
}

// Takes a window down in a fixed order: owned windows, hiding, WM_DESTROY, children, WM_NCDESTROY,
// and only then removal from the lists. A procedure can thus still reach its children during
// WM_DESTROY. The mutex is free during each procedure call, and w keeps the object alive
// throughout.
BOOL WindowSystem::Destroy(HWND handle) {
  WindowPtr w;
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    w = FindLocked(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->queue != CurrentQueueLocked()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Reached when a procedure destroys its own window again from WM_DESTROY. The sequence under
    // way goes on and is not started twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // The handles are gathered first, because Destroy locks the mutex and erases from windows_,
    // neither of which may happen inside this loop.
    for (auto& [key, other] : windows_)
      if (other->owner == handle && !other->destroyed) owned.push_back(other->handle);
    // destroying is already set, so the list goes out without this window and other processes
    // can't find it by name while it is being taken down.
    if (!w->parent) PublishLocked();
  }
  for (HWND h : owned) Destroy(h);
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    if (w->style & WS_VISIBLE) SetVisibleLocked(*w, false);
    if (active_ == handle) active_ = nullptr;
    if (focus_ == handle) focus_ = nullptr;
  }
  CallProc(w, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    // Copied after WM_DESTROY, so children that the procedure removed or added are accounted for.
    // A copy is needed because each child's Destroy erases it from w->children.
    children = w->children;
  }
  for (HWND child : children) {
    std::unique_lock<std::mutex> lock(*mutex_);
    auto c = FindLocked(child);
    if (!c || c->destroying) continue;
    // Destroy locks the mutex itself, and std::mutex can't be locked twice by one thread.
    lock.unlock();
    Destroy(child);
  }
  CallProc(w, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    // Tells those who still hold a WindowPtr that the window is gone, now that it leaves the map.
    w->destroyed = true;
    EraseWindowLocked(handle);
    std::erase(zOrder_, handle);
    if (w->parent) {
      // Looked up in the map and not with FindLocked, which would hide a parent whose thread has
      // ended.
      auto it = windows_.find(HandleKey(w->parent));
      if (it != windows_.end()) std::erase(it->second->children, handle);
    }
    auto& q = *w->queue;
    // Timers and posted messages go with the window, so Get hands out nothing for its old handle.
    // Sent calls stay queued, and ServeSentLocked ends them as undelivered.
    std::erase_if(q.timers, [&](const Timer& t) { return t.window == handle; });
    std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == handle; });
    TraceEvent("window_destroyed").Add("hwnd", HandleText(handle)).Add("class", w->className);
    // Not published again: the list went out without it when it started going.
    ScreenChanged();
  }
  return TRUE;
}

// Call it without the mutex, as procedures call back into methods that lock it. A missing window
// or procedure answers 0.
LRESULT WindowSystem::CallProc(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!w || !w->proc) return 0;
  return w->proc(w->handle, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------
// Messages

LRESULT WindowSystem::SendTo(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // The handles are copied so that each send runs with the mutex free. A window that goes before
  // its turn fails only its own send, and a broadcast's result is 0 whatever the procedures
  // answer.
  if (handle == HWND_BROADCAST) {
    std::vector<HWND> targets;
    {
      std::lock_guard<std::mutex> guard(*mutex_);
      for (auto& w : TopLevelLocked()) targets.push_back(w->handle);
    }
    for (HWND h : targets) SendTo(h, message, wParam, lParam);
    if (bus_) bus_->BroadcastElsewhere(message, wParam, lParam);
    return 0;
  }
  // A null handle is not taken for one of another process: it goes on to the lookup below and
  // fails there.
  if (handle && ProcessOfWindow(handle) != SelfPid()) {
    LRESULT result = 0;
    if (!bus_) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    bus_->Send(handle, message, wParam, lParam, result);
    return result;
  }
  std::unique_lock<std::mutex> lock(*mutex_);
  const WindowPtr* entry = LiveEntryLocked(handle);
  if (!entry) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Window* found = entry->get();
  // A window of this thread's queue: the procedure is called at once (the queue exists, so
  // asking for it by thread is not needed).
  if (found->queue->thread == GetCurrentThreadId()) {
    // A progress bar that keeps its own procedure is stepped for every block a long copy
    // writes: its messages are answered here, under the lock already held, without a
    // reference taken.
    if (found->proc == &ProgressProc && IsProgressMessage(message))
      return ProgressMessageLocked(*this, *found, message, wParam, lParam);
    // Copied before the unlock, because entry points into windows_ and can't be relied on once the
    // mutex is free.
    WindowPtr w = *entry;
    lock.unlock();
    return CallProc(w, message, wParam, lParam);
  }
  // A reference of its own: the wait lets go of the lock, and the window may go meanwhile.
  const WindowPtr w = *entry;
  LRESULT result = 0;
  if (!SendCrossThread(lock, w, message, wParam, lParam, result, CurrentQueueLocked(), false))
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return result;
}

// Queues a call for the window's thread and waits for its end, which comes when that thread serves
// it, when that thread ends, or, for calls from the bus, when Abandon is called. Returns true only
// if the procedure ran; only then does result hold its answer. The lock must be held on entry, is
// let go while waiting and while nested calls run, and is held again on return.
bool WindowSystem::SendCrossThread(std::unique_lock<std::mutex>& lock, const WindowPtr& w,
                                   UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                   const std::shared_ptr<ThreadQueue>& me, bool fromBus) {
  auto call = std::make_shared<SentCall>();
  call->window = w->handle;
  call->message = message;
  call->wParam = wParam;
  call->lParam = lParam;
  call->sender = me;
  if (fromBus) {
    // Calls that are over have expired and are cleared here, so the list kept for Abandon doesn't
    // grow with every call.
    std::erase_if(busCalls_, [](const std::weak_ptr<SentCall>& c) { return c.expired(); });
    busCalls_.push_back(call);
  }
  w->queue->sent.push_back(call);
  w->queue->Wake();
  // While waiting, this thread answers what is sent to its own windows, so two threads that
  // send to each other don't lock up.
  while (!call->done) {
    ServeSentLocked(lock, me);
    if (call->done) break;
    me->cv.wait(lock, [&] { return call->done || !me->sent.empty(); });
  }
  result = call->result;
  return call->delivered;
}

// Runs the calls sent to this thread's windows, oldest first. Each is taken off the queue before
// the mutex is released, so a nested run, started when the procedure itself sends to another
// thread, can't serve it twice.
void WindowSystem::ServeSentLocked(std::unique_lock<std::mutex>& lock,
                                   const std::shared_ptr<ThreadQueue>& q) {
  while (!q->sent.empty()) {
    auto call = q->sent.front();
    q->sent.pop_front();
    WindowPtr w = FindLocked(call->window);
    if (w) {
      lock.unlock();
      LRESULT r = CallProc(w, call->message, call->wParam, call->lParam);
      lock.lock();
      // The sender may have stopped waiting because of Abandon, but the shared call still exists
      // to be written to.
      call->result = r;
      call->delivered = true;
    }
    call->done = true;
    if (call->sender) call->sender->Wake();
  }
}

BOOL WindowSystem::PostTo(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (handle == HWND_BROADCAST) {
    {
      std::lock_guard<std::mutex> guard(*mutex_);
      for (auto& w : TopLevelLocked()) {
        w->queue->posted.push_back(MSG{w->handle, message, wParam, lParam,
                                       static_cast<DWORD>(clock().NowMs()), {}});
        w->queue->Wake();
      }
    }
    if (bus_) bus_->BroadcastElsewhere(message, wParam, lParam);
    return TRUE;
  }
  if (handle && ProcessOfWindow(handle) != SelfPid()) {
    if (!bus_) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    return bus_->Post(handle, message, wParam, lParam) ? TRUE : FALSE;
  }
  std::lock_guard<std::mutex> guard(*mutex_);
  std::shared_ptr<ThreadQueue> q;
  // Without a window the message goes to the caller's own queue. Dispatch does nothing with it,
  // except for a WM_TIMER with a callback, so the thread's loop must handle it itself.
  if (!handle) {
    q = CurrentQueueLocked();
  } else {
    WindowPtr w = FindLocked(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = w->queue;
  }
  q->posted.push_back(MSG{handle, message, wParam, lParam, static_cast<DWORD>(clock().NowMs()), {}});
  q->Wake();
  return TRUE;
}

// The thread must already have a queue in this system. None is made for it here, since
// CurrentQueueLocked can make one only for its caller.
BOOL WindowSystem::PostThread(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(*mutex_);
  auto it = queues_.find(thread);
  if (it == queues_.end() || it->second->dead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  it->second->posted.push_back(
      MSG{nullptr, message, wParam, lParam, static_cast<DWORD>(clock().NowMs()), {}});
  it->second->Wake();
  return TRUE;
}

// Kept as a flag and not as a posted message, so that Get reports WM_QUIT only after the matching
// posted messages have run out.
void WindowSystem::PostQuit(int code) {
  std::lock_guard<std::mutex> guard(*mutex_);
  auto q = CurrentQueueLocked();
  q->quit = true;
  q->quitCode = code;
  q->Wake();
}

// Serves sent calls first, then looks for a posted message, a quit, a window to paint and a due
// timer, in that order. It returns 1 for a message, -1 for a bad filter, and 0 both for WM_QUIT
// and for finding nothing without wait; got tells those two apart.
int WindowSystem::Get(MSG& out, HWND filter, UINT low, UINT high, bool remove, bool wait,
                      bool* got) {
  if (got) *got = false;
  std::unique_lock<std::mutex> lock(*mutex_);
  if (filter && !FindLocked(filter)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto q = CurrentQueueLocked();
  auto matches = [&](HWND h, UINT m) {
    if (filter && h != filter) {
      // A filter takes the window's children too.
      auto w = FindLocked(h);
      bool child = false;
      while (w && w->parent) {
        if (w->parent == filter) {
          child = true;
          break;
        }
        w = FindLocked(w->parent);
      }
      if (!child) return false;
    }
    // Both bounds at 0 mean no range. Otherwise both ends are included, so 15 and 15 let through
    // message 15 alone.
    if (low == 0 && high == 0) return true;
    return m >= low && m <= high;
  };
  for (;;) {
    // Repeated on every turn, because a sent call ends the wait below but is not itself a message
    // to return.
    ServeSentLocked(lock, q);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!matches(it->hwnd, it->message)) continue;
      out = *it;
      if (remove) q->posted.erase(it);
      if (got) *got = true;
      return out.message == WM_QUIT ? 0 : 1;
    }
    // A Get with a window filter leaves the flag set for a loop that asks without one. The range
    // in low and high doesn't hold the quit back.
    if (q->quit && !filter) {
      out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0,
                static_cast<DWORD>(clock().NowMs()), {}};
      if (remove) q->quit = false;
      if (got) *got = true;
      return 0;
    }
    for (auto& [key, w] : windows_) {
      // A window hidden by itself or by a parent keeps needsPaint and gets its WM_PAINT once the
      // whole chain is visible.
      if (w->queue != q || w->destroyed || !w->needsPaint || !OnScreenLocked(*w)) continue;
      if (!matches(w->handle, WM_PAINT)) continue;
      // Given once per invalidation, even to a procedure that doesn't validate.
      if (remove) w->needsPaint = false;
      out = MSG{w->handle, WM_PAINT, 0, 0, static_cast<DWORD>(clock().NowMs()), {}};
      if (got) *got = true;
      return 1;
    }
    const std::uint64_t now = clock().NowMs();
    // Finds the matching timer that is due first, even if its time hasn't come, because it also
    // decides how long to wait.
    Timer* next = nullptr;
    for (auto& t : q->timers) {
      if (!matches(t.window, WM_TIMER)) continue;
      if (!next || t.due < next->due) next = &t;
    }
    if (next && next->due <= now) {
      out = MSG{next->window, WM_TIMER, next->id, reinterpret_cast<LPARAM>(next->callback),
                static_cast<DWORD>(now), {}};
      // Counted from now and not from the missed time, so a slow loop gets one WM_TIMER and no
      // backlog. With a 100 ms interval, a timer due at 1000 but fetched at 1350 is next due at
      // 1450.
      if (remove) next->due = now + next->intervalMs;
      if (got) *got = true;
      return 1;
    }
    if (!wait) return 0;
    // Read under the mutex after all sources were found empty, so a change made from here on shows
    // as a different serial and ends the wait.
    const std::uint64_t seen = q->serial;
    // UINT32_MAX is used when there is no timer, so a real delay is capped one below it. A timer
    // that gets this far is due later than now, so the subtraction can't wrap.
    const std::uint32_t timeout =
        next ? static_cast<std::uint32_t>(std::min<std::uint64_t>(next->due - now, UINT32_MAX - 1))
             : UINT32_MAX;
    clock().WaitForTimer(lock, q->cv, timeout, [&] { return q->serial != seen; });
  }
}

LRESULT WindowSystem::Dispatch(const MSG& msg) {
  // A callback is run without looking at the window, which lets timers set without a window work.
  if (msg.message == WM_TIMER && msg.lParam) {
    auto callback = reinterpret_cast<TIMERPROC>(msg.lParam);
    callback(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
    return 0;
  }
  if (!msg.hwnd) return 0;
  WindowPtr w;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    w = FindLocked(msg.hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->queue != CurrentQueueLocked()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  return CallProc(w, msg.message, msg.wParam, msg.lParam);
}

// With a bus the number comes from there. Without one, names are counted in this system up to
// 0xFFFF, and a name that was registered before gets its old number back, whatever its case.
UINT WindowSystem::RegisterMessage(const std::u16string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (bus_) return bus_->RegisterMessage(name);
  std::lock_guard<std::mutex> guard(*mutex_);
  const std::u16string key = FoldCase(name);
  auto it = messageNames_.find(key);
  if (it != messageNames_.end()) return it->second;
  if (nextMessage_ > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  messageNames_.emplace(key, nextMessage_);
  return nextMessage_++;
}

// ---------------------------------------------------------------------------------------
// Timers

std::shared_ptr<ThreadQueue> WindowSystem::TimerQueueLocked(HWND window) {
  // A window's timers live in the queue of the thread that created it, whichever thread sets them,
  // so it is that thread's Get that reports them.
  if (!window) return CurrentQueueLocked();
  WindowPtr w = FindLocked(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w->queue;
}

UINT_PTR WindowSystem::SetTimer(HWND window, UINT_PTR id, UINT intervalMs, TIMERPROC callback) {
  std::lock_guard<std::mutex> guard(*mutex_);
  auto q = TimerQueueLocked(window);
  if (!q) return 0;
  // The handset's shortest interval.
  intervalMs = std::max<UINT>(intervalMs, 10);
  const std::uint64_t due = clock().NowMs() + intervalMs;
  for (auto& t : q->timers) {
    // Setting a timer that exists restarts it with the new interval and callback instead of adding
    // a second one.
    if (t.window == window && t.id == id && (window || id != 0)) {
      t.intervalMs = intervalMs;
      t.due = due;
      t.callback = callback;
      q->Wake();
      return window ? id : t.id;
    }
  }
  // A new timer without a window ignores the caller's id and gets the queue's next number. The
  // caller needs the returned number to change or kill it.
  if (!window) id = ++q->nextThreadTimer;
  q->timers.push_back(Timer{window, id, intervalMs, due, callback});
  q->Wake();
  // 0 would mean failure, so a new window timer with id 0 returns 1. It is still stored under 0,
  // which is the id KillTimer needs.
  return window ? (id ? id : 1) : id;
}

BOOL WindowSystem::KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> guard(*mutex_);
  auto q = TimerQueueLocked(window);
  if (!q) return FALSE;
  const auto before = q->timers.size();
  std::erase_if(q->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
  if (q->timers.size() == before) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // WM_TIMER messages already posted under this id go as well, so that the loop isn't given one
  // for a timer that is gone.
  std::erase_if(q->posted, [&](const MSG& m) {
    return m.message == WM_TIMER && m.hwnd == window && m.wParam == id;
  });
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// LocalWindows: what the other processes of the device reach.

std::vector<HWND> WindowSystem::FindTopLevel(const std::optional<std::u16string>& className,
                                             const std::optional<std::u16string>& title) {
  std::lock_guard<std::mutex> guard(*mutex_);
  std::vector<HWND> out;
  // A class or title that is not given matches any window. One that is given must match in full,
  // apart from case.
  const auto cls = className ? std::optional(FoldCase(*className)) : std::nullopt;
  const auto name = title ? std::optional(FoldCase(*title)) : std::nullopt;
  for (auto& w : TopLevelLocked()) {
    if (w->destroying) continue;
    if (cls && FoldCase(w->className) != *cls) continue;
    if (name && FoldCase(w->text) != *name) continue;
    out.push_back(w->handle);
  }
  return out;
}

bool WindowSystem::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostTo(window, message, wParam, lParam) != FALSE;
}

bool WindowSystem::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                        LRESULT& result) {
  std::unique_lock<std::mutex> lock(*mutex_);
  WindowPtr w = FindLocked(window);
  // Checked under the mutex that Abandon takes and holds until the call is in busCalls_, so a call
  // is either refused here or found by Abandon.
  if (!w || abandoned_) return false;
  // The bus's thread has no windows: nothing is ever sent to its queue, which is its own and
  // not the process's list of queues.
  auto me = std::make_shared<ThreadQueue>();
  me->thread = GetCurrentThreadId();
  me->mutex = mutex_;
  return SendCrossThread(lock, w, message, wParam, lParam, result, me, true);
}

// Frees the senders that came in through the bus: waiting calls are marked done, and later ones
// are refused by Send. A call still in a window's queue may run afterwards, but nobody waits for
// its result.
void WindowSystem::Abandon() {
  std::lock_guard<std::mutex> guard(*mutex_);
  abandoned_ = true;
  for (auto& weak : busCalls_) {
    auto call = weak.lock();
    if (!call || call->done) continue;
    call->done = true;
    if (call->sender) call->sender->Wake();
  }
  busCalls_.clear();
}

void WindowSystem::SceneArrived(DWORD process, std::uint64_t link, const std::string& picture) {
  // A picture that DecodeScene can't read is dropped, and the display is not told of it.
  if (auto windows = DecodeScene(picture)) display_.PeerScene(process, link, std::move(*windows));
}

void WindowSystem::SceneEnded(DWORD process, std::uint64_t link) { display_.PeerSceneEnded(process, link); }

void WindowSystem::ScreenClaimed(DWORD process) {
  std::lock_guard<std::mutex> guard(*mutex_);
  // There is no link to tell before ConnectOnce makes one, when this process holds the screen, or
  // once the destructor has moved it out.
  if (link_) link_->ScreenAt(process);
}

}  // namespace ce::ui
