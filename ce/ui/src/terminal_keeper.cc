#include "terminal_keeper.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace ce::ui {

namespace {

// Read by signal handlers: only set while no handler of this file is installed.
termios found{};
std::atomic<int> takenFd{-1};
std::mutex keeperMutex;

// The signals whose default is to end the process.
constexpr int kEnding[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                           SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
struct sigaction before[65];
bool installed[65];

void Restore(int fd) {
  // tcsetattr is safe in a signal handler; a stopped or ending process has no time to retry.
  const int saved = errno;
  tcsetattr(fd, TCSANOW, &found);
  errno = saved;
}

void OnEnding(int number) {
  const int fd = takenFd.exchange(-1);
  if (fd >= 0) Restore(fd);
  // The signal is held back while this runs: raised again, it ends the process as it would
  // have, through whatever handled it before, once this returns.
  sigaction(number, &before[number], nullptr);
  raise(number);
}

void Install(int number, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (sigaction(number, nullptr, &current) != 0) return;
  // A signal the program ignores or handles itself is left to it (SIGINT and SIGTERM of a
  // program with windows close its windows; that path gives the terminal back itself).
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  if (sigaction(number, &action, &before[number]) == 0) installed[number] = true;
}

void Uninstall(int number, void (*handler)(int)) {
  if (!installed[number]) return;
  installed[number] = false;
  struct sigaction current {};
  // Only when it is still ours: the program may have put its own handler in since.
  if (sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == handler)
    sigaction(number, &before[number], nullptr);
}

}  // namespace

bool TakeTerminal(int fd) {
  std::lock_guard<std::mutex> guard(keeperMutex);
  if (takenFd.load() >= 0 || !isatty(fd) || tcgetattr(fd, &found) != 0) return false;
  termios drawing = found;
  drawing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  drawing.c_cc[VMIN] = 1;
  drawing.c_cc[VTIME] = 0;
  for (int number : kEnding) Install(number, OnEnding, SA_RESETHAND);
  takenFd.store(fd);
  if (tcsetattr(fd, TCSANOW, &drawing) != 0) {
    takenFd.store(-1);
    for (int number : kEnding) Uninstall(number, OnEnding);
    return false;
  }
  // The display gives the terminal back when the environment ends at exit; an environment
  // kept at exit (a platform thread still running) does not end, so the exit gives it back.
  static const bool atExit = std::atexit([] { GiveTerminalBack(); }) == 0;
  (void)atExit;
  return true;
}

void GiveTerminalBack() {
  std::lock_guard<std::mutex> guard(keeperMutex);
  const int fd = takenFd.load();
  if (fd < 0) return;
  // Restored before the mark is cleared: an ending signal on another thread in between
  // restores it again (harmless) instead of finding nothing to restore and leaving it raw.
  Restore(fd);
  takenFd.store(-1);
  for (int number : kEnding) Uninstall(number, OnEnding);
}

}  // namespace ce::ui
