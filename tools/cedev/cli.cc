/*
 * Turns one argument list into one command call and an exit code. A static table holds each
 * command's function, argument limits, accepted options and help text, and RunCedev consults it
 * while scanning, so the same rows drive parsing, checking and help. Once the command word is
 * known, its row decides which options are valid; before that only --device and the help options
 * are. When the checks pass, the arguments, the chosen device and the streams are bundled into a
 * Command, which the function receives by reference and reports through.
 */
#include "cli.h"

#include <cstdlib>
#include <iostream>

#include "ce/env.h"

namespace cedev {

namespace {

// One row of the command table. The rows below are filled by position, so the order of these
// fields matters.
struct CommandInfo {
  const char* name;
  int (*run)(Command&);
  // Both limits are inclusive and count the positional arguments after the command word; options
  // and their values are not counted.
  std::size_t minArgs;
  std::size_t maxArgs;
  // Names are stored without their dashes. These take a value, as "--name VALUE" or
  // "--name=VALUE"; those in flags take none.
  std::set<std::string> valueOptions;
  std::set<std::string> flags;
  const char* usage;
  const char* help;
};

// Built at the first call and kept until the program ends, so the pointer to a row that RunCedev
// holds stays valid.
const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> commands = {
      {"init", InitCommand, 0, 1, {"oem-info", "code-page", "module-path"}, {"force"},
       "init [DIR] [--oem-info TEXT] [--code-page N] [--module-path PATH] [--force]",
       "Creates a device directory (DIR, else the chosen device): fs/ with the folders\n"
       "\\Windows, \\Temp and \\프로그램 파일, an empty registry.db and device.ini with the\n"
       "handset's properties (defaults, or the values given). A directory that is not empty\n"
       "is refused; --force resets the properties and empties the registry of an existing\n"
       "device, keeping the files under fs/.\n"},
      {"show", ShowCommand, 0, 0, {}, {},
       "show",
       "Shows the device: its properties, the files under fs/ and the registry as a tree.\n"},
      {"ini", IniCommand, 2, 64, {}, {},
       "ini DEVICEPATH QUERY...",
       "Answers each QUERY on the device's INI file DEVICEPATH with the program's own reader,\n"
       "one line each: \"found VALUE\" or \"missing\". SECTION/KEY is the line lookup (as a\n"
       "local.ini is read); SECTION/KEY= the text search (as the handset's section of\n"
       "update.ini is read: the first KEY= after [SECTION] in the file's first 4096 bytes,\n"
       "the rest of its line). Texts are UTF-8 here and the device's code page in the file.\n"
       "SECTION/KEY=@serial and SECTION/KEY=@utc-time read the value as the program reads a\n"
       "signed update.ini's Serial= and Expires=: \"found\" with the value it takes, or\n"
       "\"unreadable\" when it refuses the value.\n"
       "Example: cedev ini '\\Temp\\update.ini' CP-X501/CM_Version=\n"},
      {"path", PathCommand, 1, 1, {}, {},
       "path DEVICEPATH",
       "Prints the host path of a device path such as \"\\Temp\\update.ini\", matching\n"
       "existing names without regard to case. Paths that would leave fs/ are refused.\n"},
      {"import", ImportCommand, 1, 1, {}, {},
       "import FILE.reg|-",
       "Applies a .reg file (\"-\": standard input) to the registry, all of it or, when any\n"
       "line is bad, nothing; the message names the line. Both \"Windows Registry Editor\n"
       "Version 5.00\" and \"REGEDIT4\" files; UTF-8 or UTF-16LE with its byte-order mark;\n"
       "REGEDIT4 files without a mark are read in the device's ANSI code page.\n"},
      {"export", ExportCommand, 0, 2, {}, {"utf16"},
       "export [KEY] [FILE|-] [--utf16]",
       "Writes KEY with its subkeys (default: the whole registry) as a \"Windows Registry\n"
       "Editor Version 5.00\" file to FILE or standard output; UTF-8, or UTF-16LE with a\n"
       "byte-order mark and CR LF line ends with --utf16. A single argument that begins with\n"
       "a root key name (HKEY_LOCAL_MACHINE, HKLM ...) is the key, otherwise the file.\n"
       "Importing the file gives back exactly the same values, byte for byte.\n"},
      {"query", QueryCommand, 1, 2, {}, {},
       "query KEY [VALUE]",
       "Shows the values and subkeys of KEY, or the one value VALUE (\"@\": the default\n"
       "value). Example: cedev query HKLM\\SOFTWARE\\Orvan-Airvex\\CM CONNECT\n"},
      {"add", AddCommand, 1, 4, {}, {},
       "add KEY [VALUE TYPE DATA]",
       "Creates KEY (with the keys above it) and, when given, sets VALUE (\"@\": the default\n"
       "value). TYPE: REG_SZ and REG_EXPAND_SZ (DATA stored with its terminator),\n"
       "REG_MULTI_SZ (texts separated by \\0), REG_DWORD (decimal or 0x hex), REG_BINARY\n"
       "and REG_NONE (hex digits, e.g. 01ab or 01,ab).\n"},
      {"delete", DeleteCommand, 1, 2, {}, {},
       "delete KEY [VALUE]",
       "Deletes VALUE (\"@\": the default value) from KEY, or KEY with all its subkeys.\n"},
      {"standins", StandInsCommand, 0, 0,
       {"ceapp", "cm-on-close", "hotspots", "launcher-on-close", "cm-runs-only-at", "launcher-runs-only-at",
        "wceload", "cab-installer"},
       {},
       "standins [--ceapp PATH] [--cm-on-close HOW] [--hotspots N] [--launcher-on-close HOW]\n"
       "         [--cm-runs-only-at VERSION] [--launcher-runs-only-at VERSION]\n"
       "         [--wceload PATH] [--cab-installer real|recording]",
       "Installs stand-ins of the Connection Manager (with N hotspot windows, 1 by default) and\n"
       "the AIRVEX Launcher as device scripts that run ceapp (PATH; by default the ceapp built\n"
       "beside cedev), and the CAB installer \\Windows\\wceload.exe: our installer wceload (PATH;\n"
       "by default the one beside cedev), which installs a CAB's files, registry values and\n"
       "shortcuts, or with --cab-installer recording a stand-in that only records its command\n"
       "line. HOW is what the windows do with a close request: close (default), ignore, after:N\n"
       "or hang. With --*-runs-only-at, that application ends at once, opening no window, unless\n"
       "its local.ini names VERSION: an upgrade to another version dies at start. They record\n"
       "what they receive in <device>/standins/.\n"},
  };
  return commands;
}

// The stream is a parameter because the same text goes to standard output when help was asked for
// and to the error stream after a bad command line.
void PrintUsage(std::ostream& out) {
  out << "usage: cedev [--device DIR] COMMAND [ARGS]\n\n"
         "The device tool: creates, shows and edits an emulated handset's device directory.\n"
         "The device is --device DIR, else $CE_DEVICE, else "
      << ce::DefaultDeviceDir().string() << ".\n\ncommands:\n";
  for (const auto& c : Commands()) out << "  cedev " << c.usage << "\n";
  out << "\n\"cedev COMMAND --help\" describes one command.\n";
}

// Each help text ends with its own newline, so none is added here.
void PrintCommandHelp(const CommandInfo& info, std::ostream& out) {
  out << "usage: cedev [--device DIR] " << info.usage << "\n\n" << info.help;
}

// An explicit --device wins over the configured directory, wherever it stood on the command line.
std::filesystem::path ChosenDevice(const std::map<std::string, std::string>& options) {
  if (const auto it = options.find("device"); it != options.end()) return it->second;
  return ce::ConfiguredDeviceDir();
}

}  // namespace

