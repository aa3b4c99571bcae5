/*
 * Runs a host program for a test and talks to it in lines over two pipes. The constructor spawns
 * it, and the test then exchanges lines until it kills the program, waits for it or closes its
 * input. The process id doubles as state: once the child is reaped it becomes -1, and later calls
 * neither signal nor wait for it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace shell_testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extraEnv) {
  signal(SIGPIPE, SIG_IGN);  // a child that died must fail the test, not kill it
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the children; one that inherited the write end of its
  // own input would never see that input end. The copies made by dup2 below stay open in the
  // child.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Inherited entries that extraEnv replaces are dropped, so each such name appears once.
    if (!extraEnv.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  // These pointers look into argv and env, so neither may change before posix_spawn returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here too: while this process held the output's write end,
  // ReadLine could not see the end of the output.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0]);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Finish();
  if (fromChild_ >= 0) close(fromChild_);
}

std::string ChildProcess::ReadLine(int timeoutMs) {
  for (;;) {
    // One read may bring several lines. After "17\nready\n" this call returns "17", and the next
    // returns "ready" from pending_ without reading.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{fromChild_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return "";
    char buffer[256];
    const ssize_t n = read(fromChild_, buffer, sizeof buffer);
    if (n <= 0) return "";
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void ChildProcess::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] ssize_t ignored = write(toChild_, text.data(), text.size());
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Forgets the id, since the host may give a reaped id to another process.
  pid_ = -1;
}

int ChildProcess::WaitForExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  // Looks every 5 ms without blocking; a timeout of 0 still looks once.
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    usleep(5000);
  }
  return -1;
}

int ChildProcess::Finish() {
  // The input must close before the wait: a child that reads to the end of its input would
  // otherwise never end, nor would waitpid.
  if (toChild_ >= 0) {
    close(toChild_);
    toChild_ = -1;
  }
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace shell_testing
