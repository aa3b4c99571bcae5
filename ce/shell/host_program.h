// Running a device file as a host program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ce/types.h"

namespace ce::shell {

// The host path of the program a device path names. A bare name (no folder) is looked for in
// "\Windows", then in the root, as the handset looks for programs. ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, or ERROR_ACCESS_DENIED for a folder.
DWORD FindProgram(const std::u16string& devicePath, std::string& hostPath);

// Starts `hostPath` with `args` (args[0] included) and `environment` ("NAME=value"). The
// program shares nothing with its starter, as the handset's processes share no handles: its
// standard input is empty (/dev/null), its standard output and error are appended to
// `logPath` (after a line `header (pid N)`, /dev/null when the log can't be opened), and it
// runs in a session of its own, away from the starter's terminal: it can't read its keys nor
// draw on it, and Ctrl-C there doesn't reach it. ERROR_BAD_EXE_FORMAT when the host can't run
// the file (not executable, no known format, missing interpreter), ERROR_NOT_ENOUGH_MEMORY
// when the host has no room for another process.
DWORD SpawnHostProgram(const std::string& hostPath, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment, const std::string& logPath,
                       const std::string& header, pid_t& pid);

// The current process's environment with `overrides` ("NAME=value") put in place.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

}  // namespace ce::shell
