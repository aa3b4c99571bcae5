// The update check: the update description fetched, the handset's section named, the versions
// read.
#include <cstdio>
#include <cstring>

#include "app/program_state.h"
#include "ce/files.h"
#include "ce/handles.h"
#include "ce/dialog.h"
#include "ce/sysinfo.h"
#include "ce/window.h"
#include "resource_ids.h"
#include "settings/text_helpers.h"
#include "update/description_freshness.h"
#include "update/file_steps.h"
#include "update/updater.h"
#include "update/upgrade_transaction.h"

#ifndef BRIVANER_DEFAULT_UPDATE_HOST
#define BRIVANER_DEFAULT_UPDATE_HOST "127.0.0.1"
#endif

namespace {

// The update server's files, when the settings name no base URL. The host is a build setting.
constexpr char kDefaultBaseUrl[] = "http://" BRIVANER_DEFAULT_UPDATE_HOST "/updateTest/PPC2005_SW/";
constexpr char kDefaultServerIni[] = "update.ini";
constexpr char kDefaultLocalIni[] = "local.ini";
constexpr char kDefaultFolder[] = "\\Temp\\";
constexpr DWORD kUrlSize = 2048;
constexpr int kDownloadAttempts = 3;
constexpr DWORD kPackageNameSize = 256;

// A working folder always ends in a backslash (an empty one becomes "\"). FALSE when it doesn't
// fit.
BOOL SetFolder(char* folder, LPCSTR given) {
  const LPCSTR text = given ? given : kDefaultFolder;
  const std::size_t n = std::strlen(text);
  const bool needsBackslash = n == 0 || text[n - 1] != '\\';
  return JoinAnsi(folder, MAX_PATH, text, needsBackslash ? "\\" : "");
}

// What a local.ini may name as its package: a plain file name, so that the package's path and
// URL stay in the working folder and on the base URL. An empty name fetches nothing.
bool IsPlainFileName(LPCSTR name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "\\/:\"") == nullptr;
}

// The section of the update description that belongs to this handset, from its OEM
// information: the text itself, unless it is "CYBERBANK"; then (or when it can't be read) a
// second, shorter query that names the section only for "CP-X501" and "CP-X301".
void ChooseSection(char* sectionName) {
  WCHAR oem[37];
  if (SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0) && std::u16string_view(oem) != u"CYBERBANK") {
    WideToAnsi(sectionName, oem, MAX_PATH, CP_ACP);
    return;
  }
  WCHAR model[8] = {};
  if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof model, model, 0)) {
    sectionName[0] = '\0';
  } else if (std::u16string_view(model) == u"CP-X501" || std::u16string_view(model) == u"CP-X301") {
    WideToAnsi(sectionName, model, MAX_PATH, CP_ACP);
  }
}

// The text-search lookup's value with spaces, tabs and line ends around it removed.
void ReadDigest(CIniFile& ini, LPCSTR path, LPCSTR section, LPCSTR key, CPackageDigest& digest) {
  digest.hex[0] = '\0';
  digest.given = ini.GetRawValue(path, section, key, digest.hex, sizeof digest.hex) == 0;
  TrimLeft(digest.hex);
  TrimRight(digest.hex);
}

enum class LocalIni { kAbsent, kRead, kUnusable };

// An application's local.ini: its installed version and its package's name, when the file is
// there. Unusable without "ExeFile", or when the package's name is no plain file name.
LocalIni ReadLocalIni(CIniFile& ini, CManagedApp& app) {
  app.localVersion[0] = '\0';
  if (!FileIsPresent(app.versionFile)) return LocalIni::kAbsent;
  ini.SetPath(app.versionFile);
  ini.GetString(app.versionSection, "Version", app.localVersion, LOCAL_VERSION_SIZE);
  char value[kPackageNameSize] = {};
  ini.GetString(app.versionSection, "ZipFile", value, kPackageNameSize);
  std::strcpy(app.packageName, value);
  value[0] = '\0';
  const BOOL hasExeFile = ini.GetString(app.versionSection, "ExeFile", value, kPackageNameSize);
  return hasExeFile && IsPlainFileName(app.packageName) ? LocalIni::kRead : LocalIni::kUnusable;
}

// The application's working folder and what lies in it: its local.ini (named `localIniName`)
// and its journal. FALSE when a path doesn't fit.
BOOL SetUpApplication(CManagedApp& app, LPCSTR folder, LPCSTR localIniName, LPCSTR baseUrl) {
  app.baseUrl = baseUrl;
  app.packageName[0] = app.packagePath[0] = '\0';
  app.serverVersion[0] = app.localVersion[0] = '\0';
  app.rollout = {};
  app.localPresent = FALSE;
  char journalName[32];
  std::snprintf(journalName, sizeof journalName, "%s-upgrade.mrk", app.launcher ? "al" : "cm");
  if (!SetFolder(app.folder, folder) || !JoinAnsi(app.versionFile, MAX_PATH, app.folder, localIniName)) return FALSE;
  const WidePath journal(app.folder, journalName);
  if (journal.text[0] == 0) return FALSE;
  std::memcpy(app.journal, journal.text, sizeof app.journal);
  return TRUE;
}

}  // namespace

