// The command bar stand-in: a hidden child window that remembers its menu and adornments.
#include "ce/commandbar.h"

#include "ce/last_error.h"
#include "ce/resource.h"
#include "window_system.h"

namespace {
// Changes a window only when its kind is CommandBar. A window of another kind sets
// ERROR_INVALID_WINDOW_HANDLE and gives FALSE, so the setters below cannot put a menu or
// adornments on it.
template <class F>
BOOL WithCommandBar(HWND commandBar, F change) {
  return ce::ui::WithWindow(commandBar, FALSE, [&](ce::ui::WindowSystem& ws, ce::ui::Window& w) {
    if (w.kind != ce::ui::Kind::CommandBar) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    change(ws, w);
    return TRUE;
  });
}
}  // namespace

HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id) {
  // The style lacks WS_VISIBLE, so the bar stays hidden until CommandBar_Show. The id travels in
  // the menu argument, as is usual for child windows.
  return ce::ui::Windows().CreateWindow(
      0, u"CommandBar", u"", WS_CHILD, 0, ce::ui::kScreenHeight - 26, ce::ui::kScreenWidth, 26,
      parent, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), instance, nullptr,
      ce::ui::Kind::CommandBar);
}

BOOL CommandBar_InsertMenubar(HWND commandBar, HINSTANCE, WORD menuId, WORD) {
  // Checked before the handle: an unknown menu fails here and leaves the bar's earlier menuId in
  // place.
  if (!ce::FindMenuResource(menuId)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return FALSE;
  }
  return WithCommandBar(commandBar, [&](ce::ui::WindowSystem& ws, ce::ui::Window& w) {
    w.menuId = menuId;
    ws.ScreenChanged();
  });
}

// Each call replaces the earlier flags: after flags 0, adornments is just 0x80000000.
BOOL CommandBar_AddAdornments(HWND commandBar, DWORD flags, DWORD) {
  // The close box is always there; flags add help and OK buttons.
  return WithCommandBar(commandBar, [&](auto&, ce::ui::Window& w) { w.adornments = flags | 0x80000000u; });
}

BOOL CommandBar_Show(HWND commandBar, BOOL show) {
  if (!IsWindow(commandBar)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // ShowWindow reports the earlier visibility, not success, so its result is not passed on.
  ShowWindow(commandBar, show ? SW_SHOWNOACTIVATE : SW_HIDE);
  return TRUE;
}

void CommandBar_Destroy(HWND commandBar) { DestroyWindow(commandBar); }
