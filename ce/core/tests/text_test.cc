/*
 * Checks text conversion between code pages and the formatting of wsprintfW. ToWide and ToAnsi
 * wrap the usual two calls, one for the size and one for the text, and the tests compare whole
 * strings through them. A TempDevice supplies the ANSI code page that CP_ACP stands for, CP949
 * unless the properties say otherwise. The remaining tests call the converters directly, to see
 * error codes, the default character and buffers that are too small.
 */
#include <gtest/gtest.h>

#include <string>

#include "ce/last_error.h"
#include "ce/text.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

// "프로그램 파일" in CP949.
const std::string kProgramFilesCp949 = "\xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5 \xC6\xC4\xC0\xCF";

// A length of -1 converts up to and including the terminator, so n counts it and pop_back drops it
// again. A failed size query gives a marker text, which makes the caller's comparison fail
// visibly.
std::u16string ToWide(UINT cp, const std::string& in, DWORD flags = 0) {
  const int n = MultiByteToWideChar(cp, flags, in.c_str(), -1, nullptr, 0);
  if (n <= 0) return u"<fail>";
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  EXPECT_EQ(MultiByteToWideChar(cp, flags, in.c_str(), -1, out.data(), n), n);
  out.pop_back();
  return out;
}

std::string ToAnsi(UINT cp, const std::u16string& in) {
  const int n = WideCharToMultiByte(cp, 0, in.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "<fail>";
  std::string out(static_cast<std::size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, 0, in.c_str(), -1, out.data(), n, nullptr, nullptr), n);
  out.pop_back();
  return out;
}

TEST(CodePages, Cp949RoundTripsThroughTheAnsiCodePage) {
  TempDevice device;
  const std::string ansi = "\\" + kProgramFilesCp949 + "\\orvan-airvex cm\\local.ini";
  const std::u16string wide = ToWide(CP_ACP, ansi);
  EXPECT_EQ(wide, u"\\프로그램 파일\\orvan-airvex cm\\local.ini");
  EXPECT_EQ(ToAnsi(CP_ACP, wide), ansi);
  EXPECT_EQ(ToAnsi(CP_UTF8, u"업그레이드"), "업그레이드");
  EXPECT_EQ(ToWide(CP_UTF8, "업그레이드"), u"업그레이드");
}

TEST(CodePages, ScriptedCodePageIsTheAnsiOne) {
  ce::DeviceProperties props;
  // With this code page CP_ACP must read the UTF-8 bytes of the literal below, which CP949 would
  // turn into other characters.
  props.codePage = 65001;
  TempDevice device(props);
  EXPECT_EQ(ToWide(CP_ACP, "파일"), u"파일");
}

TEST(CodePages, InvalidCp949Bytes) {
  TempDevice device;
  // A lead byte followed by a byte that can't trail it, and a lead byte cut by the end.
  const std::string bad = "a\xC7\x01z\xC7";
  // The last lead byte is followed by the terminator, which must not be taken as its trail byte:
  // the string would then lose its end.
  EXPECT_EQ(ToWide(CP_ACP, bad), u"a?\x01z?");
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bad.c_str(), -1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // A character CP949 has no byte for becomes the default character.
  BOOL usedDefault = FALSE;
  char out[8] = {};
  // The result counts the '?' and the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00e9", -1, out, sizeof out, nullptr, &usedDefault), 2);
  EXPECT_STREQ(out, "?");
  EXPECT_TRUE(usedDefault);
}

TEST(CodePages, BufferTooSmallWritesNothingAndSaysSo) {
  TempDevice device;
  char16_t out[4] = {u'x', u'x', u'x', u'x'};
  SetLastError(0);
  // Four letters and the terminator need five units, one more than there are.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char narrow[2];
  // The character takes two bytes in CP949, so with the terminator it needs three.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"파", -1, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Explicit lengths convert no terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", 2, out, 4), 2);
  EXPECT_EQ(out[0], u'a');
  // Still the initial value: neither the failed call nor the conversion of two letters wrote here.
  EXPECT_EQ(out[2], u'x');
}

TEST(Wsprintf, ConversionsTheSystemUses) {
  TempDevice device;
  char16_t out[1024];
  EXPECT_EQ(wsprintfW(out, u"%s\\%s", u"Software\\Orvan-Airvex\\CM", u"PROFILE"), 32);
  EXPECT_EQ(std::u16string(out), u"Software\\Orvan-Airvex\\CM\\PROFILE");
  wsprintfW(out, u"다운로드 중: %s", u"cm.zip");
  EXPECT_EQ(std::u16string(out), u"다운로드 중: cm.zip");
  wsprintfW(out, u"%d|%u|%x|%X|%05d|%-4d|%c|%%", -42, 4000000000u, 255u, 255u, 42, 7, u'Z');
  EXPECT_EQ(std::u16string(out), u"-42|4000000000|ff|FF|00042|7   |Z|%");
  // In the wide function %S takes a byte string, which is converted from the ANSI code page.
  wsprintfW(out, u"[%S]", kProgramFilesCp949.c_str());
  EXPECT_EQ(std::u16string(out), u"[프로그램 파일]");
  std::u16string longText(2000, u'a');
  // wsprintfW is given no buffer size. It stops at 1023 characters and a terminator, so out has
  // exactly the 1024 units it may fill.
  EXPECT_EQ(wsprintfW(out, u"%s", longText.c_str()), 1023);
  EXPECT_EQ(out[1023], u'\0');
}

}  // namespace
