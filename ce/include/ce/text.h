// Character conversion between the handset's 8-bit code pages and UTF-16.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "ce/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// `inLength` -1: `in` is NUL-terminated and the terminator is converted too. `outCapacity` 0:
// returns the size needed. Returns the number of units written, 0 on failure with
// ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION (invalid input when
// MB_ERR_INVALID_CHARS is given) or ERROR_INVALID_PARAMETER. Without MB_ERR_INVALID_CHARS a
// sequence without a character becomes U+003F ('?'), as the handset's tables give: in CP949 a
// lead byte (0x81-0xFE) and a trail byte (0x41-0x5A, 0x61-0x7A, 0x81-0xFE) are one character,
// and such a pair without a mapping is one '?'; a lead byte cut by the end or followed by any
// other byte is a '?' of its own, and the byte after it is read on its own. In UTF-8 each
// byte of a bad sequence becomes U+FFFD. Nothing is read beyond `inLength` bytes.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int inLength, LPWSTR out,
                        int outCapacity);
// `defaultChar` (null: "?") stands for each character the code page has no bytes for; only its
// first character is used (two bytes when the first is a CP949 lead byte and the second can
// trail it, otherwise one), and nothing after that is read.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR in, int inLength, LPSTR out,
                        int outCapacity, LPCSTR defaultChar, BOOL* usedDefaultChar);

// The handset's wsprintfW: %s (UTF-16 text), %S (8-bit text), %d %i %u %x %X %c %%, with
// flags '-' '0', a width and a precision for strings. Writes at most 1024 units including
// the terminator and returns the units written without it.
int wsprintfW(LPWSTR out, LPCWSTR format, ...);
int wvsprintfW(LPWSTR out, LPCWSTR format, va_list args);

int lstrlenW(LPCWSTR s);
// Converts the first `length` units of `text` in place to the case the handset compares names
// in (Unicode simple case folding, as file, key and class names compare), so that two names
// the device takes for one come out alike. Returns `length`; a surrogate pair stays whole.
DWORD CharLowerBuffW(LPWSTR text, DWORD length);
// Compares two texts as the handset compares names (by their case folding): 0 when they name
// the same thing, otherwise the sign of the first folded unit that differs.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

namespace ce {

// The code point that starts at text[i], with i moved past it: a surrogate pair gives the code
// point it forms; an unpaired surrogate is given as itself.
char32_t NextCodePoint(std::u16string_view text, std::size_t& i);
// True when `text` holds a surrogate that is not part of a pair.
bool HasUnpairedSurrogate(std::u16string_view text);

// Conversions used inside the platform layer (host paths are UTF-8).
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// The device's ANSI code page as an iconv name ("CP949" for 949).
std::string IconvNameOfCodePage(UINT codePage);

}  // namespace ce
