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
  if (!updater.extractor.ExtractPackage(updater.packagePath)) {
    NoticeThenStart(updater.hDialog, kFailedNotice, StartConnectionManager);
    return FALSE;
  }
  InstallCompanionFiles();
  InstallAirvexDll(updater);

  // The update run has the handset restarted then.
  if (updater.RebootDue()) return TRUE;
  NoticeThenStart(updater.hDialog, kInstalledNotice, StartConnectionManager);
  return TRUE;
}

BOOL InstallCompanionFiles() {
  CloseCompanionWindows();
  for (const CompanionFile& file : kCompanions) {
    if (!CPackageExtractor::FileExists(file.program)) continue;
    DeleteFileW(file.system);
    Sleep(kAfterFileStepMs);
  }
  bool arrived[std::size(kCompanions)] = {};
  for (std::size_t i = 0; i < std::size(kCompanions); ++i) {
    arrived[i] = CopyFileW(kCompanions[i].program, kCompanions[i].system, FALSE) != FALSE;
    Sleep(kAfterFileStepMs);
  }
  // A program folder copy whose copy did not arrive stays: with the system copy deleted above,
  // it is the only one the handset still has.
  for (std::size_t i : kTidyOrder) {
    if (arrived[i]) DeleteFileW(kCompanions[i].program);
  }
  return TRUE;
}

BOOL InstallAirvexDll(CUpdater& updater) {
  const WidePath fresh(updater.cmFolder, "Airvex.dll");
  if (!CPackageExtractor::FileExists(fresh)) return FALSE;
  if (CPackageExtractor::FileExists(kBackupDll)) ForceDelete(kBackupDll);
  // A backup that can't be deleted leaves no name to keep the old library under.
  const bool backupKept = !CPackageExtractor::FileExists(kBackupDll);
  if (backupKept) {
    MoveFileW(kLiveDll, kBackupDll);
  } else {
    ForceDelete(kLiveDll);
  }
  // A new library that did not arrive gives the old one its name back.
  if (!CopyFileW(fresh, kLiveDll, FALSE) && backupKept) MoveFileW(kBackupDll, kLiveDll);
  ForceDelete(fresh);
  return TRUE;
}
