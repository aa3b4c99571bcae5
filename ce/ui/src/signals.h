// SIGINT and SIGTERM close the program its normal way: WM_CLOSE is posted to its top-level
// windows. A second signal of the same kind ends the process as the signal would.
#pragma once

namespace ce {
class Env;
}

namespace ce::ui {

class WindowSystem;

// Starts watching (once per process) for the window system of a program on real time; an
// environment on fake time (a test) is left to the signals' default handling.
void WatchSignals(WindowSystem* windows, Env& env);
void ForgetSignalTarget(WindowSystem* windows);

}  // namespace ce::ui
