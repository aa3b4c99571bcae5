// Visibility, placement, z-order, enabling, activation, and how changes reach the trace and
// the display.
#include <algorithm>

#include "ce/env.h"
#include "ce/last_error.h"
#include "ce/trace.h"
#include "window_system.h"

namespace ce::ui {

namespace {
// Gives the text of the top-level window that w belongs to, or an empty string when there is none.
// The caller holds the window system's mutex.
std::u16string TitleOf(WindowSystem& ws, WindowPtr w) {
  auto top = ws.TopLevelOfLocked(std::move(w));
  return top ? top->text : std::u16string();
}
}  // namespace

// The caller holds the mutex, so no window procedure is called from here; Show sends WM_SHOWWINDOW
// itself once it has let go. A call that changes nothing returns before anything is traced or
// displayed.
void WindowSystem::SetVisibleLocked(Window& w, bool visible) {
  if (visible == ((w.style & WS_VISIBLE) != 0)) return;
  if (visible) {
    w.style |= WS_VISIBLE;
    w.needsPaint = w.needsErase = true;
    w.queue->Wake();
  } else {
    w.style &= ~WS_VISIBLE;
  }
  const RECT r = ScreenRectLocked(w);
  // Controls come and go with their dialog; only top-level windows are worth a line.
  if (!w.parent)
    TraceEvent(visible ? "window_shown" : "window_hidden")
      .Add("hwnd", HandleText(w.handle))
      .Add("class", w.className)
      .Add("title", w.text)
      .Add("id", w.id)
      .Add("resource", w.dialog.resourceId)
      .Add("x", static_cast<int>(r.left))
      .Add("y", static_cast<int>(r.top))
      .Add("topmost", w.topmost);
  const WindowView view = ViewLocked(w);
  if (visible) {
    display_.Shown(view);
    // What a window says comes into sight with it: its texts set before it was shown (a
    // notice's, during its initialisation) are told now.
    if (!w.parent) {
      // Only direct children that are static controls with a text are told. w has no parent here,
      // so its own text serves as the title.
      for (HWND child : w.children) {
        const WindowPtr control = FindLocked(child);
        if (!control || control->text.empty()) continue;
        const WindowView controlView = ViewLocked(*control);
        if (controlView.kind == WindowView::Kind::Static) display_.TextSet(controlView, w.text);
      }
    }
  } else {
    display_.Hidden(view);
  }
  ScreenChanged();
}

void WindowSystem::BringToTopLocked(Window& w) {
  RaiseLocked(w);
  // Once, after its owned windows have come along too.
  PublishLocked();
}

// Moves a top-level window to the front of its group: topmost windows form one run at the head of
// zOrder_, the others follow. With T topmost, raising B in [T, A, B] gives [T, B, A]; a window D
// owned by B is then raised too, giving [T, D, B, A]. The recursion ends only because ownership
// has no cycles.
void WindowSystem::RaiseLocked(Window& w) {
  if (w.parent) return;
  // An owned window stays above its owner: the owned windows of a topmost window are topmost.
  if (!w.topmost && w.owner) {
    if (auto owner = FindLocked(w.owner); owner && owner->topmost) {
      w.topmost = true;
      w.exStyle |= WS_EX_TOPMOST;
    }
  }
  w.raised = DeviceMoment();
  // Taken out first, so that the walk below can't meet the window itself and its handle stays in
  // the list once.
  std::erase(zOrder_, w.handle);
  auto it = zOrder_.begin();
  if (!w.topmost) {
    // Behind every topmost window.
    while (it != zOrder_.end()) {
      auto other = FindLocked(*it);
      if (!other || !other->topmost) break;
      ++it;
    }
  }
  zOrder_.insert(it, w.handle);
  // Its owned windows come along, in their order, above it.
  std::vector<WindowPtr> owned;
  // Collected before any is raised, because each nested call changes zOrder_ and would invalidate
  // this loop's iterators.
  for (HWND h : zOrder_)
    if (auto other = FindLocked(h); other && other->owner == w.handle) owned.push_back(other);
  // Back to front, since each raise puts its window ahead of the one before: for D1 in front of
  // D2, D2 is raised first and D1 after it, which keeps D1, D2.
  for (auto o = owned.rbegin(); o != owned.rend(); ++o) RaiseLocked(**o);
}

// Also called when only the topmost state has changed, so the traced rectangle may be the same as
// before.
void WindowSystem::TraceMovedLocked(Window& w) {
  const RECT r = ScreenRectLocked(w);
  TraceEvent("window_moved")
      .Add("hwnd", HandleText(w.handle))
      .Add("class", w.className)
      .Add("title", w.text)
      .Add("x", static_cast<int>(r.left))
      .Add("y", static_cast<int>(r.top))
      .Add("width", static_cast<int>(r.right - r.left))
      .Add("height", static_cast<int>(r.bottom - r.top))
      .Add("topmost", w.topmost);
  ScreenChanged();
}

// Returns whether the window was visible before, not whether the call worked. State changes under
// the lock; messages go out after it, because std::mutex is not recursive and a window procedure
// may call back into this class.
BOOL WindowSystem::Show(HWND handle, int command) {
  WindowPtr w;
  bool wasVisible;
  bool activate = false;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    w = FindLocked(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->style & WS_VISIBLE) != 0;
    const bool show = command != SW_HIDE && command != SW_MINIMIZE;
    SetVisibleLocked(*w, show);
    // Other showing commands make the window visible without raising or activating it. A window
    // that is visible already is still raised and activated here.
    if (show && !w->parent &&
        (command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_RESTORE)) {
      BringToTopLocked(*w);
      activate = true;
    }
    ScreenChanged();
  }
  if (wasVisible != (command != SW_HIDE && command != SW_MINIMIZE))
    CallProc(w, WM_SHOWWINDOW, command != SW_HIDE, 0);
  if (activate) SetActive(handle);
  return wasVisible ? TRUE : FALSE;
}

