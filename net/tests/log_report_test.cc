// The log report against a log server on port 80 of a loopback address. Every test uses its
// own palindromic address, which the report's byte reversal leaves unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ce/registry.h"
#include "ce/text.h"
#include "net/log_report.h"
#include "net/registry_values.h"
#include "test_support/log_test_server.h"
#include "test_support/temp_device.h"

namespace {

using Reply = testing_support::LogTestServer::Reply;
using testing_support::LogTestServer;

constexpr WCHAR kLogKey[] = u"SOFTWARE\\Orvan-Airvex\\CM\\LOG";

class LogReportTest : public ::testing::Test {
 protected:
  // Fills the queue with `entries` as entries 1..n and "COUNT" n.
  void Queue(const std::vector<std::u16string>& entries) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Value names count from 1, so entries[0] becomes value "1" and the last entry has the number
    // held in "COUNT", the one the report sends first.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::u16string name = Name(static_cast<int>(i + 1));
      // The size is in bytes and includes the terminator: "id=1" is stored as (4 + 1) * 2 = 10
      // bytes.
      RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(entries[i].c_str()),
                     static_cast<DWORD>((entries[i].size() + 1) * sizeof(WCHAR)));
    }
    const DWORD count = static_cast<DWORD>(entries.size());
    RegSetValueExW(key, u"COUNT", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), 4);
    RegCloseKey(key);
  }
  static std::u16string Name(int n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }
  static bool HasValue(int n) {
    WCHAR out[MAX_PATH];
    return RegReadString(HKEY_LOCAL_MACHINE, kLogKey, Name(n).c_str(), out);
  }
  // The whole request as the server must receive it: the query unescaped, then the blank line with
  // no header lines between. The tests compare complete requests, so one added header would fail
  // them.
  static std::string Request(const std::string& query) {
    return "GET /gather.php?" + query + " HTTP/1.0\r\n\r\n";
  }

  // GoogleTest builds a new fixture for each test, so each starts from a new device;
  // NothingIsSentWithoutEntries counts on finding no LOG key.
  testing_support::TempDevice device_;
};

TEST_F(LogReportTest, SendsEveryEntryFromTheLastAndRemovesThoseTaken) {
  Queue({u"id=1", u"id=2", u"id=3"});
  // One listed reply answers all three requests: the server's last reply goes on serving whatever
  // follows.
  LogTestServer server("127.0.0.127", {Reply::kSuccess});
  EXPECT_TRUE(ReportToLogServer(nullptr, "127.0.0.127"));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Request("id=3"), Request("id=2"),
                                                         Request("id=1")}));
  EXPECT_EQ(ReadLogCount(), 0u);
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(HasValue(n)) << n;
}

TEST_F(LogReportTest, EntriesGoUnescapedAndInTheAnsiCodePage) {
  const std::u16string korean = u"msg=\uC5C5\uADF8\uB808\uC774\uB4DC";
  Queue({korean, u"a b&c=d e"});
  LogTestServer server("127.1.1.127", {Reply::kSuccess});
  EXPECT_TRUE(ReportToLogServer(nullptr, "127.1.1.127"));
  char expectedKorean[64];
  // The expected bytes come from the same CP_ACP conversion, so the test holds for whatever code
  // page the device has. The length -1 converts the terminator too, and a result of 0 means
  // failure.
  ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, korean.c_str(), -1, expectedKorean,
                                sizeof expectedKorean, nullptr, nullptr),
            0);
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{Request("a b&c=d e"), Request(expectedKorean)}));
}

TEST_F(LogReportTest, AnEntryTooLongToReadGoesAsAnEmptyQuery) {
  // The boundary, counted with the terminator: 129 letters take 130 * 2 = 260 bytes and still
  // arrive whole, while 130 letters take 262 bytes and the request goes out with an empty query.
  // Both entries still leave the queue.
  const std::u16string longest(129, u'a');
  Queue({std::u16string(130, u'b'), longest});
  LogTestServer server("127.2.2.127", {Reply::kSuccess});
  EXPECT_TRUE(ReportToLogServer(nullptr, "127.2.2.127"));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Request(std::string(129, 'a')),
                                                         Request("")}));
  EXPECT_EQ(ReadLogCount(), 0u);
}

TEST_F(LogReportTest, AnEntryNotTakenIsResentABoundedNumberOfTimes) {
  Queue({u"first", u"second"});
  LogTestServer server("127.3.3.127", {Reply::kSuccess, Reply::kOther});
  // TRUE needs only one entry taken, here "second", even though the report then gives up on
  // "first".
  EXPECT_TRUE(ReportToLogServer(nullptr, "127.3.3.127"));
  // "second" was taken; "first" was sent until the report gave up on it.
  std::vector<std::string> expected{Request("second")};
  for (int i = 0; i < kMaxUnacceptedSends; ++i) expected.push_back(Request("first"));
  EXPECT_EQ(server.Requests(), expected);
  EXPECT_EQ(ReadLogCount(), 1u);
  EXPECT_TRUE(HasValue(1));
}