BOOL CUpdater::FetchWithRetries(LPCSTR url) {
  BOOL fetched = FALSE;
  for (int attempt = 0; attempt < kDownloadAttempts && !fetched; ++attempt) {
    download.Prepare(url, hDialog, cm.folder);
    download.progressBar = hProgress;
    download.statusText = hStatus;
    fetched = download.Download();
  }
  return fetched;
}

BOOL CUpdater::CheckForUpdates(HWND dialog, LPCSTR cmUrlArg, LPCSTR alUrlArg, LPCSTR serverIni,
                               LPCSTR localIni, LPCSTR cmFolderArg, LPCSTR alFolderArg, CUpdateCheck& check) {
  if (!g_showFlag) SendMessageW(dialog, WM_PLACEPROGRESS, 0, 0);
  if (!dialog) return FALSE;
  hDialog = dialog;
  hProgress = GetDlgItem(dialog, IDC_PROGRESS);
  hStatus = GetDlgItem(dialog, IDC_STATUS);
  // Every name, folder and path is refused rather than cut when it doesn't fit its buffer.
  char serverIniName[MAX_PATH];
  char localIniName[MAX_PATH];
  if (!JoinAnsi(serverIniName, MAX_PATH, serverIni ? serverIni : kDefaultServerIni, "") ||
      !JoinAnsi(localIniName, MAX_PATH, localIni ? localIni : kDefaultLocalIni, "") ||
      !SetUpApplication(cm, cmFolderArg, localIniName, cmUrlArg ? cmUrlArg : kDefaultBaseUrl) ||
      !SetUpApplication(al, alFolderArg, localIniName, alUrlArg ? alUrlArg : kDefaultBaseUrl) ||
      !JoinAnsi(check.updateIniPath, MAX_PATH, cm.folder, serverIniName)) {
    return FALSE;
  }
  std::strcpy(cm.packageName, serverIniName);

  // What each application has installed is known only once an upgrade an earlier run left
  // unfinished is finished or undone.
  RecoverUpgrade(al);
  RecoverUpgrade(cm);

  // With keys in brivaner.ini the description must be signed; when none of them can be used,
  // no description could be accepted, so none is fetched.
  descriptionSigned = FALSE;
  const CUpdateKeys keys = ReadUpdateKeys();
  if (keys.configured && keys.count == 0) {
    OperatorLine("brivaner.ini: no usable update key (UPDATE_KEY, UPDATE_KEY2); no update is accepted");
    return FALSE;
  }

  char url[kUrlSize];
  if (!JoinAnsi(url, kUrlSize, cm.baseUrl, cm.packageName)) return FALSE;
  if (!FetchWithRetries(url)) return FALSE;

  const WidePath updateIni("", check.updateIniPath);
  // An unsigned description under a key counts as not received.
  if (keys.configured) {
    if (!DescriptionSignatureAccepted(serverIniName, check.updateIniPath, keys) ||
        !DescriptionIsCurrent(iniUpdate, check.updateIniPath, serverIniName)) {
      DeleteFileW(updateIni);
      return FALSE;
    }
    descriptionSigned = TRUE;
  }
  const HANDLE description = CreateFileW(updateIni, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (description == INVALID_HANDLE_VALUE || !description) {
    DeleteFileW(updateIni);
    return FALSE;
  }
  ChooseSection(sectionName);
  CloseHandle(description);
  iniUpdate.SetPath(check.updateIniPath);

  requireReboot[0] = '\0';
  iniUpdate.GetRawValue(check.updateIniPath, sectionName, "CM_Version=", cm.serverVersion, SERVER_VERSION_SIZE);
  iniUpdate.GetRawValue(check.updateIniPath, sectionName, "AL_Version=", al.serverVersion, SERVER_VERSION_SIZE);
  iniUpdate.GetRawValue(check.updateIniPath, sectionName, "RequireReboot=", requireReboot, SERVER_VERSION_SIZE);
  ReadDigest(iniUpdate, check.updateIniPath, sectionName, "CM_SHA256=", cm.digest);
  ReadDigest(iniUpdate, check.updateIniPath, sectionName, "AL_SHA256=", al.digest);
  ReadRolloutShare(iniUpdate, check.updateIniPath, sectionName, cm);
  ReadRolloutShare(iniUpdate, check.updateIniPath, sectionName, al);

  const LocalIni cmLocal = ReadLocalIni(iniLocalCm, cm);
  cm.localPresent = cmLocal != LocalIni::kAbsent;
  if (cmLocal == LocalIni::kUnusable) return FALSE;
  const LocalIni alLocal = ReadLocalIni(iniLocalAl, al);
  al.localPresent = alLocal != LocalIni::kAbsent;
  if (alLocal == LocalIni::kUnusable) return FALSE;
  return TRUE;
}
