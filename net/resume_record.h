// What the handset keeps beside a partly downloaded file so that a later attempt, or a later
// run, can ask the server for the rest only; and the checks of the answer that continues it.
// Pure text work: no file or network call.
#pragma once

#include "ce/types.h"

// Room for the URL of a download, terminator included (the download's own URL buffer).
constexpr DWORD kResumeUrlCapacity = 2048;
// Room for a validator, terminator included; a longer one is not used for resuming.
constexpr DWORD kValidatorCapacity = 256;
// Room for a record's whole text.
constexpr DWORD kResumeRecordCapacity = kResumeUrlCapacity + kValidatorCapacity + 128;

// The validator a range request is made conditional on (If-Range): the first answer's strong
// ETag, else its Last-Modified. Without one a partial file is never resumed.
enum class ValidatorKind { kNone, kEntityTag, kLastModified };

struct CResumeRecord {
  CHAR url[kResumeUrlCapacity];
  ValidatorKind kind;
  CHAR validator[kValidatorCapacity];
  DWORD total;  // the whole file's length, as the first answer gave it
  DWORD held;   // the bytes from the file's start that are on storage; below `total`
};

// The record as text into `out` (`capacity` bytes); its length, or 0 when it doesn't fit or
// the record is not one that ParseResumeRecord takes.
DWORD FormatResumeRecord(const CResumeRecord& record, LPSTR out, DWORD capacity);
// Takes exactly what FormatResumeRecord writes, nothing else: a URL, a usable validator, a
// non-zero total and `held` below it. FALSE otherwise, with `out` unusable.
BOOL ParseResumeRecord(LPCSTR text, DWORD length, CResumeRecord& out);

// TRUE when `text` (an answer's ETag or Last-Modified, null when it had none) can be recorded
// as a validator of `kind`: printable ASCII that fits, and for an ETag a strong one (a weak
// "W/" tag can't make a range conditional).
BOOL IsUsableValidator(LPCSTR text, ValidatorKind kind);

// A Content-Range of "bytes first-last/total" with first <= last < total, each a decimal
// number that fits 32 bits ("bytes" in any case). FALSE for anything else, an unknown total
// ("*") included.
struct CByteRange {
  DWORD first;
  DWORD last;
  DWORD total;
};
BOOL ParseContentRange(LPCSTR text, CByteRange& out);
