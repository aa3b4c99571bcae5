/*
 * Checks the dialogs, menu, accelerators, strings and icon as a running program would get them: by
 * loading them through the resource calls, and by reading the tables and live windows through the
 * ce inspection functions. TemplateOf supplies the templates from which the tests create real
 * dialogs. The notice test runs NoticeProc on the fake clock and reads the outcome from the
 * fixture's events. The accelerator test shares a global list pointer with CommandProc, which it
 * sets before creating its window and clears after destroying it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ce/commandbar.h"
#include "ce/display.h"
#include "ce/resource.h"
#include "ce/last_error.h"
#include "ce/timing.h"
#include "resource_ids.h"
#include "ui_fixture.h"

namespace {

// Finds, loads and locks the template. An unknown id returns before the later calls, so the error
// FindResourceW set is still there for GetLastError.
LPCDLGTEMPLATE TemplateOf(int id) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), RT_DIALOG);
  if (!found) return nullptr;
  return static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(instance, found)));
}

INT_PTR QuietProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

using Resources = ui_testing::UiFixture;

TEST_F(Resources, ProgressDialogHasItsControlsInOrder) {
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), TemplateOf(IDD_PROGRESS),
                                           nullptr, QuietProc, 0);
  ASSERT_NE(dialog, nullptr);
  auto view = ce::InspectWindow(dialog);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->text, u"Brivane");
  EXPECT_EQ(view->resourceId, IDD_PROGRESS);
  EXPECT_FALSE(view->visible);  // created hidden; its initialisation shows it
  EXPECT_EQ(view->exStyle, 0x80u);
  struct Control {
    int id;
    ce::WindowView::Kind kind;
    const char16_t* text;
    bool enabled;
    bool isDefault;
    // Left, top, right and bottom, whereas the resource table gives position and size: Cancel at
    // 92, 34 sized 29 by 14 becomes 92, 34, 121, 48.
    RECT dialogUnits;
  } controls[] = {
      {IDC_CANCEL, ce::WindowView::Kind::Button, u"Cancel", false, true, {92, 34, 121, 48}},
      {IDC_UPDATE, ce::WindowView::Kind::Button, u"Update", false, false, {27, 34, 56, 48}},
      {IDOK, ce::WindowView::Kind::Button, u"OK", false, false, {59, 34, 88, 48}},
      {IDC_PROGRESS, ce::WindowView::Kind::Progress, u"Progress1", true, false, {2, 19, 121, 28}},
      {IDC_STATUS, ce::WindowView::Kind::Static, u"", true, false, {2, 3, 121, 13}},
  };
  RECT client;
  ASSERT_TRUE(GetClientRect(dialog, &client));
  EXPECT_EQ(client.right, 124 * 6 / 4);
  EXPECT_EQ(client.bottom, 51 * 12 / 8);
  for (const auto& c : controls) {
    HWND control = GetDlgItem(dialog, c.id);
    ASSERT_NE(control, nullptr) << c.id;
    auto v = ce::InspectWindow(control);
    EXPECT_EQ(v->kind, c.kind) << c.id;
    EXPECT_EQ(v->text, c.text) << c.id;
    EXPECT_EQ(v->enabled, c.enabled) << c.id;
    EXPECT_EQ(v->isDefault, c.isDefault) << c.id;
    // The rectangle is in screen coordinates, so only widths and heights are compared: Cancel is
    // 29 * 6 / 4 = 43 by 14 * 12 / 8 = 21 pixels, fractions dropped.
    RECT r;
    GetWindowRect(control, &r);
    // Dialog units become pixels with base units of 6 by 12.
    EXPECT_EQ(r.right - r.left, (c.dialogUnits.right - c.dialogUnits.left) * 6 / 4) << c.id;
    EXPECT_EQ(r.bottom - r.top, (c.dialogUnits.bottom - c.dialogUnits.top) * 12 / 8) << c.id;
  }
  DestroyWindow(dialog);
}

TEST_F(Resources, TemplatesKeepTheirControlOrder) {
  struct Case {
    int id;
    std::vector<int> ids;
    std::u16string caption;
  } cases[] = {
      {IDD_PROGRESS, {IDC_CANCEL, IDC_UPDATE, IDOK, IDC_PROGRESS, IDC_STATUS}, u"Brivane"},
      {IDD_NOTICE, {IDOK, IDC_NOTICE_TEXT}, u"접속관리자"},
      {IDD_ABOUTBOX, {-1, -1, -1}, u"About Brivaner"},
  };
  for (const auto& c : cases) {
    const ce::DialogResource* d = ce::FindDialogResource(c.id);
    ASSERT_NE(d, nullptr) << c.id;
    EXPECT_EQ(d->caption, c.caption);
    std::vector<int> ids;
    // The whole list is compared because the about box gives -1 to all three controls, which
    // GetDlgItem couldn't tell apart.
    for (const auto& control : d->controls) ids.push_back(control.id);
    EXPECT_EQ(ids, c.ids) << c.id;
    EXPECT_NE(TemplateOf(c.id), nullptr);
  }
  EXPECT_EQ(TemplateOf(999), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

// A notice as the program shows it: closes itself on its timer.
INT_PTR NoticeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetTimer(dialog, 999, 2000, nullptr);
    SetDlgItemTextW(dialog, IDC_NOTICE_TEXT, u"업그레이드를 성공하였습니다.");
    // SWP_NOSIZE makes the call ignore the zero width and height, so the notice keeps its size
    // while it moves to 10, 150.
    SetWindowPos(dialog, HWND_TOPMOST, 10, 150, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  } else if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(dialog, 1);
  } else if (message == WM_TIMER) {
    // A timer repeats until it is killed, so it is stopped before the dialog ends. The result is
    // 1, the same as for OK.
    KillTimer(dialog, 999);
    EndDialog(dialog, 1);
  }
  return FALSE;
}

TEST_F(Resources, NoticeClosesAfterItsTimeOnFakeTime) {
  const DWORD start = GetTickCount();
  const auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(DialogBoxIndirectParamW(GetModuleHandleW(nullptr), TemplateOf(IDD_NOTICE), nullptr,
                                    NoticeProc, 0),
            1);
  // The fake clock moved exactly the timer's 2000 ms, while the real clock below must show under a
  // second: nothing waited in real time.
  EXPECT_EQ(GetTickCount() - start, 2000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
  const auto shown = Events("window_shown");
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.front().find("\"x\":10,\"y\":150"), std::string::npos) << shown.front();
  const auto ended = Events("dialog_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_NE(ended[0].find("\"resource\":105"), std::string::npos);
  EXPECT_NE(ended[0].find("\"result\":1"), std::string::npos);
}

TEST_F(Resources, StringsIconMenuAndAccelerators) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  struct Case {
    int id;
    std::u16string text;
  } strings[] = {{IDS_APP_TITLE, u"Brivaner"}, {IDS_MAIN_PAINT, u" "}, {IDS_WINDOW_CLASS, u"BRIVANER"}};
  for (const auto& s : strings) {
    WCHAR buffer[100];
    EXPECT_EQ(LoadStringW(instance, s.id, buffer, 100), static_cast<int>(s.text.size()));
    EXPECT_EQ(std::u16string(buffer), s.text);
  }
  WCHAR small[4];
  // Four characters leave room for three and the terminator, and the result counts only the three
  // copied.
  EXPECT_EQ(LoadStringW(instance, IDS_APP_TITLE, small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"Bri");
  EXPECT_NE(LoadIconW(instance, MAKEINTRESOURCEW(IDI_BRIVANER)), nullptr);
  EXPECT_EQ(LoadIconW(instance, MAKEINTRESOURCEW(100)), nullptr);

  const ce::MenuResource* menu = ce::FindMenuResource(IDR_MAIN_MENU);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->items.size(), 2u);
  EXPECT_EQ(menu->items[0].popup.at(0).command, static_cast<UINT>(IDM_EXIT));
  EXPECT_EQ(menu->items[1].popup.at(0).command, static_cast<UINT>(IDM_ABOUT));
}

// Records the commands the accelerators produce.
std::vector<int>* commands = nullptr;
LRESULT CommandProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && commands) commands->push_back(LOWORD(wParam));
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(Resources, AcceleratorsNeedAlt) {
  std::vector<int> seen;
  commands = &seen;
  WNDCLASSW cls{};
  cls.lpfnWndProc = CommandProc;
  cls.lpszClassName = u"ACCELTEST";
  RegisterClassW(&cls);
  HWND w = CreateWindowExW(0, u"ACCELTEST", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  HACCEL table = LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_ACCELERATORS));
  ASSERT_NE(table, nullptr);
  // Alt+F4 is a virtual-key entry and matches a key-down message, while "/" is a character entry
  // and matches only WM_SYSCHAR, not the key-down with the same code. Without Alt, the messages
  // come as WM_KEYDOWN or WM_CHAR and neither is translated.
  struct Case {
    UINT message;
    WPARAM key;
    int expected;  // 0: not translated
  } cases[] = {
      {WM_SYSKEYDOWN, VK_F4, IDM_EXIT}, {WM_KEYDOWN, VK_F4, 0},       {WM_SYSCHAR, '/', IDM_ABOUT},
      {WM_CHAR, '/', 0},                {WM_SYSKEYDOWN, '/', 0},      {WM_SYSCHAR, 'x', 0},
  };
  for (const auto& c : cases) {
    seen.clear();
    MSG msg{w, c.message, c.key, 0, 0, {}};
    EXPECT_EQ(TranslateAcceleratorW(w, table, &msg), c.expected ? 1 : 0) << c.message << " " << c.key;
    // The command is sent to the window, not posted, so the list is filled by the time the call
    // above returns.
    EXPECT_EQ(seen, c.expected ? std::vector<int>{c.expected} : std::vector<int>{});
  }
  HWND bar = CommandBar_Create(GetModuleHandleW(nullptr), w, 1);
  EXPECT_TRUE(CommandBar_InsertMenubar(bar, GetModuleHandleW(nullptr), IDR_MAIN_MENU, 0));
  EXPECT_FALSE(CommandBar_InsertMenubar(bar, GetModuleHandleW(nullptr), 77, 0));
  EXPECT_TRUE(CommandBar_AddAdornments(bar, 0, 0));
  EXPECT_TRUE(CommandBar_Show(bar, TRUE));
  // The failed insertion of menu 77 left the first menu in place.
  EXPECT_EQ(ce::InspectWindow(bar)->menuId, IDR_MAIN_MENU);
  CommandBar_Destroy(bar);
  EXPECT_FALSE(IsWindow(bar));
  DestroyWindow(w);
  commands = nullptr;
}

}  // namespace
