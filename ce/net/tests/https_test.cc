// https through the WinINet calls: certificates made at test time, a TLS front on loopback that
// relays to a plain server, the handset's store and an operator's CA file on the device.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "ce/last_error.h"
#include "ce/system_ca_store.h"
#include "ce/wininet.h"
#include "test_support/http_test_server.h"
#include "test_support/loopback_server.h"
#include "test_support/proxy_environment.h"
#include "test_support/temp_device.h"
#include "test_support/test_certificates.h"
#include "test_support/tls_test_front.h"
#include "wininet_transfer.h"

namespace {

using testing_support::HttpTestServer;
using testing_support::TestCa;
using testing_support::TlsIdentity;
using testing_support::TlsTestFront;
using testing_support::Transfer;
using testing_support::Validity;

constexpr DWORD kSecure = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_SECURE;
constexpr char kBody[] = "package bytes";

// The handset's store trusts `system_` only, so what verifies doesn't depend on the host;
// "\Windows\operator-ca.pem" holds `operator_`, and `stranger_` is trusted by neither.
class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ClearProxyEnvironment();
    const auto storeFile = device_.dir() / "system-ca.pem";
    std::ofstream(storeFile) << system_.CertificatePem();
    device_.env().Install<ce::SystemCaStore>(std::make_unique<ce::SystemCaStore>(storeFile));
    device_.WriteHostFile("Windows/operator-ca.pem", operator_.CertificatePem());
  }

  // Sets the root's CA file (none when null) and sends; 0 or the send's error.
  static DWORD Send(Transfer& t, const char16_t* caFile) {
    if (caFile) {
      const std::u16string path = caFile;
      EXPECT_TRUE(InternetSetOptionW(t.root, INTERNET_OPTION_CA_FILE,
                                     const_cast<char16_t*>(path.c_str()),
                                     static_cast<DWORD>(path.size())));
    }
    return HttpSendRequestW(t.request, nullptr, 0, nullptr, 0) ? 0 : GetLastError();
  }

  testing_support::TempDevice device_;
  TestCa system_{"Handset Store Test CA"};
  TestCa operator_{"Operator Test CA"};
  TestCa stranger_{"Stranger Test CA"};
  HttpTestServer backend_{{.body = kBody}};
};

