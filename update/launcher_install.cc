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
#include "update/updater.h"
#include "update/outcome_entry.h"
#include "update/upgrade_transaction.h"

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

// A zip package and what goes with it, staged and placed as one change.
UpgradeFault StageAndPlace(CUpdater& updater) {
  CManagedApp& al = updater.al;
  CStagedFiles& files = al.transaction;
  if (!BeginUpgrade(al, al.serverVersion)) return UpgradeFault::kPlace;
  // Entries may lie in these folders; they are the change's, and go again with a rollback.
  if (!files.CreateFolder(WidePath(al.folder, "help")) || !files.CreateFolder(WidePath(al.folder, "wallpaper")))
    return UpgradeFault::kPlace;
  updater.extractor.hProgress = updater.hProgress;
  updater.extractor.hStatus = updater.hStatus;
  if (!updater.extractor.ExtractPackage(al.packagePath, files)) return UpgradeFault::kExtract;
  if (!StageServiceList(updater, files) || !StageLauncherFiles(updater, files)) return UpgradeFault::kPlace;
  // The package's version file claims the new version: it takes its place last.
  files.HoldLast(WidePath("", al.versionFile));
  return files.Place() ? UpgradeFault::kNone : UpgradeFault::kPlace;
}

}  // namespace

BOOL InstallLauncherPackage(CUpdater& updater) {
  CManagedApp& al = updater.al;
  ShowRunNotice(updater.hDialog, kClosingNotice);
  CloseLauncher();
  Sleep(kAfterCloseMs);

  const WidePath package("", al.packagePath);
  if (EndsWith(al.packagePath, "cab") || EndsWith(al.packagePath, "exe")) {
    // Its own installer places its files: there is nothing of ours to stage.
    CreateDirectoryW(WidePath(al.folder, "help"), nullptr);
    CreateDirectoryW(WidePath(al.folder, "wallpaper"), nullptr);
    if (EndsWith(al.packagePath, "cab")) {
      InstallCab(package);
    } else {
      RunExecutable(package);
    }
    // What it leaves for us to place (a service list, delivered settings) goes as one change;
    // the installation counts as done whatever became of that, and is told as done.
    if (BeginUpgrade(al, al.serverVersion)) {
      if (StageServiceList(updater, al.transaction) && StageLauncherFiles(updater, al.transaction) &&
          al.transaction.Place()) {
        if (CommitUpgrade(al)) return TRUE;
      } else {
        al.transaction.RollBack();
      }
    }
    QueueOutcome(al, al.localVersion, al.serverVersion, "ok", "");
    return TRUE;
  }
  const UpgradeFault fault = StageAndPlace(updater);
  if (fault == UpgradeFault::kNone) return TRUE;
  UndoUpgrade(al, al.localVersion, al.serverVersion, fault);
  return FALSE;
}

BOOL StageServiceList(CUpdater& updater, CStagedFiles& files) {
  return StageMove(files, WidePath(updater.al.folder, kServiceListName), kServiceListTarget);
}

BOOL StageLauncherFiles(CUpdater& updater, CStagedFiles& files) {
  for (LPCSTR name : {"Glidebar.exe", "DeckA.exe", "DeckB.exe"}) {
    const WidePath program(updater.al.folder, name);
    if (files.WillExist(program)) files.StageAttributes(program, kHiddenAttributes);
  }
  // The delivered settings go to the Connection Manager's folder; when that is the Launcher's
  // own, they are there already, and the program's own brivaner.ini is never moved away.
  const WidePath delivered(updater.al.folder, "brivaner.ini");
  const WidePath settings(updater.cm.folder, "brivaner.ini");
  if (lstrcmpiW(delivered, settings) == 0) return TRUE;
  return StageMove(files, delivered, settings);
}

void RestartLauncherAfterFailure(CUpdater& updater) { NoticeThenStart(updater.hDialog, kFailedNotice, StartLauncher); }
