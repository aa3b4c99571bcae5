// The default window procedure and the built-in controls: static text and icon, push
// button, progress bar, command bar.
#include <algorithm>

#include "ce/dialog.h"
#include "ce/last_error.h"
#include "ce/paint.h"
#include "window_system.h"

namespace ce::ui {

namespace {

// Null text is stored as an empty string. The change is reported after the new text is in place,
// with the window still locked.
LRESULT StoreText(HWND handle, LPCWSTR text) {
  return WithWindow(handle, LRESULT{FALSE}, [&](WindowSystem& ws, Window& w) {
    w.text = text ? text : u"";
    ws.TextChangedLocked(w);
    return LRESULT{TRUE};
  });
}

// Copies at most capacity - 1 characters, adds the terminator and returns the count without it:
// "Hello" with capacity 4 gives "Hel" and 3. Capacity 0 has to leave early, because the unsigned
// capacity - 1 would wrap to a huge number.
LRESULT CopyText(HWND handle, WPARAM capacity, LPARAM out) {
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(handle);
  auto* buffer = reinterpret_cast<LPWSTR>(out);
  if (!w || !buffer || capacity == 0) return 0;
  const size_t n = std::min<size_t>(capacity - 1, w->text.size());
  std::copy_n(w->text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT TextLength(HWND handle) {
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(handle);
  return w ? static_cast<LRESULT>(w->text.size()) : 0;
}

// Reads the brush under the lock and releases it on return, so the caller paints with the mutex
// free.
HBRUSH BackgroundOf(HWND handle) {
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(handle);
  return w ? w->background : nullptr;
}

}  // namespace

LRESULT StaticProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case STM_SETICON: {
      auto& ws = Windows();
      std::lock_guard<std::mutex> guard(ws.mutex());
      auto w = ws.FindLocked(handle);
      if (!w) return 0;
      // The previous icon goes back to the sender, which is the last moment this window knows it.
      HICON old = w->icon;
      w->icon = reinterpret_cast<HICON>(wParam);
      ws.ScreenChanged();
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: {
      auto& ws = Windows();
      std::lock_guard<std::mutex> guard(ws.mutex());
      auto w = ws.FindLocked(handle);
      return w ? reinterpret_cast<LRESULT>(w->icon) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle, &ps);
      HWND parent = GetParent(handle);
      // The parent picks the colours and the brush, as on the handset.
      HBRUSH brush = reinterpret_cast<HBRUSH>(
          parent ? SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                reinterpret_cast<LPARAM>(handle))
                 : 0);
      RECT r;
      GetClientRect(handle, &r);
      if (brush) FillRect(dc, &r, brush);
      {
        auto& ws = Windows();
        std::lock_guard<std::mutex> guard(ws.mutex());
        // Looked up again instead of kept from before, because the parent's procedure has run in
        // between and may have destroyed this window.
        if (auto w = ws.FindLocked(handle)) w->staticBrush = brush;
      }
      WCHAR text[1024];
      GetWindowTextW(handle, text, 1024);
      DrawTextW(dc, text, -1, &r, DT_LEFT);
      EndPaint(handle, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

LRESULT ButtonProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case BM_CLICK: {
      int id;
      // The id and parent are copied out so that the lock can be dropped before WM_COMMAND is
      // sent. The parent's handler commonly calls functions that take the same mutex, such as
      // GetDlgItem or EndDialog, and a std::mutex held by this thread would then deadlock.
      HWND parent;
      {
        auto& ws = Windows();
        std::lock_guard<std::mutex> guard(ws.mutex());
        auto w = ws.FindLocked(handle);
        // A disabled button, or one in a disabled window, ignores the click.
        if (!w || (w->style & WS_DISABLED)) return 0;
        if (auto p = ws.FindLocked(w->parent); p && (p->style & WS_DISABLED)) return 0;
        id = w->id;
        parent = w->parent;
      }
      if (parent)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(handle));
      return 0;
    }
    case BM_GETSTATE:
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(handle, &ps);
      // The brush in the answer is not used here, but whatever the parent sets on the dc applies
      // to the text drawn below.
      if (HWND parent = GetParent(handle))
        SendMessageW(parent, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(handle));
      WCHAR text[256];
      GetWindowTextW(handle, text, 256);
      RECT r;
      GetClientRect(handle, &r);
      DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(handle, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(handle, message, wParam, lParam);
  }
}

namespace {
// A range whose ends are equal can't be stepped through; the position stays at its low end.
int Clamp(const ProgressState& p, long long pos) {
  // std::clamp needs its bounds in order, so a reversed range is sorted first: low 100, high 0 and
  // pos 150 give 100. The position comes in as long long so that a sum beyond int can still be
  // clamped.
  const int lo = std::min(p.low, p.high), hi = std::max(p.low, p.high);
  return static_cast<int>(std::clamp<long long>(pos, lo, hi));
}
}  // namespace

bool IsProgressMessage(UINT message) {
  // Relies on the PBM_ messages being numbered without gaps from PBM_SETRANGE to PBM_GETPOS.
  return message >= PBM_SETRANGE && message <= PBM_GETPOS;
}

LRESULT ProgressProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // Other messages leave before the lock is taken, since DefWindowProcW locks the same mutex for
  // text and background.
  if (!IsProgressMessage(message)) return DefWindowProcW(handle, message, wParam, lParam);
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(handle);
  if (!w) return 0;
  return ProgressMessageLocked(ws, *w, message, wParam, lParam);
}

// The caller holds ws.mutex(). A new range is reported each time with true; a move is reported
// with false, and only if the position really changed.
LRESULT ProgressMessageLocked(WindowSystem& ws, Window& w, UINT message, WPARAM wParam,
                              LPARAM lParam) {
  ProgressState& p = w.progress;
  const int oldPos = p.pos;
  switch (message) {
    case PBM_SETRANGE: {
      // The range travels as two 16-bit halves: a maximum above 65535 keeps its low 16 bits.
      const LRESULT old = MAKELRESULT(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
      p.low = LOWORD(static_cast<std::uintptr_t>(lParam));
      p.high = HIWORD(static_cast<std::uintptr_t>(lParam));
      // A narrower range pulls the position in: position 80 with a new range of 0 to 50 becomes
      // 50.
      p.pos = Clamp(p, p.pos);
      ws.ProgressChangedLocked(w, true);
      return old;
    }
    case PBM_SETRANGE32: {
      // The old range is returned as 16-bit halves here too, so a high of 70000 comes back as
      // 4464. PBM_GETRANGE gives the full values.
      const LRESULT old = MAKELRESULT(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
      p.low = static_cast<int>(wParam);
      p.high = static_cast<int>(lParam);
      p.pos = Clamp(p, p.pos);
      ws.ProgressChangedLocked(w, true);
      return old;
    }
    case PBM_SETPOS:
      p.pos = Clamp(p, static_cast<int>(wParam));
      if (p.pos != oldPos) ws.ProgressChangedLocked(w, false);
      return oldPos;
    case PBM_DELTAPOS:
      // The delta is signed and the sum is made in long long. Unlike PBM_STEPIT this stops at the
      // ends: 90 plus 20 in 0 to 100 gives 100.
      p.pos = Clamp(p, static_cast<long long>(p.pos) + static_cast<int>(wParam));
      if (p.pos != oldPos) ws.ProgressChangedLocked(w, false);
      return oldPos;
    case PBM_SETSTEP: {
      const int old = p.step;
      p.step = static_cast<int>(wParam);
      return old;
    }
    case PBM_STEPIT: {
      // Past the maximum the bar starts over from the minimum, keeping the overshoot.
      long long next = static_cast<long long>(p.pos) + p.step;
      const long long span = static_cast<long long>(p.high) - p.low;
      // With range 0 to 100, position 95 and step 10, next is 105 and becomes 0 + 105 % 100 = 5.
      // Landing exactly on 100 stays there, and the next step goes to 10. An empty range has span
      // 0, which must not reach the remainder, so it goes to low.
      if (next > p.high) next = span > 0 ? p.low + (next - p.low) % span : p.low;
      // A negative step stops at the low end and does not wrap round.
      if (next < p.low) next = p.low;
      p.pos = static_cast<int>(next);
      if (p.pos != oldPos) ws.ProgressChangedLocked(w, false);
      return oldPos;
    }
    case PBM_GETRANGE: {
      // The structure is optional; the return value carries one end either way, low for a non-zero
      // wParam and high for zero.
      if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
        range->iLow = p.low;
        range->iHigh = p.high;
      }
      return wParam ? p.low : p.high;
    }
    case PBM_GETPOS:
      return p.pos;
  }
  return 0;
}

LRESULT CommandBarProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(handle, message, wParam, lParam);
}

}  // namespace ce::ui

// Last stop for messages that a window's own procedure leaves alone. The built-in controls pass
// their text messages here as well, so window text is stored and read in one place. An unknown
// message gives 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace ce::ui;
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SETTEXT:
      return StoreText(window, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
      return CopyText(window, wParam, lParam);
    case WM_GETTEXTLENGTH:
      return TextLength(window);
    case WM_PAINT: {
      // Nothing is drawn, but in Win32 this pair is what marks the window as painted; without it
      // WM_PAINT would keep coming.
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = BackgroundOf(window);
      // 0 tells the sender that the background was not erased, 1 that it was.
      if (!brush) return 0;
      RECT r;
      GetClientRect(window, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
      // Dialogs answer these messages in DefDlgProcW with the button face colour, so this brush
      // serves parents of other kinds.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    default:
      return 0;
  }
}
