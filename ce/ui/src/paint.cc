// Device contexts that keep what was asked of them: the display draws from the windows' own
// state, so painting only records colours and the texts drawn.
#include "ce/paint.h"

#include <array>

#include "ce/last_error.h"
#include "window_system.h"

// Models drawing without rendering: a device context is a small heap object with a window handle,
// two colours and a background mode. BeginPaint or GetDC creates one, the setters change it and
// return the old value, DrawTextW appends its text to the window's painted list, and EndPaint or
// ReleaseDC deletes it, so a context must be given back exactly once. Brushes are static objects
// handed out by address and are not freed.
struct HDC__ {
  HWND window;
  COLORREF text = 0;
  COLORREF background = 0xFFFFFF;
  int mode = OPAQUE;
};
struct HBRUSH__ {
  int colorIndex;
};

namespace {

std::array<HBRUSH__, 32> sysBrushes = [] {
  std::array<HBRUSH__, 32> b{};
  for (int i = 0; i < 32; ++i) b[i].colorIndex = i;
  return b;
}();
// The index -1 keeps it apart from the system brushes, which use 0 to 31.
HBRUSH__ whiteBrush{-1};

}  // namespace

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  auto& ws = ce::ui::Windows();
  ce::ui::WindowPtr w;
  bool erase;
  {
    std::lock_guard<std::mutex> guard(ws.mutex());
    w = ws.FindLocked(window);
    if (!w || !paint) {
      SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    erase = w->needsErase;
    w->needsErase = false;
    w->needsPaint = false;
    // Emptied before the erase message goes out, so texts drawn while erasing are kept with the
    // rest of this round.
    w->painted.clear();
    paint->rcPaint = ws.ClientRectLocked(*w);
  }
  HDC dc = new HDC__{window};
  paint->hdc = dc;
  paint->fRestore = FALSE;
  paint->fIncUpdate = FALSE;
  // Sent after the lock is released, because the window's procedure may draw and DrawTextW takes
  // the same mutex. fErase is set only if an erase was due and the procedure answered 0.
  paint->fErase = erase && !ws.CallProc(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  delete paint->hdc;
  return TRUE;
}

HDC GetDC(HWND window) {
  if (window && !IsWindow(window)) return nullptr;
  return new HDC__{window};
}

int ReleaseDC(HWND, HDC dc) {
  delete dc;
  return 1;
}

// A negative length means the text ends at its NUL. The result is the rectangle's height, or 1
// without a rectangle, and not a measured height.
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT) {
  if (!dc || !text) return 0;
  std::u16string s = length < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(length));
  auto& ws = ce::ui::Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  if (auto w = ws.FindLocked(dc->window)) w->painted.push_back(s);
  return rect ? static_cast<int>(rect->bottom - rect->top) : 1;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) { return dc && rect && brush ? 1 : 0; }

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= 32) return nullptr;
  return &sysBrushes[static_cast<size_t>(index)];
}

DWORD GetSysColor(int index) {
  switch (index) {
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    case COLOR_BTNTEXT:
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    default: return RGB(255, 255, 255);
  }
}

HBRUSH GetStockObject(int index) { return index == WHITE_BRUSH ? &whiteBrush : nullptr; }

COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text;
  dc->text = color;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->background;
  dc->background = color;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  if (!dc) return 0;
  int old = dc->mode;
  dc->mode = mode;
  return old;
}
