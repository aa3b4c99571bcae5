// The registry calls, run against both stores: registry.db on a temporary device and the
// in-memory store a test may install instead.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ce/env.h"
#include "ce/registry.h"
#include "registry_test_util.h"
#include "test_support/temp_device.h"

namespace {

using namespace registry_test;
using testing_support::TempDevice;

// Runs the registry calls against each store, with a new fixture and device for every test. Most
// tests use the Win32-style calls on handles, which reach whichever store the device's environment
// holds. Some go to store() directly for what handles don't show, such as the stored spelling of
// names, the order of listings, batches and snapshots. SetUp picks the store before the test body
// runs, so all handles in one test belong to the same store.
class RegistryApi : public testing::TestWithParam<const char*> {
 protected:
  // For "sqlite" nothing is installed, which leaves the device with the store it uses by default.
  void SetUp() override {
    if (std::string(GetParam()) == "memory")
      device_.env().Install<ce::RegistryStore>(ce::NewMemoryRegistryStore());
  }
  // Gives the store the Reg calls work on, so keys made through handles can be looked up here and
  // the other way round.
  ce::RegistryStore& store() { return device_.env().Service<ce::RegistryStore>(); }

  // Being new for each test, it lets several tests use the same key name, such as K, without
  // seeing each other's values.
  TempDevice device_;
};

// The lambda makes the store's name the test suffix, so a failure reads .../memory instead of
// .../1.
INSTANTIATE_TEST_SUITE_P(Stores, RegistryApi, testing::Values("sqlite", "memory"),
                         [](const auto& info) { return std::string(info.param); });

// The store must hand back what it was given: no check of the size against the type, no added
// terminator, no padding.
TEST_P(RegistryApi, ValuesKeepTheirTypeAndExactBytes) {
  struct Case {
    // Null stands for the key's default value.
    const char16_t* name;
    DWORD type;
    std::string bytes;
  };
  // Literals with embedded zeros carry an explicit length, or they would end at the first zero.
  // Multi is five UTF-16 units plus a terminator, so 12 bytes. OddBytes is a string of 3 bytes,
  // which can't be whole UTF-16 units, and Large doesn't fit a 16-bit length.
  const std::vector<Case> cases = {
      {u"Brivane_Date", REG_SZ, Utf16Bytes(u"19990101", false)},
      {u"Terminated", REG_SZ, Utf16Bytes(u"19990101", true)},
      {u"Korean", REG_SZ, Utf16Bytes(u"프로그램 파일", true)},
      {u"OddBytes", REG_SZ, std::string("a\0b", 3)},
      {u"EmptyString", REG_SZ, ""},
      {u"CONNECT", REG_DWORD, std::string("\x01\0\0\0", 4)},
      {u"ShortDword", REG_DWORD, std::string("\x07", 1)},
      {u"Binary", REG_BINARY, std::string("\0\xFF\0\x80\x7F", 5)},
      {u"EmptyBinary", REG_BINARY, ""},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0bc\0", 5), true)},
      {u"UnknownType", 0x1234, "xyz"},
      {u"Large", REG_BINARY, std::string(70000, '\xA5')},
      {nullptr, REG_SZ, Utf16Bytes(u"default", true)},
  };
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM");
  ASSERT_NE(key, nullptr);
  // All values are written before the first is read, so a value that overwrote another one would
  // show up.
  for (const auto& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.bytes), ERROR_SUCCESS);
  for (const auto& c : cases) {
    // Cuts each UTF-16 unit down to one char. That garbles the Korean name, but only in the label
    // of a failure message.
    SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                        : std::string("(default)"));
    const Read r = Get(key, c.name);
    EXPECT_EQ(r.rc, ERROR_SUCCESS);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.bytes, c.bytes);
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Goes from 100 bytes to 4, so anything left of the longer value would show in the size or the
// bytes.
TEST_P(RegistryApi, ReplacingAValueChangesTypeAndSize) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"K");
  ASSERT_EQ(Set(key, u"v", REG_BINARY, std::string(100, 'x')), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, u"v", REG_DWORD, std::string("\x02\0\0\0", 4)), ERROR_SUCCESS);
  const Read r = Get(key, u"v");
  EXPECT_EQ(r.type, REG_DWORD);
  EXPECT_EQ(r.bytes, std::string("\x02\0\0\0", 4));
  RegCloseKey(key);
}