BOOL WindowSystem::SetPos(HWND handle, HWND after, int x, int y, int cx, int cy, UINT flags) {
  bool activate = false;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    WindowPtr w = FindLocked(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Built up in a copy: a move keeps the old size, and a resize starts from the corner just
    // moved to. From (10,10)-(110,60), x=20, y=30 gives (20,30)-(120,80); then cx=50, cy=-5 gives
    // (20,30)-(70,30), as a negative size counts as 0.
    RECT r = w->rect;
    bool moved = false;
    if (!(flags & SWP_NOMOVE)) {
      const LONG width = r.right - r.left, height = r.bottom - r.top;
      r = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) r = RECT{r.left, r.top, r.left + std::max(cx, 0), r.top + std::max(cy, 0)};
    if (r.left != w->rect.left || r.top != w->rect.top || r.right != w->rect.right ||
        r.bottom != w->rect.bottom) {
      w->rect = r;
      moved = true;
    }
    if (!(flags & SWP_NOZORDER) && !w->parent) {
      const bool wasTopmost = w->topmost;
      // Published once below, whichever way it moved.
      if (after == HWND_TOPMOST) {
        w->topmost = true;
        RaiseLocked(*w);
      } else if (after == HWND_NOTOPMOST) {
        // RaiseLocked sets this back to true when the owner is topmost, so an owned window can't
        // drop below a topmost owner this way.
        w->topmost = false;
        RaiseLocked(*w);
      } else if (after == HWND_TOP) {
        RaiseLocked(*w);
      } else if (after == HWND_BOTTOM) {
        std::erase(zOrder_, handle);
        zOrder_.push_back(handle);
        w->topmost = false;
        // Cleared along with the place in the list, or Snapshot would still hand on the moment of
        // an earlier raise.
        w->raised = 0;
      } else if (auto other = FindLocked(after); other && !other->parent) {
        std::erase(zOrder_, handle);
        auto it = std::find(zOrder_.begin(), zOrder_.end(), after);
        zOrder_.insert(it == zOrder_.end() ? it : it + 1, handle);
        // Taking the neighbour's state keeps the topmost windows in one unbroken run, which the
        // walk in RaiseLocked relies on to find its place.
        w->topmost = other->topmost;
        w->raised = other->raised;
      }
      PublishLocked();
      // RaiseLocked only ever sets this bit, and may have overruled the request, so the bit is
      // brought in line with the final state here.
      if (w->topmost) w->exStyle |= WS_EX_TOPMOST;
      else w->exStyle &= ~WS_EX_TOPMOST;
      moved = moved || wasTopmost != w->topmost;
    }
    if (moved) TraceMovedLocked(*w);
    if (flags & SWP_SHOWWINDOW) {
      SetVisibleLocked(*w, true);
      // Only noted here: SetActive locks the same mutex and sends messages, so it has to wait
      // until the lock is released.
      activate = !(flags & SWP_NOACTIVATE) && !w->parent;
    }
    if (flags & SWP_HIDEWINDOW) SetVisibleLocked(*w, false);
    ScreenChanged();
  }
  if (activate) SetActive(handle);
  return TRUE;
}

