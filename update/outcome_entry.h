// The log queue's entry that tells the operator how one upgrade attempt went:
//
//   date=YYYYMMDD&model=<model>&id=<handset id>&upgrade=CM|AL&from=<v>&to=<v>&result=<result>&reason=<reason>
//
// Texts are percent-encoded (letters, digits, "." "-" "_" kept, every other byte %XX) and cut at
// a whole byte, so that the entry never passes what the queue's reader takes (ENTRY_CHARS).
#pragma once

#include <string>

#include "ce/types.h"

struct CManagedApp;

// The most characters an entry of the log queue may have and still be read whole: the report
// reads at most 260 bytes of a value, terminator included.
constexpr std::size_t ENTRY_CHARS = 129;
// The most bytes of each encoded text an entry carries. With the longest result and reason
// ("rolled-back", "interrupted") the fixed fields take 99 characters, which leaves 30.
constexpr std::size_t ENTRY_MODEL_BYTES = 10;
constexpr std::size_t ENTRY_VERSION_BYTES = 10;

// `text` percent-encoded, cut before the byte whose encoding would pass `maxBytes`.
std::string PercentEncoded(LPCSTR text, std::size_t maxBytes);

struct COutcome {
  unsigned year, month, day;
  LPCSTR model;    // the handset's OEM information, 8-bit
  LPCSTR id;       // the handset id, 16 lowercase hexadecimal digits
  LPCSTR tag;      // "CM" or "AL"
  LPCSTR from;     // the installed version
  LPCSTR to;       // the offered version
  LPCSTR result;   // "ok", "failed", "rolled-back" or "skipped"
  LPCSTR reason;   // a word, or empty
};

// The entry for `outcome`.
std::string OutcomeEntry(const COutcome& outcome);

// Queues the entry of an attempt at upgrading `app` from `from` to `to`, with today's date,
// the handset's model and its id (made and kept on first use).
void QueueOutcome(const CManagedApp& app, LPCSTR from, LPCSTR to, LPCSTR result, LPCSTR reason);

// Queues a "skipped" entry for the application's offered version (its serverVersion, from its
// localVersion) with `reason`, unless the same version was told skipped for the same reason
// last (settings/skip_notes.h): a handset outside a share tells it once, not every day.
void QueueSkippedOnce(const CManagedApp& app, LPCSTR reason);
