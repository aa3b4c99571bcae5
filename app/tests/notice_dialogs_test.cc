// The notices close by themselves after their period or at once with "확인"; the about box
// ends the program when it closes.
#include <gtest/gtest.h>

#include "app/notice_dialogs.h"
#include "app/program_state.h"
#include "ce/display.h"
#include "ce/resource.h"
#include "ce/text.h"
#include "ce/timing.h"
#include "resource_ids.h"
#include "test_support/temp_device.h"
#include "test_support/trace_events.h"

namespace {

using testing_support::TempDevice;

LPCDLGTEMPLATE Template(int id) {
  return static_cast<LPCDLGTEMPLATE>(
      LockResource(LoadResource(g_hInstance, FindResourceW(g_hInstance, MAKEINTRESOURCEW(id), RT_DIALOG))));
}

// What the notice looked like once its initialisation was over, and what the test does then.
struct Seen {
  // Stays empty when the dialog has no control with the notice text's number.
  std::u16string text;
  RECT rect{};
  bool topmost = false;
  bool onScreen = false;
};
// A dialog procedure has no room for extra arguments, so the wrapped procedure, the message to
// post and the findings pass through these globals. The dialogs run one after another, which keeps
// the sharing unambiguous.
DLGPROC g_wrapped = nullptr;
Seen g_seen;
UINT g_afterInit = 0;  // a message to post to the notice after its initialisation; 0: none
WPARAM g_afterInitParam = 0;

// Stands in for the procedure under test. It forwards the message first and looks at the window
// afterwards, so at WM_INITDIALOG it sees the text and position that the real procedure has just
// set.
INT_PTR Watching(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  const INT_PTR result = g_wrapped(dialog, message, wParam, lParam);
  if (message == WM_INITDIALOG) {
    const auto view = ce::InspectWindow(dialog);
    const auto text = ce::InspectWindow(GetDlgItem(dialog, IDC_NOTICE_TEXT));
    g_seen = {text ? text->text : u"", view->rect, view->topmost, view->onScreen};
    // Posted, not sent: the message is then handled by the modal loop after initialisation, as a
    // user's press would be.
    if (g_afterInit) PostMessageW(dialog, g_afterInit, g_afterInitParam, 0);
  }
  return result;
}

// Resets the three inputs at every call, so a message chosen for one showing can't leak into the
// next. With the defaults nothing is posted and the notice is left to its timer.
INT_PTR ShowWatched(DLGPROC procedure, UINT afterInit = 0, WPARAM param = 0) {
  g_wrapped = procedure;
  g_afterInit = afterInit;
  g_afterInitParam = param;
  return DialogBoxIndirectParamW(g_hInstance, Template(IDD_NOTICE), nullptr, Watching, 0);
}

struct NoticeCase {
  const char* name;
  DLGPROC procedure;
  // Must be the global buffer that the procedure reads, since the test writes its text there.
  WCHAR* buffer;
  DWORD periodMs;
};

class NoticeTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTest, ClosesAfterItsPeriodOrAtOnceWithOk) {
  const NoticeCase& c = GetParam();
  TempDevice device;
  // Written before the first showing, because the procedure copies the buffer during
  // WM_INITDIALOG. The later showings reuse it.
  wsprintfW(c.buffer, u"%s", u"업그레이드를 성공하였습니다.\r\nConnection Manager를 실행합니다.");

  DWORD start = GetTickCount();
  EXPECT_EQ(ShowWatched(c.procedure), 1);
  // The ticks are compared exactly: 5000 for the reboot notice and 2000 for the other two.
  EXPECT_EQ(GetTickCount() - start, c.periodMs) << "left alone, it closes after its period";
  EXPECT_EQ(g_seen.text, u"업그레이드를 성공하였습니다.\r\nConnection Manager를 실행합니다.");
  EXPECT_EQ(g_seen.rect.left, 10);
  EXPECT_EQ(g_seen.rect.top, 150);
  EXPECT_TRUE(g_seen.topmost);
  EXPECT_TRUE(g_seen.onScreen);