BOOL WindowSystem::Enable(HWND handle, BOOL enable) {
  WindowPtr w;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    w = FindLocked(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // Comparing with !enable lets any nonzero BOOL count as true. Disabling a disabled window
    // returns true and enabling an enabled one returns false, both without a message or a trace.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
    EnabledChangedLocked(*w);
  }
  CallProc(w, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

// A control's handle activates its top-level window. nullptr comes back for an unknown handle,
// with the last error set, and also when no window was active before.
HWND WindowSystem::SetActive(HWND handle) {
  HWND previous;
  WindowPtr w, old;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    w = FindLocked(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    w = TopLevelOfLocked(w);
    previous = active_;
    if (previous == w->handle) return previous;
    old = FindLocked(previous);
    // Recorded before the messages go out, so a window procedure that runs during them finds the
    // new window active already.
    active_ = w->handle;
    w->activated = DeviceMoment();
    ScreenChanged();
  }
  if (old) CallProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(w->handle));
  CallProc(w, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(previous));
  return previous;
}

// A null handle takes the focus away, so only WM_KILLFOCUS is sent. An unknown handle leaves the
// focus where it was. Unlike activation, the focus stays on the control itself.
HWND WindowSystem::SetFocusTo(HWND handle) {
  HWND previous;
  WindowPtr w, old;
  {
    std::lock_guard<std::mutex> guard(*mutex_);
    previous = focus_;
    if (handle) {
      w = FindLocked(handle);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    if (previous == handle) return previous;
    old = FindLocked(previous);
    focus_ = handle;
  }
  if (old) CallProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  if (w) CallProc(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

// This process's own windows win; other processes are asked over the bus only when none of them
// matches.
HWND WindowSystem::FindFirst(const std::optional<std::u16string>& cls,
                             const std::optional<std::u16string>& title) {
  auto local = FindTopLevel(cls, title);
  if (!local.empty()) return local.front();
  if (bus_) return bus_->FindWindowElsewhere(cls, title);
  return nullptr;
}

void WindowSystem::TextChangedLocked(Window& w) {
  // Set for every file a long extraction writes: formatted only for a trace that is on, and
  // viewed only by a display that follows controls.
  if (CurrentEnv().Service<TraceLog>().Enabled()) {
    TraceEvent("text")
        .Add("hwnd", HandleText(w.handle))
        .Add("class", w.className)
        .Add("id", w.id)
        .Add("parent", HandleText(w.parent))
        .Add("text", w.text);
  }
  w.needsPaint = true;
  if (display_.FollowsControls()) {
    if (auto self = FindLocked(w.handle)) display_.TextSet(ViewLocked(w), TitleOf(*this, self));
  }
  ScreenChanged();
  if (!w.parent) PublishLocked();
}

void WindowSystem::ProgressChangedLocked(Window& w, bool rangeChanged) {
  const auto& p = w.progress;
  const long long span = static_cast<long long>(p.high) - p.low;
  // Rounded down: with low 0 and high 30000, pos 4500 gives 15 and pos 299 gives 0. The 64-bit
  // arithmetic keeps the span and the product by 100 from overflowing, and an empty or reversed
  // range gives 0 instead of a division by zero.
  const int percent = span > 0 ? static_cast<int>((static_cast<long long>(p.pos) - p.low) * 100 / span) : 0;
  // A new range is reported even at an unchanged percent, because the traced low and high differ.
  if (rangeChanged || percent != p.shownPercent) {
    // Coalesced to whole percents: a bar stepped thousands of times gives at most ~100 events.
    w.progress.shownPercent = percent;
    // A small file's bar moves by whole percents at nearly every step: nothing is formatted
    // for a trace that is off, and no view is built for a display that only redraws.
    if (CurrentEnv().Service<TraceLog>().Enabled()) {
      TraceEvent("progress")
          .Add("hwnd", HandleText(w.handle))
          .Add("id", w.id)
          .Add("low", p.low)
          .Add("high", p.high)
          .Add("pos", p.pos)
          .Add("percent", percent);
    }
    if (display_.FollowsControls()) {
      auto self = FindLocked(w.handle);
      if (self) display_.ProgressMoved(ViewLocked(w), TitleOf(*this, self));
    }
  }
  w.needsPaint = true;
  ScreenChanged();
}

// Expects the WS_DISABLED bit to be changed already, since the trace reads it from the style.
void WindowSystem::EnabledChangedLocked(Window& w) {
  auto self = FindLocked(w.handle);
  TraceEvent("window_enabled")
      .Add("hwnd", HandleText(w.handle))
      .Add("class", w.className)
      .Add("id", w.id)
      .Add("enabled", !(w.style & WS_DISABLED));
  if (self) display_.Enabled(ViewLocked(w), TitleOf(*this, self));
  ScreenChanged();
}

// ---------------------------------------------------------------------------------------
// SceneSource

std::vector<TopLevelView> WindowSystem::Snapshot() {
  // Locks the mutex itself, so no caller may hold it. The drawing and sending threads release
  // their own mutex first, because code that changes windows holds this one while it takes theirs.
  std::lock_guard<std::mutex> guard(*mutex_);
  std::vector<TopLevelView> out;
  for (auto& w : TopLevelLocked()) {
    if (!(w->style & WS_VISIBLE)) continue;
    // Only the active window hands on its activation moment; the others give 0, even if they were
    // active earlier.
    TopLevelView top{ViewLocked(*w), {}, w->raised, w->handle == active_ ? w->activated : 0};
    std::vector<HWND> pending = w->children;
    // By index, as the list grows while it is walked. Controls come out level by level in one flat
    // list: children A and B, with A1 inside A, give A, B, A1.
    for (size_t i = 0; i < pending.size(); ++i) {
      auto c = FindLocked(pending[i]);
      if (!c) continue;
      top.controls.push_back(ViewLocked(*c));
      pending.insert(pending.end(), c->children.begin(), c->children.end());
    }
    out.push_back(std::move(top));
  }
  return out;
}

void WindowSystem::Key(HWND window, PersonKey key) {
  // Posted rather than called, so the display's key-reading thread doesn't run the window
  // procedure itself.
  PostTo(window, key == PersonKey::kEnter ? kPressDefaultMessage : WM_CLOSE, 0, 0);
}

}  // namespace ce::ui
