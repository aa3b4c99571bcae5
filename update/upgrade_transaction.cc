#include "update/upgrade_transaction.h"

#include <cstdio>
#include <cstring>

#include "ce/handles.h"
#include "ce/text.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "net/log_report.h"
#include "settings/settings.h"
#include "settings/upgrade_attempts.h"
#include "update/app_control.h"

namespace {

// How often the wait for a new application looks for its window.
constexpr DWORD kLookMs = 250;
// A version text in an entry of the log queue, percent-encoded: at most this many bytes of it.
constexpr std::size_t kShownVersionBytes = 40;
constexpr std::size_t kLabelSize = MAX_PATH;

LPCSTR FaultName(UpgradeFault fault) {
  switch (fault) {
    case UpgradeFault::kNone: return "none";
    case UpgradeFault::kExtract: return "extract";
    case UpgradeFault::kPlace: return "place";
    case UpgradeFault::kExited: return "exited";
    case UpgradeFault::kNoWindow: return "no-window";
    case UpgradeFault::kInterrupted: return "interrupted";
  }
  return "unknown";
}

// A version from the update description or a local.ini as it may stand in a query string:
// bytes other than letters, digits, "." "-" "_" as %XX, cut at kShownVersionBytes.
std::string Encoded(LPCSTR version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; version[i] && i < kShownVersionBytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(version[i]);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The journal's label: the versions of the upgrade, "from=<from>&to=<to>", as the log entry
// names them.
std::string Label(LPCSTR from, LPCSTR to) { return "from=" + Encoded(from) + "&to=" + Encoded(to); }

// The version a label names after `key` ("to="), decoded.
std::string FromLabel(const char* label, const char* key) {
  const char* at = std::strstr(label, key);
  std::string value;
  if (!at) return value;
  for (at += std::strlen(key); *at && *at != '&'; ++at) {
    if (*at == '%' && at[1] && at[2]) {
      const char hex[3] = {at[1], at[2], 0};
      value += static_cast<char>(std::strtol(hex, nullptr, 16));
      at += 2;
    } else {
      value += *at;
    }
  }
  return value;
}

void QueueOutcome(const CManagedApp& app, const char* label, LPCSTR result, UpgradeFault fault) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char entry[MAX_PATH];
  std::snprintf(entry, sizeof entry, "date=%04u%02u%02u&upgrade=%s&%s&result=%s&reason=%s",
                static_cast<unsigned>(now.wYear), static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay),
                app.tag, label, result, FaultName(fault));
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, entry, -1, wide, MAX_PATH)) QueueLogEntry(wide);
}

void Close(const CManagedApp& app) {
  if (app.launcher) {
    CloseLauncher();
  } else {
    CloseConnectionManager();
  }
}

// Rolls the transaction back and tells of it; `label` names its versions.
void Undo(CManagedApp& app, const char* label, UpgradeFault fault) {
  const LPCSTR result = app.transaction.Placing() ? "rolled-back" : "failed";
  // A rollback that could not finish leaves the journal, and the next run tries again.
  app.transaction.RollBack();
  CountFailedAttempt(app.tag, FromLabel(label, "&to=").c_str());
  QueueOutcome(app, label, result, fault);
}

}  // namespace

BOOL BeginUpgrade(CManagedApp& app, LPCSTR version) {
  WCHAR package[MAX_PATH];
  // The package is used up by the change: it goes when the change ends, also when a later run
  // ends it.
  return app.transaction.Begin(app.journal, Label(app.localVersion, version).c_str(), app.tag) &&
         (!MultiByteToWideChar(CP_ACP, 0, app.packagePath, -1, package, MAX_PATH) || !package[0] ||
          app.transaction.Discard(package));
}

UpgradeFault StartAndProve(const CManagedApp& app) {
  const HANDLE process = app.launcher ? StartLauncherWatched() : StartConnectionManagerWatched();
  const DWORD limit = HealthWaitMs();
  const DWORD start = GetTickCount();
  UpgradeFault fault = UpgradeFault::kNoWindow;
  for (;;) {
    if (!process || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      fault = UpgradeFault::kExited;
      break;
    }
    if (FindWindowW(app.windowClass, nullptr)) {
      fault = UpgradeFault::kNone;
      break;
    }
    if (ElapsedTicks(start, GetTickCount()) >= limit) break;
    Sleep(kLookMs);
  }
  if (process) CloseHandle(process);
  return fault;
}

void UndoUpgrade(CManagedApp& app, LPCSTR from, LPCSTR to, UpgradeFault fault) {
  Undo(app, Label(from, to).c_str(), fault);
}

BOOL CommitUpgrade(CManagedApp& app) {
  if (!app.transaction.Commit()) return FALSE;
  ClearFailedAttempts(app.tag);
  return TRUE;
}

BOOL AttemptsUsedUp(const CManagedApp& app, LPCSTR version) {
  return FailedAttempts(app.tag, version) >= UpgradeAttempts();
}

BOOL RecoverUpgrade(CManagedApp& app) {
  char label[kLabelSize];
  switch (app.transaction.Recover(app.journal, label)) {
    case CStagedFiles::Found::kNone:
      return TRUE;
    case CStagedFiles::Found::kCommitted:
      return CommitUpgrade(app);
    case CStagedFiles::Found::kAwaiting: {
      // Placed and claimed, to be proven now: up already (it may be what started this run), or
      // started and watched.
      const UpgradeFault fault =
          FindWindowW(app.windowClass, nullptr) ? UpgradeFault::kNone : StartAndProve(app);
      if (fault == UpgradeFault::kNone) return CommitUpgrade(app);
      Close(app);
      Undo(app, label, fault);
      app.start();
      return !app.transaction.Active();
    }
    case CStagedFiles::Found::kUnfinished:
      break;
  }
  // Its files go back under an application that isn't running; it is running again afterwards.
  if (FindWindowW(app.windowClass, nullptr)) Close(app);
  Undo(app, label, UpgradeFault::kInterrupted);
  if (!FindWindowW(app.windowClass, nullptr)) app.start();
  return !app.transaction.Active();
}
