// The update run: the check, the Launcher's upgrade, the Connection Manager's, and the end of
// the run (the log report, the clean-up and the date mark). Each upgrade is a transaction
// (update/upgrade_transaction.h): it commits only once its application has come up, or is left
// to be proven by the next run when the run doesn't start it.
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/notice_dialogs.h"
#include "app/program_state.h"
#include "ce/files.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "net/log_report.h"
#include "net/package_digest.h"
#include "net/partial_download.h"
#include "settings/cm_registry.h"
#include "settings/text_helpers.h"
#include "update/app_control.h"
#include "update/cm_install.h"
#include "update/file_steps.h"
#include "update/launcher_install.h"
#include "update/outcome_entry.h"
#include "update/rollout_share.h"
#include "update/updater.h"
#include "update/upgrade_transaction.h"

namespace {

constexpr WCHAR kUpgraded[] = u"업그레이드 성공!!!";
constexpr WCHAR kNotFinished[] = u"업그레이드 실패!!!";
constexpr WCHAR kLauncherUpgraded[] = u"업그레이드를 성공하였습니다. AIRVEX Launcher를 실행합니다.";
constexpr DWORD kUrlSize = 2048;
constexpr DWORD kLogServerSize = 256;
constexpr DWORD kAfterLauncherStartMs = 1000;
// A package's attempts in one run; each after the first only when the last one brought more.
constexpr int kPackageAttempts = 3;

// A version is newer when it compares greater byte by byte.
bool IsNewer(LPCSTR server, LPCSTR installed) { return std::strcmp(server, installed) > 0; }

// Why a newer version of the application is not taken by this run, as its log entry names
// it; null when it is taken. A share it refuses or isn't in comes first: only a version the
// handset would take can have used up its attempts.
LPCSTR SkipReason(const CManagedApp& app) {
  const LPCSTR name = app.launcher ? "the Launcher" : "the Connection Manager";
  char line[2 * MAX_PATH];
  DWORD percent = 0, draw = 0;
  switch (RolloutFor(app.rollout, percent, draw)) {
    case RolloutVerdict::kMalformed:
      std::snprintf(line, sizeof line,
                    "update.ini: %s_Rollout=%.40s is not a whole number from 0 to 100; %s is not upgraded by this run",
                    app.tag, app.rollout.text, name);
      OperatorLine(line);
      return "rollout-value";
    case RolloutVerdict::kNotYet:
      std::snprintf(line, sizeof line,
                    "%s %.40s: not for this handset yet; its rollout draw %lu is not below %s_Rollout=%lu",
                    app.tag, app.serverVersion, static_cast<unsigned long>(draw), app.tag,
                    static_cast<unsigned long>(percent));
      OperatorLine(line);
      return "rollout";
    case RolloutVerdict::kTake:
      break;
  }
  if (!AttemptsUsedUp(app, app.serverVersion)) return nullptr;
  std::snprintf(line, sizeof line, "%s %.40s: skipped; its installation failed as often as UPGRADE_ATTEMPTS allows",
                app.tag, app.serverVersion);
  OperatorLine(line);
  return "attempts";
}

// An application is upgraded when the server's version is newer than the installed one,
// unless it is skipped (SkipReason): the run then goes on as when nothing is due, and the
// operator is told once per version and reason.
bool IsDue(const CManagedApp& app) {
  if (!app.localPresent || !IsNewer(app.serverVersion, app.localVersion)) return false;
  const LPCSTR skipped = SkipReason(app);
  if (!skipped) return true;
  QueueSkippedOnce(app, skipped);
  return false;
}

void SetStatus(HWND status, LPCWSTR text) {
  if (SetWindowTextW(status, text)) UpdateWindow(status);
}

}  // namespace

BOOL CUpdater::RebootDue() const { return std::strcmp(requireReboot, cm.localVersion) >= 0; }

