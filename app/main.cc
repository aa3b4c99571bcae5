// brivaner: the program's start on the host. The arguments after the program's name are the
// handset's command line; the device is the one CE_DEVICE names (docs/device.md).
#include <cstdio>
#include <cstring>
#include <string>

#include <filesystem>

#include "app/main_window.h"
#include "ce/env.h"
#include "ce/resource.h"
#include "ce/text.h"
#include "ce/trace.h"

namespace {

constexpr char kHelp[] =
    "usage: brivaner -show | -hide\n"
    "\n"
    "The automatic upgrader of the handset, run on an emulated handset (a device directory).\n"
    "  -show   the progress dialog is shown from the start\n"
    "  -hide   it stays hidden until an application is upgraded\n"
    "Any other command line ends the program at once (\"-hidden\" too: its first five characters\n"
    "are \"-hidd\"). A run starts when the registry value\n"
    "HKLM\\SOFTWARE\\Orvan-Airvex\\CM\\CONNECT is 1; otherwise the dialog waits to be closed.\n"
    "\n"
    "Environment:\n"
    "  CE_DEVICE       the device directory (default ~/.brivaner/device; `cedev init` makes one)\n"
    "  CE_DISPLAY      tty, plain or none: how the handset's screen is shown\n"
    "  CE_TRACE        a file that receives every event of the run, one JSON object a line\n"
    "  CE_CLOCK_SCALE  run the device's clock this many times faster (1 to 10000)\n"
    "  CE_PAUSE_SCALE  make only its pauses this many times shorter (1 to 10000); time-outs and\n"
    "                  the work itself keep real time\n"
    "\n"
    "Pointing it at a device and at servers:\n"
    "  the device   CE_DEVICE. The settings are brivaner.ini beside the program's device path\n"
    "               (device.ini's module_path), by default\n"
    "               \\프로그램 파일\\orvan-airvex cm\\brivaner.ini: CP949 text, section BRIVANE\n"
    "  the update   CM_URL (update.ini and the Connection Manager's package) and AL_URL (the\n"
    "  server       Launcher's package) in brivaner.ini, e.g. CM_URL=http://127.0.0.1:8080/cm/;\n"
    "               URL is required too; CA_FILE names an operator's CA file for https\n"
    "  the log      [LOGSERVER] URL= in update.ini on the update server: a dotted IPv4 address\n"
    "  server       with its four numbers reversed; the report connects to its port 80\n"
    "               (device.ini's tcp_port_map = 80:PORT sends it to another port)\n"
    "\n"
    "./scripts/demo.sh makes a demo handset and both servers on loopback and runs a whole\n"
    "upgrade; docs/operators.md tells how to check a rollout on an emulated handset.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // A device directory that isn't one would be made afresh by the platform's first call and the
  // program would wait on an empty handset: a mistyped CE_DEVICE is said instead.
  const std::filesystem::path device = ce::ConfiguredDeviceDir();
  std::error_code ec;
  if (!std::filesystem::is_directory(device / "fs", ec)) {
    std::fprintf(stderr, "brivaner: %s is not a device directory (it has no fs/); CE_DEVICE names the device, "
                         "and `cedev init %s` makes one\n", device.c_str(), device.c_str());
    return 1;
  }
  // The handset passes the arguments alone, as one text.
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + std::string(argv[i]);
  std::u16string commandLine = ce::Utf8ToUtf16(arguments);
  const int code = WinMain(GetModuleHandleW(nullptr), nullptr, commandLine.data(), SW_SHOW);
  ce::TraceEvent("exit").Add("code", code);
  return code;
}
