#include "update/cm_install.h"

#include <cstring>
#include <iterator>

#include "app/notice_dialogs.h"
#include "ce/files.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "update/app_control.h"
#include "update/file_steps.h"
#include "update/updater.h"
#include "update/upgrade_transaction.h"

namespace {

constexpr WCHAR kClosingNotice[] = u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.";
constexpr WCHAR kFailedNotice[] = u"업그레이드를 실패하였습니다. 이전의 Connection Manager를 다시 실행합니다.";
constexpr WCHAR kInstalledNotice[] = u"업그레이드를 성공하였습니다. Connection Manager를 실행합니다.";
constexpr WCHAR kCompanionsStayed[] =
    u"VESK 관련 프로세스가 정상 종료되지 않았습니다.\r\n업데이트를 진행할수 없습니다.\r\n단말을 리셋하신 후 다시 시도하여 주십시오.";
constexpr WCHAR kCaption[] = u"접속관리자";

constexpr WCHAR kLiveDll[] = u"\\Windows\\Airvex.dll";
constexpr WCHAR kBackupDll[] = u"\\Windows\\Airvex_.dll";

// The companion files: the program folder's copy and the system folder's, in install order.
struct CompanionFile {
  LPCWSTR program;
  LPCWSTR system;
};
constexpr CompanionFile kCompanions[] = {
    {u"\\프로그램 파일\\orvan-airvex cm\\Vesk.exe", u"\\Windows\\Vesk.exe"},
    {u"\\프로그램 파일\\orvan-airvex cm\\Tessmark.dll", u"\\Windows\\Tessmark.dll"},
    {u"\\프로그램 파일\\orvan-airvex cm\\Obrin.dll", u"\\Windows\\Obrin.dll"},
    {u"\\프로그램 파일\\orvan-airvex cm\\Muncel.dll", u"\\Windows\\Muncel.dll"},
};

constexpr DWORD kAfterFileStepMs = 200;
constexpr DWORD kAfterCloseMs = 1000;

// Everything but the closing: the package and the files that go with it staged, then placed.
UpgradeFault StageAndPlace(CUpdater& updater) {
  CManagedApp& cm = updater.cm;
  CStagedFiles& files = cm.transaction;
  if (!BeginUpgrade(cm, cm.serverVersion)) return UpgradeFault::kPlace;
  updater.extractor.hProgress = updater.hProgress;
  updater.extractor.hStatus = updater.hStatus;
  if (!updater.extractor.ExtractPackage(cm.packagePath, files)) return UpgradeFault::kExtract;
  CloseCompanionWindows();
  if (!StageCompanionFiles(files) || !StageAirvexDll(updater, files)) return UpgradeFault::kPlace;
  // The package's version file claims the new version: it takes its place last.
  files.HoldLast(WidePath("", cm.versionFile));
  return files.Place() ? UpgradeFault::kNone : UpgradeFault::kPlace;
}

void FailAndStartOld(CUpdater& updater, UpgradeFault fault) {
  CManagedApp& cm = updater.cm;
  UndoUpgrade(cm, cm.localVersion, cm.serverVersion, fault);
  NoticeThenStart(updater.hDialog, kFailedNotice, StartConnectionManager);
}

}  // namespace

BOOL InstallConnectionManagerPackage(CUpdater& updater) {
  ShowRunNotice(updater.hDialog, kClosingNotice);
  CloseCompanionWindows();
  if (!CloseCompanionWindows()) {
    MessageBoxW(nullptr, kCompanionsStayed, kCaption, MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
    return FALSE;
  }
  CloseConnectionManager();
  Sleep(kAfterCloseMs);

  const UpgradeFault staged = StageAndPlace(updater);
  if (staged != UpgradeFault::kNone) {
    FailAndStartOld(updater, staged);
    return FALSE;
  }
  // The update run has the handset restarted then; the run after it proves the new one.
  if (updater.RebootDue()) return TRUE;
  ShowRunNotice(updater.hDialog, kInstalledNotice);
  const UpgradeFault started = StartAndProve(updater.cm);
  if (started != UpgradeFault::kNone) {
    // The new program may still run without its window: it is asked to close like the old one.
    CloseConnectionManager();
    FailAndStartOld(updater, started);
    return FALSE;
  }
  Sleep(kAfterCloseMs);
  return TRUE;
}

BOOL StageCompanionFiles(CStagedFiles& files) {
  for (const CompanionFile& companion : kCompanions) {
    if (!files.WillExist(companion.program)) continue;
    if (!StageMove(files, companion.program, companion.system)) return FALSE;
    Sleep(kAfterFileStepMs);
  }
  return TRUE;
}

BOOL StageAirvexDll(CUpdater& updater, CStagedFiles& files) {
  const WidePath fresh(updater.cm.folder, "Airvex.dll");
  if (!files.WillExist(fresh)) return TRUE;
  // The library it replaces stays beside it as the backup of the version before; with none
  // to keep, the backup of an older one goes. A folder in the backup's place is left alone,
  // and the new library goes in all the same.
  const DWORD backup = GetFileAttributesW(kBackupDll);
  const bool backupIsFolder = backup != INVALID_FILE_ATTRIBUTES && (backup & FILE_ATTRIBUTE_DIRECTORY);
  const BOOL backedUp = backupIsFolder                             ? TRUE
                        : CPackageExtractor::FileExists(kLiveDll) ? files.StageCopy(kLiveDll, kBackupDll)
                                                                   : files.StageRemoval(kBackupDll);
  return backedUp && StageMove(files, fresh, kLiveDll);
}