BOOL CUpdater::DownloadPackage(CManagedApp& app) {
  // A signature covers a package only through its digest: without one it is not fetched.
  if (descriptionSigned && !app.digest.given) {
    OperatorLine(app.launcher
                     ? "signed update description: no AL_SHA256= for the Launcher's package; it is not installed"
                     : "signed update description: no CM_SHA256= for the Connection Manager's package; it is not installed");
    return FALSE;
  }
  char url[kUrlSize];
  if (!JoinAnsi(url, kUrlSize, app.baseUrl, app.packageName)) return FALSE;
  download.Prepare(url, hDialog, app.folder);
  download.progressBar = hProgress;
  download.statusText = hStatus;
  if (!download.DownloadResuming(kPackageAttempts)) return FALSE;
  // A package whose digest the update description gives must match it before it is installed
  // or run; one that doesn't counts as not received.
  if (app.digest.given && !PackageDigestMatches(app.packagePath, app.digest.hex)) {
    DeleteFileW(WidePath("", app.packagePath));
    return FALSE;
  }
  return TRUE;
}

namespace {

// How one application's upgrade went.
enum class Upgrade {
  kNotFetched,  // its package path didn't fit or its package couldn't be downloaded
  kFailed,      // its installer gave FALSE: nothing of it is left
  kInstalled,   // placed; committed or to be proven
};

// Fetches the application's package into its working folder and installs it with `install`;
// the package is deleted after the installation.
Upgrade FetchAndInstall(CUpdater& updater, CManagedApp& app, BOOL (*install)(CUpdater&)) {
  g_showFlag = 1;
  SendMessageW(updater.hDialog, WM_PLACEPROGRESS, 0, 0);
  // A package path that doesn't fit is not fetched, as a package that can't be downloaded.
  if (!JoinAnsi(app.packagePath, MAX_PATH, app.folder, app.packageName)) return Upgrade::kNotFetched;
  DeleteFileW(WidePath("", app.packagePath));  // a leftover of an earlier run
  if (!updater.DownloadPackage(app)) return Upgrade::kNotFetched;
  const BOOL installed = install(updater);
  DeleteFileW(WidePath("", app.packagePath));
  return installed ? Upgrade::kInstalled : Upgrade::kFailed;
}

// The Launcher after its upgrade, started by this run: its upgrade commits once it is up, and
// goes back otherwise (the old Launcher is then started, after the failure notice). TRUE when it
// committed.
BOOL StartUpgradedLauncher(CUpdater& updater) {
  CManagedApp& al = updater.al;
  // A Launcher installed by its own installer (a CAB or a program) has no transaction of ours.
  if (!al.transaction.Active()) return StartLauncher();
  const UpgradeFault fault = StartAndProve(al);
  if (fault == UpgradeFault::kNone) return CommitUpgrade(al);
  CloseLauncher();
  UndoUpgrade(al, al.localVersion, al.serverVersion, fault);
  RestartLauncherAfterFailure(updater);
  return FALSE;
}

// The end of a Connection Manager upgrade: the update description's deletion decides success.
int EndAfterConnectionManager(CUpdater& updater, LPCWSTR updateIni) {
  CManagedApp& cm = updater.cm;
  // A Launcher upgraded in this run isn't started by it: it is proven by the next run.
  if (updater.alInstalled && updater.al.transaction.Active()) updater.al.transaction.AwaitConfirmation();
  const BOOL reboot = updater.RebootDue();
  if (!DeleteFileW(updateIni)) {
    SetStatus(updater.hStatus, kNotFinished);
    SendMessageW(updater.hDialog, WM_CLOSE, 0, 0);
    SendMessageW(updater.hDialog, WM_RUNFINISHED, 0, 0);
    // No restart of the handset follows, so a Connection Manager left for it is started now,
    // and proven.
    if (reboot) {
      const UpgradeFault fault = StartAndProve(cm);
      if (fault == UpgradeFault::kNone) {
        CommitUpgrade(cm);
      } else {
        CloseConnectionManager();
        UndoUpgrade(cm, cm.localVersion, cm.serverVersion, fault);
        StartConnectionManager();
      }
    } else {
      CommitUpgrade(cm);
    }
    return 0;
  }
  // The marks of a finished upgrade are on storage before it commits: an interruption before
  // the commit undoes the upgrade, and the run that installs it again writes them again.
  WriteUpgradeDate();
  SetProfileEnableOnce(1);
  // After a restart of the handset, the next run proves the new Connection Manager.
  if (reboot) {
    cm.transaction.AwaitConfirmation();
  } else {
    CommitUpgrade(cm);
  }
  SetStatus(updater.hStatus, kUpgraded);
  SendMessageW(updater.hDialog, WM_CMUPGRADED, reboot, 0);
  SendMessageW(updater.hDialog, WM_RUNFINISHED, 0, 0);
  return 1;
}

// The end of every run that got past the update check, in one place.
int FinishRun(CUpdater& updater, std::optional<Upgrade> cm, BOOL launcherFailed, LPCWSTR updateIni) {
  if (cm == Upgrade::kInstalled) return EndAfterConnectionManager(updater, updateIni);
  if (cm) {
    // The update description stays for the next run when the package couldn't be fetched.
    if (cm == Upgrade::kFailed) DeleteFileW(updateIni);
    // A Launcher closed for its installation is started again when the run ends here early.
    if (updater.alInstalled) StartUpgradedLauncher(updater);
    return 0;
  }
  if (updater.alInstalled) {
    // The log server is not looked up: as the update description goes right after, the
    // lookup could find nothing.
    ShowRunNotice(updater.hDialog, kLauncherUpgraded);
    const BOOL committed = StartUpgradedLauncher(updater);
    Sleep(kAfterLauncherStartMs);
    // A Launcher that didn't come up is a failed upgrade: the run ends as after one.
    if (!committed) return 0;
  } else if (launcherFailed) {
    // After a failed Launcher upgrade the run ends here, keeping the update description and
    // writing no date mark, so that the next run tries again.
    return 0;
  } else {
    char logServer[kLogServerSize] = {};
    if (updater.iniUpdate.GetString("LOGSERVER", "URL", logServer, kLogServerSize))
      ReportToLogServer(&updater, logServer);
  }
  DeleteFileW(updateIni);
  WriteUpgradeDate();
  return 0;
}

}  // namespace

