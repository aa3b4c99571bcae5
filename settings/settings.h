// The program's settings, read from section "BRIVANE" of "brivaner.ini" in the program's own
// folder. The globals are UTF-16, start empty and keep what the last LoadSettings stored.
#pragma once

#include "ce/types.h"

constexpr int SETTINGS_URL_SIZE = 2048;

extern WCHAR g_url[SETTINGS_URL_SIZE];           // "URL": required, otherwise unused
extern WCHAR g_cmUrl[SETTINGS_URL_SIZE];         // "CM_URL": required
extern WCHAR g_alUrl[SETTINGS_URL_SIZE];         // "AL_URL": required
extern WCHAR g_serverIni[MAX_PATH];              // "SERVER_INI", default "update.ini"
extern WCHAR g_localIni[MAX_PATH];               // "LOCAL_INI", default "local.ini"
extern WCHAR g_cmWorkingFolder[MAX_PATH];        // "CM_WORKING_FOLDER", default: program folder
extern WCHAR g_alWorkingFolder[MAX_PATH];        // "AL_WORKING_FOLDER", default: program folder
// "CA_FILE", default empty: the device path of a PEM file of certificate authorities that
// https downloads trust besides the handset's own store.
extern WCHAR g_caFile[MAX_PATH];
// "UPDATE_KEY=" and "UPDATE_KEY2=", default empty: raw Ed25519 public keys in base64. With
// either set, the update description must carry a signature made by one of them. The keys
// end at their "=" (no blank before it), so that "UPDATE_KEY" never takes "UPDATE_KEY2"'s line.
extern WCHAR g_updateKey[MAX_PATH];
extern WCHAR g_updateKey2[MAX_PATH];

// "HEALTH_WAIT", default 30000: how long, in milliseconds, a newly installed application has to
// come up (its process running, its main window there) before its upgrade is rolled back.
extern WCHAR g_healthWait[MAX_PATH];
// "UPGRADE_ATTEMPTS", default 3: how many times one version of an application is tried when its
// installation fails or is rolled back, before it is skipped until another version is offered.
extern WCHAR g_upgradeAttempts[MAX_PATH];
// The two above as numbers: their defaults when the text is empty or not a whole number
// (UPGRADE_ATTEMPTS at least 1).
DWORD HealthWaitMs();
DWORD UpgradeAttempts();

// Reads the twelve settings in the order above. TRUE when "URL", "CM_URL" and "AL_URL" were
// all found (an empty value counts); the nine optional ones then hold their value or default.
// FALSE at the first required key that is missing (or when the file can't be read): the
// globals filled before it keep their new contents, the later ones are not touched. The
// program's folder used as a default has no trailing backslash.
BOOL LoadSettings();

// TRUE when brivaner.ini gives "UPDATE_KEY=" or "UPDATE_KEY2=" a value, whatever else it holds or
// lacks: a handset that asks for signed descriptions, which no run may go without, also when a
// required setting is missing and LoadSettings stopped before the keys.
BOOL SettingsNameAnUpdateKey();
