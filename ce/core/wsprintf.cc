/*
 * Formats UTF-16 text in the manner of wsprintf. wvsprintfW reads each % field in order as flags,
 * width, precision, size prefix and type, turns the argument into an unpadded body and lets Pad
 * fit it to the width. The result is built whole in a string, then cut and copied, so the caller's
 * buffer must have room for the cut text and its terminator, up to 1024 units.
 */
#include <cstring>
#include <string>

#include "ce/text.h"

namespace {

constexpr std::size_t kMaxUnits = 1024;  // the handset's wsprintf limit, terminator included

// The width is a minimum: a longer body goes out uncut. With zero fill the sign goes first, so -42
// at width 5 gives -0042. Left alignment wins over zero fill and pads with blanks.
void Pad(std::u16string& out, const std::u16string& body, std::size_t width, bool left,
         char16_t fill) {
  if (body.size() >= width) {
    out += body;
  } else if (left) {
    out += body;
    out.append(width - body.size(), u' ');
  } else if (fill == u'0' && !body.empty() && body[0] == u'-') {
    out += u'-';
    out.append(width - body.size(), u'0');
    out.append(body, 1);
  } else {
    out.append(width - body.size(), fill);
    out += body;
  }
}

std::u16string Digits(unsigned long long value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string text;
  // The test comes last so that 0 still gives one digit.
  do {
    text.insert(text.begin(), static_cast<char16_t>(digits[value % base]));
    value /= base;
  } while (value);
  return text;
}

}  // namespace

int wvsprintfW(LPWSTR out, LPCWSTR format, va_list args) {
  if (!out || !format) return 0;
  std::u16string result;
  for (const char16_t* p = format; *p; ++p) {
    if (*p != u'%') {
      result += *p;
      continue;
    }
    ++p;
    bool left = false;
    char16_t fill = u' ';
    for (;; ++p) {
      if (*p == u'-') left = true;
      else if (*p == u'0') fill = u'0';
      else break;
    }
    std::size_t width = 0;
    while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    std::size_t precision = SIZE_MAX;
    if (*p == u'.') {
      precision = 0;
      ++p;
      while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
    }
    bool isLong = false;
    bool forceWide = false;
    bool forceNarrow = false;
    if (*p == u'l') { isLong = true; forceWide = true; ++p; }
    else if (*p == u'h') { forceNarrow = true; ++p; }
    std::u16string body;
    switch (*p) {
      case u'\0':
        // The format ended inside a field: stepping back lets the loop's own ++p land on the
        // terminator again instead of passing it.
        --p;
        break;
      case u'%':
        body = u"%";
        break;
      case u'c':
        body = std::u16string(1, static_cast<char16_t>(va_arg(args, int)));
        break;
      case u'C':
        body = std::u16string(1, static_cast<char16_t>(static_cast<unsigned char>(va_arg(args, int))));
        break;
      case u'd':
      case u'i': {
        const long long v = isLong ? va_arg(args, long) : va_arg(args, int);
        // Negating in unsigned arithmetic is defined even for the lowest value, whose positive
        // counterpart a long long can't hold.
        body = v < 0 ? u"-" + Digits(0ull - static_cast<unsigned long long>(v), 10, false)
                     : Digits(static_cast<unsigned long long>(v), 10, false);
        break;
      }
      case u'u':
      case u'x':
      case u'X': {
        const unsigned long long v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
        body = Digits(v, *p == u'u' ? 10 : 16, *p == u'X');
        break;
      }
      case u's':
      case u'S': {
        // %s is wide unless h is given, and %S is narrow unless l is given.
        const bool wide = forceWide || (*p == u's' && !forceNarrow);
        if (wide) {
          const char16_t* s = va_arg(args, const char16_t*);
          body = s ? std::u16string(s) : std::u16string(u"(null)");
        } else {
          const char* s = va_arg(args, const char*);
          if (!s) s = "(null)";
          // 8-bit arguments are text in the ANSI code page.
          const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
          // The length passed was -1, so n counts the terminator too; the last resize drops it.
          if (n > 0) {
            body.resize(static_cast<std::size_t>(n));
            MultiByteToWideChar(CP_ACP, 0, s, -1, body.data(), n);
            body.resize(static_cast<std::size_t>(n - 1));
          }
        }
        if (precision < body.size()) body.resize(precision);
        break;
      }
      default:
        body = std::u16string(1, *p);
        break;
    }
    Pad(result, body, width, left, fill);
  }
  if (result.size() > kMaxUnits - 1) result.resize(kMaxUnits - 1);
  std::memcpy(out, result.c_str(), (result.size() + 1) * sizeof(char16_t));
  return static_cast<int>(result.size());
}

int wsprintfW(LPWSTR out, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const int n = wvsprintfW(out, format, args);
  va_end(args);
  return n;
}
