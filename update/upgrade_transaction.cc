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
#include "update/outcome_entry.h"

namespace {

// How often the wait for a new application looks for its window.
constexpr DWORD kLookMs = 250;
// A version in a journal's label: room for the first 40 bytes of any version, encoded.
constexpr std::size_t kLabelVersionBytes = 120;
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
// The journal's label: the versions of the upgrade, "from=<from>&to=<to>", as the log entry
// names them.
std::string Label(LPCSTR from, LPCSTR to) {
  return "from=" + PercentEncoded(from, kLabelVersionBytes) + "&to=" + PercentEncoded(to, kLabelVersionBytes);
}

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

// Queues the log entry of the transaction named by `label`.
void QueueLabelled(const CManagedApp& app, const char* label, LPCSTR result, LPCSTR reason) {
  QueueOutcome(app, FromLabel(label, "from=").c_str(), FromLabel(label, "&to=").c_str(), result, reason);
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
  QueueLabelled(app, label, result, FaultName(fault));
}

}  // namespace

BOOL BeginUpgrade(CManagedApp& app, LPCSTR version) {
  WCHAR package[MAX_PATH];
  // The package is used up by the change: it goes when the change ends, also when a later run
  // ends it.
  const std::string label = Label(app.localVersion, version);
  std::snprintf(app.upgradeLabel, sizeof app.upgradeLabel, "%s", label.c_str());
  return app.transaction.Begin(app.journal, label.c_str(), app.tag) &&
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
  // After the commit: an interruption before this line leaves the committed journal, whose
  // recovery commits again and tells it then.
  QueueLabelled(app, app.upgradeLabel, "ok", "");
  return TRUE;
}

BOOL AttemptsUsedUp(const CManagedApp& app, LPCSTR version) {
  return FailedAttempts(app.tag, version) >= UpgradeAttempts();
}

BOOL RecoverUpgrade(CManagedApp& app) {
  char (&label)[kLabelSize] = app.upgradeLabel;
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