TEST_F(LogReportTest, AServerThatNeverTakesAnythingGivesFalse) {
  Queue({u"x"});
  LogTestServer server("127.4.4.127", {Reply::kOther});
  EXPECT_FALSE(ReportToLogServer(nullptr, "127.4.4.127"));
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kMaxUnacceptedSends));
  EXPECT_EQ(ReadLogCount(), 1u);
}

TEST_F(LogReportTest, ASilentServerEndsTheReportKeepingTheResultSoFar) {
  Queue({u"one", u"two", u"three"});
  // "three" is taken, then "two" reaches the server but gets no answer. Unlike an answer other
  // than success, silence isn't followed by a resend, so "one" is never sent and "two" stays in
  // the queue.
  LogTestServer server("127.5.5.127", {Reply::kSuccess, Reply::kSilent});
  EXPECT_TRUE(ReportToLogServer(nullptr, "127.5.5.127"));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{Request("three"), Request("two")}));
  EXPECT_EQ(ReadLogCount(), 2u);
  EXPECT_TRUE(HasValue(2));
}

TEST_F(LogReportTest, ARefusedConnectionEndsWithFalseAndKeepsTheQueue) {
  Queue({u"one", u"two"});
  // Nobody listens on 127.6.6.127.
  EXPECT_FALSE(ReportToLogServer(nullptr, "127.6.6.127"));
  EXPECT_EQ(ReadLogCount(), 2u);
  EXPECT_TRUE(HasValue(1));
  EXPECT_TRUE(HasValue(2));
}

TEST_F(LogReportTest, NothingIsSentWithoutEntries) {
  // The server listens although nothing should arrive, so that an unwanted request would be
  // recorded.
  LogTestServer server("127.7.7.127", {Reply::kSuccess});
  // No LOG key at all.
  EXPECT_FALSE(ReportToLogServer(nullptr, "127.7.7.127"));
  // A key with "COUNT" 0.
  Queue({});
  EXPECT_FALSE(ReportToLogServer(nullptr, "127.7.7.127"));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(LogReportTest, AnAddressThatIsNoDottedIpv4AddressSendsNothing) {
  // A waiting entry rules out an empty queue as the reason for the FALSE results below.
  Queue({u"kept"});
  for (const char* address : {"log.example", "http://127.8.8.127/", "", "127.8.8.127:80"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(ReportToLogServer(nullptr, address));
  }
  EXPECT_FALSE(ReportToLogServer(nullptr, nullptr));
  EXPECT_EQ(ReadLogCount(), 1u);
}

TEST(LogServerAddress, ReversesTheBytesOfTheAddress) {
  // No connection is made here: only the address the report would connect to is checked.
  ce::sockaddr_in where;
  ASSERT_TRUE(LogServerAddress("10.20.30.127", &where));
  const auto* bytes = reinterpret_cast<const unsigned char*>(&where.sin_addr.s_addr);
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[1], 30);
  EXPECT_EQ(bytes[2], 20);
  EXPECT_EQ(bytes[3], 10);
  EXPECT_EQ(where.sin_port, ce::htons(80));
  EXPECT_EQ(where.sin_family, AF_INET);
}

TEST_F(LogReportTest, QueueOperationsOnAnEmptyOrMissingQueue) {
  WCHAR entry[MAX_PATH] = u"stale";
  EXPECT_EQ(ReadLogCount(), 0u);
  EXPECT_FALSE(PeekLogEntry(entry));
  EXPECT_FALSE(PopLogEntry(entry));
  Queue({u"only"});
  // Peeking copies the entry and leaves it queued; popping copies it, removes its value and lowers
  // "COUNT".
  EXPECT_TRUE(PeekLogEntry(entry));
  EXPECT_EQ(std::u16string(entry), u"only");
  EXPECT_EQ(ReadLogCount(), 1u);
  EXPECT_TRUE(PopLogEntry(entry));
  EXPECT_EQ(std::u16string(entry), u"only");
  EXPECT_EQ(ReadLogCount(), 0u);
  EXPECT_FALSE(HasValue(1));
}

TEST_F(LogReportTest, RegistryHelpers) {
  // The old text shows that a failed read empties the buffer instead of leaving it as it was.
  WCHAR out[MAX_PATH] = u"stale";
  EXPECT_FALSE(RegReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", u"x", out));
  EXPECT_EQ(out[0], u'\0');
  EXPECT_FALSE(RegReadString(HKEY_LOCAL_MACHINE, kLogKey, u"x", nullptr));
  const DWORD seven = 7;
  // Neither "New" nor "Key" exists yet, so TRUE here means the missing levels were created.
  EXPECT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New\\Key", u"N", &seven));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New\\Key", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD value = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"N", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(RegWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New\\Key", u"N", nullptr));
}

}  // namespace
