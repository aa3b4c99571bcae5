/*
 * Drives windows and checks what the display prints or draws for them, and which window a typed
 * key reaches. The plain tests compare exact lines from DisplayLines. The TtyDisplay tests give
 * the display the slave end of a pseudo-terminal, then read pictures from the master end and write
 * key bytes into it. A key that presses a button comes back as WM_COMMAND, which CommandDlgProc
 * stores in a shared vector once the test dispatches messages, so tests that read the vector clear
 * it first.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <thread>

#include "ce/dialog.h"
#include "ce/display.h"
#include "ce/resource.h"
#include "ce/text.h"
#include "test_support/temp_device.h"
#include "terminal_output.h"
#include "ui_fixture.h"

// POSIX leaves this declaration to the program; StartPeerDialog walks it to build the child's
// environment.
extern char** environ;

namespace {

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

// The argument is or-ed into the style, so 0 gives a dialog that starts hidden and WS_VISIBLE one
// that is on screen at once. Tests address the text as 1007 and the bar as 1004.
std::vector<WORD> NoticeTemplate(DWORD visible) {
  ce::DialogResource d{};
  d.id = -1;
  d.caption = u"접속관리자";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | visible;
  d.cx = 103;
  d.cy = 69;
  d.controls = {
      {u"BUTTON", u"확인", IDOK, 26, 51, 50, 14, kButton | BS_DEFPUSHBUTTON},
      {u"STATIC", u"", 1007, 4, 4, 95, 42, WS_CHILD | WS_VISIBLE | SS_LEFT},
      {PROGRESS_CLASSW, u"", 1004, 4, 40, 95, 8, WS_CHILD | WS_VISIBLE},
  };
  return ce::BuildDialogTemplate(d);
}

std::vector<int> commands;
// FALSE leaves each message to the default dialog handling, so recording a button press doesn't
// close the dialog. LOWORD keeps the control id and drops the notification code.
INT_PTR CommandDlgProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
  return FALSE;
}

HWND MakeNotice(DWORD visible) {
  // Static, so the template words outlive the call; the next notice overwrites them.
  static std::vector<WORD> words;
  words = NoticeTemplate(visible);
  return CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATE>(words.data()),
                                    nullptr, CommandDlgProc, 0);
}

TEST(TerminalColumns, WideCharactersTakeTwo) {
  // A Hangul syllable takes two columns, an ASCII character one and a line break none: "굴림체 OK" is
  // 3 * 2 + 1 + 2 = 9.
  struct Case {
    std::u16string text;
    int columns;
  } cases[] = {{u"abc", 3}, {u"업그레이드", 10}, {u"A한B", 4}, {u"\r\n", 0}, {u"굴림체 OK", 9}, {u"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ce::TerminalColumns(c.text), c.columns) << ce::Utf16ToUtf8(c.text);
}

using PlainDisplay = ui_testing::UiFixture;

TEST_F(PlainDisplay, OneLinePerVisibleChangeAndProgressByTenths) {
  HWND hidden = MakeNotice(0);
  SetDlgItemTextW(hidden, 1007, u"not on screen");
  HWND dialog = MakeNotice(WS_VISIBLE);
  SetDlgItemTextW(dialog, 1007, u"업그레이드를 시작합니다...");
  HWND bar = GetDlgItem(dialog, 1004);
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
  SendMessageW(bar, PBM_SETSTEP, 1, 0);
  for (int i = 0; i < 1000; ++i) SendMessageW(bar, PBM_STEPIT, 0, 0);
  ShowWindow(dialog, SW_HIDE);
  // Read before the windows are destroyed, so the list ends with the line for the hide.
  const auto lines = DisplayLines();
  std::vector<std::string> expected = {
      "[shown] \"접속관리자\" at 0,0",
      "[text] \"접속관리자\" #1007: 업그레이드를 시작합니다...",
  };
  // A tenth of the range is 100 steps, so a thousand position changes leave eleven lines, 0%
  // through 100%.
  for (int p = 0; p <= 100; p += 10) expected.push_back("[progress] \"접속관리자\" #1004: " + std::to_string(p) + "%");
  expected.push_back("[hidden] \"접속관리자\"");
  EXPECT_EQ(lines, expected);
  DestroyWindow(dialog);
  DestroyWindow(hidden);
}

TEST_F(PlainDisplay, TextsSetBeforeAWindowIsShownAreToldWhenItIs) {
  HWND notice = MakeNotice(0);
  SetDlgItemTextW(notice, 1007, u"원활한 업그레이드를 위해\r\nConnection Manager를 종료합니다.");
  EXPECT_TRUE(DisplayLines().empty());
  ShowWindow(notice, SW_SHOW);
  // The CR LF inside the text comes out as one slash, which keeps a change on a single line.
  EXPECT_EQ(DisplayLines(),
            (std::vector<std::string>{"[shown] \"접속관리자\" at 0,0",
                                      "[text] \"접속관리자\" #1007: 원활한 업그레이드를 위해/Connection Manager를 종료합니다."}));
  DestroyWindow(notice);
}

// The tty display on a pseudo-terminal: what it draws is read from the master side.
class TtyDisplay : public ::testing::Test {
 protected:
  // The pseudo-terminal has to exist before the display gets its slave end, for both input and
  // output. The 30 is what the throttling test counts on as frames per second.
  TtyDisplay() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    device.emplace();
    device->env().Install<ce::Display>(ce::Display::MakeTty(slave, slave, 30));
    terminal.emplace(master);
  }
  ~TtyDisplay() override {
    // The display goes with the device; then the terminal's far side, which ends the reader.
    device.reset();
    close(slave);
    terminal.reset();
    // Closed after the reader is gone, so no read can meet a closed or reused descriptor.
    close(master);
  }
  std::string Output() { return terminal->Text(); }
  bool WaitFor(const std::string& text) { return terminal->WaitFor(text); }
  template <class Condition>
  bool WaitUntil(Condition condition) {
    return terminal->WaitUntil(condition);
  }
  std::string LastPicture() { return terminal->LastPicture(); }
  // The search resumes one character after a hit, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  static size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
  }

  int master = -1, slave = -1;
  // Both are optional so that the constructor can build them after openpty and the destructor can
  // drop them in between the closes.
  std::optional<testing_support::TempDevice> device;
  std::optional<ui_testing::TerminalOutput> terminal;
};

TEST_F(TtyDisplay, KoreanTextLinesUpInTheFrame) {
  HWND dialog = MakeNotice(WS_VISIBLE);
  SetDlgItemTextW(dialog, 1007, u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.");
  ASSERT_TRUE(WaitFor("종료합니다."));
  // The awaited word can arrive before the rest of its frame; the pause lets the rows below it
  // come in.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The last frame: after the last clear-to-end.
  const std::string out = LastPicture();
  // Rows are compared in columns, not in characters or bytes, since a row with Hangul has fewer
  // characters than columns.
  std::vector<int> widths;
  size_t start = 0;
  for (size_t end = out.find("\r\n"); end != std::string::npos; start = end + 2, end = out.find("\r\n", start))
    widths.push_back(ce::TerminalColumns(ce::Utf8ToUtf16(ui_testing::VisibleText(out.substr(start, end - start)))));
  ASSERT_GE(widths.size(), 4u);
  for (int w : widths) EXPECT_EQ(w, widths.front()) << out;
  // Lines end between words.
  for (const char* word : {"Connection", "Manager를", "종료합니다."}) EXPECT_NE(out.find(word), std::string::npos) << word;
  DestroyWindow(dialog);
}

TEST_F(TtyDisplay, EnterPressesTheDefaultButtonAndDrawingIsThrottled) {
  commands.clear();
  HWND dialog = MakeNotice(WS_VISIBLE);
  HWND bar = GetDlgItem(dialog, 1004);
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
  SendMessageW(bar, PBM_SETSTEP, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  // The bar starts over past 1000, so these steps run through its range a hundred times and keep
  // the picture changing.
  for (int i = 0; i < 100000; ++i) SendMessageW(bar, PBM_STEPIT, 0, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t frames = Count(Output(), "\x1b[J");
  EXPECT_GE(frames, 1u);
  // The 6 is slack for drawings outside the timed stretch, such as the first picture and the
  // pause. Half a second allows 0.5 * 30 + 6 = 21 frames.
  EXPECT_LE(static_cast<double>(frames), seconds * 30 + 6) << frames << " frames in " << seconds << " s";

  ASSERT_EQ(write(master, "\r", 1), 1);
  MSG msg;
  // At most 200 turns of 10 ms, about two seconds. PeekMessageW doesn't block, so a key that never
  // arrives fails the comparison below and doesn't hang the test.
  for (int i = 0; i < 200 && commands.empty(); ++i) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(commands, std::vector<int>{IDOK});
  DestroyWindow(dialog);
}

// Another process of the test's device, with a dialog of its own and no display of its own.
pid_t StartPeerDialog(const std::filesystem::path& device, const std::string& title) {
  // The loop below leaves out inherited CE_ variables, so these two settings can't be contradicted
  // by a second value.
  std::vector<std::string> envText = {"CE_DEVICE=" + device.string(), "CE_DISPLAY=none"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("CE_", 0) != 0) envText.push_back(*e);
  std::vector<char*> envp;
  // The pointers lead into envText's strings, so envText must not change from here until the
  // spawn.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dialogFlag = "--dialog";
  std::string titleText = title;
  char* argv[] = {const_cast<char*>(UI_PEER_PATH), dialogFlag.data(), titleText.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, UI_PEER_PATH, nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

TEST_F(TtyDisplay, OneScreenForTheWholeDeviceAndKeysGoToTheActiveWindow) {
  commands.clear();
  HWND own = MakeNotice(WS_VISIBLE);
  // Waiting for this frame first fixes the order: the peer's window is then certain to be the
  // newer one.
  ASSERT_TRUE(WaitFor("+-접속관리자"));
  const pid_t peer = StartPeerDialog(device->dir(), "Peer dialog");
  ASSERT_GT(peer, 0);
  // The other process's dialog came later: it is drawn here, in front of this one's.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string last = LastPicture();
    const size_t theirs = last.find("+-Peer dialog"), mine = last.find("+-접속관리자");
    return theirs != std::string::npos && mine != std::string::npos && theirs < mine;
  })) << Output();

  MSG msg;
  // Escape: the close box of the window activated last on the device, the other process's.
  ASSERT_EQ(write(master, "\x1b", 1), 1);
  // Seeing the new title proves that the peer handled Escape before Enter is sent.
  ASSERT_TRUE(WaitFor("+-cancelled")) << Output();
  // Enter: its default button (OK), which ends it; its window leaves the screen.
  ASSERT_EQ(write(master, "\r", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(peer, &status, 0), peer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string last = LastPicture();
    return last.find("cancelled") == std::string::npos && last.find("+-접속관리자") != std::string::npos;
  })) << Output();
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // The queue was drained just before; otherwise a misdirected key could still be waiting in it
  // unseen.
  EXPECT_TRUE(commands.empty()) << "no key went to this process's dialog while the other one was active";

  // Now this process's dialog is the active window left: Enter presses its default button.
  ASSERT_EQ(write(master, "\r", 1), 1);
  // The condition pumps the queue itself, because the press is delivered only when this thread
  // dispatches. After a timeout the comparison below fails on an empty vector.
  WaitUntil([&] {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return !commands.empty();
  });
  EXPECT_EQ(commands, std::vector<int>{IDOK});
  DestroyWindow(own);
}

TEST_F(TtyDisplay, TheScreenClaimedLaterShowsTheWindowsAlreadyThere) {
  // Another process of the device has its window before any program draws the screen, as a
  // Connection Manager left running by an earlier run.
  const pid_t peer = StartPeerDialog(device->dir(), "Left running");
  ASSERT_GT(peer, 0);
  // The lookup sees windows of other processes, so the test's own window is made only once the
  // peer's exists.
  ASSERT_TRUE(WaitUntil([] { return FindWindowW(nullptr, u"Left running") != nullptr; }));
  HWND own = MakeNotice(WS_VISIBLE);
  EXPECT_TRUE(WaitUntil([&] {
    const std::string last = LastPicture();
    return last.find("+-Left running") != std::string::npos && last.find("+-접속관리자") != std::string::npos;
  })) << Output();
  // Nobody presses a key in the peer's dialog, so it is killed, and waitpid then collects it so
  // that no zombie stays.
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  DestroyWindow(own);
}

TEST_F(TtyDisplay, ANarrowTerminalGetsNarrowFramesAndAResizeIsDrawnAgain) {
  // winsize lists rows before columns: 24 rows of 30 columns.
  winsize narrow{24, 30, 0, 0};
  ioctl(slave, TIOCSWINSZ, &narrow);
  HWND dialog = MakeNotice(WS_VISIBLE);
  SetDlgItemTextW(dialog, 1007, u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.");
  ASSERT_TRUE(WaitFor("종료합니다."));
  auto widest = [](const std::string& picture) {
    int most = 0;
    size_t start = 0;
    for (size_t end = picture.find('\n'); end != std::string::npos; start = end + 1, end = picture.find('\n', start))
      most = std::max(most, ce::TerminalColumns(ce::Utf8ToUtf16(ui_testing::VisibleText(picture.substr(start, end - start)))));
    return most;
  };
  ASSERT_TRUE(WaitUntil([&] { return LastPicture().find("종료합니다.") != std::string::npos; }));
  // One column less than the terminal's 30.
  EXPECT_EQ(widest(LastPicture()), 29) << LastPicture();

  winsize wide{24, 100, 0, 0};
  ioctl(slave, TIOCSWINSZ, &wide);
  // A new size clears the screen and the picture is drawn again, in full-width frames.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string out = Output();
    // Measuring from the last full clear keeps the earlier narrow pictures out of the result.
    const size_t cleared = out.rfind("\x1b[2J");
    return cleared != std::string::npos && widest(out.substr(cleared)) == 44;
  })) << Output();
  DestroyWindow(dialog);
}

TEST_F(TtyDisplay, MessageBoxWaitsForThePerson) {
  // MessageBoxW blocks the test's thread, so another one types. MB_DEFBUTTON2 makes Cancel the
  // default, so IDCANCEL shows that Enter took the default button and not the first.
  std::thread person([this] {
    WaitFor("Extract error");
    [[maybe_unused]] ssize_t n = write(master, "\r", 1);
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Extract error", u"Error", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  person.join();
}

}  // namespace
