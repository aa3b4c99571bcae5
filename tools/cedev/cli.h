// The device tool's command line: `cedev [--device DIR] COMMAND ARGS...`.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ce/types.h"

namespace cedev {

// Runs one command line (without the program name), reading stdin from `in`; the exit code
// is 0 on success, 1 when the command failed and 2 for a bad command line.
int RunCedev(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err);

// What a command receives.
struct Command {
  std::vector<std::string> args;              // positional arguments
  std::map<std::string, std::string> options;  // --name VALUE
  std::set<std::string> flags;                // --name
  std::filesystem::path device;               // --device, CE_DEVICE or the default
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  std::string name;  // of the command, for messages

  // Writes "cedev NAME: message" to err and gives 1.
  int Fail(const std::string& message) const;
  // True when the device directory exists; otherwise says so (as Fail does).
  bool DeviceExists() const;
};

// A registry error code as words, e.g. "the registry file is damaged (error 1015)".
std::string RegistryErrorText(LONG code);

// The commands (device_commands.cc, registry_commands.cc). Each may assume its arguments
// count and options were checked against its usage.
int InitCommand(Command& c);
int ShowCommand(Command& c);
int PathCommand(Command& c);
int ImportCommand(Command& c);
int ExportCommand(Command& c);
int QueryCommand(Command& c);
int AddCommand(Command& c);
int DeleteCommand(Command& c);
int StandInsCommand(Command& c);
int IniCommand(Command& c);

}  // namespace cedev
