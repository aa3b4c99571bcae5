#include "update/description_freshness.h"

#include <cstdio>

#include "ce/text.h"
#include "ce/timing.h"
#include "net/log_report.h"
#include "settings/description_fields.h"
#include "settings/description_serial.h"
#include "settings/told_notes.h"
#include "update/signed_description.h"
#include "update/updater.h"

namespace {

void Refuse(LPCSTR name, LPCSTR why) {
  char line[3 * MAX_PATH];
  std::snprintf(line, sizeof line, "%s: %s; nothing is upgraded", name, why);
  OperatorLine(line);
}

// Tells the operator, through the log queue that the next accepted run sends, of a refusal
// that an attacker's description can't cause to be hidden: `what` tells it from another (the
// same refusal run after run is queued once), `detail` follows it in the entry.
constexpr WCHAR kLastRefusal[] = u"LastRefusal";

void QueueRefusal(LPCSTR what, LPCSTR detail) {
  if (AlreadyTold(kLastRefusal, what)) return;
  SYSTEMTIME today{};
  GetLocalTime(&today);
  char entry[MAX_PATH];
  const int length = std::snprintf(entry, sizeof entry, "date=%04u%02u%02u&description=refused&%s%s",
                                   static_cast<unsigned>(today.wYear), static_cast<unsigned>(today.wMonth),
                                   static_cast<unsigned>(today.wDay), what, detail);
  if (length < 0 || length >= static_cast<int>(sizeof entry)) return;
  WCHAR wide[MAX_PATH];
  // Queued before it is remembered: an interruption in between tells it twice, never not at all.
  if (MultiByteToWideChar(CP_ACP, 0, entry, -1, wide, MAX_PATH)) QueueLogEntry(wide);
  RememberTold(kLastRefusal, what);
}

// The time as the log entry gives it, without separators: 20270201T000000Z.
void CompactTime(const SYSTEMTIME& time, char (&text)[UTC_TIME_TEXT_SIZE]) {
  FormatUtcTime(time, text);
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (*in != '-' && *in != ':') *out++ = *in;
  }
  *out = '\0';
}

}  // namespace

BOOL DescriptionIsCurrent(CIniFile& ini, LPCSTR path, LPCSTR name) {
  // A description without a serial counts as serial 0, so a fleet whose descriptions never
  // carried one goes on as before, and a handset that has accepted one refuses a description
  // without it. One without an expiry never expires.
  char text[SERVER_VERSION_SIZE] = {};
  DWORD serial = 0;
  if (ini.GetRawValue(path, "SIGNATURE", "Serial=", text, sizeof text) == 0 && !ParseDescriptionSerial(text, &serial)) {
    Refuse(name, "[SIGNATURE] Serial= is not a whole number");
    return FALSE;
  }
  text[0] = '\0';
  SYSTEMTIME expires{};
  const bool expiring = ini.GetRawValue(path, "SIGNATURE", "Expires=", text, sizeof text) == 0;
  if (expiring && !ParseUtcTime(text, &expires)) {
    Refuse(name, "[SIGNATURE] Expires= is not a UTC time such as 2027-02-01T00:00:00Z");
    return FALSE;
  }

  const DWORD accepted = AcceptedDescriptionSerial();
  if (serial < accepted) {
    char why[MAX_PATH];
    std::snprintf(why, sizeof why, "serial %lu is below %lu, the highest this handset accepted",
                  static_cast<unsigned long>(serial), static_cast<unsigned long>(accepted));
    Refuse(name, why);
    char what[64], detail[32];
    std::snprintf(what, sizeof what, "reason=serial&serial=%lu", static_cast<unsigned long>(serial));
    std::snprintf(detail, sizeof detail, "&kept=%lu", static_cast<unsigned long>(accepted));
    QueueRefusal(what, detail);
    return FALSE;
  }

  // The handset's clock is the only time it has. One far behind takes an expired description
  // for a current one (the risk every signed repository without a trusted time takes); one
  // far ahead refuses current descriptions until it is set right, and the operator learns of
  // it from the handset's clock in the entry.
  SYSTEMTIME now{};
  GetSystemTime(&now);
  if (expiring && CompareUtcTimes(now, expires) >= 0) {
    char expiry[UTC_TIME_TEXT_SIZE], clock[UTC_TIME_TEXT_SIZE];
    FormatUtcTime(expires, expiry);
    FormatUtcTime(now, clock);
    char why[MAX_PATH];
    std::snprintf(why, sizeof why, "expired at %s, and the handset's clock reads %s", expiry, clock);
    Refuse(name, why);
    char what[64], detail[32];
    CompactTime(expires, expiry);
    CompactTime(now, clock);
    std::snprintf(what, sizeof what, "reason=expired&expires=%s", expiry);
    std::snprintf(detail, sizeof detail, "&clock=%s", clock);
    QueueRefusal(what, detail);
    return FALSE;
  }
  KeepDescriptionSerial(serial);
  ForgetTold(kLastRefusal);
  return TRUE;
}
