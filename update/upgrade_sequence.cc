// The update run: the check, the Launcher's upgrade, the Connection Manager's, and the end of
// the run (the log report, the clean-up and the date mark).
#include <cstring>

#include "app/notice_dialogs.h"
#include "app/program_state.h"
#include "ce/files.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "net/log_report.h"
#include "net/package_digest.h"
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
  char url[kUrlSize];
  if (!JoinAnsi(url, kUrlSize, launcher ? alUrl : cmUrl, launcher ? alZipName : cmZipName)) return FALSE;
  download.Prepare(url, hDialog, launcher ? alFolder : cmFolder);
  download.progressBar = hProgress;
  download.statusText = hStatus;
  if (!download.Download()) return FALSE;
  // A package whose digest the update description gives must match it before it is installed
  // or run; one that doesn't counts as not received.
  const CPackageDigest& digest = launcher ? alDigest : cmDigest;
  if (digest.given && !PackageDigestMatches(packagePath, digest.hex)) {
    DeleteFileW(WidePath("", packagePath));
    return FALSE;
  }
  return TRUE;
}

int CUpdater::Run(HWND dialog, LPCSTR cmUrlArg, LPCSTR alUrlArg, LPCSTR serverIni, LPCSTR localIni,
                  LPCSTR cmFolderArg, LPCSTR alFolderArg) {
  CUpdateCheck check{};
  if (!CheckForUpdates(dialog, cmUrlArg, alUrlArg, serverIni, localIni, cmFolderArg, alFolderArg, check)) return 0;
  const WidePath updateIni("", check.updateIniPath);
  char package[kPackagePathSize];

  BOOL launcherFailed = FALSE;
  if (check.alLocalPresent && IsDue(check.serverAlVersion, check.localAlVersion, alFolder)) {
    g_showFlag = 1;
    SendMessageW(hDialog, WM_PLACEPROGRESS, 0, 0);
    // A package path that doesn't fit is not fetched, as a package that can't be downloaded.
    if (JoinAnsi(package, kPackagePathSize, alFolder, alZipName)) {
      packagePath = package;
      DeleteFileW(WidePath("", package));
      if (DownloadPackage(kLauncher)) {
        packageVersion = check.serverAlVersion;
        alInstalled = InstallLauncherPackage(*this);
        DeleteFileW(WidePath("", package));
        // Only now is the installation finished: a crash before this leaves the mark, and
        // the next run installs again and deletes the package.
        if (alInstalled) RemoveInstallMark(alFolder);
        if (!alInstalled) {
          launcherFailed = TRUE;
          RestartLauncherAfterFailure(*this);
        }
      }
    }
  }

  // Without its local.ini the Connection Manager has no package name to fetch: it is left as
  // when it is up to date.
  if (check.cmLocalPresent && IsDue(check.serverCmVersion, check.localCmVersion, cmFolder)) {
    g_showFlag = 1;
    SendMessageW(hDialog, WM_PLACEPROGRESS, 0, 0);
    // A Launcher closed for its installation is started again when the run ends here early.
    auto endEarly = [this] {
      if (alInstalled) StartLauncher();
      return 0;
    };
    if (!JoinAnsi(package, kPackagePathSize, cmFolder, cmZipName)) return endEarly();
    packagePath = package;
    DeleteFileW(WidePath("", package));
    if (!DownloadPackage(kConnectionManager)) return endEarly();
    packageVersion = check.serverCmVersion;
    const BOOL installed = InstallConnectionManagerPackage(*this);
    DeleteFileW(WidePath("", package));
    if (installed) RemoveInstallMark(cmFolder);
    if (!installed) {
      DeleteFileW(updateIni);
      return endEarly();
    }
    const BOOL reboot = RebootDue();
    if (!DeleteFileW(updateIni)) {
      SetStatus(hStatus, kNotFinished);
      SendMessageW(hDialog, WM_CLOSE, 0, 0);
      SendMessageW(hDialog, WM_RUNFINISHED, 0, 0);
      // No restart of the handset follows, so a Connection Manager left for it is started now.
      if (reboot) StartConnectionManager();
      return 0;
    }
    SetStatus(hStatus, kUpgraded);
    SendMessageW(hDialog, WM_CMUPGRADED, reboot, 0);
    SendMessageW(hDialog, WM_RUNFINISHED, 0, 0);
    return 1;
  }

  if (alInstalled) {
    NoticeThenStart(hDialog, kLauncherUpgraded, StartLauncher);
    DeleteFileW(updateIni);
    WriteUpgradeDate();
  }
  // After a failed Launcher upgrade the run ends here, keeping the update description and
  // writing no date mark, so that the next run tries again.
  if (launcherFailed) return 0;
  char logServer[kLogServerSize] = {};
  if (iniUpdate.GetString("LOGSERVER", "URL", logServer, kLogServerSize)) ReportToLogServer(this, logServer);
  DeleteFileW(updateIni);
  WriteUpgradeDate();
  return 0;
}
