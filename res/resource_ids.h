// Identifiers of the program's resources and of the controls and commands they define.
#pragma once

// Strings.
constexpr int IDS_APP_TITLE = 1;      // "Brivaner": the main window's title
constexpr int IDS_MAIN_PAINT = 2;     // " ": what the main window paints
constexpr int IDS_WINDOW_CLASS = 3;   // "BRIVANER": the main window's class

constexpr int IDI_BRIVANER = 101;
constexpr int IDR_MAIN_MENU = 102;
constexpr int IDR_ACCELERATORS = 3;

// Dialogs.
constexpr int IDD_ABOUTBOX = 103;
constexpr int IDD_PROGRESS = 104;
constexpr int IDD_NOTICE = 105;

// Controls of the progress dialog.
constexpr int IDC_STATUS = 1001;
constexpr int IDC_CANCEL = 1002;
constexpr int IDC_UPDATE = 3;
constexpr int IDC_PROGRESS = 1004;
// The notice dialog's text.
constexpr int IDC_NOTICE_TEXT = 1007;

// Menu commands.
constexpr int IDM_EXIT = 40002;
constexpr int IDM_ABOUT = 40003;
