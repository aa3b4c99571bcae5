// The command line of ceapp, the stand-in for a managed application.
#pragma once

#include <optional>
#include <string>

namespace ceapp {

// What the window does with a close request (WM_CLOSE, or the registered close message).
enum class OnClose {
  kClose,   // closes at the first request
  kIgnore,  // never closes
  kAfter,   // closes at the closeAfter-th request
  kHang,    // never returns from the request: a sender waits in vain
};

struct Options {
  std::u16string className;
  std::u16string title;
  OnClose onClose = OnClose::kClose;
  int closeAfter = 1;
  std::optional<std::u16string> closeMessage;  // a registered message that asks to close
  std::string recordPath;                      // every message received, one line each
  bool closeRunning = false;                   // ask the running instance to close, then end
};

// Parses argv; false with `error` for a command line it can't use.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

extern const char kUsage[];

}  // namespace ceapp