TEST_P(RegistryApi, SmallBufferGivesMoreDataAndLeavesItUntouched) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"K");
  // Eight characters without a terminator: 16 bytes.
  const std::string value = Utf16Bytes(u"19990101", false);
  ASSERT_EQ(Set(key, u"v", REG_SZ, value), ERROR_SUCCESS);

  std::string buffer(40, '\xCC');
  auto* data = reinterpret_cast<BYTE*>(buffer.data());
  DWORD type = 0;
  // One byte less than the value needs.
  DWORD size = 15;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, data, &size), ERROR_MORE_DATA);
  // The failed call still reports the size needed and the type, so a caller can retry with a
  // larger buffer.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(buffer, std::string(40, '\xCC'));

  // The size goes both ways: room in the buffer on entry, bytes of the value on return. It has to
  // be set again before each call.
  size = 40;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(buffer.substr(0, 16), value);
  // No terminator is added behind a string stored without one.
  EXPECT_EQ(buffer.substr(16), std::string(24, '\xCC'));

  // The log report reads entries into a 260-byte limit: a longer one gives ERROR_MORE_DATA.
  ASSERT_EQ(Set(key, u"1", REG_SZ, Utf16Bytes(std::u16string(130, u'x'), true)), ERROR_SUCCESS);
  // 130 characters and the terminator take 262 bytes, two more than the size passed. The buffer is
  // really 520 bytes, so a write past the limit would show in the comparison instead of damaging
  // memory.
  std::string entry(520, '\0');
  size = 260;
  EXPECT_EQ(RegQueryValueExW(key, u"1", nullptr, nullptr, reinterpret_cast<BYTE*>(entry.data()),
                             &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 262u);
  EXPECT_EQ(entry, std::string(520, '\0'));
  RegCloseKey(key);
}

TEST_P(RegistryApi, QueryArgumentsAndMissingValues) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"K");
  ASSERT_EQ(Set(key, u"v", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);
  // 77 is only a marker: a query for a missing value must leave both outputs alone.
  DWORD size = 77;
  DWORD type = 77;
  EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(type, 77u);
  // Only the type asked for.
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  BYTE data[4];
  // A buffer without a size is refused, as the call couldn't tell how much fits.
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"v", &reserved, nullptr, nullptr, &size),
            ERROR_INVALID_PARAMETER);
  // Null data is accepted only together with length 0, which stores an empty value.
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, u"empty").bytes, "");
  RegCloseKey(key);
}

