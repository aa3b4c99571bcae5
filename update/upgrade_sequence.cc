// The update run: the check, the Launcher's upgrade, the Connection Manager's, and the end of
// the run (the log report, the clean-up and the date mark).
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
#include "update/install_mark.h"
#include "update/launcher_install.h"
#include "update/updater.h"

namespace {

constexpr WCHAR kUpgraded[] = u"업그레이드 성공!!!";
constexpr WCHAR kNotFinished[] = u"업그레이드 실패!!!";
constexpr WCHAR kLauncherUpgraded[] = u"업그레이드를 성공하였습니다. AIRVEX Launcher를 실행합니다.";
constexpr DWORD kUrlSize = 2048;
constexpr DWORD kPackagePathSize = 256;
constexpr DWORD kLogServerSize = 256;
constexpr int kLauncher = 1;
constexpr int kConnectionManager = 0;
// A package's attempts in one run; each after the first only when the last one brought more.
constexpr int kPackageAttempts = 3;

// A version is newer when it compares greater byte by byte.
bool IsNewer(LPCSTR server, LPCSTR installed) { return std::strcmp(server, installed) > 0; }

// An application is upgraded when the server's version is newer than the installed one, or
// when an installation of it was left unfinished (its folder holds the mark): its files may
// then be a mix of two versions, each file whole, and whatever version the server offers now
// (the same, a newer or an older one) is installed in full. A server that offers none leaves
// the mark for a later run.
bool IsDue(LPCSTR server, LPCSTR installed, LPCSTR folder) {
  return IsNewer(server, installed) || (server[0] != 0 && InstallMarkPresent(folder));
}

void SetStatus(HWND status, LPCWSTR text) {
  if (SetWindowTextW(status, text)) UpdateWindow(status);
}

}  // namespace

BOOL CUpdater::RebootDue() const { return std::strcmp(requireReboot, cmLocalVersion) >= 0; }

BOOL CUpdater::DownloadPackage(int which) {
  const bool launcher = which == kLauncher;
  const CPackageDigest& digest = launcher ? alDigest : cmDigest;
  // A signature covers a package only through its digest: without one it is not fetched.
  if (descriptionSigned && !digest.given) {
    OperatorLine(launcher ? "signed update description: no AL_SHA256= for the Launcher's package; it is not installed"
                          : "signed update description: no CM_SHA256= for the Connection Manager's package; it is not installed");
    return FALSE;
  }
  char url[kUrlSize];
  if (!JoinAnsi(url, kUrlSize, launcher ? alUrl : cmUrl, launcher ? alZipName : cmZipName)) return FALSE;
  download.Prepare(url, hDialog, launcher ? alFolder : cmFolder);
  download.progressBar = hProgress;
  download.statusText = hStatus;
  if (!download.DownloadResuming(kPackageAttempts)) return FALSE;
  // A package whose digest the update description gives must match it before it is installed
  // or run; one that doesn't counts as not received.
  if (digest.given && !PackageDigestMatches(packagePath, digest.hex)) {
    DeleteFileW(WidePath("", packagePath));
    return FALSE;
  }
  return TRUE;
}

namespace {

// How one application's upgrade went.
enum class Upgrade {
  kNotFetched,  // its package path didn't fit or its package couldn't be downloaded
  kFailed,      // its installer gave FALSE
  kInstalled,
};

// Fetches the package of the Launcher (kLauncher) or the Connection Manager into `package` (the
// run's buffer) and installs it with `install`; the package is deleted after the installation.
template <class Install>
Upgrade FetchAndInstall(CUpdater& updater, int which, LPCSTR version, char* package, Install install) {
  g_showFlag = 1;
  SendMessageW(updater.hDialog, WM_PLACEPROGRESS, 0, 0);
  const bool launcher = which == kLauncher;
  LPCSTR folder = launcher ? updater.alFolder : updater.cmFolder;
  // A package path that doesn't fit is not fetched, as a package that can't be downloaded.
  if (!JoinAnsi(package, kPackagePathSize, folder, launcher ? updater.alZipName : updater.cmZipName))
    return Upgrade::kNotFetched;
  updater.packagePath = package;
  DeleteFileW(WidePath("", package));  // a leftover of an earlier run
  if (!updater.DownloadPackage(which)) return Upgrade::kNotFetched;
  updater.packageVersion = version;
  const BOOL installed = install(updater);
  DeleteFileW(WidePath("", package));
  if (!installed) return Upgrade::kFailed;
  // Only now is the installation finished: a crash before this leaves the mark, and the next
  // run installs again and deletes the package.
  RemoveInstallMark(folder);
  return Upgrade::kInstalled;
}

// The end of a Connection Manager upgrade: the update description's deletion decides success.
int EndAfterConnectionManager(CUpdater& updater, LPCWSTR updateIni) {
  const BOOL reboot = updater.RebootDue();
  if (!DeleteFileW(updateIni)) {
    SetStatus(updater.hStatus, kNotFinished);
    SendMessageW(updater.hDialog, WM_CLOSE, 0, 0);
    SendMessageW(updater.hDialog, WM_RUNFINISHED, 0, 0);
    // No restart of the handset follows, so a Connection Manager left for it is started now.
    if (reboot) StartConnectionManager();
    return 0;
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
    if (updater.alInstalled) StartLauncher();
    return 0;
  }
  if (updater.alInstalled) {
    // The log server is not looked up: as the update description goes right after, the
    // lookup could find nothing.
    NoticeThenStart(updater.hDialog, kLauncherUpgraded, StartLauncher);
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
  if (!CheckForUpdates(dialog, cmUrlArg, alUrlArg, serverIni, localIni, cmFolderArg, alFolderArg, check)) return 0;
  const WidePath updateIni("", check.updateIniPath);
  char package[kPackagePathSize];

  const bool alDue = check.alLocalPresent && IsDue(check.serverAlVersion, check.localAlVersion, alFolder);
  const bool cmDue = check.cmLocalPresent && IsDue(check.serverCmVersion, check.localCmVersion, cmFolder);
  // What an earlier run kept of a package the description no longer offers is of no use.
  if (check.alLocalPresent && !alDue) DiscardPartialDownload(alFolder, alZipName);
  if (check.cmLocalPresent && !cmDue) DiscardPartialDownload(cmFolder, cmZipName);

  BOOL launcherFailed = FALSE;
  if (alDue) {
    const Upgrade al = FetchAndInstall(*this, kLauncher, check.serverAlVersion, package, InstallLauncherPackage);
    alInstalled = al == Upgrade::kInstalled;
    if (al == Upgrade::kFailed) {
      launcherFailed = TRUE;
      RestartLauncherAfterFailure(*this);
    }
  }
  // Without its local.ini the Connection Manager has no package name to fetch: it is left as
  // when it is up to date.
  std::optional<Upgrade> cm;
  if (cmDue)
    cm = FetchAndInstall(*this, kConnectionManager, check.serverCmVersion, package, InstallConnectionManagerPackage);
  return FinishRun(*this, cm, launcherFailed, updateIni);
}