TEST_F(HttpsTest, TheServerMustProveItselfToTheStoreOrTheOperatorsAuthorities) {
  enum class Signer { kSystem, kOperator, kStranger, kItself };
  struct Case {
    const char* what;
    Signer signer;
    const char16_t* caFile;
    DWORD error;  // 0: the certificate verifies
    const char* name = "127.0.0.1";
    Validity validity = {};
  } cases[] = {
      {"the store's CA", Signer::kSystem, nullptr, 0},
      {"the operator's CA", Signer::kOperator, u"\\Windows\\operator-ca.pem", 0},
      {"the store still counts with a CA file", Signer::kSystem, u"\\windows\\OPERATOR-CA.PEM", 0},
      {"the operator's CA without its file", Signer::kOperator, nullptr,
       ERROR_INTERNET_INVALID_CA},
      {"a CA nobody trusts", Signer::kStranger, u"\\Windows\\operator-ca.pem",
       ERROR_INTERNET_INVALID_CA},
      {"self-signed", Signer::kItself, u"\\Windows\\operator-ca.pem", ERROR_INTERNET_INVALID_CA},
      {"another address", Signer::kOperator, u"\\Windows\\operator-ca.pem",
       ERROR_INTERNET_SEC_CERT_CN_INVALID, "127.0.0.2"},
      {"expired", Signer::kOperator, u"\\Windows\\operator-ca.pem",
       ERROR_INTERNET_SEC_CERT_DATE_INVALID, "127.0.0.1", {-2 * 86400, -86400}},
      {"not yet valid", Signer::kOperator, u"\\Windows\\operator-ca.pem",
       ERROR_INTERNET_SEC_CERT_DATE_INVALID, "127.0.0.1", {86400, 2 * 86400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TlsIdentity identity = c.signer == Signer::kSystem     ? system_.Issue(c.name, c.validity)
                                 : c.signer == Signer::kOperator ? operator_.Issue(c.name, c.validity)
                                 : c.signer == Signer::kStranger ? stranger_.Issue(c.name, c.validity)
                                                                 : testing_support::SelfSigned(c.name);
    TlsTestFront front(identity, backend_.port());
    const std::size_t before = backend_.Requests().size();
    Transfer t(u"127.0.0.1", front.port(), u"/pkg/cm.zip", kSecure);
    ASSERT_TRUE(t.Ok());
    EXPECT_EQ(Send(t, c.caFile), c.error);
    if (c.error == 0) {
      EXPECT_EQ(t.Number(HTTP_QUERY_STATUS_CODE), 200u);
      EXPECT_EQ(t.ReadAll(), kBody);
      ASSERT_EQ(backend_.Requests().size(), before + 1);
      EXPECT_EQ(backend_.Requests().back().rfind("GET /pkg/cm.zip HTTP/1.0\r\n", 0), 0u);
    } else {
      // The client gave the connection up before it sent a byte of the request.
      EXPECT_TRUE(front.WaitForEndedConnections(1, 5000));
      EXPECT_EQ(front.BytesFromClients(), 0u);
      EXPECT_EQ(backend_.Requests().size(), before);
    }
  }
}

TEST_F(HttpsTest, TheCaFileIsReadForEachHttpsSendAndOnlyThen) {
  device_.WriteHostFile("Windows/junk.pem", "not a certificate\n");
  // Other text and other certificates around the operator's are skipped and kept.
  device_.WriteHostFile("Windows/bundle.pem", "# ours\n" + stranger_.CertificatePem() + "\nnotes\n" +
                                                 operator_.CertificatePem());
  TlsTestFront front(operator_.Issue("127.0.0.1"), backend_.port());
  struct Case {
    const char16_t* caFile;
    DWORD error;
  } cases[] = {
      {u"\\Windows\\missing.pem", ERROR_FILE_NOT_FOUND},
      {u"\\NoSuchFolder\\ca.pem", ERROR_PATH_NOT_FOUND},
      {u"\\Windows\\junk.pem", ERROR_INTERNET_INVALID_CA},
      {u"\\Windows\\bundle.pem", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caFile, c.caFile + std::char_traits<char16_t>::length(c.caFile)));
    Transfer t(u"127.0.0.1", front.port(), u"/f", kSecure);
    EXPECT_EQ(Send(t, c.caFile), c.error);
  }
  // An unusable file fails the send before a connection is made.
  EXPECT_EQ(front.Handshakes() + front.FailedHandshakes(), 1);
  EXPECT_EQ(front.Handshakes(), 1);

  // The same root, the file changed between two sends: the second send sees the change.
  Transfer first(u"127.0.0.1", front.port(), u"/f", kSecure);
  EXPECT_EQ(Send(first, u"\\Windows\\operator-ca.pem"), 0u);
  device_.WriteHostFile("Windows/operator-ca.pem", stranger_.CertificatePem());
  HINTERNET again = HttpOpenRequestW(first.connection, u"GET", u"/f", u"HTTP/1.0", u"", nullptr,
                                     kSecure, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(HttpSendRequestW(again, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_CA);
  InternetCloseHandle(again);

  // Plain http never reads the file.
  Transfer plain(u"127.0.0.1", backend_.port(), u"/f");
  EXPECT_EQ(Send(plain, u"\\Windows\\missing.pem"), 0u);
  EXPECT_EQ(plain.ReadAll(), kBody);
}

// A plain http server: whatever it is sent, it answers "400 Bad Request" and closes.
class PlainOnlyServer final : public testing_support::LoopbackServer {
 public:
  PlainOnlyServer() : LoopbackServer("127.0.0.1", 0) { Start(); }
  ~PlainOnlyServer() override { Stop(); }

 private:
  void Serve(int fd) override { SendAll(fd, "HTTP/1.0 400 Bad Request\r\n\r\n"); }
};

TEST_F(HttpsTest, ServersThatDoNotSpeakTlsFail) {
  PlainOnlyServer server;
  Transfer t(u"127.0.0.1", server.port(), u"/f", kSecure);
  EXPECT_EQ(Send(t, nullptr), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
}

TEST_F(HttpsTest, TheCaFileOptionBelongsToTheRoot) {
  TlsTestFront front(operator_.Issue("127.0.0.1"), backend_.port());
  Transfer t(u"127.0.0.1", front.port(), u"/f", kSecure);
  char16_t path[] = u"\\Windows\\operator-ca.pem";
  const DWORD length = static_cast<DWORD>(std::char_traits<char16_t>::length(path));
  struct Case {
    const char* what;
    HINTERNET handle;
    DWORD option;
    DWORD error;
  } cases[] = {
      {"a connection", t.connection, INTERNET_OPTION_CA_FILE, ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
      {"a request", t.request, INTERNET_OPTION_CA_FILE, ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
      {"no handle", nullptr, INTERNET_OPTION_CA_FILE, ERROR_INVALID_HANDLE},
      {"another option", t.root, 2, ERROR_INTERNET_INVALID_OPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(InternetSetOptionW(c.handle, c.option, path, length));
    EXPECT_EQ(GetLastError(), c.error);
  }

  // The path is `length` characters long; a null buffer takes the file away again.
  char16_t longer[] = u"\\Windows\\operator-ca.pemXYZ";
  ASSERT_TRUE(InternetSetOptionW(t.root, INTERNET_OPTION_CA_FILE, longer, length));
  EXPECT_EQ(Send(t, nullptr), 0u);
  Transfer cleared(u"127.0.0.1", front.port(), u"/f", kSecure);
  ASSERT_TRUE(InternetSetOptionW(cleared.root, INTERNET_OPTION_CA_FILE, path, length));
  ASSERT_TRUE(InternetSetOptionW(cleared.root, INTERNET_OPTION_CA_FILE, nullptr, 0));
  EXPECT_EQ(Send(cleared, nullptr), ERROR_INTERNET_INVALID_CA);
}

}  // namespace