TEST_P(RegistryApi, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  struct Case {
    const char16_t* created;
    const char16_t* opened;
  };
  // The last ς of σίσυφος must match a capital Σ just as σ does. The Deseret letters are surrogate
  // pairs, D801 DC00 and D801 DC28, so folding has to work on whole code points and not on single
  // UTF-16 units.
  const std::vector<Case> cases = {
      {u"SOFTWARE\\Orvan-Airvex\\CM", u"Software\\orvan-airvex\\cm"},
      {u"프로그램 파일\\Ünïcode", u"프로그램 파일\\üNÏCODE"},
      {u"ΣΊΣΥΦΟΣ", u"σίσυφος"},
      {u"Straße\\ẞ", u"STRASSE\\ß"},  // ẞ folds to ß; "ss" stays a different name
      {u"Deseret\\\U00010400", u"deseret\\\U00010428"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases.data()));
    HKEY made = Create(HKEY_LOCAL_MACHINE, c.created);
    ASSERT_NE(made, nullptr);
    RegCloseKey(made);
    HKEY key = nullptr;
    // Only the Straße case expects a miss; the open after the loop shows that the key does exist
    // under a spelling that keeps the ß.
    const LONG expected = std::u16string(c.created).starts_with(u"Straße") ? ERROR_FILE_NOT_FOUND
                                                                           : ERROR_SUCCESS;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, c.opened, key), expected);
    if (key) RegCloseKey(key);
  }
  HKEY key = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"straße\\ß", key), ERROR_SUCCESS);
  RegCloseKey(key);

  // Opens the key made by the first case. The two writes below must end up as one value with the
  // first name and the last data.
  HKEY cm = Create(HKEY_LOCAL_MACHINE, u"software\\ORVAN-AIRVEX\\cm");
  ASSERT_EQ(Set(cm, u"Brivane_Date", REG_SZ, "a"), ERROR_SUCCESS);
  ASSERT_EQ(Set(cm, u"BRIVANE_DATE", REG_SZ, "bb"), ERROR_SUCCESS);
  EXPECT_EQ(Get(cm, u"brivane_date").bytes, "bb");
  RegCloseKey(cm);

  ce::RegKeyId id = 0;
  // Root 3 is where keys made under HKEY_LOCAL_MACHINE are found. The store takes the path already
  // split into names.
  ASSERT_EQ(store().OpenKey(3, {u"SOFTWARE", u"ORVAN-AIRVEX", u"CM"}, id), ERROR_SUCCESS);
  std::vector<ce::RegValueData> values;
  ASSERT_EQ(store().ListValues(id, values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, u"Brivane_Date");
  std::vector<std::u16string> names;
  ASSERT_EQ(store().ListSubkeys(3, names), ERROR_SUCCESS);
  // The order isn't that of creation: SOFTWARE was made first, yet Deseret leads. Opening it as
  // "software" neither added an entry nor changed its spelling.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Deseret", u"SOFTWARE", u"Straße", u"ΣΊΣΥΦΟΣ",
                                                u"프로그램 파일"}));
}

