// A host process started by a test, with its standard input and output on pipes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace shell_testing {

class ChildProcess {
 public:
  // Starts `argv[0]` with the test's environment plus `extraEnv`.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv);
  ~ChildProcess();  // closes its input and waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its output without the newline; empty at its end or after `timeoutMs`
  // of real time.
  std::string ReadLine(int timeoutMs = 10000);
  void WriteLine(const std::string& line);
  // Kills it at once and reaps it: afterwards it is gone from the host.
  void Kill();
  // Closes its input and waits for it to end; its exit status as waitpid gives it.
  int Finish();
  // Waits up to `timeoutMs` of real time for it to end by itself; its exit status, or -1
  // when it still runs.
  int WaitForExit(int timeoutMs);

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace shell_testing
