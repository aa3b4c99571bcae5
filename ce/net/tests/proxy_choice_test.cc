#include "proxy_choice.h"

#include <gtest/gtest.h>

#include <map>

#include "ce/wininet.h"

namespace {

using ce::net::ChooseProxy;

std::map<std::string, std::string> fakeEnv;
const char* FakeGetEnv(const char* name) {
  auto it = fakeEnv.find(name);
  return it == fakeEnv.end() ? nullptr : it->second.c_str();
}

struct ProxyCase {
  std::map<std::string, std::string> env;
  std::string host;
  std::string expected;
};

TEST(ChooseProxy, PreconfiguredTakesTheEnvironment) {
  const ProxyCase cases[] = {
      {{}, "update.example", ""},
      {{{"http_proxy", "http://p:3128"}}, "update.example", "http://p:3128"},
      {{{"HTTP_PROXY", "http://P:1"}}, "update.example", "http://P:1"},
      {{{"all_proxy", "http://a:1"}}, "update.example", "http://a:1"},
      {{{"http_proxy", "http://p:1"}, {"all_proxy", "http://a:1"}}, "x.example", "http://p:1"},
      {{{"http_proxy", "http://p:1"}}, "127.0.0.1", ""},
      {{{"http_proxy", "http://p:1"}}, "127.1.1.127", ""},
      {{{"http_proxy", "http://p:1"}}, "localhost", ""},
      {{{"http_proxy", "http://p:1"}}, "a.localhost", ""},
      {{{"http_proxy", "http://p:1"}}, "[::1]", ""},
      {{{"http_proxy", "http://p:1"}}, "127.example", "http://p:1"},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "www.example.com", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", ".example.com"}}, "example.com", ""},
      {{{"http_proxy", "http://p:1"}, {"NO_PROXY", "a.b, *.c.d"}}, "x.c.d", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.com"}}, "badexample.com",
       "http://p:1"},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, "anything", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "<local>"}}, "intranet", ""},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.host);
    fakeEnv = c.env;
    EXPECT_EQ(ChooseProxy(INTERNET_OPEN_TYPE_PRECONFIG, "", "", c.host, FakeGetEnv), c.expected);
  }
}

TEST(ChooseProxy, DirectAndGivenProxyIgnoreTheEnvironment) {
  fakeEnv = {{"http_proxy", "http://p:1"}};
  EXPECT_EQ(ce::net::ChooseProxy(INTERNET_OPEN_TYPE_DIRECT, "", "", "h.example", FakeGetEnv), "");
  EXPECT_EQ(ce::net::ChooseProxy(INTERNET_OPEN_TYPE_PROXY, "http=gw:8080 ftp=f:21", "", "h.example",
                                 FakeGetEnv),
            "gw:8080");
  EXPECT_EQ(ce::net::ChooseProxy(INTERNET_OPEN_TYPE_PROXY, "gw:8080", "h.example;z", "h.example",
                                 FakeGetEnv),
            "");
}

TEST(IsReservedInvalidName, KnowsTheReservedDomain) {
  EXPECT_TRUE(ce::net::IsReservedInvalidName("update.invalid"));
  EXPECT_TRUE(ce::net::IsReservedInvalidName("X.INVALID."));
  EXPECT_FALSE(ce::net::IsReservedInvalidName("invalid.example"));
  EXPECT_FALSE(ce::net::IsReservedInvalidName("notinvalid"));
}

}  // namespace
