// The update object: everything one update run needs, held by the single global g_updater.
// Its texts are NUL-terminated 8-bit strings in the handset's ANSI code page.
#pragma once

#include "ce/types.h"
#include "net/download_job.h"
#include "settings/ini_file.h"
#include "settings/ini_reader.h"
#include "update/rollout_share.h"
#include "update/signed_description.h"
#include "zip/package_extractor.h"
#include "zip/staged_files.h"

// Room for any version text or reboot threshold the update description's text search can give,
// so that two different versions never compare equal because both were cut.
constexpr DWORD SERVER_VERSION_SIZE = INI_RAW_VALUE_SIZE;
// Room for any version a local.ini's line lookup can give.
constexpr DWORD LOCAL_VERSION_SIZE = INI_VALUE_SIZE;

// The caller's buffer of one run, filled by CheckForUpdates.
struct CUpdateCheck {
  char updateIniPath[MAX_PATH];  // the local copy of the update description
};

// The SHA-256 a package must have, as the handset's section of the update description gives it
// ("CM_SHA256=", "AL_SHA256="), trimmed. Not given: the package is taken as it comes.
struct CPackageDigest {
  BOOL given;
  char hex[SERVER_VERSION_SIZE];
};

// One managed application as the update run sees it: everything the update check found for it,
// made once per run, and the transaction of its upgrade.
struct CManagedApp {
  explicit CManagedApp(BOOL launcher);
  CManagedApp(const CManagedApp&) = delete;
  CManagedApp& operator=(const CManagedApp&) = delete;

  const BOOL launcher;
  // "AL" or "CM": in the update description's keys, the log queue's entries and the registry.
  LPCSTR const tag;
  // The section of its local.ini: "AL_VERSION" or "CM_VERSION".
  LPCSTR const versionSection;
  // Its main window's class: its presence means the application is up.
  LPCWSTR const windowClass;
  BOOL (*const start)();

  char folder[MAX_PATH] = {};       // its working folder, ending in a backslash
  // Its package's file name: its local.ini's "ZipFile" (for the Connection Manager, the update
  // description's file name until its local.ini has been read).
  char packageName[MAX_PATH] = {};
  char packagePath[MAX_PATH] = {};  // the working folder followed by the package's name
  LPCSTR baseUrl = nullptr;
  CPackageDigest digest = {};
  CRolloutShare rollout = {};       // its "<tag>_Rollout=" in the handset's section
  char versionFile[MAX_PATH] = {};  // its local.ini: the working folder followed by LOCAL_INI's name
  char serverVersion[SERVER_VERSION_SIZE] = {};
  char localVersion[LOCAL_VERSION_SIZE] = {};
  BOOL localPresent = FALSE;        // its local.ini was read
  // The journal of its upgrade's transaction, in its working folder.
  WCHAR journal[MAX_PATH] = {};
  CStagedFiles transaction;
  // The label of the transaction begun or recovered: "from=<from>&to=<to>", as its log entry
  // names the versions.
  char upgradeLabel[MAX_PATH] = {};
};

class CUpdater {
 public:
  CUpdater();
  ~CUpdater();
  CUpdater(const CUpdater&) = delete;
  CUpdater& operator=(const CUpdater&) = delete;

  // The update check: fetches the update description (three attempts in a row) into the
  // Connection Manager's working folder, names the handset's section after its OEM information
  // and reads the server's versions, the reboot threshold and the installed versions and
  // package names. A null text stands for its default; the texts must stay valid for the whole
  // run. TRUE when the upgrade may go on; FALSE when the run must end at once.
  BOOL CheckForUpdates(HWND dialog, LPCSTR cmUrlArg, LPCSTR alUrlArg, LPCSTR serverIni, LPCSTR localIni,
                       LPCSTR cmFolderArg, LPCSTR alFolderArg, CUpdateCheck& check);

  // The whole run: the check, then the Launcher's upgrade and the Connection Manager's, the
  // log report when the Connection Manager had nothing to do, the clean-up and the date mark.
  // Nonzero only when the Connection Manager was upgraded and the dialog has been told with
  // WM_CMUPGRADED (the program is then closing); 0 in every other case.
  int Run(HWND dialog, LPCSTR cmUrlArg, LPCSTR alUrlArg, LPCSTR serverIni, LPCSTR localIni,
          LPCSTR cmFolderArg, LPCSTR alFolderArg);

  // Fetches the application's package into its working folder (its packagePath); TRUE when the
  // package file was received. Under a signed description a package whose digest the
  // description doesn't give is not fetched (FALSE).
  BOOL DownloadPackage(CManagedApp& app);

  // Fetches `url` into the Connection Manager's working folder, in up to three attempts one
  // right after the other; TRUE when it was received.
  BOOL FetchWithRetries(LPCSTR url);

  // Fetches the signature beside the update description (its URL with ".sig" appended) next
  // to the description's copy at `descriptionPath`, checks it against `keys` (at least one
  // usable) and deletes it again. TRUE when one of the keys made it; FALSE, with the reason
  // told to the operator, for a signature that is missing, malformed or made by no key.
  BOOL DescriptionSignatureAccepted(LPCSTR descriptionName, LPCSTR descriptionPath, const CUpdateKeys& keys);

  // TRUE when the reboot threshold compares at or above the installed Connection Manager's
  // version, byte by byte: its upgrade then ends with the handset's restart.
  BOOL RebootDue() const;

  CIniFile iniUpdate;
  CIniFile iniLocalCm;
  CIniFile iniLocalAl;
  CDownloadJob download;
  CPackageExtractor extractor;
  HWND hProgress = nullptr;
  HWND hStatus = nullptr;
  HWND hDialog = nullptr;
  CManagedApp cm{FALSE};
  CManagedApp al{TRUE};
  char requireReboot[SERVER_VERSION_SIZE] = {};
  char sectionName[MAX_PATH] = {};
  // The update description's signature was checked against brivaner.ini's keys: every package
  // must then have the digest the description gives.
  BOOL descriptionSigned = FALSE;
  int alInstalled = 0;
};

// The one update object of the process, built before the program's entry runs.
extern CUpdater g_updater;
