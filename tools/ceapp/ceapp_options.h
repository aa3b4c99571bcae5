// The command line of ceapp, the stand-in for a managed application or a helper program.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ceapp {

// What a window does with a kind of close request.
enum class OnClose {
  kClose,   // closes at the first request
  kIgnore,  // never closes
  kAfter,   // closes at the closeAfter-th request of this kind
  kHang,    // never returns from the request: a sender waits in vain
};

struct CloseBehaviour {
  OnClose onClose = OnClose::kClose;
  int closeAfter = 1;
};

// One top-level window of the program.
struct WindowOptions {
  std::u16string className;
  std::u16string title;
  CloseBehaviour onClose;                      // WM_CLOSE
  std::optional<std::u16string> closeMessage;  // a registered message that asks to close too
  std::optional<CloseBehaviour> onCloseMessage;  // that message; unset: as WM_CLOSE
  std::string recordPath;                      // its messages; empty: the program's record
};

struct Options {
  // In the order given; the first one's class is the one "-close" looks for. The program ends
  // when the last of them has gone.
  std::vector<WindowOptions> windows;
  // The program's start (the command line it received) and the messages of windows without a
  // record of their own.
  std::string recordPath;
  bool closeRunning = false;  // ask the running window of the first class to close, then end

  // A program without windows (--program), such as the CAB installer: after running for
  // runMs it makes the copies (device paths), then ends with exitCode, or never ends (hang).
  bool program = false;
  int runMs = 0;
  std::vector<std::pair<std::u16string, std::u16string>> copies;
  bool hang = false;
  int exitCode = 0;

  // The arguments after "--": the command line the stand-in itself was started with. They are
  // recorded; among them "-close" asks the running window to close.
  std::vector<std::string> received;
};

// Parses a close behaviour: close, ignore, hang or after:N (N from 1); false for anything else.
bool ParseOnClose(const std::string& text, CloseBehaviour& behaviour);

// Parses argv; false with `error` for a command line it can't use.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace ceapp
