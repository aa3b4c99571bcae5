#include "update/outcome_entry.h"

#include <cstdio>

#include "ce/timing.h"
#include "ce/sysinfo.h"
#include "ce/text.h"
#include "net/log_report.h"
#include "settings/handset_draws.h"
#include "settings/skip_notes.h"
#include "settings/text_helpers.h"
#include "update/updater.h"

namespace {

// As much of the OEM information as its first query reads (37 units, as the section is
// chosen); empty when it can't be read.
void Model(char (&out)[MAX_PATH]) {
  WCHAR oem[37] = {};
  out[0] = '\0';
  if (SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0)) WideToAnsi(out, oem, MAX_PATH, CP_ACP);
}

}  // namespace

std::string PercentEncoded(LPCSTR text, std::size_t maxBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool kept = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                      c == '-' || c == '_';
    if (out.size() + (kept ? 1 : 3) > maxBytes) break;
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string OutcomeEntry(const COutcome& o) {
  char date[16];
  std::snprintf(date, sizeof date, "%04u%02u%02u", o.year % 10000, o.month % 100, o.day % 100);
  return std::string("date=") + date + "&model=" + PercentEncoded(o.model, ENTRY_MODEL_BYTES) + "&id=" + o.id +
         "&upgrade=" + o.tag + "&from=" + PercentEncoded(o.from, ENTRY_VERSION_BYTES) +
         "&to=" + PercentEncoded(o.to, ENTRY_VERSION_BYTES) + "&result=" + o.result + "&reason=" + o.reason;
}

void QueueOutcome(const CManagedApp& app, LPCSTR from, LPCSTR to, LPCSTR result, LPCSTR reason) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char model[MAX_PATH];
  Model(model);
  char id[HANDSET_ID_DIGITS + 1];
  HandsetId(id);
  const std::string entry = OutcomeEntry({.year = now.wYear, .month = now.wMonth, .day = now.wDay, .model = model,
                                          .id = id, .tag = app.tag, .from = from, .to = to, .result = result,
                                          .reason = reason});
  WCHAR wide[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, entry.c_str(), -1, wide, MAX_PATH)) QueueLogEntry(wide);
}

void QueueSkippedOnce(const CManagedApp& app, LPCSTR reason) {
  const std::string note = std::string(reason) + "&to=" + PercentEncoded(app.serverVersion, MAX_PATH / 2);
  if (SkipAlreadyTold(app.tag, note.c_str())) return;
  // Queued before it is remembered: an interruption in between tells it twice, never not at all.
  QueueOutcome(app, app.localVersion, app.serverVersion, "skipped", reason);
  RememberSkipTold(app.tag, note.c_str());
}
