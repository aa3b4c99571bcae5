// The [SIGNATURE] fields' texts: a serial and a UTC expiry, read strictly.
#include <gtest/gtest.h>

#include "settings/description_fields.h"

namespace {

TEST(DescriptionSerialText, OnlyAWholeNumberThatFitsIsASerial) {
  const struct {
    const char* text;
    bool read;
    DWORD serial;
  } cases[] = {
      {"0", true, 0},           {"17", true, 17},        {" 42\t\r\n", true, 42},  {"007", true, 7},
      {"4294967295", true, 4294967295u},                 {"4294967296", false, 0}, {"99999999999", false, 0},
      {"", false, 0},           {"  ", false, 0},        {"-1", false, 0},         {"+1", false, 0},
      {"4a", false, 0},         {"1 2", false, 0},       {"0x10", false, 0},       {"1.0", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DWORD serial = 12345;
    EXPECT_EQ(ParseDescriptionSerial(c.text, &serial), c.read ? TRUE : FALSE);
    EXPECT_EQ(serial, c.read ? c.serial : 12345u) << "a refused text leaves the serial";
  }
}

TEST(UtcTimeText, OnlyAUtcTimeThatExistsIsRead) {
  const struct {
    const char* text;
    bool read;
  } cases[] = {
      {"2027-02-01T00:00:00Z", true},  {" 2027-12-31T23:59:59Z \r\n", true}, {"2028-02-29T12:00:00Z", true},
      {"2000-02-29T12:00:00Z", true},  {"1601-01-01T00:00:00Z", true},      {"9999-12-31T23:59:59Z", true},
      {"2027-02-29T00:00:00Z", false}, {"1900-02-29T00:00:00Z", false},     {"2027-04-31T00:00:00Z", false},
      {"2027-13-01T00:00:00Z", false}, {"2027-00-01T00:00:00Z", false},     {"2027-01-00T00:00:00Z", false},
      {"2027-01-01T24:00:00Z", false}, {"2027-01-01T00:60:00Z", false},     {"2027-01-01T00:00:60Z", false},
      {"1600-12-31T23:59:59Z", false}, {"2027-02-01T00:00:00", false},      {"2027-02-01 00:00:00Z", false},
      {"2027-02-01T00:00:00+09:00", false}, {"2027-02-01T00:00:00.5Z", false}, {"2027-2-01T00:00:00Z", false},
      {"20270201T000000Z", false},     {"", false},                         {"2027-02-01T00:00:0xZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SYSTEMTIME time{};
    EXPECT_EQ(ParseUtcTime(c.text, &time), c.read ? TRUE : FALSE);
    if (c.read) {
      char text[UTC_TIME_TEXT_SIZE];
      FormatUtcTime(time, text);
      std::string trimmed(c.text);
      trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
      trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
      EXPECT_EQ(std::string(text), trimmed) << "what is read is formatted back as it was given";
    }
  }
}

TEST(UtcTimeText, TimesCompareToTheSecond) {
  const auto at = [](const char* text) {
    SYSTEMTIME time{};
    EXPECT_TRUE(ParseUtcTime(text, &time)) << text;
    return time;
  };
  const char* ordered[] = {"2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z", "2027-01-01T00:00:01Z",
                           "2027-01-01T00:01:00Z", "2027-01-01T01:00:00Z", "2027-01-02T00:00:00Z",
                           "2027-02-01T00:00:00Z", "2028-01-01T00:00:00Z"};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " against " + ordered[j]);
      const int order = CompareUtcTimes(at(ordered[i]), at(ordered[j]));
      EXPECT_EQ(order < 0, i < j);
      EXPECT_EQ(order == 0, i == j);
    }
  }
}

}  // namespace
