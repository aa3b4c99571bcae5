#include "ce/text.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "ce/case_fold.h"
#include "ce/env.h"
#include "ce/last_error.h"

namespace ce {

std::string IconvNameOfCodePage(UINT codePage) {
  switch (codePage) {
    case 949: return "CP949";
    case 65001: return "UTF-8";
    case 1252: return "CP1252";
    case 437: return "CP437";
    default: return {};
  }
}

char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
  const char32_t c = text[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
  return c;
}

bool HasUnpairedSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, i);
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  }
  return false;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = NextCodePoint(text, i);
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// Decodes UTF-8 into `out`; each byte of a bad sequence becomes U+FFFD. Gives the number of
// such bytes, which a U+FFFD that the text itself holds is not.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, std::u16string& out) {
  std::size_t invalid = 0;
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n;) {
    unsigned char b = s[i];
    char32_t c;
    std::size_t len;
    if (b < 0x80) { c = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
    else { out += u'\xFFFD'; ++invalid; ++i; continue; }
    bool valid = i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      else c = (c << 6) | (s[i + k] & 0x3F);
    }
    const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\xFFFD';
      ++invalid;
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return invalid;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return out;
}

namespace {

// One iconv descriptor per thread and direction, since opening one costs more than most
// conversions the system makes; they are closed when the thread ends.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (auto& [key, cd] : converters_) iconv_close(cd);
  }
  iconv_t Get(const std::string& to, const std::string& from) {
    auto key = std::make_pair(to, from);
    auto it = converters_.find(key);
    if (it != converters_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) converters_.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::pair<std::string, std::string>, iconv_t> converters_;
};

iconv_t Converter(const std::string& to, const std::string& from) {
  thread_local ConverterCache cache;
  return cache.Get(to, from);
}

UINT ResolveCodePage(UINT codePage) {
  return codePage == CP_ACP ? CurrentEnv().Properties().codePage : codePage;
}

// Every code page the handset knows keeps ASCII as it is, so a text of ASCII alone (most
// names and paths) needs no conversion table.
template <class Unit>
bool IsAscii(const Unit* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (static_cast<std::make_unsigned_t<Unit>>(text[i]) >= 0x80) return false;
  return true;
}

bool IsKnownCodePage(UINT codePage) {
  return codePage == CP_UTF8 || !IconvNameOfCodePage(codePage).empty();
}

// CP949 is the one double-byte code page the handset knows: a lead byte 0x81-0xFE followed by
// a trail byte 0x41-0x5A, 0x61-0x7A or 0x81-0xFE is one character (or none, when the pair has
// no mapping); any other byte is a character of its own.
bool IsLeadByte(UINT codePage, unsigned char b) { return codePage == 949 && b >= 0x81 && b <= 0xFE; }

bool IsTrailByte(unsigned char b) {
  return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || (b >= 0x81 && b <= 0xFE);
}

// The number of bytes of the character that starts at in[i]: 2 for a lead byte followed by a
// trail byte, otherwise 1 (a lead byte cut by the end or followed by another byte is a
// character of its own, which has no mapping).
std::size_t CharacterLength(UINT codePage, const unsigned char* in, std::size_t i, std::size_t length) {
  return IsLeadByte(codePage, in[i]) && i + 1 < length && IsTrailByte(in[i + 1]) ? 2 : 1;
}

// Runs the `count` bytes of one character, held in a copy of the caller's, through `cd` into
// `dst`; gives the number of bytes written, 0 when the character has no mapping. The converter
// sees those bytes alone and is reset after each character, so nothing it makes of a bad
// sequence takes it beyond them (the system's CP949 converter consumes some unmapped pairs
// before it reports them, with no bytes left to count).
std::size_t ConvertOne(iconv_t cd, char* src, std::size_t count, char* dst, std::size_t capacity) {
  char* srcPtr = src;
  std::size_t srcLeft = count;
  char* dstPtr = dst;
  std::size_t dstLeft = capacity;
  const std::size_t r = iconv(cd, &srcPtr, &srcLeft, &dstPtr, &dstLeft);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (r == static_cast<std::size_t>(-1) || srcLeft != 0) return 0;
  return capacity - dstLeft;
}

// Converts one 8-bit text to UTF-16; `invalid` counts the byte sequences that had no mapping,
// each of which becomes '?'.
bool AnsiToUtf16(UINT codePage, const char* in, std::size_t length, std::u16string& out,
                 std::size_t& invalid) {
  out.clear();
  invalid = 0;
  if (IsAscii(in, length)) {
    if (!IsKnownCodePage(codePage)) return false;
    out.assign(in, in + length);
    return true;
  }
  if (codePage == CP_UTF8) {
    invalid = DecodeUtf8(reinterpret_cast<const unsigned char*>(in), length, out);
    return true;
  }
  const std::string name = IconvNameOfCodePage(codePage);
  if (name.empty()) return false;
  iconv_t cd = Converter("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  out.reserve(length);
  for (std::size_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      out += static_cast<char16_t>(bytes[i++]);
      continue;
    }
    const std::size_t count = CharacterLength(codePage, bytes, i, length);
    char src[2];
    std::memcpy(src, bytes + i, count);
    i += count;
    char dst[8];
    const std::size_t produced = ConvertOne(cd, src, count, dst, sizeof dst);
    if (produced == 0 || produced % 2 != 0) {
      ++invalid;
      out += u'?';
      continue;
    }
    for (std::size_t k = 0; k < produced; k += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(dst[k]) |
                                   (static_cast<unsigned char>(dst[k + 1]) << 8));
  }
  return true;
}

