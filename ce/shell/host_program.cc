#include "host_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ce/files.h"
#include "ce/process.h"

extern char** environ;

namespace ce::shell {

namespace {

DWORD CheckCandidate(const std::u16string& devicePath, std::string& hostPath) {
  const HostPathResult resolved = ResolveDevicePath(devicePath);
  if (!resolved.ok) return resolved.error;
  struct stat info {};
  // A missing parent folder also ends as ERROR_FILE_NOT_FOUND, since stat reports it as ENOENT;
  // ENOTDIR means that a file stands where the path needs a folder.
  if (stat(resolved.hostPath.c_str(), &info) != 0)
    return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
  hostPath = resolved.hostPath;
  return ERROR_SUCCESS;
}

DWORD ErrorOfExec(int error) {
  switch (error) {
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case E2BIG: return ERROR_INVALID_PARAMETER;
    default: return ERROR_BAD_EXE_FORMAT;  // ENOEXEC, EACCES, ENOENT (interpreter), ELIBBAD ...
  }
}

// A script the host would refuse for want of its execute bits: the interpreter its first line
// names, with that line's argument if any. A file the handset received (a package's program)
// carries no host permission bits, yet the handset runs every program file; so a script is run
// through its interpreter. Empty for anything else.
std::vector<std::string> ScriptInterpreter(const std::string& hostPath) {
  if (access(hostPath.c_str(), X_OK) == 0) return {};
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char line[256];
  const ssize_t got = read(fd, line, sizeof line - 1);
  close(fd);
  if (got < 3 || line[0] != '#' || line[1] != '!') return {};
  line[got] = '\0';
  std::string text(line + 2);
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return {};
  text.resize(end);
  std::vector<std::string> words;
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos || text[at] != '/') return {};
  const std::size_t space = text.find_first_of(" \t", at);
  words.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
  if (space != std::string::npos) {
    const std::size_t argument = text.find_first_not_of(" \t", space);
    if (argument != std::string::npos) {
      const std::size_t last = text.find_last_not_of(" \t\r");
      words.push_back(text.substr(argument, last - argument + 1));
    }
  }
  return words;
}

}  // namespace

DWORD FindProgram(const std::u16string& devicePath, std::string& hostPath) {
  if (devicePath.find_first_of(u"\\/") != std::u16string::npos)
    return CheckCandidate(devicePath, hostPath);
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (const std::u16string folder : {u"\\Windows\\", u"\\"}) {
    error = CheckCandidate(folder + devicePath, hostPath);
    // Only the two not-found errors lead on to the root. A folder named like the program in
    // \Windows ends the search with ERROR_ACCESS_DENIED.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error;
  }
  return ERROR_FILE_NOT_FOUND;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    // The name keeps its '=', so an override of "PATH=" doesn't replace "PATHEXT=".
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || o.compare(0, name.size(), name) == 0;
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

DWORD SpawnHostProgram(const std::string& hostPath, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment, const std::string& logPath,
                       const std::string& header, pid_t& pid) {
  // Everything the child touches is prepared before fork: after it, in a process with
  // threads, only async-signal-safe calls are allowed.
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<std::string> interpreter = ScriptInterpreter(hostPath);
  std::vector<char*> scriptArgv;
  if (!interpreter.empty()) {
    interpreter.push_back(hostPath);
    for (std::string& word : interpreter) scriptArgv.push_back(word.data());
    for (std::size_t i = 1; i < args.size(); ++i) scriptArgv.push_back(const_cast<char*>(args[i].c_str()));
    scriptArgv.push_back(nullptr);
  }
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) log = nothing;
  const std::string headerStart = header + " (pid ";
  char headerLine[4096];
  const std::size_t headerLength = std::min(headerStart.size(), sizeof headerLine - 16);
  std::memcpy(headerLine, headerStart.data(), headerLength);
  auto closeStreams = [&] {
    if (log >= 0 && log != nothing) close(log);
    if (nothing >= 0) close(nothing);
  };

  // The child reports a failed exec through this pipe; a successful exec closes it empty.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    closeStreams();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    closeStreams();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (pid == 0) {
    setsid();
    if (log >= 0 && log != nothing) {
      // "... (pid N)\n", written here because only the child knows its id before it runs.
      std::size_t length = headerLength;
      char digits[16];
      int count = 0;
      for (pid_t self = getpid(); self > 0 && count < 16; self /= 10) digits[count++] = static_cast<char>('0' + self % 10);
      while (count > 0) headerLine[length++] = digits[--count];
      headerLine[length++] = ')';
      headerLine[length++] = '\n';
      [[maybe_unused]] ssize_t ignored = write(log, headerLine, length);
    }
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    // The handset's processes share no handles: no other file of this process reaches the
    // program.
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    execve(hostPath.c_str(), argv.data(), envp.data());
    if (errno == EACCES && !scriptArgv.empty()) execve(scriptArgv[0], scriptArgv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] ssize_t ignored = write(report[1], &error, sizeof error);
    _exit(127);
  }
  closeStreams();
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got <= 0) return ERROR_SUCCESS;
  waitpid(pid, nullptr, 0);
  pid = -1;
  return ErrorOfExec(error);
}

}  // namespace ce::shell
