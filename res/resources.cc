// The program's resources: dialogs in dialog units, the menu, the accelerators, the strings
// and the icon. Linked into the program, they become its module's resources at start-up.
#include "ce/resource.h"
#include "resource_ids.h"

namespace {

constexpr WORD kLangKorean = 0x0412;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

const ce::ResourceTable kResources{
    // Dialogs.
    {
        {IDD_PROGRESS, 0, u"Brivane",
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_CENTER, 0x80, 0, 0, 124, 51, 8,
         u"굴림",
         {
             {u"BUTTON", u"Cancel", IDC_CANCEL, 92, 34, 29, 14, kButton | WS_DISABLED | BS_DEFPUSHBUTTON},
             {u"BUTTON", u"Update", IDC_UPDATE, 27, 34, 29, 14, kButton | WS_DISABLED | BS_PUSHBUTTON},
             {u"BUTTON", u"OK", IDOK, 59, 34, 29, 14, kButton | WS_DISABLED | BS_PUSHBUTTON},
             {PROGRESS_CLASSW, u"Progress1", IDC_PROGRESS, 2, 19, 119, 9,
              WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH},
             {u"STATIC", u"", IDC_STATUS, 2, 3, 119, 10, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
         }},
        {IDD_NOTICE, kLangKorean, u"접속관리자",
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0, 0, 103, 69, 8,
         u"굴림체",
         {
             {u"BUTTON", u"확인", IDOK, 26, 51, 50, 14, kButton | BS_DEFPUSHBUTTON},
             {u"STATIC", u"", IDC_NOTICE_TEXT, 4, 4, 95, 42, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
         }},
        {IDD_ABOUTBOX, 0, u"About Brivaner",
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, WS_EX_CAPTIONOKBTN, 0, 0,
         125, 55, 8, u"System",
         {
             {u"STATIC", u"", -1, 11, 17, 20, 20, WS_CHILD | WS_VISIBLE | SS_ICON, 0, IDI_BRIVANER},
             {u"STATIC", u"Brivaner Version 1.0", -1, 38, 10, 70, 8,
              WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX},
             {u"STATIC", u"Automatic upgrader", -1, 38, 25, 70, 8,
              WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
         }},
    },
    // Menus.
    {
        {IDR_MAIN_MENU,
         {
             {u"&File", 0, {{u"E&xit", IDM_EXIT, {}}}},
             {u"&Help", 0, {{u"&About", IDM_ABOUT, {}}}},
         }},
    },
    // Accelerators: Alt with the character "/", Alt with the key F4; no menu highlighting.
    {
        {IDR_ACCELERATORS,
         {
             {FALT | FNOINVERT, u'/', IDM_ABOUT},
             {FVIRTKEY | FALT | FNOINVERT, VK_F4, IDM_EXIT},
         }},
    },
    // Strings.
    {
        {IDS_APP_TITLE, u"Brivaner"},
        {IDS_MAIN_PAINT, u" "},
        {IDS_WINDOW_CLASS, u"BRIVANER"},
    },
    // Icons: 32 by 32 and 16 by 16 pixels, 16 colours each.
    {
        {IDI_BRIVANER, {{32, 32, 16}, {16, 16, 16}}},
    },
};

// The module's resources exist before the program's entry runs.
const bool registered = (ce::RegisterModuleResources(&kResources), true);

}  // namespace
