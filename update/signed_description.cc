// The update check's side of signed update descriptions: the signature fetched beside the
// description and checked against brivaner.ini's keys before anything in it is believed.
#include "update/signed_description.h"

#include <cstdio>
#include <cstring>

#include "ce/debug.h"
#include "ce/files.h"
#include "settings/settings.h"
#include "settings/text_helpers.h"
#include "update/file_steps.h"
#include "update/updater.h"

namespace {

constexpr DWORD kUrlSize = 2048;
constexpr DWORD kLineSize = 512;
constexpr char kSignatureSuffix[] = ".sig";

void ReadKey(CUpdateKeys& keys, LPCWSTR setting, LPCSTR name) {
  if (!setting[0]) return;
  keys.configured = TRUE;
  char text[MAX_PATH];
  WideToAnsi(text, setting, MAX_PATH, CP_ACP);
  if (ParseUpdateKey(text, keys.keys[keys.count])) {
    keys.names[keys.count++] = name;
    return;
  }
  char line[kLineSize];
  std::snprintf(line, sizeof line, "brivaner.ini: %s is not the base64 of a 32-byte Ed25519 public key; it is not used",
                name);
  OperatorLine(line);
}

// The operator's line for a refused signature.
void ReportRefusal(SignatureCheck check, LPCSTR description) {
  const char* why = "";
  switch (check) {
    case SignatureCheck::kMissing: why = "signature %s.sig could not be fetched"; break;
    case SignatureCheck::kTooLarge: why = "signature file %s.sig is larger than 1024 bytes"; break;
    case SignatureCheck::kMalformed: why = "signature %s.sig is not the base64 of a 64-byte Ed25519 signature"; break;
    case SignatureCheck::kNoMatch: why = "signature does not match any configured key"; break;
    case SignatureCheck::kDescriptionTooLarge: why = "larger than 1 MiB, too large to verify"; break;
    case SignatureCheck::kUnreadable: why = "could not be read to verify its signature"; break;
    case SignatureCheck::kMatches: return;
  }
  char reason[kLineSize];
  std::snprintf(reason, sizeof reason, why, description);
  char line[2 * kLineSize];
  std::snprintf(line, sizeof line, "%s: %s; nothing is upgraded", description, reason);
  OperatorLine(line);
}

}  // namespace

void OperatorLine(LPCSTR text) {
  WCHAR wide[2 * kLineSize];
  if (AnsiToWide(wide, text, 2 * kLineSize, CP_ACP)) OutputDebugStringW(wide);
}

CUpdateKeys ReadUpdateKeys() {
  CUpdateKeys keys;
  ReadKey(keys, g_updateKey, "UPDATE_KEY");
  ReadKey(keys, g_updateKey2, "UPDATE_KEY2");
  return keys;
}

BOOL CUpdater::DescriptionSignatureAccepted(LPCSTR descriptionName, LPCSTR descriptionPath,
                                            const CUpdateKeys& keys) {
  char signatureName[MAX_PATH];
  char url[kUrlSize];
  char signaturePath[MAX_PATH];
  SignatureCheck check = SignatureCheck::kMissing;
  int matched = -1;
  // Names that don't fit count as a signature that could not be fetched.
  if (JoinAnsi(signatureName, MAX_PATH, descriptionName, kSignatureSuffix) &&
      JoinAnsi(url, kUrlSize, cm.baseUrl, signatureName) &&
      JoinAnsi(signaturePath, MAX_PATH, descriptionPath, kSignatureSuffix)) {
    const WidePath signatureFile("", signaturePath);
    // A signature left by an interrupted run must not stand in for one this run could not fetch.
    DeleteFileW(signatureFile);
    if (FetchWithRetries(url)) {
      check = CheckDescriptionSignature(descriptionPath, signaturePath, keys.keys, keys.count, &matched);
    }
    DeleteFileW(signatureFile);
  }
  if (check != SignatureCheck::kMatches) {
    ReportRefusal(check, descriptionName);
    return FALSE;
  }
  char line[kLineSize];
  std::snprintf(line, sizeof line, "%s: signature verified with %s", descriptionName, keys.names[matched]);
  OperatorLine(line);
  return TRUE;
}
