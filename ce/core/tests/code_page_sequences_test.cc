// Byte sequences that the code pages' converters meet in outside text (zip entry names, INI
// values, .reg files): each converts within the caller's buffers, gives '?' (U+FFFD in UTF-8)
// where it has no character, and fails under MB_ERR_INVALID_CHARS.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ce/last_error.h"
#include "ce/text.h"

namespace {

// The input is copied to a heap block of exactly its size, and the output goes to a block of
// exactly the size asked for, followed by a guard unit: a read or write beyond either is
// caught by AddressSanitizer, and a write beyond the output is caught here too.
std::unique_ptr<char[]> ExactCopy(const std::string& bytes) {
  auto copy = std::make_unique<char[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

std::unique_ptr<char16_t[]> ExactCopy(const std::u16string& text) {
  auto copy = std::make_unique<char16_t[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size() * sizeof(char16_t));
  return copy;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X ", b);
    out += two;
  }
  return out;
}

std::string Units(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

constexpr char16_t kGuardUnit = 0xBEEF;
constexpr char kGuardByte = '\x5A';

// Converts with `convert(out, capacity)` into a buffer of exactly the size asked for, then into
// one a unit short (a capacity of 0 asks for the size, so that needs two units at least), and
// gives what the first call wrote.
template <class Unit, class Convert>
std::basic_string<Unit> ConvertExactly(int needed, Unit guard, const Convert& convert) {
  std::vector<Unit> out(static_cast<std::size_t>(needed) + 1, guard);
  EXPECT_EQ(convert(out.data(), needed), needed);
  EXPECT_EQ(out[needed], guard);
  const std::basic_string<Unit> written(out.data(), static_cast<std::size_t>(needed));
  if (needed > 1) {
    std::fill(out.begin(), out.end(), guard);
    SetLastError(0);
    EXPECT_EQ(convert(out.data(), needed - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(out[needed - 1], guard);
  }
  return written;
}

struct ToWideCase {
  UINT codePage;
  std::string bytes;
  std::u16string expected;
  bool invalid;  // MB_ERR_INVALID_CHARS makes the conversion fail
};

const std::vector<ToWideCase>& ToWideCases() {
  static const std::vector<ToWideCase> cases = {
      // CP949: a lead byte 0x81-0xFE and a trail byte 0x41-0x5A, 0x61-0x7A or 0x81-0xFE form
      // one character; a pair without one is a single '?'.
      {949, "\xA2\xE8", u"?", true},
      {949, "a\xA2\xE8z", u"a?z", true},
      {949, "\xA2\xE8\xA2\xE8", u"??", true},
      {949, "\xA2\xE6\xA2\xE7", u"\u20AC\u00AE", false},
      {949, "\xB0\xA1\x81\x41", u"\uAC00\uAC02", false},
      {949, "\xC7\x41", u"?", true},
      // A lead byte cut by the end, or followed by a byte that can't trail it: the lead byte
      // alone is '?' and the next byte stands on its own.
      {949, "\xC7", u"?", true},
      {949, "ab\xB0", u"ab?", true},
      {949, "\xC7\x01z", u"?\x01z", true},
      {949, "\xC7\\x", u"?\\x", true},
      {949, "\xB0\xA1\xA1", u"\uAC00?", true},
      // Bytes that are neither a character nor a lead byte.
      {949, "\x80", u"?", true},
      {949, "\xFF", u"?", true},
      {949, "\x80\xFF\x80", u"???", true},
      {949, "\xB0\xFF", u"??", true},
      // The user-defined areas have no characters.
      {949, "\xC9\xA1", u"?", true},
      {949, "\xC9\xFE", u"?", true},
      {949, "\xFE\xA1", u"?", true},
      {949, "\xFE\xFE", u"?", true},
      // UTF-8: every bad sequence is U+FFFD, a byte at a time.
      {65001, "\xC3", u"\uFFFD", true},
      {65001, "a\xE2\x82", u"a\uFFFD\uFFFD", true},
      {65001, "\x80", u"\uFFFD", true},
      {65001, "\xBF\x80", u"\uFFFD\uFFFD", true},
      {65001, "\xFF", u"\uFFFD", true},
      {65001, "\xC0\x80", u"\uFFFD\uFFFD", true},
      {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", true},
      {65001, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", true},
      {65001, "\xEE\x80\x80\xEF\xA3\xBF", u"\uE000\uF8FF", false},
      {65001, "\xF0\x9F\x98\x80", u"\U0001F600", false},
      // U+FFFD written out is a character like any other.
      {65001, "\xEF\xBF\xBD", u"\uFFFD", false},
      // CP1252: five bytes have no character.
      {1252, "\x80\xFF", u"\u20AC\u00FF", false},
      {1252, "\x81\x8D\x8F\x90\x9D", u"?????", true},
      {1252, "a\x81z", u"a?z", true},
      // CP437: every byte is a character.
      {437, "\x80\xFF\xA2\xE8", u"\u00C7\u00A0\u00F3\u03A6", false},
  };
  return cases;
}

TEST(CodePageSequences, MultiByteToWideCharStaysInsideItsBuffers) {
  for (const ToWideCase& c : ToWideCases()) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + Hex(c.bytes));
    const auto in = ExactCopy(c.bytes);
    const int length = static_cast<int>(c.bytes.size());
    const int needed = MultiByteToWideChar(c.codePage, 0, in.get(), length, nullptr, 0);
    ASSERT_EQ(needed, static_cast<int>(c.expected.size()));

    const std::u16string written = ConvertExactly(needed, kGuardUnit, [&](char16_t* out, int capacity) {
      return MultiByteToWideChar(c.codePage, 0, in.get(), length, out, capacity);
    });
    EXPECT_EQ(Units(written), Units(c.expected));

    std::vector<char16_t> out(c.expected.size(), kGuardUnit);
    SetLastError(0);
    const int strict =
        MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, in.get(), length, out.data(), needed);
    if (c.invalid) {
      EXPECT_EQ(strict, 0);
      EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    } else {
      EXPECT_EQ(strict, needed);
    }
  }
}

struct ToBytesCase {
  UINT codePage;
  std::u16string text;
  std::string expected;
  bool defaulted;  // the default character stands for something
};

const std::vector<ToBytesCase>& ToBytesCases() {
  static const std::vector<ToBytesCase> cases = {
      {949, u"\uAC00\uAC02\u20AC", "\xB0\xA1\x81\x41\xA2\xE6", false},
      // The user-defined area, characters CP949 has no bytes for, unpaired surrogates, and a
      // pair outside the basic plane (one '?' for the pair).
      {949, u"\uE000\uF8FF", "??", true},
      {949, u"a\u00E9z", "a?z", true},
      {949, u"\xD800z\xDC00", "?z?", true},
      {949, u"\U0001F600", "?", true},
      {949, u"\uFFFF\uFFFE", "??", true},
      {65001, u"\xD800z\xDFFF", "\xEF\xBF\xBDz\xEF\xBF\xBD", false},
      {65001, u"\U0001F600\uE000", "\xF0\x9F\x98\x80\xEE\x80\x80", false},
      {1252, u"\u20AC\u00FF", "\x80\xFF", false},
      {1252, u"\u0081\uAC00", "??", true},
      {437, u"\u00C7\u00A0", "\x80\xFF", false},
      {437, u"\u20AC\xDBFF", "??", true},
  };
  return cases;
}

TEST(CodePageSequences, WideCharToMultiByteStaysInsideItsBuffers) {
  for (const ToBytesCase& c : ToBytesCases()) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + Units(c.text));
    const auto in = ExactCopy(c.text);
    const int length = static_cast<int>(c.text.size());
    BOOL* used = nullptr;
    BOOL usedDefault = FALSE;
    if (c.codePage != CP_UTF8) used = &usedDefault;
    const int needed = WideCharToMultiByte(c.codePage, 0, in.get(), length, nullptr, 0, nullptr, used);
    ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
    if (used) {
      EXPECT_EQ(usedDefault, c.defaulted ? TRUE : FALSE);
    }

    const std::string written = ConvertExactly(needed, kGuardByte, [&](char* out, int capacity) {
      return WideCharToMultiByte(c.codePage, 0, in.get(), length, out, capacity, nullptr, used);
    });
    EXPECT_EQ(Hex(written), Hex(c.expected));
  }
}

// The default character is one character of the code page, read from the caller's text no
// further than that character: its first byte, and the next one when that is a lead byte.
TEST(CodePageSequences, TheDefaultCharacterIsOneCharacter) {
  struct Case {
    UINT codePage;
    std::string defaultChar;  // copied without a terminator
    std::string expected;
  };
  const Case cases[] = {
      {949, "#", "a#z"},
      {949, "#!", "a#z"},
      {949, "\xB0\xA1", "a\xB0\xA1z"},
      {949, "\xB0\xA1\xB0\xA1", "a\xB0\xA1z"},
      {949, "\xB0\\", "a\xB0z"},
      {1252, "\xB0\xA1", "a\xB0z"},
      {437, "##", "a#z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + Hex(c.defaultChar));
    const auto defaultChar = ExactCopy(c.defaultChar);
    std::vector<char> out(8, kGuardByte);
    BOOL used = FALSE;
    const int n = WideCharToMultiByte(c.codePage, 0, u"a\uD7A4z", 3, out.data(),
                                      static_cast<int>(out.size()), defaultChar.get(), &used);
    EXPECT_EQ(Hex(std::string(out.data(), n > 0 ? n : 0)), Hex(c.expected));
    EXPECT_TRUE(used);
  }
}

// A character of these code pages has at most two bytes, so every single byte and every pair
// of bytes, alone and between ASCII letters, covers every way a character can start, end or
// be cut. Each converts to one unit per character: a pair gives one unit that converts back
// to the pair, or '?'; otherwise each byte gives what it gives alone.
TEST(CodePageSequences, EverySingleByteAndPairConvertsWithinBounds) {
  for (UINT codePage : {949u, 1252u, 437u}) {
    SCOPED_TRACE(codePage);
    std::u16string alone[256];
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      char16_t unit = kGuardUnit;
      ASSERT_EQ(MultiByteToWideChar(codePage, 0, &byte, 1, &unit, 1), 1) << b;
      alone[b] = std::u16string(1, unit);
    }
    for (int pair = 0; pair < 0x10000; ++pair) {
      const char bytes[4] = {'<', static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF), '>'};
      const auto in = ExactCopy(std::string(bytes + 1, 2));
      char16_t out[3] = {kGuardUnit, kGuardUnit, kGuardUnit};
      const int n = MultiByteToWideChar(codePage, 0, in.get(), 2, out, 2);
      ASSERT_TRUE(n == 1 || n == 2) << Hex(std::string(bytes + 1, 2));
      ASSERT_EQ(out[2], kGuardUnit);
      if (n == 2) {
        ASSERT_EQ(Units(std::u16string(out, 2)), Units(alone[pair >> 8] + alone[pair & 0xFF]))
            << Hex(std::string(bytes + 1, 2));
      } else if (out[0] != u'?') {
        char back[3] = {kGuardByte, kGuardByte, kGuardByte};
        ASSERT_EQ(WideCharToMultiByte(codePage, 0, out, 1, back, 2, nullptr, nullptr), 2);
        ASSERT_EQ(Hex(std::string(back, 2)), Hex(std::string(bytes + 1, 2)));
      }
      char16_t framed[5];
      ASSERT_EQ(MultiByteToWideChar(codePage, 0, bytes, 4, framed, 4), n + 2);
      ASSERT_EQ(framed[0], u'<');
      ASSERT_EQ(framed[n + 1], u'>');
    }
  }
}

}  // namespace
