/*
 * Drives dialogs, modal loops and message boxes on the test's own thread, with dialog templates
 * built in memory. The dialog and window procedures append what reaches them to the shared vectors
 * commands and steps, and tests compare those with the expected order. The fixture empties
 * commands before a test; steps is emptied by the one test that uses it. That last test runs a
 * modal loop inside a window's creation, where sent messages run at once and posted ones wait for
 * a loop.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ce/dialog.h"
#include "ce/last_error.h"
#include "ce/resource.h"
#include "ce/timing.h"
#include "ui_fixture.h"
#include "device_scene.h"
#include "window_system.h"

namespace {

constexpr int kStatus = 1001;
constexpr int kCancel = 1002;
constexpr int kBar = 1004;
constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

// A dialog shaped like the program's progress dialog, built in memory.
std::vector<WORD> ProgressTemplate(DWORD extraStyle = 0) {
  // Cancel is the default button but starts disabled, and a modeless dialog starts hidden unless
  // extraStyle holds WS_VISIBLE; the tests rely on both.
  ce::DialogResource d{};
  d.id = -1;
  d.caption = u"Progress";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | extraStyle;
  d.cx = 124;
  d.cy = 51;
  d.fontPoints = 8;
  d.fontFace = u"굴림";
  d.controls = {
      {u"BUTTON", u"Cancel", kCancel, 92, 34, 29, 14, kButton | WS_DISABLED | BS_DEFPUSHBUTTON},
      {u"BUTTON", u"OK", IDOK, 59, 34, 29, 14, kButton | BS_PUSHBUTTON},
      {PROGRESS_CLASSW, u"", kBar, 2, 19, 119, 9, WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH},
      {u"STATIC", u"", kStatus, 2, 3, 119, 10, WS_CHILD | WS_VISIBLE | SS_LEFT},
  };
  return ce::BuildDialogTemplate(d);
}

// The result points into words, which must outlive the call that reads the template.
LPCDLGTEMPLATE AsTemplate(const std::vector<WORD>& words) {
  return reinterpret_cast<LPCDLGTEMPLATE>(words.data());
}

std::vector<int> commands;
HWND otherWindow = nullptr;

// Logs the low word of each WM_COMMAND and lets a test choose how the dialog ends: an init
// parameter of 1 destroys it during WM_INITDIALOG, command 77 destroys it inside its own handler,
// and IDOK ends a modal run with result 5.
INT_PTR RecordingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(dialog, kBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
      SetDlgItemTextW(dialog, kStatus, u"업그레이드를 준비하는 중입니다...");
      if (lParam == 1) {
        // The whole of a run inside initialisation, ending with the dialog closed.
        DestroyWindow(dialog);
      }
      return FALSE;
    case WM_COMMAND:
      commands.push_back(LOWORD(wParam));
      if (LOWORD(wParam) == 77) {
        // Destroyed while its own handler is on the stack, as the update run does.
        DestroyWindow(dialog);
        // The window is already gone, so this must not come back here: were 78 delivered, it would
        // be logged after 77.
        SendMessageW(dialog, WM_COMMAND, 78, 0);
        SetDlgItemTextW(dialog, kStatus, u"too late");
      }
      if (LOWORD(wParam) == IDOK) EndDialog(dialog, 5);
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(dialog);
      return FALSE;
  }
  return FALSE;
}

class Dialogs : public ui_testing::UiFixture {
 protected:
  Dialogs() { commands.clear(); }
};

TEST_F(Dialogs, TemplateRoundTripsItsControls) {
  const auto words = ProgressTemplate();
  HWND dialog = CreateDialogIndirectParamW(nullptr, AsTemplate(words), nullptr, RecordingDlgProc, 0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowVisible(dialog));
  WCHAR text[64];
  GetWindowTextW(GetDlgItem(dialog, kStatus), text, 64);
  EXPECT_EQ(std::u16string(text), u"업그레이드를 준비하는 중입니다...");
  EXPECT_EQ(SendDlgItemMessageW(dialog, kBar, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog, kCancel)), kCancel);
  RECT r;
  // The template's 124 units of width make 124 * 6 / 4 = 186 pixels; the check uses the measured
  // width, so it holds whatever a frame adds.
  GetWindowRect(dialog, &r);
  // Centred on the 240 by 320 screen.
  EXPECT_EQ(r.left, (240 - (r.right - r.left)) / 2);
  const auto texts = Events("text");
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.back().find("\"id\":1001"), std::string::npos);
  DestroyWindow(dialog);
}

TEST_F(Dialogs, DialogDestroyedInsideItsInitialisationGivesNoHandle) {
  const auto words = ProgressTemplate();
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, AsTemplate(words), nullptr, RecordingDlgProc, 1),
            nullptr);
}

TEST_F(Dialogs, DestroyedWhileItsOwnHandlerRuns) {
  const auto words = ProgressTemplate(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, AsTemplate(words), nullptr, RecordingDlgProc, 0);
  HWND status = GetDlgItem(dialog, kStatus);
  // The handler returns TRUE, which in a dialog procedure says only that the message was handled;
  // the sender gets the separate message result, 0 here.
  EXPECT_EQ(SendMessageW(dialog, WM_COMMAND, 77, 0), 0);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(status));
  EXPECT_EQ(commands, std::vector<int>{77});
  SetLastError(0);
  EXPECT_EQ(SendMessageW(dialog, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Dialogs, ButtonsClickOnlyWhenEnabled) {
  const auto words = ProgressTemplate(WS_VISIBLE);
  HWND dialog = CreateDialogIndirectParamW(nullptr, AsTemplate(words), nullptr, RecordingDlgProc, 0);
  HWND cancel = GetDlgItem(dialog, kCancel);
  SendMessageW(cancel, BM_CLICK, 0, 0);
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(EnableWindow(cancel, TRUE));  // it was disabled
  EXPECT_FALSE(EnableWindow(cancel, TRUE));
  SendMessageW(cancel, BM_CLICK, 0, 0);
  EXPECT_EQ(commands, std::vector<int>{kCancel});
  // A person's Enter presses the default button, Cancel here.
  commands.clear();
  ce::ui::Windows().Key(ce::ui::KeyTarget(ce::ui::Windows().Snapshot()), ce::PersonKey::kEnter);
  // The key only posts a message to the dialog, so the button is pressed once this loop dispatches
  // it. PeekMessageW ends the loop when the queue is empty, where GetMessageW would wait.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(commands, std::vector<int>{kCancel});
  DestroyWindow(dialog);
}

LRESULT OtherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 9) {
    // The modal dialog's loop delivered this; end the dialog from here.
    commands.push_back(-9);
    HWND dialog = reinterpret_cast<HWND>(lParam);
    // Posted, not sent, so OtherProc returns first and the modal loop delivers IDOK on a later
    // turn.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(Dialogs, ModalLoopDispatchesOtherWindowsAndDisablesItsOwner) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = OtherProc;
  cls.lpszClassName = u"OTHER";
  RegisterClassW(&cls);
  otherWindow = CreateWindowExW(0, u"OTHER", u"main", WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr,
                                nullptr, nullptr);
  const auto words = ProgressTemplate();
  struct Init {
    static INT_PTR Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
      if (message == WM_INITDIALOG) {
        EXPECT_FALSE(IsWindowEnabled(otherWindow));
        PostMessageW(otherWindow, WM_USER + 9, 0, reinterpret_cast<LPARAM>(dialog));
      }
      return RecordingDlgProc(dialog, message, wParam, lParam);
    }
  };
  // The loop delivers WM_USER + 9 to the disabled owner, whose posted IDOK then reaches the dialog
  // and makes EndDialog give 5; hence -9 before IDOK in commands.
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, AsTemplate(words), otherWindow, Init::Proc, 0), 5);
  EXPECT_EQ(commands, (std::vector<int>{-9, IDOK}));
  EXPECT_TRUE(IsWindowEnabled(otherWindow));
  DestroyWindow(otherWindow);
}

TEST_F(Dialogs, QuitMessageEndsAModalLoopAndStaysForTheOuterLoop) {
  const auto words = ProgressTemplate();
  struct Init {
    static INT_PTR Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
      if (message == WM_INITDIALOG) PostQuitMessage(4);
      return RecordingDlgProc(dialog, message, wParam, lParam);
    }
  };
  DialogBoxIndirectParamW(nullptr, AsTemplate(words), nullptr, Init::Proc, 0);
  MSG msg;
  // The inner loop must leave the quit message with its code: GetMessageW then gives 0 and wParam
  // 4. Had the loop swallowed it, this call would find nothing and wait.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 4u);
}

TEST_F(Dialogs, MessageBoxWithNoOneToAnswerTakesTheDefaultButton) {
  // The default is the first button unless MB_DEFBUTTON2 or MB_DEFBUTTON3 picks another: the third
  // of Yes, No, Cancel gives IDCANCEL.
  struct Case {
    UINT style;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_TOPMOST, IDOK},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBoxW(nullptr, u"CreateFile Error", u"Unexpected Error", c.style), c.answer);
  const auto lines = DisplayLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[message box] \"Unexpected Error\": CreateFile Error");
  EXPECT_EQ(lines[1], "[message box] \"Unexpected Error\" answered OK (no one to answer: the default button)");
  const auto boxes = Events("message_box");
  ASSERT_EQ(boxes.size(), std::size(cases));
  // boxes follows the order of cases: entry 3 is MB_TOPMOST, 0x40000 or 262144, and entry 1
  // answers IDCANCEL, which is 2.
  EXPECT_NE(boxes[3].find("\"style\":262144"), std::string::npos) << boxes[3];
  EXPECT_NE(boxes[1].find("\"answer\":2"), std::string::npos) << boxes[1];
}

}  // namespace

namespace {

// The program's shape in small: a main window that creates a modeless dialog inside its own
// creation; the dialog runs everything inside its initialisation (a modal notice that closes on
// its timer, then a message that destroys the dialog under its own handler) and posts WM_CLOSE
// to the main window, whose loop then ends with exit code 0.
constexpr UINT kRunFinished = WM_USER + 1006;
std::vector<std::string> steps;

// Closes itself 2000 ms after opening; the timer would repeat, so it is killed first.
INT_PTR NoticeProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) SetTimer(dialog, 999, 2000, nullptr);
  if (message == WM_TIMER) {
    KillTimer(dialog, 999);
    steps.push_back("notice closed");
    EndDialog(dialog, 1);
  }
  return FALSE;
}

INT_PTR RunDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  static std::vector<WORD> notice;
  switch (message) {
    case WM_INITDIALOG:
      ShowWindow(dialog, SW_SHOW);
      // Sent, not posted, so the notice and the dialog's destruction are over before "init done"
      // is recorded.
      SendMessageW(dialog, WM_COMMAND, 3, 0);
      steps.push_back("init done");
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 3) {
        notice = ProgressTemplate();
        DialogBoxIndirectParamW(nullptr, AsTemplate(notice), dialog, NoticeProc, 0);
        // This leads through WM_CLOSE to DestroyWindow, so the dialog is gone on return although
        // its handlers are still on the stack.
        SendMessageW(dialog, kRunFinished, 0, 0);
        steps.push_back(IsWindow(dialog) ? "dialog alive" : "dialog gone");
        SendMessageW(dialog, WM_CLOSE, 0, 0);  // no effect: already gone
      }
      return FALSE;
    case kRunFinished:
      SendMessageW(dialog, WM_CLOSE, 0, 0);
      return FALSE;
    case WM_CLOSE:
      // The owner must be looked up before DestroyWindow, while the dialog can still be asked. The
      // close is posted because the owner is still inside its WM_CREATE; the test's loop delivers
      // it later.
      PostMessageW(GetWindow(dialog, GW_OWNER), WM_CLOSE, 0, 0);
      KillTimer(GetWindow(dialog, GW_OWNER), 999);
      DestroyWindow(dialog);
      return FALSE;
  }
  return FALSE;
}

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  static std::vector<WORD> progress;
  switch (message) {
    case WM_CREATE:
      progress = ProgressTemplate();
      // The dialog is destroyed before the call returns, so this records "no dialog handle".
      steps.push_back(CreateDialogIndirectParamW(nullptr, AsTemplate(progress), window, RunDlgProc, 0)
                          ? "dialog handle"
                          : "no dialog handle");
      SetTimer(window, 999, 59000, nullptr);
      return 0;
    case WM_DESTROY:
      steps.push_back("main destroyed");
      PostQuitMessage(0);
      return 0;
  }
  // WM_CLOSE is left to DefWindowProcW, which destroys the window and so brings WM_DESTROY and the
  // quit message.
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(Dialogs, WholeRunInsideTheMainWindowsCreation) {
  steps.clear();
  WNDCLASSW cls{};
  cls.lpfnWndProc = MainProc;
  cls.lpszClassName = u"BRIVANER";
  RegisterClassW(&cls);
  const DWORD start = GetTickCount();
  HWND main = CreateWindowExW(0, u"BRIVANER", u"Brivaner", WS_VISIBLE, 0, 0, 1, 1, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(steps, (std::vector<std::string>{"notice closed", "dialog gone", "init done",
                                             "no dialog handle", "main destroyed"}));
  // The notice's timer is the only wait, so exactly 2000 ms pass; that needs a tick count driven
  // by the timers and not by real time.
  EXPECT_EQ(GetTickCount() - start, 2000u);
  EXPECT_FALSE(IsWindow(main));
}

}  // namespace