  start = GetTickCount();
  EXPECT_EQ(ShowWatched(c.procedure, WM_COMMAND, IDOK), 1);
  EXPECT_EQ(GetTickCount() - start, 0u) << "확인 closes it at once";

  start = GetTickCount();
  // 12345 is neither 998 nor 999, the notices' own timers, so this proves that the timer's number
  // isn't checked.
  EXPECT_EQ(ShowWatched(c.procedure, WM_TIMER, 12345), 1);
  EXPECT_EQ(GetTickCount() - start, 0u) << "any timer's tick closes it";

  start = GetTickCount();
  // IDCANCEL isn't IDOK, so the command changes nothing and the timer ends the notice after the
  // full period, again with result 1.
  EXPECT_EQ(ShowWatched(c.procedure, WM_COMMAND, IDCANCEL), 1);
  EXPECT_EQ(GetTickCount() - start, c.periodMs) << "other commands are not handled";
}

// Pairs each procedure with its buffer and its period; a changed period in the procedures has to
// be changed here too.
INSTANTIATE_TEST_SUITE_P(Procedures, NoticeTest,
                         ::testing::Values(NoticeCase{"Reboot", RebootNoticeDlgProc, g_noticeText, 5000},
                                           NoticeCase{"Upgrade", UpgradeNoticeDlgProc, g_noticeText, 2000},
                                           NoticeCase{"Run", RunNoticeDlgProc, g_runNoticeText, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the real ShowRunNotice without the watching procedure. What it showed is therefore read
// from the trace: one modal dialog made from resource 105.
TEST(RunNotice, ShowsTheTextOwnedByTheCaller) {
  TempDevice device;
  // Must come before the notice, so that its creation event is among those kept.
  testing_support::KeepTrace();
  const HWND owner = CreateWindowExW(0, u"STATIC", u"owner", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const DWORD start = GetTickCount();
  ShowRunNotice(owner, u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.");
  EXPECT_EQ(GetTickCount() - start, 2000u);
  EXPECT_EQ(std::u16string(g_runNoticeText), u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.");
  const auto created = testing_support::EventsNamed(testing_support::KeptTrace(), "dialog_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["resource"], "105");
  EXPECT_EQ(created[0]["modal"], "true");
  DestroyWindow(owner);
}

// Records the close as the window's title and keeps the window alive, because the test reads that
// title afterwards. The default procedure would destroy it.
LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    SetWindowTextW(window, u"closed");
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(AboutBox, PlacedAt10By30AndClosingItClosesTheMainWindow) {
  // Both ways of closing are tried: IDOK gives result 1 and IDCANCEL gives 2, the command's own
  // number.
  for (WPARAM command : {WPARAM{IDOK}, WPARAM{IDCANCEL}}) {
    TempDevice device;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = OwnerProc;
    windowClass.lpszClassName = u"AboutOwner";
    RegisterClassW(&windowClass);
    const HWND owner = CreateWindowExW(0, u"AboutOwner", u"", WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    // The globals are set by hand because ShowWatched shows the notice template without an owner,
    // and this test needs the about box with one.
    g_wrapped = AboutDlgProc;
    g_afterInit = WM_COMMAND;
    g_afterInitParam = command;
    const INT_PTR result = DialogBoxIndirectParamW(g_hInstance, Template(IDD_ABOUTBOX), owner, Watching, 0);
    EXPECT_EQ(result, static_cast<INT_PTR>(command));
    EXPECT_EQ(g_seen.rect.left, 10);
    EXPECT_EQ(g_seen.rect.top, 30);
    // The about box moves with SWP_NOZORDER, so unlike the notices it isn't raised above other
    // windows.
    EXPECT_FALSE(g_seen.topmost);
    // The WM_CLOSE posted to the owner is handled by the next turn of its thread's loop.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    WCHAR text[16] = {};
    GetWindowTextW(owner, text, 16);
    EXPECT_EQ(std::u16string(text), u"closed");
    DestroyWindow(owner);
  }
}

}  // namespace
