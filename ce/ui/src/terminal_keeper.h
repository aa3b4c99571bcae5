// The terminal the device's screen is drawn on: taken out of canonical mode and echo while the
// screen is drawn, and given back as it was found however the process ends. The display gives
// it back when it ends (a normal exit ends the environment, and with it the display); a signal
// that ends the process gives it back first (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT as
// abort() and an uncaught exception raise it, the faults, and the other signals whose default
// is to end the process). A stop (Ctrl-Z) is left to the shell, which keeps the terminal
// modes of a stopped job and puts its own back.
#pragma once

namespace ce::ui {

// False when `fd` is not a terminal, or a terminal is taken already.
bool TakeTerminal(int fd);
// Puts back the settings found; does nothing when none is taken. Any thread.
void GiveTerminalBack();

}  // namespace ce::ui
