// Dialogs: creation from a template, the dialog window procedure around the caller's
// dialog procedure, modal loops and EndDialog.
#include <algorithm>

#include "ce/dialog.h"
#include "ce/last_error.h"
#include "ce/paint.h"
#include "ce/resource.h"
#include "ce/trace.h"
#include "dialog_template.h"
#include "window_system.h"

namespace ce::ui {

namespace {

// Template units to pixels: a quarter of the base width across, an eighth of the base height down.
// Multiplying first keeps the fraction until the end: with a base of 6, 5 units give 30 / 4 = 7,
// where 5 * (6 / 4) would give 5.
int DluX(int v) { return v * kBaseX / 4; }
int DluY(int v) { return v * kBaseY / 8; }

struct DialogInfo {
  DLGPROC proc;
  int defaultId;
  bool ended;
};

// Takes a copy under the lock, so callers can run the dialog procedure with the mutex free. A
// dialog that no longer exists counts as ended, which also stops a modal loop.
DialogInfo InfoOf(HWND dialog) {
  auto& ws = Windows();
  std::lock_guard<std::mutex> guard(ws.mutex());
  auto w = ws.FindLocked(dialog);
  if (!w) return {nullptr, 0, true};
  return {w->dialog.proc, w->dialog.defaultId, w->dialog.ended};
}

// Messages whose answer is the dialog procedure's own result rather than a TRUE/FALSE.
bool ReturnsDirectly(UINT message) {
  return message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN ||
         message == WM_CTLCOLORDLG || message == WM_INITDIALOG;
}

void PressDefaultButton(HWND dialog) {
  const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  // The high word tells whether the low word holds a default id. With no default id, or no control
  // of that id, the dialog gets a plain IDOK command. A default button that is disabled still
  // counts as found: it ignores the click and no IDOK follows.
  if (HIWORD(static_cast<std::uintptr_t>(def)) == DC_HASDEFID) {
    HWND button = GetDlgItem(dialog, LOWORD(static_cast<std::uintptr_t>(def)));
    if (button) {
      SendMessageW(button, BM_CLICK, 0, 0);
      return;
    }
  }
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

HWND CreateFromTemplate(HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND owner,
                        DLGPROC procedure, LPARAM initParam, bool modal) {
  auto parsed = ParseDialogTemplate(dialogTemplate);
  if (!parsed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& ws = Windows();
  // WS_VISIBLE is held back so that the dialog appears after its controls exist and WM_INITDIALOG
  // has run; the template's own flag is looked at again at the end.
  const DWORD frameStyle = parsed->style & ~(WS_VISIBLE | WS_CHILD);
  const int border = (frameStyle & (WS_BORDER | WS_DLGFRAME)) ? 1 : 0;
  const int caption = (frameStyle & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
  // The template's size is that of the client area, so the border on both sides and the caption
  // are added to get the window's size.
  const int width = DluX(parsed->cx) + 2 * border;
  const int height = DluY(parsed->cy) + 2 * border + caption;
  int x = DluX(parsed->x), y = DluY(parsed->y);
  if (parsed->style & DS_CENTER) {
    x = (kScreenWidth - width) / 2;
    y = (kScreenHeight - height) / 2;
  } else if (owner && !(parsed->style & DS_ABSALIGN)) {
    // The template position is relative to the owner's client area unless DS_ABSALIGN is set.
    std::lock_guard<std::mutex> guard(ws.mutex());
    if (auto o = ws.FindLocked(owner)) {
      POINT origin = ws.ClientOriginLocked(*o);
      x += origin.x;
      y += origin.y;
    }
  }
  HWND dialog = ws.CreateWindow(parsed->exStyle, u"#32770", parsed->caption, frameStyle, x, y,
                                width, height, owner, nullptr, instance, nullptr, Kind::Dialog);
  if (!dialog) return nullptr;
  const int resourceId = DialogResourceIdOf(dialogTemplate);
  HWND firstTabStop = nullptr;
  for (const auto& item : parsed->items) {
    HWND control = CreateWindowExW(
        item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
        DluX(item.x), DluY(item.y), DluX(item.cx), DluY(item.cy), dialog,
        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id)), instance, nullptr);
    if (!control) {
      // Saved because DestroyWindow may overwrite the error that explains the failure.
      const DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    if (item.textOrdinal >= 0 && (item.style & 0x1F) == SS_ICON) {
      HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(item.textOrdinal));
      SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }
    // The first enabled tab stop in template order is offered to WM_INITDIALOG and may get the
    // focus.
    if (!firstTabStop && (item.style & WS_TABSTOP) && !(item.style & WS_DISABLED))
      firstTabStop = control;
    if (item.className == u"BUTTON" && (item.style & 0x0F) == BS_DEFPUSHBUTTON) {
      std::lock_guard<std::mutex> guard(ws.mutex());
      // The first default push button wins; a later one finds defaultId already set.
      if (auto d = ws.FindLocked(dialog); d && !d->dialog.defaultId) d->dialog.defaultId = item.id;
    }
  }
  {
    std::lock_guard<std::mutex> guard(ws.mutex());
    auto d = ws.FindLocked(dialog);
    if (!d) return nullptr;
    // Set after the controls are created, so WM_INITDIALOG is the first message the procedure gets
    // from here. Until then DialogProc finds no procedure and uses the default handling.
    d->dialog.proc = procedure;
    d->dialog.modal = modal;
    d->dialog.resourceId = resourceId;
    TraceEvent("dialog_created")
        .Add("hwnd", HandleText(dialog))
        .Add("resource", resourceId)
        .Add("title", d->text)
        .Add("modal", modal);
  }
  const LRESULT focus =
      SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);
  // The whole of a run may take place inside WM_INITDIALOG and end with the dialog gone.
  if (!IsWindow(dialog)) return nullptr;
  // A non-zero answer to WM_INITDIALOG asks for the default focus; zero leaves the focus as the
  // procedure set it.
  if (focus && firstTabStop) SetFocus(firstTabStop);
  if (parsed->style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

}  // namespace

LRESULT DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The caller's procedure is asked first and DefDlgProcW handles what it declines. The copy from
  // InfoOf matters, because the procedure may call EndDialog, which needs the mutex.
  const DialogInfo info = InfoOf(dialog);
  if (info.proc) {
    const INT_PTR handled = info.proc(dialog, message, wParam, lParam);
    if (ReturnsDirectly(message)) {
      // A colour message answered with 0 falls through to the default brush, but 0 from
      // WM_INITDIALOG is a real answer about the focus and is returned.
      if (handled || message == WM_INITDIALOG) return handled;
    } else if (handled) {
      // A non-zero result here just means "handled"; its value does not reach the sender.
      return 0;
    }
  }
  // A procedure may have destroyed its own dialog while handling the message.
  if (!IsWindow(dialog)) return 0;
  return DefDlgProcW(dialog, message, wParam, lParam);
}

}  // namespace ce::ui

using namespace ce::ui;

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE: {
      // The close box means Cancel, unless a disabled Cancel button says otherwise.
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // Posted, not sent, so the command is handled on a later turn of the message loop and not
      // inside WM_CLOSE.
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(dialog, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case DM_GETDEFID: {
      const DialogInfo info = InfoOf(dialog);
      // 0 has no DC_HASDEFID in its high word, which PressDefaultButton reads as "no default
      // button".
      return info.defaultId ? MAKELRESULT(static_cast<WORD>(info.defaultId), DC_HASDEFID) : 0;
    }
    case DM_SETDEFID: {
      auto& ws = Windows();
      std::lock_guard<std::mutex> guard(ws.mutex());
      if (auto d = ws.FindLocked(dialog)) d->dialog.defaultId = static_cast<int>(wParam);
      return TRUE;
    }
    case kPressDefaultMessage:
      PressDefaultButton(dialog);
      return 0;
    case WM_INITDIALOG:
      return 0;
    default:
      return DefWindowProcW(dialog, message, wParam, lParam);
  }
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM initParam) {
  return CreateFromTemplate(instance, dialogTemplate, owner, procedure, initParam, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM initParam) {
  // Remembered so that an owner that was already disabled is not enabled at the end.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  // Done before creation, because WM_INITDIALOG runs inside CreateFromTemplate and may itself take
  // a long time.
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  HWND dialog = CreateFromTemplate(instance, dialogTemplate, owner, procedure, initParam, true);
  auto& ws = Windows();
  INT_PTR result = -1;
  if (dialog) {
    // EndDialog may have been called in WM_INITDIALOG. The dialog is then not shown here, the loop
    // is skipped and the recorded result is read below.
    if (!InfoOf(dialog).ended) ShowWindow(dialog, SW_SHOW);
    MSG msg;
    // Tested before each message, since the one just dispatched may have ended or destroyed the
    // dialog.
    while (IsWindow(dialog) && !InfoOf(dialog).ended) {
      const int got = ws.Get(msg, nullptr, 0, 0, true, true);
      if (got == 0) {
        // The quit message ends the modal loop and goes on to the thread's own loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (got < 0) break;
      // Enter and Escape are taken for the dialog itself and its direct children. The continue
      // keeps the key from also reaching the focused control.
      if (msg.message == WM_KEYDOWN && (msg.hwnd == dialog || GetParent(msg.hwnd) == dialog)) {
        if (msg.wParam == VK_RETURN) {
          PressDefaultButton(dialog);
          continue;
        }
        if (msg.wParam == VK_ESCAPE) {
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
          continue;
        }
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    {
      std::lock_guard<std::mutex> guard(ws.mutex());
      auto d = ws.FindLocked(dialog);
      // Read before the window is destroyed, as the result lives in it. A dialog destroyed without
      // EndDialog gives 0.
      result = d ? d->dialog.result : 0;
    }
    if (IsWindow(dialog)) DestroyWindow(dialog);
  } else {
    // Ended inside its own initialisation: its result was recorded by EndDialog.
    result = -1;
  }
  // The owner may have been destroyed while the loop ran. It is enabled before it is activated, so
  // that activation does not go to a disabled window.
  if (ownerWasEnabled && IsWindow(owner)) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  return result;
}

// Records the result and hides the dialog, but does not destroy it. DialogBoxIndirectParamW does
// that after its loop; a modeless dialog lives on until its creator destroys it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto& ws = Windows();
  {
    std::lock_guard<std::mutex> guard(ws.mutex());
    auto d = ws.FindLocked(dialog);
    if (!d || d->kind != Kind::Dialog) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    d->dialog.ended = true;
    d->dialog.result = result;
    ce::TraceEvent("dialog_ended")
        .Add("hwnd", HandleText(dialog))
        .Add("resource", d->dialog.resourceId)
        .Add("result", static_cast<long long>(result));
    // No message is posted here, so the queue is woken for a modal loop that may be waiting in
    // Get.
    d->queue->Wake();
  }
  ShowWindow(dialog, SW_HIDE);
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  return WithWindow(dialog, HWND{}, [&](WindowSystem& ws, Window& d) -> HWND {
    for (HWND c : d.children) {
      auto w = ws.FindLocked(c);
      // Ids are compared as 16-bit values, so -1 finds a control with id 65535. Only direct
      // children are searched, and the first of several with the same id is returned.
      if (w && w->id == static_cast<int>(static_cast<WORD>(id))) return c;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  });
}

int GetDlgCtrlID(HWND control) {
  return WithWindow(control, 0, [](auto&, Window& w) {
    // 0 is also a possible id, so the last error is what marks a window without a parent.
    if (!w.parent) SetLastError(ERROR_NOT_CHILD_WINDOW);
    return w.parent ? w.id : 0;
  });
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextW(control, text) : FALSE;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  // A missing control gives 0, which looks the same as a control that answered 0.
  return control ? SendMessageW(control, message, wParam, lParam) : 0;
}
