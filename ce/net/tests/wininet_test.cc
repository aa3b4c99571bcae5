// The WinINet calls against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ce/last_error.h"
#include "ce/wininet.h"
#include "test_support/http_test_server.h"
#include "test_support/loopback_server.h"
#include "test_support/proxy_environment.h"
#include "wininet_transfer.h"

namespace {

using testing_support::HttpAnswer;
using testing_support::HttpTestServer;
using testing_support::Transfer;

class WinInetTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ClearProxyEnvironment(); }
};

TEST_F(WinInetTest, GetsStatusLengthAndBodyAndSendsTheExpectedRequest) {
  std::string body;
  for (int i = 0; body.size() < 5000; ++i) body += std::to_string(i) + ",";
  HttpTestServer server({.body = body});
  Transfer t(u"127.0.0.1", server.port(), u"/updateTest/PPC2005_SW/update.ini");
  ASSERT_TRUE(t.Ok());
  ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(t.Number(HTTP_QUERY_STATUS_CODE), 200u);
  EXPECT_EQ(t.Number(HTTP_QUERY_CONTENT_LENGTH), body.size());
  EXPECT_EQ(t.ReadAll(), body);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /updateTest/PPC2005_SW/update.ini HTTP/1.0\r\n", 0), 0u)
      << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept: */*\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].find("User-Agent"), std::string::npos);
}

TEST_F(WinInetTest, PostSendsTheExtraHeadersAndTheBody) {
  HttpTestServer server({.body = "ok"});
  Transfer t(u"127.0.0.1", server.port(), u"/gather", INTERNET_FLAG_NO_AUTO_REDIRECT, u"POST");
  ASSERT_TRUE(t.Ok());
  const std::u16string headers = u"Content-Type: application/x-www-form-urlencoded\r\n";
  char form[] = "a=1&b=two words";
  ASSERT_TRUE(HttpSendRequestW(t.request, headers.c_str(), static_cast<DWORD>(headers.size()),
                               form, sizeof form - 1));
  EXPECT_EQ(t.ReadAll(), "ok");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /gather HTTP/1.0\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_NE(requests[0].find("\r\nContent-Length: 15\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].substr(requests[0].size() - 15), "a=1&b=two words");
}

// A resumed download sends Range and If-Range with a GET and reads the answer's validators
// and Content-Range; a header the answer lacks is not found.
TEST_F(WinInetTest, AGetCarriesRangeHeadersAndTheAnswersValidatorsCanBeRead) {
  HttpTestServer server({.status = 206, .reason = "Partial Content",
                         .headers = {"ETag: \"5f3c-1a\"", "Last-Modified: Mon, 04 Jan 2027 10:00:00 GMT",
                                     "Content-Range: bytes 3-5/6"},
                         .body = "def"});
  Transfer t(u"127.0.0.1", server.port(), u"/cm.zip");
  const std::u16string headers = u"Range: bytes=3-\r\nIf-Range: \"5f3c-1a\"\r\n";
  ASSERT_TRUE(HttpSendRequestW(t.request, headers.c_str(), static_cast<DWORD>(headers.size()),
                               nullptr, 0));
  const std::pair<DWORD, std::u16string> expected[] = {
      {HTTP_QUERY_ETAG, u"\"5f3c-1a\""},
      {HTTP_QUERY_LAST_MODIFIED, u"Mon, 04 Jan 2027 10:00:00 GMT"},
      {HTTP_QUERY_CONTENT_RANGE, u"bytes 3-5/6"},
  };
  for (const auto& [level, text] : expected) {
    SCOPED_TRACE(level);
    WCHAR value[64];
    DWORD size = sizeof value;
    ASSERT_TRUE(HttpQueryInfoW(t.request, level, value, &size, nullptr));
    EXPECT_EQ(std::u16string(value), text);
  }
  EXPECT_EQ(t.Number(HTTP_QUERY_STATUS_CODE), 206u);
  EXPECT_EQ(t.ReadAll(), "def");
  const std::string request = server.Requests().at(0);
  EXPECT_EQ(request.rfind("GET /cm.zip HTTP/1.0\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nRange: bytes=3-\r\nIf-Range: \"5f3c-1a\"\r\n"), std::string::npos);

  HttpTestServer plain({.body = "abcdef"});
  Transfer u(u"127.0.0.1", plain.port(), u"/cm.zip");
  ASSERT_TRUE(HttpSendRequestW(u.request, nullptr, 0, nullptr, 0));
  for (const DWORD level : {HTTP_QUERY_ETAG, HTTP_QUERY_LAST_MODIFIED, HTTP_QUERY_CONTENT_RANGE}) {
    WCHAR value[64];
    DWORD size = sizeof value;
    EXPECT_FALSE(HttpQueryInfoW(u.request, level, value, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  }
}

TEST_F(WinInetTest, PathIsEscapedOnTheWire) {
  HttpTestServer server({.body = "x"});
  Transfer t(u"127.0.0.1", server.port(), u"/dir/my file\uC5C5.zip");
  ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("GET /dir/my%20file%EC%97%85.zip HTTP/1.0\r\n", 0), 0u);
}

TEST_F(WinInetTest, RedirectsAreFollowedOnlyWhenAsked) {
  HttpTestServer target({.body = "moved here"});
  HttpTestServer server({.status = 302, .reason = "Found",
                         .headers = {"Location: " + target.Url("/new")}, .body = "see there"});
  {
    Transfer t(u"127.0.0.1", server.port(), u"/old");
    ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(t.Number(HTTP_QUERY_STATUS_CODE), 302u);
    EXPECT_EQ(target.Requests().size(), 0u);
  }
  {
    Transfer t(u"127.0.0.1", server.port(), u"/old", 0);
    ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(t.Number(HTTP_QUERY_STATUS_CODE), 200u);
    EXPECT_EQ(t.ReadAll(), "moved here");
    EXPECT_EQ(target.Requests().size(), 1u);
  }
}

TEST_F(WinInetTest, ContentLengthQueryFailsWhenTheHeaderIsMissing) {
  HttpTestServer server({.body = "abc", .noContentLength = true});
  Transfer t(u"127.0.0.1", server.port(), u"/f");
  ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
  DWORD value = 7;
  DWORD size = sizeof value;
  EXPECT_FALSE(HttpQueryInfoW(t.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                              &value, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(t.ReadAll(), "abc");
}

TEST_F(WinInetTest, StatusTextComesAsUtf16WithSizeInBytes) {
  HttpTestServer server({.status = 404, .reason = "Not Found"});
  Transfer t(u"127.0.0.1", server.port(), u"/missing");
  ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
  WCHAR text[4];
  DWORD size = sizeof text;
  EXPECT_FALSE(HttpQueryInfoW(t.request, HTTP_QUERY_STATUS_TEXT, text, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 20u);
  WCHAR enough[10];
  size = sizeof enough;
  ASSERT_TRUE(HttpQueryInfoW(t.request, HTTP_QUERY_STATUS_TEXT, enough, &size, nullptr));
  EXPECT_EQ(std::u16string(enough), u"Not Found");
  EXPECT_EQ(size, 18u);
}

TEST_F(WinInetTest, ABodyCutShortEndsTheBodyWithWhatArrived) {
  HttpTestServer server({.body = std::string(3000, 'z'), .contentLength = 10000});
  Transfer t(u"127.0.0.1", server.port(), u"/f");
  ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(t.Number(HTTP_QUERY_CONTENT_LENGTH), 10000u);
  EXPECT_EQ(t.ReadAll(), std::string(3000, 'z'));
}

TEST_F(WinInetTest, AResetConnectionEndsTheBody) {
  HttpTestServer server({.body = std::string(300000, 'r'), .contentLength = 900000,
                         .resetAfterBody = true});
  Transfer t(u"127.0.0.1", server.port(), u"/f");
  if (!HttpSendRequestW(t.request, nullptr, 0, nullptr, 0)) {
    // The reset may overtake the head; then the send fails instead.
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_RESET);
    return;
  }
  EXPECT_LE(t.ReadAll().size(), 300000u);
}

TEST_F(WinInetTest, LargeBodyArrivesWholeThroughSmallReads) {
  std::string body(8 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 5);
  HttpTestServer server({.body = body});
  Transfer t(u"127.0.0.1", server.port(), u"/big.zip");
  ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
  const std::string got = t.ReadAll();
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
}

TEST_F(WinInetTest, ConnectionErrorsGiveWinInetCodes) {
  const testing_support::ClosedLoopbackPort closed;
  const INTERNET_PORT closedPort = closed.port();
  struct Case {
    std::u16string host;
    INTERNET_PORT port;
    DWORD error;
  } cases[] = {
      {u"127.0.0.1", closedPort, ERROR_INTERNET_CANNOT_CONNECT},
      {u"update.invalid", 80, ERROR_INTERNET_NAME_NOT_RESOLVED},
  };
  for (const Case& c : cases) {
    Transfer t(c.host, c.port, u"/x");
    ASSERT_TRUE(t.Ok());
    SetLastError(0);
    EXPECT_FALSE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(WinInetTest, ClosingTheConnectionCancelsAPendingSend) {
  HttpTestServer server({.neverAnswer = true});
  Transfer t(u"127.0.0.1", server.port(), u"/x");
  std::chrono::steady_clock::time_point closedAt;
  std::thread closer([&] {
    // Once the request has arrived the send is surely waiting for the answer.
    server.WaitForRequests(1, 10000);
    closedAt = std::chrono::steady_clock::now();
    InternetCloseHandle(t.connection);
  });
  EXPECT_FALSE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  const auto cancelledAt = std::chrono::steady_clock::now();
  closer.join();
  t.connection = nullptr;
  EXPECT_EQ(server.Requests().size(), 1u);
  // Cancelled at once, not after the 30-second idle time-out of the receive.
  EXPECT_LT(cancelledAt - closedAt, std::chrono::seconds(2));
  // Later calls on the request see it cancelled too.
  DWORD n = 0;
  char b[4];
  EXPECT_FALSE(InternetReadFile(t.request, b, sizeof b, &n));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  InternetCloseHandle(t.request);
  t.request = nullptr;
  EXPECT_TRUE(server.WaitUnansweredClosedByPeer(1, 5000));
}

TEST_F(WinInetTest, ClosingTheRootCancelsAPendingSend) {
  HttpTestServer server({.neverAnswer = true});
  Transfer t(u"127.0.0.1", server.port(), u"/x");
  std::thread closer([&] {
    server.WaitForRequests(1, 10000);
    InternetCloseHandle(t.root);
  });
  EXPECT_FALSE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  closer.join();
  t.root = nullptr;
  // A connection can't be made under a closed root.
  EXPECT_EQ(InternetConnectW(t.root, u"127.0.0.1", 80, u"", u"", INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);
}

TEST_F(WinInetTest, HandlesAreCheckedForKind) {
  HINTERNET root = InternetOpenW(u"", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(HttpOpenRequestW(root, u"GET", u"/", u"HTTP/1.0", u"", nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_TRUE(InternetCloseHandle(root));
  EXPECT_FALSE(InternetCloseHandle(root));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinInetTest, PreconfiguredProxyFromTheEnvironmentIsUsedExceptForLoopback) {
  HttpTestServer proxy({.body = "via proxy"});
  HttpTestServer direct({.body = "direct"});
  ::setenv("http_proxy", proxy.Url("").c_str(), 1);
  {
    Transfer t(u"update.invalid", 80, u"/f.ini");
    ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(t.ReadAll(), "via proxy");
  }
  {
    Transfer t(u"127.0.0.1", direct.port(), u"/g.ini");
    ASSERT_TRUE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(t.ReadAll(), "direct");
  }
  ::setenv("no_proxy", "update.invalid", 1);
  {
    Transfer t(u"update.invalid", 80, u"/f.ini");
    EXPECT_FALSE(HttpSendRequestW(t.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
  }
  testing_support::ClearProxyEnvironment();
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].rfind("GET http://update.invalid/f.ini HTTP/1.0\r\n", 0), 0u)
      << proxy.Requests()[0];
  EXPECT_EQ(direct.Requests().size(), 1u);
}

}  // namespace
