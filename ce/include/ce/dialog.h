// Dialogs: built from an in-memory template (the binary layout of the handset's dialog
// resources), modeless or modal, with their controls.
#pragma once

#include "ce/window.h"

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr DWORD DS_ABSALIGN = 0x0001;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_SETFOREGROUND = 0x0200;
constexpr DWORD DS_CENTER = 0x0800;

// Dialog messages: the default push button's identifier (high word DC_HASDEFID).
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;

#pragma pack(push, 2)
// The fixed head of a dialog template. It is followed by the menu, the class and the caption
// (each a 0x0000 word, a 0xFFFF word and an ordinal, or a UTF-16 string), the font (point size
// and face) when DS_SETFONT is set, and the items, each aligned on 4 bytes.
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
// The fixed head of one control: followed by its class (0xFFFF and an atom, or a string),
// its text (0xFFFF and a resource ordinal, or a string) and a word counting extra bytes.
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
};
#pragma pack(pop)
using LPCDLGTEMPLATE = const DLGTEMPLATE*;
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;

// Modeless: WM_INITDIALOG runs inside the call; the dialog is shown only if its template
// has WS_VISIBLE (or its procedure shows it).
HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM initParam);
// Modal: disables the owner, runs its own loop (dispatching the messages of the calling
// thread's other windows, and Enter/Escape as dialog keys) until EndDialog, and gives
// EndDialog's result; -1 when the dialog can't be created.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialogTemplate, HWND owner,
                                DLGPROC procedure, LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
