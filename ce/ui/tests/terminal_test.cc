// The screen on a person's terminal, with the upgrader's skeleton (screen_app) run on a
// pseudo-terminal as a person runs it: the terminal is given back as it was found however the
// program ends, the last picture is drawn, and programs it starts never touch the terminal.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ce/device_bus.h"
#include "ce/display.h"
#include "ce/text.h"
#include "ce/window.h"
#include "terminal_output.h"
#include "window_system.h"
#include "test_support/temp_device.h"

extern char** environ;

namespace {

// A program on its own pseudo-terminal, as its controlling terminal; what it writes there is
// collected until it (and everything else that has the terminal open) is gone.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& args, const std::filesystem::path& device) {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave_, &t);
    // A terminal as a shell leaves it for a program: canonical input, echo, signals.
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tcsetattr(slave_, TCSANOW, &t);
    tcgetattr(slave_, &found_);
    winsize size{24, 80, 0, 0};
    ioctl(slave_, TIOCSWINSZ, &size);

    std::vector<std::string> env = {"CE_DEVICE=" + device.string()};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("CE_", 0) != 0) env.push_back(entry);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (slave_ > 2) close(slave_);
      close(master_);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(slave_);
    output_.emplace(master_);
  }
  ~OnTerminal() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    output_.reset();
    close(master_);
  }

  pid_t pid() const { return pid_; }
  const termios& found() const { return found_; }
  termios Now() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  std::string Output() { return output_->Text(); }
  bool WaitFor(const std::string& text) { return output_->WaitFor(text); }
  template <class Condition>
  bool WaitUntil(Condition condition) {
    return output_->WaitUntil(condition);
  }
  // The program's end as waitpid gives it, once the terminal has no writer left.
  int End(int timeoutMs = 20000) {
    int status = 0;
    if (!output_->WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs)) return -1;
    status_ = status;
    output_->WaitUntil([&] { return output_->Closed(); }, timeoutMs);
    return status;
  }
  std::vector<std::string> LastPicture() { return output_->LastPictureLines(); }

 private:
  int master_ = -1, slave_ = -1;
  termios found_{};
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::optional<ui_testing::TerminalOutput> output_;
};

// What a shell relies on: the same modes and the same control characters.
void ExpectSameTerminal(const termios& a, const termios& b, const std::string& when) {
  EXPECT_EQ(a.c_lflag, b.c_lflag) << when;
  EXPECT_EQ(a.c_iflag, b.c_iflag) << when;
  EXPECT_EQ(a.c_oflag, b.c_oflag) << when;
  EXPECT_EQ(a.c_cflag, b.c_cflag) << when;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.c_cc), NCCS), std::string(reinterpret_cast<const char*>(b.c_cc), NCCS))
      << when;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Terminal : public ::testing::Test {
 protected:
  testing_support::TempDevice device;
};