// Gives the exit code back so that a command can report and leave in one statement, "return
// c.Fail(...)".
int Command::Fail(const std::string& message) const {
  err << "cedev " << name << ": " << message << "\n";
  return 1;
}

// The error_code overload keeps a path that can't be examined from throwing; it counts as no
// device. Fail's result is dropped here, so a caller returns 1 itself.
bool Command::DeviceExists() const {
  std::error_code ec;
  if (std::filesystem::is_directory(device, ec)) return true;
  Fail("no device at " + device.string() + " (create one with: cedev init " + device.string() +
       ")");
  return false;
}

// The number is appended in every case, so a code without words of its own can still be told
// apart: ERROR_FILE_NOT_FOUND gives "not found (error 2)", an unlisted code "registry error (error
// N)".
std::string RegistryErrorText(LONG code) {
  const char* words = "registry error";
  switch (code) {
    case ERROR_FILE_NOT_FOUND: words = "not found"; break;
    case ERROR_BADDB: words = "registry.db is not a registry"; break;
    case ERROR_REGISTRY_CORRUPT: words = "registry.db is damaged"; break;
    case ERROR_CANTOPEN: words = "registry.db can't be opened"; break;
    case ERROR_CANTREAD: words = "registry.db can't be read"; break;
    case ERROR_CANTWRITE: words = "registry.db can't be written"; break;
    case ERROR_DISK_FULL: words = "the disk is full"; break;
    case ERROR_KEY_DELETED: words = "the key was deleted meanwhile"; break;
    case ERROR_BAD_PATHNAME: words = "bad key path"; break;
    case ERROR_OUTOFMEMORY: words = "out of memory"; break;
    default: break;
  }
  return std::string(words) + " (error " + std::to_string(code) + ")";
}