// Every ending of a run after the update check goes through the one return at its end: what
// happens to the update description, the date mark and the applications the run closed
// depends only on how each application's upgrade went (`cm` is empty when the Connection
// Manager was not due).
int CUpdater::Run(HWND dialog, LPCSTR cmUrlArg, LPCSTR alUrlArg, LPCSTR serverIni, LPCSTR localIni,
                  LPCSTR cmFolderArg, LPCSTR alFolderArg) {
  CUpdateCheck check{};
  alInstalled = 0;
  if (!CheckForUpdates(dialog, cmUrlArg, alUrlArg, serverIni, localIni, cmFolderArg, alFolderArg, check)) return 0;
  const WidePath updateIni("", check.updateIniPath);

  const bool alDue = IsDue(al);
  const bool cmDue = IsDue(cm);
  // What an earlier run kept of a package the description no longer offers is of no use.
  if (al.localPresent && !alDue) DiscardPartialDownload(al.folder, al.packageName);
  if (cm.localPresent && !cmDue) DiscardPartialDownload(cm.folder, cm.packageName);

  BOOL launcherFailed = FALSE;
  if (alDue) {
    const Upgrade upgrade = FetchAndInstall(*this, al, InstallLauncherPackage);
    alInstalled = upgrade == Upgrade::kInstalled;
    if (upgrade == Upgrade::kFailed) {
      launcherFailed = TRUE;
      RestartLauncherAfterFailure(*this);
    }
  }
  // Without its local.ini the Connection Manager has no package name to fetch: it is left as
  // when it is up to date.
  std::optional<Upgrade> cmUpgrade;
  if (cmDue) cmUpgrade = FetchAndInstall(*this, cm, InstallConnectionManagerPackage);
  return FinishRun(*this, cmUpgrade, launcherFailed, updateIni);
}