// The caller's default character is one character: its first byte, with the next one when
// that is a lead byte (a lead byte before the terminator stands alone). Nothing after it is
// read, so it needs no terminator.
std::string DefaultCharacter(UINT codePage, const char* defaultChar) {
  if (!defaultChar) return "?";
  const bool pair = IsLeadByte(codePage, static_cast<unsigned char>(defaultChar[0])) &&
                    IsTrailByte(static_cast<unsigned char>(defaultChar[1]));
  return std::string(defaultChar, pair ? 2 : 1);
}

// Converts UTF-16 to an 8-bit code page; `defaulted` counts the characters it had no byte for.
bool Utf16ToAnsi(UINT codePage, const char16_t* in, std::size_t length, const char* defaultChar,
                 std::string& out, std::size_t& defaulted) {
  out.clear();
  defaulted = 0;
  if (IsAscii(in, length)) {
    if (!IsKnownCodePage(codePage)) return false;
    out.assign(in, in + length);
    return true;
  }
  if (codePage == CP_UTF8) {
    out = Utf16ToUtf8(std::u16string(in, length));
    return true;
  }
  const std::string name = IconvNameOfCodePage(codePage);
  if (name.empty()) return false;
  iconv_t cd = Converter(name, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const std::string fallback = DefaultCharacter(codePage, defaultChar);
  const std::u16string_view text(in, length);
  for (std::size_t i = 0; i < length;) {
    const std::size_t first = i;
    NextCodePoint(text, i);
    const std::size_t units = i - first;
    char src[4];
    for (std::size_t k = 0; k < units; ++k) {
      src[2 * k] = static_cast<char>(text[first + k] & 0xFF);
      src[2 * k + 1] = static_cast<char>(text[first + k] >> 8);
    }
    char dst[16];
    const std::size_t produced = ConvertOne(cd, src, units * 2, dst, sizeof dst);
    if (produced == 0) {
      out += fallback;
      ++defaulted;
    } else {
      out.append(dst, produced);
    }
  }
  return true;
}

}  // namespace
}  // namespace ce

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inLength, LPWSTR out,
                        int outCapacity) {
  if (!in || inLength == 0 || inLength < -1 || outCapacity < 0 || (outCapacity > 0 && !out) ||
      (flags & ~MB_ERR_INVALID_CHARS)) {
    SetLastError(flags & ~MB_ERR_INVALID_CHARS ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length = inLength == -1 ? std::strlen(in) + 1 : static_cast<std::size_t>(inLength);
  std::u16string converted;
  std::size_t invalid = 0;
  if (!ce::AnsiToUtf16(ce::ResolveCodePage(codePage), in, length, converted, invalid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (outCapacity == 0) return static_cast<int>(converted.size());
  if (converted.size() > static_cast<std::size_t>(outCapacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, converted.data(), converted.size() * sizeof(char16_t));
  return static_cast<int>(converted.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inLength, LPSTR out,
                        int outCapacity, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!in || inLength == 0 || inLength < -1 || outCapacity < 0 || (outCapacity > 0 && !out) ||
      (flags & ~WC_NO_BEST_FIT_CHARS)) {
    SetLastError(flags & ~WC_NO_BEST_FIT_CHARS ? ERROR_INVALID_FLAGS : ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT resolved = ce::ResolveCodePage(codePage);
  if (resolved == CP_UTF8 && (defaultChar || usedDefaultChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::size_t length =
      inLength == -1 ? std::char_traits<char16_t>::length(in) + 1 : static_cast<std::size_t>(inLength);
  std::string converted;
  std::size_t defaulted = 0;
  if (!ce::Utf16ToAnsi(resolved, in, length, defaultChar, converted, defaulted)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = defaulted ? TRUE : FALSE;
  if (outCapacity == 0) return static_cast<int>(converted.size());
  if (converted.size() > static_cast<std::size_t>(outCapacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, converted.data(), converted.size());
  return static_cast<int>(converted.size());
}

int lstrlenW(LPCWSTR s) {
  return s ? static_cast<int>(std::char_traits<char16_t>::length(s)) : 0;
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  if (!text || length == 0) return 0;
  const std::u16string folded = ce::FoldCase(std::u16string_view(text, length));
  // Simple case folding maps a code point to one code point of the same plane, so the
  // folded text has the length of the original.
  if (folded.size() == length) std::char_traits<char16_t>::copy(text, folded.data(), length);
  return length;
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  const std::u16string left = ce::FoldCase(a ? a : u"");
  const std::u16string right = ce::FoldCase(b ? b : u"");
  const int order = left.compare(right);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}