// Scans the arguments once, left to right, then settles help, then the argument count, and only
// then runs the command. Nothing touches the device before those checks are over.
int RunCedev(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             std::ostream& err) {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::set<std::string> flags;
  bool help = false;
  // Null until the command word is met. It also selects what a usage error prints: the one
  // command's usage line, or the whole list.
  const CommandInfo* info = nullptr;
  auto usageError = [&](const std::string& message) {
    err << "cedev: " << message << "\n";
    if (info) {
      err << "usage: cedev [--device DIR] " << info->usage << "\n";
    } else {
      PrintUsage(err);
    }
    return 2;
  };
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is an argument, since import and export use it for the standard streams. After
    // "--" everything is one, which lets data begin with a dash: "add KEY NAME REG_SZ -- -5"
    // yields the four arguments KEY, NAME, REG_SZ and -5.
    if (optionsEnd || arg == "-" || !arg.starts_with("-")) {
      // The first plain word must name a command. "help" is not in the table, so it is stored as
      // an argument instead, and a non-empty list stops the words after it from being looked up as
      // commands.
      if (!info && positional.empty() && arg != "help") {
        for (const auto& c : Commands())
          if (c.name == arg) info = &c;
        if (!info) return usageError("unknown command \"" + arg + "\"");
        continue;
      }
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Only noted here, so the scan still finds a command that follows: "--help query" describes
      // query. A bad option later on is still an error.
      help = true;
      continue;
    }
    if (!arg.starts_with("--")) return usageError("unknown option " + arg);
    std::string name = arg.substr(2);
    std::string value;
    // Splits at the first "=", so the value may contain more of them: "--oem-info=A=B" gives the
    // name oem-info and the value A=B.
    const auto eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // --device works on either side of the command word. Other options need the row to be known,
    // so "--force init" is refused while "init --force" is taken.
    const bool takesValue = name == "device" || (info && info->valueOptions.count(name));
    if (takesValue) {
      if (!inlineValue) {
        if (i + 1 >= args.size()) return usageError("--" + name + " needs a value");
        // Takes the next word whatever it looks like, even with leading dashes, and steps over it
        // so that the loop doesn't read it again.
        value = args[++i];
      }
      // An option given twice keeps its last value.
      options[name] = value;
    } else if (info && info->flags.count(name) && !inlineValue) {
      flags.insert(name);
    } else {
      // A flag written with a value, such as "--force=1", ends up here too.
      return usageError("unknown option --" + name);
    }
  }
  if (!info) {
    // "cedev help COMMAND" is "cedev COMMAND --help".
    const bool helpWord = !positional.empty() && positional[0] == "help";
    // Exactly two words ask about one command; "help" alone or with more words falls through to
    // the general usage.
    if (helpWord && positional.size() == 2) {
      for (const auto& c : Commands())
        if (c.name == positional[1]) return PrintCommandHelp(c, out), 0;
      return usageError("unknown command \"" + positional[1] + "\"");
    }
    if (help || helpWord) return PrintUsage(out), 0;
    return usageError("no command given");
  }
  // Comes before the count check, so "ini --help" works without the two arguments ini requires.
  if (help) return PrintCommandHelp(*info, out), 0;
  if (positional.size() < info->minArgs || positional.size() > info->maxArgs)
    return usageError("wrong number of arguments");
  // The table can only express a range, and 1 to 4 would also let 2 and 3 through; a value needs
  // its name, type and data together.
  if (info->run == AddCommand && positional.size() != 1 && positional.size() != 4)
    return usageError("add takes KEY, or KEY VALUE TYPE DATA");
  // Filled by position: the order must match the members of Command in cli.h. The containers are
  // copied, while the streams are references to the caller's.
  Command command{positional, options, flags, ChosenDevice(options), in, out, err, info->name};
  try {
    // A standard exception thrown by a command becomes an ordinary failure with its message and
    // exit code 1.
    return info->run(command);
  } catch (const std::exception& e) {
    return command.Fail(e.what());
  }
}

}  // namespace cedev