TEST_F(Terminal, IsGivenBackHoweverTheProgramEndsAndTheLastPictureIsDrawn) {
  struct Case {
    const char* end;
    std::vector<int> signals;  // sent once the program shows its windows, one at a time
    int exitCode;              // -1: ended by `bySignal`
    int bySignal;
    bool emptyPicture;  // the last picture shows no window: all of them have gone
    bool ownHandler = false;  // the program handles SIGUSR1 itself
  } cases[] = {
      {"exit", {}, 0, 0, true},
      // The environment is kept at exit for a thread still running: the terminal is given back
      // all the same (the last picture is not promised then).
      {"exit-with-thread", {}, 0, 0, false},
      {"wait", {SIGTERM}, 0, 0, true},
      {"wait", {SIGINT}, 0, 0, true},
      {"stubborn", {SIGTERM, SIGTERM}, -1, SIGTERM, false},
      {"stubborn", {SIGINT, SIGINT}, -1, SIGINT, false},
      {"stubborn", {SIGHUP}, -1, SIGHUP, false},
      {"stubborn", {SIGQUIT}, -1, SIGQUIT, false},
      {"stubborn", {SIGUSR1}, -1, SIGUSR1, false},
      {"abort", {}, -1, SIGABRT, false},
      {"throw", {}, -1, SIGABRT, false},
      // A signal the program handles itself stays its own: it goes on, and ends its normal way.
      {"wait", {SIGUSR1, SIGTERM}, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.end << " with " << c.signals.size() << " signal(s)"
                                    << (c.ownHandler ? ", its own handler" : ""));
    std::vector<std::string> args = {SCREEN_APP_PATH, "--end", c.end};
    if (c.ownHandler) args.push_back("--own-handler");
    OnTerminal app(args, device.dir());
    if (!c.signals.empty()) {
      ASSERT_TRUE(app.WaitFor("성공!!!")) << app.Output();
      // The screen is drawn: the program's terminal is in its own mode now.
      EXPECT_NE(app.Now().c_lflag & (ICANON | ECHO), app.found().c_lflag & (ICANON | ECHO));
      const tcflag_t drawing = app.Now().c_lflag;
      for (int number : c.signals) {
        kill(app.pid(), number);
        if (c.ownHandler && number == SIGUSR1) {
          // Handled by the program, which goes on drawing on a terminal still in its mode.
          EXPECT_TRUE(app.WaitFor("handled"));
          EXPECT_EQ(app.Now().c_lflag, drawing);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    const int status = app.End();
    ASSERT_NE(status, -1) << "the program did not end";
    if (c.exitCode >= 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.bySignal) << status;
    }
    ExpectSameTerminal(app.Now(), app.found(), "after the program");
    const std::string output = app.Output();
    EXPECT_NE(output.find("원활한 업그레이드를 위해"), std::string::npos) << "the notice was drawn";
    if (c.emptyPicture) {
      EXPECT_EQ(app.LastPicture(), std::vector<std::string>{}) << output;
    }
  }
}

TEST_F(Terminal, AStartedProgramNeverTouchesItAndStaysOnTheScreenWhileItRuns) {
  const std::string program = "프로그램 파일/orvan-airvex cm/ConnectionManager.exe";
  device.WriteHostFile(program, std::string("#!/bin/sh\nexec '") + UI_PEER_PATH +
                                    "' --class CONNECTIONMANAGER --title 'Connection Manager' --ready\n");
  chmod(device.Host(program).c_str(), 0755);

  OnTerminal app({SCREEN_APP_PATH, "--start", "\\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe", "--end", "wait"},
                 device.dir());
  // The started program's window is drawn on the starter's screen.
  ASSERT_TRUE(app.WaitFor("+-Connection Manager")) << app.Output();
  kill(app.pid(), SIGTERM);
  ASSERT_EQ(app.End(), 0);
  ExpectSameTerminal(app.Now(), app.found(), "after the program that started it");
  // It outlives its starter, as the Connection Manager outlives the upgrader: the last
  // picture shows its window alone.
  const std::string last = Joined(app.LastPicture());
  EXPECT_NE(last.find("+-Connection Manager"), std::string::npos) << last;
  EXPECT_EQ(last.find("Brivane"), std::string::npos) << last;

  HWND cm = FindWindowW(u"CONNECTIONMANAGER", nullptr);
  ASSERT_NE(cm, nullptr);
  const DWORD cmProcess = ce::ProcessOfWindow(cm);
  EXPECT_TRUE(PostMessageW(cm, WM_CLOSE, 0, 0));
  app.WaitUntil([] { return FindWindowW(u"CONNECTIONMANAGER", nullptr) == nullptr; });
  EXPECT_EQ(FindWindowW(u"CONNECTIONMANAGER", nullptr), nullptr);
  ExpectSameTerminal(app.Now(), app.found(), "after the started program");
  EXPECT_EQ(app.Output().find("ready"), std::string::npos) << "its output never reached the terminal";

  std::ifstream log(device.dir() / "log" / "ConnectionManager.exe.log");
  std::stringstream text;
  text << log.rdbuf();
  // Its output went to the device's log, after a line that says what was started.
  const std::string header = "ShellExecuteExW \\프로그램 파일\\orvan-airvex cm\\ConnectionManager.exe (pid " +
                             std::to_string(cmProcess) + ")\n";
  const size_t at = text.str().find(header);
  EXPECT_NE(at, std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nready\n", at), std::string::npos) << text.str();
}

LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// A window of this process titled `title`, shown on the screen `app` draws; null when it
// isn't drawn there.
HWND ShowOnItsScreen(OnTerminal& app, const std::u16string& title) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = PlainProc;
  cls.lpszClassName = u"HOTSPOT";
  RegisterClassW(&cls);
  HWND window = CreateWindowExW(0, u"HOTSPOT", title.c_str(), WS_VISIBLE | WS_CAPTION, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  return window && app.WaitFor("+-" + ce::Utf16ToUtf8(title)) ? window : nullptr;
}

TEST_F(Terminal, AStoppedScreenHoldsUpNoProcessThatShowsWindowsOnIt) {
  device.env().Install<ce::Display>(ce::Display::MakeNone());
  OnTerminal app({SCREEN_APP_PATH, "--end", "wait"}, device.dir());
  ASSERT_TRUE(app.WaitFor("성공!!!"));
  // This process's window is drawn on the program's screen.
  HWND window = ShowOnItsScreen(app, u"Hotspot 0");
  ASSERT_NE(window, nullptr);

  ASSERT_EQ(kill(app.pid(), SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(app.pid(), &status, WUNTRACED), app.pid());
  // Each change sends a picture to the stopped screen; none may wait for it (real time: the
  // screen's process is a real one).
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 300; ++i) {
    const std::u16string title = u"Hotspot " + ce::Utf8ToUtf16(std::to_string(i));
    SetWindowTextW(window, title.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  ASSERT_EQ(kill(app.pid(), SIGCONT), 0);
  EXPECT_TRUE(app.WaitFor("+-Hotspot 300")) << "the latest picture is drawn once the screen runs again";
  DestroyWindow(window);
  kill(app.pid(), SIGTERM);
  ASSERT_EQ(app.End(), 0);
}

TEST_F(Terminal, AMessageBoxTakesItsDefaultOnceTheScreenItWasShownOnHasEnded) {
  // This process's own display: none, and a terminal's that leaves the screen to the program.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct Case {
    const char* display;
    std::function<std::unique_ptr<ce::Display>()> make;
  } cases[] = {
      {"none", [] { return ce::Display::MakeNone(); }},
      {"tty", [&] { return ce::Display::MakeTty(slave, slave); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    testing_support::TempDevice here;
    here.env().Install<ce::Display>(c.make());
    OnTerminal app({SCREEN_APP_PATH, "--end", "wait"}, here.dir());
    ASSERT_TRUE(app.WaitFor("성공!!!"));
    HWND window = ShowOnItsScreen(app, u"Hotspot");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(ce::ui::Windows().PersonWatches()) << "the program's screen shows this process's windows";

    kill(app.pid(), SIGTERM);
    ASSERT_EQ(app.End(), 0);
    // Nobody draws the screen now: a message box has nobody to answer it and must not wait.
    ASSERT_FALSE(ce::ui::Windows().PersonWatches());
    EXPECT_EQ(MessageBoxW(window, u"Anyone?", u"Hotspot", MB_YESNO | MB_DEFBUTTON2), IDNO);
    DestroyWindow(window);
  }
  close(slave);
  close(master);
}

}  // namespace