TEST_P(RegistryApi, CreateMakesIntermediateKeysAndReportsDisposition) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"A\\B\\C", &disposition);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  key = Create(HKEY_LOCAL_MACHINE, u"a\\b\\c", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  HKEY a = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"A", a), ERROR_SUCCESS);
  // The disposition is about the last key of the path: B already exists, D is new.
  key = Create(a, u"B\\D", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // An empty path opens the key itself; a trailing backslash is allowed.
  key = Create(a, u"", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(Set(key, u"here", REG_DWORD, "1234"), ERROR_SUCCESS);
  RegCloseKey(key);
  // Written through one handle and read through another, which shows that both are on the same
  // key.
  EXPECT_EQ(Get(a, u"here").bytes, "1234");
  HKEY b = nullptr;
  EXPECT_EQ(Open(a, u"B\\", b), ERROR_SUCCESS);
  RegCloseKey(b);
  RegCloseKey(a);
  // Keys of the other roots are separate.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"A", b), ERROR_FILE_NOT_FOUND);
}

TEST_P(RegistryApi, MissingKeysBadPathsAndBadHandles) {
  // Starts out non-null to show that a failed open clears the caller's handle.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\CM", key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // A leading, a doubled and a lone backslash each leave an empty name in the path.
  for (const char16_t* bad : {u"\\SOFTWARE", u"A\\\\B", u"\\"}) {
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, bad, key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, bad), nullptr);
  }
  const HKEY bogus = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x12345678));
  EXPECT_EQ(Open(bogus, u"A", key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Set(bogus, u"v", REG_DWORD, "1234"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Get(bogus, u"v").rc, ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteValueW(bogus, u"v"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteKeyW(bogus, u"v"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);

  HKEY open = Create(HKEY_LOCAL_MACHINE, u"K");
  ASSERT_EQ(RegCloseKey(open), ERROR_SUCCESS);
  // A closed handle stays invalid, for a second close as well as for a write.
  EXPECT_EQ(RegCloseKey(open), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Set(open, u"v", REG_DWORD, "1234"), ERROR_INVALID_HANDLE);
  // Closing a predefined root succeeds but has no effect: the open that follows still works
  // through it.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"K", open), ERROR_SUCCESS);
  RegCloseKey(open);
}

TEST_P(RegistryApi, DeletingValuesAndKeys) {
  HKEY cm = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CM");
  // Makes LOG and Deeper in one call; the handle is on Deeper.
  HKEY log = Create(cm, u"LOG\\Deeper");
  ASSERT_EQ(Set(cm, u"v", REG_DWORD, "1234"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(cm, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(Get(cm, u"v").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(cm, u"v"), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(Set(log, u"1", REG_SZ, "entry"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(cm, u"nothing"), ERROR_FILE_NOT_FOUND);
  // An empty path would mean the key of the handle itself, which can't be deleted this way.
  EXPECT_EQ(RegDeleteKeyW(cm, u""), ERROR_INVALID_PARAMETER);
  // Takes the subkeys along, so Deeper goes with LOG.
  EXPECT_EQ(RegDeleteKeyW(cm, u"log"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(Open(cm, u"LOG\\Deeper", gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(cm, u"LOG", gone), ERROR_FILE_NOT_FOUND);
  // The handle still open on the deleted key fails, also once a key of that name is back.
  EXPECT_EQ(Get(log, u"1").rc, ERROR_KEY_DELETED);
  // Same path, but a different key: the old handle belongs to the deleted key and not to its name.
  HKEY again = Create(cm, u"LOG\\Deeper");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Set(log, u"1", REG_SZ, "x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(log, u"1"), ERROR_KEY_DELETED);
  EXPECT_EQ(Open(log, u"", gone), ERROR_KEY_DELETED);
  EXPECT_EQ(Get(again, u"1").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(log), ERROR_SUCCESS);
  RegCloseKey(again);
  RegCloseKey(cm);
}

TEST_P(RegistryApi, BatchKeepsAllOrNothing) {
  ce::RegKeyId key = 0;
  bool created = false;
  // The result of the function decides: anything but ERROR_SUCCESS undoes the whole batch, and
  // Batch passes that result on.
  const LONG failed = store().Batch([&]() -> LONG {
    if (LONG e = store().CreateKey(3, {u"Batch", u"Inner"}, key, created); e != ERROR_SUCCESS)
      return e;
    if (LONG e = store().SetValue(key, u"v", REG_DWORD, nullptr, 0); e != ERROR_SUCCESS) return e;
    // A failed call inside the batch undoes only itself.
    EXPECT_EQ(store().DeleteValue(key, u"missing"), ERROR_FILE_NOT_FOUND);
    return ERROR_BAD_FORMAT;
  });
  EXPECT_EQ(failed, ERROR_BAD_FORMAT);
  // Looks for the outer key, as the intermediate key made on the way must be gone too.
  EXPECT_EQ(store().OpenKey(3, {u"Batch"}, key), ERROR_FILE_NOT_FOUND);

  const LONG kept = store().Batch([&]() -> LONG {
    if (LONG e = store().CreateKey(3, {u"Batch", u"Inner"}, key, created); e != ERROR_SUCCESS)
      return e;
    // An error that the function doesn't return doesn't stop the batch from being kept.
    EXPECT_EQ(store().DeleteKey(3, {u"Batch", u"Missing"}), ERROR_FILE_NOT_FOUND);
    return store().SetValue(key, u"v", REG_BINARY, reinterpret_cast<const BYTE*>("ab"), 2);
  });
  EXPECT_EQ(kept, ERROR_SUCCESS);
  ce::RegValueData value;
  ASSERT_EQ(store().OpenKey(3, {u"BATCH", u"inner"}, key), ERROR_SUCCESS);
  ASSERT_EQ(store().QueryValue(key, u"V", value), ERROR_SUCCESS);
  EXPECT_EQ(value.data, (std::vector<BYTE>{'a', 'b'}));

  // Snapshot also passes on the function's result, success or error.
  EXPECT_EQ(store().Snapshot([&] { return store().QueryValue(key, u"v", value); }), ERROR_SUCCESS);
  EXPECT_EQ(store().Snapshot([&] { return store().QueryValue(key, u"w", value); }),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
