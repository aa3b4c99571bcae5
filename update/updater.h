// The update object: everything one update run needs, held by the single global g_updater.
// Its texts are NUL-terminated 8-bit strings in the handset's ANSI code page.
#pragma once

#include "ce/types.h"
#include "net/download_job.h"
#include "settings/ini_file.h"
#include "settings/ini_reader.h"
#include "update/signed_description.h"
#include "zip/package_extractor.h"

// Room for any version text or reboot threshold the update description's text search can give,
// so that two different versions never compare equal because both were cut.
constexpr DWORD SERVER_VERSION_SIZE = INI_RAW_VALUE_SIZE;
// Room for any version a local.ini's line lookup can give.
constexpr DWORD LOCAL_VERSION_SIZE = INI_VALUE_SIZE;

// The caller's buffers of one run, filled by CheckForUpdates.
struct CUpdateCheck {
  char updateIniPath[MAX_PATH];                    // the local copy of the update description
  char serverCmVersion[SERVER_VERSION_SIZE];       // "CM_Version=" of the handset's section
  char serverAlVersion[SERVER_VERSION_SIZE];       // "AL_Version="
  char localCmVersion[LOCAL_VERSION_SIZE];         // "Version" of the Connection Manager's local.ini
  char localAlVersion[LOCAL_VERSION_SIZE];         // "Version" of the Launcher's local.ini
  BOOL cmLocalPresent;                             // the Connection Manager's local.ini was read
  BOOL alLocalPresent;                             // the Launcher's local.ini was read
};

// The SHA-256 a package must have, as the handset's section of the update description gives it
// ("CM_SHA256=", "AL_SHA256="), trimmed. Not given: the package is taken as it comes.
struct CPackageDigest {
  BOOL given;
  char hex[SERVER_VERSION_SIZE];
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

  // Fetches the package of the Launcher (which 1) or the Connection Manager (0) into its working
  // folder; TRUE when the package file was received. Under a signed description a package
  // whose digest the description doesn't give is not fetched (FALSE).
  BOOL DownloadPackage(int which);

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
  // At first the update description's file name; once the Connection Manager's local.ini has
  // been read, its "ZipFile".
  char cmZipName[MAX_PATH] = {};
  char alZipName[MAX_PATH] = {};
  char cmFolder[MAX_PATH] = {};  // ends in a backslash
  char alFolder[MAX_PATH] = {};  // ends in a backslash
  char requireReboot[SERVER_VERSION_SIZE] = {};
  char sectionName[MAX_PATH] = {};
  char cmLocalVersion[LOCAL_VERSION_SIZE] = {};
  CPackageDigest cmDigest = {};
  CPackageDigest alDigest = {};
  // The update description's signature was checked against brivaner.ini's keys: every package
  // must then have the digest the description gives.
  BOOL descriptionSigned = FALSE;
  // The package being fetched and installed; points into the run's own buffer during the run.
  LPCSTR packagePath = nullptr;
  // The version that package brings, as the update description names it; the installers write
  // it into their mark of an unfinished installation.
  LPCSTR packageVersion = "";
  LPCSTR cmUrl = nullptr;
  LPCSTR alUrl = nullptr;
  int alInstalled = 0;
};

// The one update object of the process, built before the program's entry runs.
extern CUpdater g_updater;
