#include "process_object.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace ce::shell {

void ProcessObject::End(DWORD exitCode) {
  exitCode_.store(exitCode);
  ended_.Signal();
}

namespace {

void Reap(pid_t pid, const std::shared_ptr<ProcessObject>& process) {
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  DWORD code = 0;  // reaped elsewhere (ECHILD): the code is lost
  if (reaped == pid) {
    if (WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) code = 128 + static_cast<DWORD>(WTERMSIG(status));
  }
  process->End(code);
}

}  // namespace

void ReapWhenEnded(pid_t pid, std::shared_ptr<ProcessObject> process) {
  try {
    std::thread([pid, process] { Reap(pid, process); }).detach();
  } catch (const std::system_error&) {
    Reap(pid, process);  // no thread to spare: the caller waits for the program instead
  }
}

}  // namespace ce::shell
