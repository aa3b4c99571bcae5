#include "update/launcher_install.h"

#include <cstring>

#include "app/notice_dialogs.h"
#include "ce/files.h"
#include "ce/handles.h"
#include "ce/process.h"
#include "ce/shell.h"
#include "ce/text.h"
#include "ce/threads.h"
#include "ce/timing.h"
#include "settings/text_helpers.h"
#include "update/app_control.h"
#include "update/file_steps.h"
#include "update/install_mark.h"
#include "update/updater.h"

namespace {

constexpr WCHAR kClosingNotice[] = u"업그레이드를 위해 AIRVEX Launcher를 종료합니다.";
constexpr WCHAR kFailedNotice[] = u"업그레이드를 실패하였습니다. 이전의 AIRVEX Launcher를 다시 실행합니다.";
constexpr WCHAR kCabInstaller[] = u"\\Windows\\wceload.exe";
constexpr char kServiceListName[] = "airvexsvc.lst";
constexpr WCHAR kServiceListTarget[] = u"\\Windows\\airvexsvc.lst";
constexpr DWORD kAfterCloseMs = 2000;
constexpr DWORD kHiddenAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;

// The package's kind is told by the last three characters of its path, compared exactly: "CAB"
// is a zip package. A path shorter than that has no kind and is a zip package too.
bool EndsWith(LPCSTR path, const char* kind) {
  const std::size_t n = std::strlen(path);
  return n >= 3 && std::strcmp(path + n - 3, kind) == 0;
}

bool HasQuote(LPCWSTR text) {
  for (; *text; ++text) {
    if (*text == u'"') return true;
  }
  return false;
}

// Runs the CAB installer on the package and waits for it, without limit: the installation is
// over only when the installer is. Its outcome is not examined.
void InstallCab(LPCWSTR package) {
  // The path goes between quotes on the installer's command line; a quote inside it would end
  // them early and hand the installer arguments of the path's choosing, so such a path (which
  // no handset file name can hold) is not installed.
  if (HasQuote(package)) return;
  WCHAR commandLine[MAX_PATH + 32];
  wsprintfW(commandLine, u"/noui /delete 0 \"%s\"", package);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(kCabInstaller, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &process))
    return;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Runs an executable package hidden and waits for it, without limit; its exit code is not
// examined.
void RunExecutable(LPCWSTR package) {
  SHELLEXECUTEINFOW run = ShellRequest(SEE_MASK_NOCLOSEPROCESS, u"open", package, u"", SW_HIDE);
  if (!ShellExecuteExW(&run) || !run.hProcess) return;
  WaitForSingleObject(run.hProcess, INFINITE);
  CloseHandle(run.hProcess);
}

}  // namespace

BOOL InstallLauncherPackage(CUpdater& updater) {
  ShowRunNotice(updater.hDialog, kClosingNotice);
  CloseLauncher();
  Sleep(kAfterCloseMs);
  updater.extractor.hProgress = updater.hProgress;
  updater.extractor.hStatus = updater.hStatus;
  if (!WriteInstallMark(updater.alFolder, updater.packageVersion)) return FALSE;
  CreateDirectoryW(WidePath(updater.alFolder, "help"), nullptr);
  CreateDirectoryW(WidePath(updater.alFolder, "wallpaper"), nullptr);

  const WidePath package("", updater.packagePath);
  BOOL installed = TRUE;
  bool extracted = false;
  if (EndsWith(updater.packagePath, "cab")) {
    InstallCab(package);
  } else if (EndsWith(updater.packagePath, "exe")) {
    RunExecutable(package);
  } else {
    // The package's local.ini claims the new version: it waits under its temporary name until
    // the Launcher's other files are in place and on storage.
    updater.extractor.heldName = "local.ini";
    installed = updater.extractor.ExtractPackage(updater.packagePath);
    updater.extractor.heldName = nullptr;
    extracted = true;
  }
  // A service list or settings file that did not reach its place fails the installation: they
  // stay in the working folder, and the next run, which installs again, moves them.
  const WidePath serviceList(updater.alFolder, kServiceListName);
  installed = installed && (!CPackageExtractor::FileExists(serviceList) || MoveServiceList(updater)) &&
              FinishLauncherFiles(updater) && (!extracted || updater.extractor.PlaceHeldEntry());
  return installed;
}

BOOL MoveServiceList(CUpdater& updater) {
  const WidePath source(updater.alFolder, kServiceListName);
  if (!CPackageExtractor::FileExists(source)) return FALSE;
  return MoveByCopy(source, kServiceListTarget);
}

BOOL FinishLauncherFiles(CUpdater& updater) {
  for (LPCSTR name : {"Glidebar.exe", "DeckA.exe", "DeckB.exe"}) {
    const WidePath program(updater.alFolder, name);
    if (CPackageExtractor::FileExists(program)) SetFileAttributesW(program, kHiddenAttributes);
  }
  const WidePath delivered(updater.alFolder, "brivaner.ini");
  // The delivered settings leave the Launcher's folder only once they are in place.
  if (CPackageExtractor::FileExists(delivered)) return MoveByCopy(delivered, WidePath(updater.cmFolder, "brivaner.ini"));
  return TRUE;
}

void RestartLauncherAfterFailure(CUpdater& updater) { NoticeThenStart(updater.hDialog, kFailedNotice, StartLauncher); }
