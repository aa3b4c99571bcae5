#include "net/resume_record.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kFirstLine[] = "brivaner partial download 1\n";

bool IsPrintable(char c) { return c >= 0x20 && c <= 0x7E; }

// A decimal number of at most 10 digits that fits 32 bits, from `*text` on; advances past it.
bool ReadNumber(LPCSTR& text, LPCSTR end, DWORD& out) {
  unsigned long long value = 0;
  int digits = 0;
  while (text < end && *text >= '0' && *text <= '9') {
    if (++digits > 10) return false;
    value = value * 10 + static_cast<unsigned>(*text - '0');
    ++text;
  }
  if (digits == 0 || value > 0xFFFFFFFFull) return false;
  out = static_cast<DWORD>(value);
  return true;
}

bool Expect(LPCSTR& text, LPCSTR end, LPCSTR literal) {
  const std::size_t n = std::strlen(literal);
  if (static_cast<std::size_t>(end - text) < n || std::memcmp(text, literal, n) != 0) return false;
  text += n;
  return true;
}

// The rest of the line into `out` (`capacity` bytes, terminated), past its "\n". The text must
// hold no terminator or CR and must fit.
bool ReadLine(LPCSTR& text, LPCSTR end, LPSTR out, DWORD capacity) {
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', end - text));
  if (!newline) return false;
  const std::size_t n = newline - text;
  if (n == 0 || n >= capacity || std::memchr(text, '\0', n) || std::memchr(text, '\r', n)) return false;
  std::memcpy(out, text, n);
  out[n] = '\0';
  text = newline + 1;
  return true;
}

LPCSTR ValidatorKey(ValidatorKind kind) {
  return kind == ValidatorKind::kEntityTag ? "etag=" : "last-modified=";
}

bool UsableUrl(LPCSTR url) {
  const std::size_t n = strnlen(url, kResumeUrlCapacity);
  return n > 0 && n < kResumeUrlCapacity && !std::strpbrk(url, "\r\n");
}

}  // namespace

BOOL IsUsableValidator(LPCSTR text, ValidatorKind kind) {
  if (!text || kind == ValidatorKind::kNone) return FALSE;
  const std::size_t n = strnlen(text, kValidatorCapacity);
  if (n == 0 || n >= kValidatorCapacity) return FALSE;
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsPrintable(text[i])) return FALSE;
  }
  if (kind == ValidatorKind::kEntityTag) {
    // A strong entity tag is a quoted string; "W/" marks a weak one.
    return n >= 2 && text[0] == '"' && text[n - 1] == '"' ? TRUE : FALSE;
  }
  return TRUE;
}

DWORD FormatResumeRecord(const CResumeRecord& record, LPSTR out, DWORD capacity) {
  if (!UsableUrl(record.url) || !IsUsableValidator(record.validator, record.kind) ||
      record.total == 0 || record.held >= record.total) {
    return 0;
  }
  const int n = std::snprintf(out, capacity, "%surl=%s\ntotal=%lu\nheld=%lu\n%s%s\n", kFirstLine,
                              record.url, static_cast<unsigned long>(record.total),
                              static_cast<unsigned long>(record.held), ValidatorKey(record.kind),
                              record.validator);
  return n > 0 && static_cast<DWORD>(n) < capacity ? static_cast<DWORD>(n) : 0;
}

BOOL ParseResumeRecord(LPCSTR text, DWORD length, CResumeRecord& out) {
  LPCSTR at = text;
  LPCSTR end = text + length;
  if (!Expect(at, end, kFirstLine) || !Expect(at, end, "url=") ||
      !ReadLine(at, end, out.url, kResumeUrlCapacity) || !Expect(at, end, "total=") ||
      !ReadNumber(at, end, out.total) || !Expect(at, end, "\nheld=") ||
      !ReadNumber(at, end, out.held) || !Expect(at, end, "\n")) {
    return FALSE;
  }
  if (Expect(at, end, ValidatorKey(ValidatorKind::kEntityTag))) {
    out.kind = ValidatorKind::kEntityTag;
  } else if (Expect(at, end, ValidatorKey(ValidatorKind::kLastModified))) {
    out.kind = ValidatorKind::kLastModified;
  } else {
    return FALSE;
  }
  if (!ReadLine(at, end, out.validator, kValidatorCapacity) || at != end) return FALSE;
  return IsUsableValidator(out.validator, out.kind) && out.total != 0 && out.held < out.total
             ? TRUE
             : FALSE;
}

BOOL ParseContentRange(LPCSTR text, CByteRange& out) {
  if (!text) return FALSE;
  LPCSTR end = text + std::strlen(text);
  LPCSTR at = text;
  static constexpr char kUnit[] = "bytes ";
  for (const char c : std::string_view(kUnit, sizeof kUnit - 1)) {
    if (at == end || (*at | 0x20) != (c | 0x20)) return FALSE;
    ++at;
  }
  if (!ReadNumber(at, end, out.first) || !Expect(at, end, "-") || !ReadNumber(at, end, out.last) ||
      !Expect(at, end, "/") || !ReadNumber(at, end, out.total) || at != end) {
    return FALSE;
  }
  return out.first <= out.last && out.last < out.total ? TRUE : FALSE;
}
