// One update run in a process of its own, on the fake clock, with the applications' stand-ins: the program that the tests of
// interrupted upgrades kill or starve of storage, through the fault layer that the device's
// properties arm. Arguments: the device directory, the Connection Manager's and the Launcher's
// base URLs, and their working folders (UTF-8). At its end it prints the fault layer's counts:
// "fault layer counts: <file-changing calls> <writes and copies>".
#include <cstdio>
#include <memory>
#include <string>

#include "app/program_state.h"
#include "ce/dialog.h"
#include "ce/env.h"
#include "ce/fault_injection.h"
#include "ce/resource.h"
#include "ce/text.h"
#include "resource_ids.h"
#include "update/updater.h"

namespace {

// The fake clock's patience: a timed wait that sees nothing happen for this long takes its
// time-out. The run's only peer is the loopback update server.
constexpr std::uint32_t kIdleRealMs = 200;
constexpr std::uint32_t kPauseRealMs = 40;

INT_PTR QuietDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

void ToAnsi(const char* utf8, char* out) {
  const std::u16string wide = ce::Utf8ToUtf16(utf8);
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out, MAX_PATH, nullptr, nullptr);
}

CUpdater g_run;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s DEVICE CM_URL AL_URL CM_FOLDER AL_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path device = argv[1];
  ce::DeviceProperties properties;
  std::string error;
  if (!ce::LoadDeviceProperties(device / "device.ini", properties, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  auto clock = std::make_unique<ce::FakeClock>(0, kIdleRealMs);
  // The stand-ins of the applications are processes of their own, on real time: a pause lets
  // them act, so that a window asked to close is gone by the next look and a started one comes up.
  clock->LetPausesTakeRealMs(kPauseRealMs);
  ce::Env env(device, properties, std::move(clock));
  ce::ScopedEnv scope(env);
  const auto dialogTemplate = static_cast<LPCDLGTEMPLATE>(LockResource(
      LoadResource(g_hInstance, FindResourceW(g_hInstance, MAKEINTRESOURCEW(IDD_PROGRESS), RT_DIALOG))));
  HWND dialog = CreateDialogIndirectParamW(g_hInstance, dialogTemplate, nullptr, QuietDialog, 0);
  char cmFolder[MAX_PATH], alFolder[MAX_PATH];
  ToAnsi(argv[4], cmFolder);
  ToAnsi(argv[5], alFolder);
  const int result = g_run.Run(dialog, argv[2], argv[3], nullptr, nullptr, cmFolder, alFolder);
  std::printf("fault layer counts: %u %u\n", ce::FileChangesSoFar(), ce::FileWritesSoFar());
  return result == 0 ? 0 : 10;
}
