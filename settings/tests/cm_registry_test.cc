// The Connection Manager's registry values, read back through the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ce/registry.h"
#include "settings/cm_registry.h"
#include "test_support/temp_device.h"

namespace {

constexpr WCHAR kCmKey[] = u"SOFTWARE\\Orvan-Airvex\\CM";
constexpr WCHAR kProfileKey[] = u"SOFTWARE\\Orvan-Airvex\\CM\\PROFILE";

// RegCreateKeyExW also creates missing parent keys and succeeds on a key that already exists.
bool CreateKey(LPCWSTR path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool KeyExists(LPCWSTR path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The raw bytes are kept beside the type, so tests can check exact lengths and terminators.
struct Stored {
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Asks twice: the first query, without a buffer, gives the size, and the second fetches the bytes.
// A missing key or value leaves `present` false.
Stored ReadValue(LPCWSTR path, LPCWSTR name) {
  Stored stored;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return stored;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &stored.type, nullptr, &size) == ERROR_SUCCESS) {
    stored.bytes.resize(size);
    stored.present = RegQueryValueExW(key, name, nullptr, &stored.type, stored.bytes.data(),
                                      &size) == ERROR_SUCCESS;
    // The second query sets `size` to what it really stored, so the vector is fitted to that.
    stored.bytes.resize(size);
  }
  RegCloseKey(key);
  return stored;
}

// Opens the key without creating it, so the key must exist. It returns void because the ASSERT
// macros need that; a failed one leaves this helper, not the calling test.
void WriteValue(LPCWSTR path, LPCWSTR name, DWORD type, const std::vector<BYTE>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Copies in memory order, which is little-endian: 0x101 becomes 01 01 00 00.
std::vector<BYTE> DwordBytes(DWORD v) {
  std::vector<BYTE> bytes(4);
  std::memcpy(bytes.data(), &v, 4);
  return bytes;
}

// `valuePresent` requires `keyExists`, since WriteValue doesn't create the key. `type` and `bytes`
// are used only when the value is present.
struct ConnectCase {
  const char* name;
  bool keyExists;
  bool valuePresent;
  DWORD type;
  std::vector<BYTE> bytes;
  BOOL expected;
};

// GoogleTest finds this by its name and prints the case's name in place of the struct's raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class IsCmConnectedTest : public ::testing::TestWithParam<ConnectCase> {
 protected:
  // GoogleTest builds the fixture anew for each case, and "NoKey" counts on finding no key left by
  // another one.
  testing_support::TempDevice device;
};

TEST_P(IsCmConnectedTest, TrueExactlyForOne) {
  const ConnectCase& c = GetParam();
  if (c.keyExists) {
    ASSERT_TRUE(CreateKey(kCmKey));
  }
  if (c.valuePresent) {
    WriteValue(kCmKey, u"CONNECT", c.type, c.bytes);
  }

  EXPECT_EQ(IsCmConnected(), c.expected);

  // "CONNECT" belongs to the Connection Manager: it is only read.
  const Stored after = ReadValue(kCmKey, u"CONNECT");
  EXPECT_EQ(after.present, c.valuePresent);
  if (c.valuePresent) {
    EXPECT_EQ(after.bytes, c.bytes);
  }
  // In the "NoKey" case this shows that the query didn't create the key it looked for.
  EXPECT_EQ(KeyExists(kCmKey), c.keyExists);
}

// "HighBitsSet" and "TooLarge" both start with the byte 1, so a check of the first byte alone
// would wrongly give TRUE. The first needs all four bytes compared, the second needs the size
// respected.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsCmConnectedTest,
    ::testing::Values(ConnectCase{"NoKey", false, false, REG_NONE, {}, FALSE},
                      ConnectCase{"NoValue", true, false, REG_NONE, {}, FALSE},
                      ConnectCase{"Zero", true, true, REG_DWORD, DwordBytes(0), FALSE},
                      ConnectCase{"One", true, true, REG_DWORD, DwordBytes(1), TRUE},
                      ConnectCase{"Two", true, true, REG_DWORD, DwordBytes(2), FALSE},
                      ConnectCase{"HighBitsSet", true, true, REG_DWORD, DwordBytes(0x101), FALSE},
                      // The text "1" is the bytes 31 00 00 00, not the number 1.
                      ConnectCase{"TextOne", true, true, REG_SZ, {0x31, 0, 0, 0}, FALSE},
                      // Larger than 4 bytes: nothing is read.
                      ConnectCase{"TooLarge", true, true, REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0},
                                  FALSE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteUpgradeDate, StoresFixedTextWithoutTerminator) {
  // Any date: the mark is the same text whatever the clock says.
  testing_support::TempDevice device({}, 1'700'000'000'000ull);
  // Created in lower case but read back through `kCmKey`: registry key names ignore case.
  ASSERT_TRUE(CreateKey(u"software\\orvan-airvex\\cm"));

  EXPECT_EQ(WriteUpgradeDate(), TRUE);

  const Stored date = ReadValue(kCmKey, u"Brivane_Date");
  ASSERT_TRUE(date.present);
  EXPECT_EQ(date.type, REG_SZ);
  // Eight digits in UTF-16, low byte first, make 16 bytes. A stored terminator would make it 18
  // and fail the comparison.
  const std::vector<BYTE> expected = {'1', 0, '9', 0, '9', 0, '9', 0, '0', 0, '1', 0, '0', 0, '1', 0};
  EXPECT_EQ(date.bytes, expected);
}

// The result is TRUE even with nothing written, so only the look at the registry shows that the
// key wasn't created.
TEST(WriteUpgradeDate, WithoutKeyWritesNothingAndGivesTrue) {
  testing_support::TempDevice device;
  EXPECT_EQ(WriteUpgradeDate(), TRUE);
  EXPECT_FALSE(KeyExists(kCmKey));
}

TEST(SetProfileEnableOnce, WritesDwordUnderExistingProfile) {
  testing_support::TempDevice device;
  // This creates the parent CM key as well, which the last check of this test reads.
  ASSERT_TRUE(CreateKey(kProfileKey));

  EXPECT_EQ(SetProfileEnableOnce(1), TRUE);

  const Stored mark = ReadValue(kProfileKey, u"ENABLEONCE");
  ASSERT_TRUE(mark.present);
  EXPECT_EQ(mark.type, REG_DWORD);
  EXPECT_EQ(mark.bytes, (std::vector<BYTE>{1, 0, 0, 0}));
  EXPECT_FALSE(ReadValue(kCmKey, u"ENABLEONCE").present) << "the mark goes under PROFILE only";
}

// Here a missing key gives FALSE, unlike WriteUpgradeDate. The CM key exists, so a mark written to
// the parent by mistake would be noticed.
TEST(SetProfileEnableOnce, WithoutProfileWritesNothing) {
  testing_support::TempDevice device;
  ASSERT_TRUE(CreateKey(kCmKey));

  EXPECT_EQ(SetProfileEnableOnce(1), FALSE);

  EXPECT_FALSE(KeyExists(kProfileKey)) << "PROFILE is never created";
  EXPECT_FALSE(ReadValue(kCmKey, u"ENABLEONCE").present);
}

// Complements the test above: with the parent missing too, the call must not create it on the way
// to PROFILE.
TEST(SetProfileEnableOnce, WithoutCmKeyWritesNothing) {
  testing_support::TempDevice device;
  EXPECT_EQ(SetProfileEnableOnce(1), FALSE);
  EXPECT_FALSE(KeyExists(kCmKey));
}

// A null last argument selects the CM key itself. Three bytes of REG_BINARY show that type and
// size are stored as given, not widened to a DWORD.
TEST(WriteCmRegistryValue, WithoutSubKeyWritesUnderCmKey) {
  testing_support::TempDevice device;
  ASSERT_TRUE(CreateKey(kCmKey));
  const BYTE data[] = {0xDE, 0xAD, 0xBE};

  EXPECT_EQ(WriteCmRegistryValue(u"Mark", REG_BINARY, data, sizeof data, nullptr), TRUE);

  const Stored mark = ReadValue(kCmKey, u"Mark");
  ASSERT_TRUE(mark.present);
  EXPECT_EQ(mark.type, REG_BINARY);
  EXPECT_EQ(mark.bytes, (std::vector<BYTE>{0xDE, 0xAD, 0xBE}));
}

}  // namespace
