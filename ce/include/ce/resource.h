// The program's resources: a table of dialogs, menus, accelerators, strings and icons that
// the program registers as its module's resources (the linked-in equivalent of a compiled
// resource script), and the calls that load them.
#pragma once

#include <string>
#include <vector>

#include "ce/dialog.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
using HMODULE = HINSTANCE;

inline LPCWSTR const RT_ICON = MAKEINTRESOURCEW(3);
inline LPCWSTR const RT_MENU = MAKEINTRESOURCEW(4);
inline LPCWSTR const RT_DIALOG = MAKEINTRESOURCEW(5);
inline LPCWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPCWSTR const RT_ACCELERATOR = MAKEINTRESOURCEW(9);
inline LPCWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(14);

// The instance handle of the program itself (its resources).
HINSTANCE GetModuleHandleW(LPCWSTR moduleName);

// RT_DIALOG gives the dialog's template in the binary layout of dialog.h; other types are
// found but their data are the table's own (use the typed loaders below).
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies at most capacity - 1 units and a terminator; gives the units copied, 0 when there
// is no such string.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int capacity);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;

namespace ce {

// One control of a dialog, in dialog units. `iconId` non-zero: the text is that icon
// resource (a static icon) instead of `text`.
struct ControlResource {
  std::u16string className;
  std::u16string text;
  int id;
  short x, y, cx, cy;
  DWORD style;
  DWORD exStyle = 0;
  int iconId = 0;
};

struct DialogResource {
  int id;
  WORD language;  // LANGID; 0 for neutral
  std::u16string caption;
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  WORD fontPoints;
  std::u16string fontFace;
  std::vector<ControlResource> controls;  // in creation (and tab) order
};

struct MenuItemResource {
  std::u16string text;
  UINT command;                         // 0 for a popup
  std::vector<MenuItemResource> popup;  // the popup's items
};

struct MenuResource {
  int id;
  std::vector<MenuItemResource> items;
};

struct AcceleratorResource {
  int id;
  std::vector<ACCEL> entries;
};

struct StringResource {
  int id;
  std::u16string text;
};

struct IconImage {
  int width, height, colors;
};

struct IconResource {
  int id;
  std::vector<IconImage> images;
};

struct ResourceTable {
  std::vector<DialogResource> dialogs;
  std::vector<MenuResource> menus;
  std::vector<AcceleratorResource> accelerators;
  std::vector<StringResource> strings;
  std::vector<IconResource> icons;
};

// Makes `table` the program's resources for the process's life (the last registration
// wins); `table` must outlive every use. Typically done by a static object of the program's
// resource library.
void RegisterModuleResources(const ResourceTable* table);

// The registered table's entries, for tests and the display.
const DialogResource* FindDialogResource(int id);
const MenuResource* FindMenuResource(int id);
// The resource id of a template handed out by LockResource, or -1 for one built elsewhere.
int DialogResourceIdOf(LPCDLGTEMPLATE dialogTemplate);

// Builds the binary template of `dialog` (as RT_DIALOG gives it).
std::vector<WORD> BuildDialogTemplate(const DialogResource& dialog);

}  // namespace ce
