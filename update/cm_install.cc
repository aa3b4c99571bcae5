#include "update/cm_install.h"

#include <cstring>
#include <iterator>

#include "app/notice_dialogs.h"
#include "ce/files.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "update/app_control.h"
#include "update/file_steps.h"
#include "update/install_mark.h"
#include "update/updater.h"

namespace {

constexpr WCHAR kClosingNotice[] = u"원활한 업그레이드를 위해 Connection Manager를 종료합니다.";
constexpr WCHAR kFailedNotice[] = u"업그레이드를 실패하였습니다. 이전의 Connection Manager를 다시 실행합니다.";
constexpr WCHAR kInstalledNotice[] = u"업그레이드를 성공하였습니다. Connection Manager를 실행합니다.";
constexpr WCHAR kCompanionsStayed[] =
    u"VESK 관련 프로세스가 정상 종료되지 않았습니다.\r\n업데이트를 진행할수 없습니다.\r\n단말을 리셋하신 후 다시 시도하여 주십시오.";
constexpr WCHAR kCaption[] = u"접속관리자";

constexpr WCHAR kLiveDll[] = u"\\Windows\\Airvex.dll";
constexpr WCHAR kBackupDll[] = u"\\Windows\\Airvex_.dll";
constexpr char kLocalIni[] = "local.ini";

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
// The program folder's copies are deleted in this order: Obrin.dll, Vesk.exe, Tessmark.dll,
// Muncel.dll.
constexpr std::size_t kTidyOrder[] = {2, 0, 1, 3};

constexpr DWORD kAfterFileStepMs = 200;
constexpr DWORD kAfterCloseMs = 1000;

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

  updater.extractor.hProgress = updater.hProgress;
  updater.extractor.hStatus = updater.hStatus;
  // The package's local.ini claims the new version: it waits under its temporary name until
  // every other file is in place and on storage.
  updater.extractor.heldName = kLocalIni;
  const WidePath freshDll(updater.cmFolder, "Airvex.dll");
  const bool installed = WriteInstallMark(updater.cmFolder, updater.packageVersion) &&
                         updater.extractor.ExtractPackage(updater.packagePath) && InstallCompanionFiles() &&
                         (!CPackageExtractor::FileExists(freshDll) || InstallAirvexDll(updater)) &&
                         updater.extractor.PlaceHeldEntry();
  updater.extractor.heldName = nullptr;
  if (!installed) {
    NoticeThenStart(updater.hDialog, kFailedNotice, StartConnectionManager);
    return FALSE;
  }

  // The update run has the handset restarted then.
  if (updater.RebootDue()) return TRUE;
  NoticeThenStart(updater.hDialog, kInstalledNotice, StartConnectionManager);
  return TRUE;
}

BOOL InstallCompanionFiles() {
  CloseCompanionWindows();
  // Each new file is first staged beside its system copy, then swapped for it: the system
  // copy is never missing, and a copy that fails (a full storage) leaves it as it was.
  bool staged[std::size(kCompanions)] = {};
  for (std::size_t i = 0; i < std::size(kCompanions); ++i) {
    if (!CPackageExtractor::FileExists(kCompanions[i].program)) continue;
    staged[i] = StageCopy(kCompanions[i].program, kCompanions[i].system) != FALSE;
    Sleep(kAfterFileStepMs);
  }
  bool arrived[std::size(kCompanions)] = {};
  bool all = true;
  for (std::size_t i = 0; i < std::size(kCompanions); ++i) {
    arrived[i] = staged[i] && PlaceStaged(kCompanions[i].system);
    if (!arrived[i] && CPackageExtractor::FileExists(kCompanions[i].program)) all = false;
    Sleep(kAfterFileStepMs);
  }
  // A program folder copy whose copy did not arrive stays, for the next run.
  for (std::size_t i : kTidyOrder) {
    if (arrived[i]) ForceDelete(kCompanions[i].program);
  }
  return all;
}

BOOL InstallAirvexDll(CUpdater& updater) {
  const WidePath fresh(updater.cmFolder, "Airvex.dll");
  if (!CPackageExtractor::FileExists(fresh)) return FALSE;
  if (!StageCopy(fresh, kLiveDll)) return FALSE;
  WCHAR staged[MAX_PATH];
  TemporaryNameOf(kLiveDll, staged);
  // The backup is made by copy, the live library staying in place: no moment without
  // Airvex.dll, and none without the backup either. A backup that can't be replaced (a folder,
  // a file held open) is left as it is, and the new library goes in all the same.
  if (CPackageExtractor::FileExists(kLiveDll) && !SameContents(kLiveDll, staged)) {
    if (CPackageExtractor::FileExists(kBackupDll)) SetFileAttributesW(kBackupDll, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL);
    if (!StageCopy(kLiveDll, kBackupDll)) {
      ForceDelete(staged);
      return FALSE;
    }
    PlaceStaged(kBackupDll);
  }
  if (!PlaceStaged(kLiveDll)) return FALSE;
  ForceDelete(fresh);
  return TRUE;
}
