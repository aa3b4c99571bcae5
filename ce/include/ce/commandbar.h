// The handset's command bar (the menu bar at the bottom of the screen). Here it is a child
// window that keeps its menu and adornments for the display.
#pragma once

#include "ce/window.h"

constexpr DWORD CMDBAR_HELP = 0x0001;
constexpr DWORD CMDBAR_OK = 0x0002;

HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id);
// Gives FALSE (ERROR_RESOURCE_NAME_NOT_FOUND) when the program has no menu `menuId`.
BOOL CommandBar_InsertMenubar(HWND commandBar, HINSTANCE instance, WORD menuId, WORD button);
BOOL CommandBar_AddAdornments(HWND commandBar, DWORD flags, DWORD reserved);
BOOL CommandBar_Show(HWND commandBar, BOOL show);
void CommandBar_Destroy(HWND commandBar);
