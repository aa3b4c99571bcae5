// The program's start and end: the command line, the 1 by 1 pixel main window with its command
// bar and menu, and the message loop. The main window creates the progress dialog while it is
// itself being created; when a run is due, the whole run happens then.
#pragma once

#include "ce/window.h"

// "-show" or "-hide" (their first 5 characters, case-sensitive) start the program; anything
// else ends it at once with 0. The exit code is the quit message's (0).
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand);
// FALSE when the program already runs on the device, or the window can't be made.
BOOL CreateMainWindow(HINSTANCE instance, int showCommand);
LRESULT MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

extern HWND g_mainWindow;
extern HWND g_commandBar;
extern HWND g_progressDialog;
extern HANDLE g_backlight;
