#include <gtest/gtest.h>

#include <string>

#include "ce/wininet.h"
#include "ce/last_error.h"

namespace {

// The buffers a caller of the download hands to InternetCrackUrlW, with the same capacities.
struct Cracked {
  WCHAR scheme[32]{};
  WCHAR host[256]{};
  WCHAR user[128]{};
  WCHAR password[128]{};
  WCHAR path[2048]{};
  URL_COMPONENTSW parts{};

  Cracked() {
    parts.dwStructSize = URL_COMPONENTSW_HANDSET_SIZE;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = 32;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 128;
    parts.lpszPassword = password;
    parts.dwPasswordLength = 128;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
  }
  BOOL Crack(const std::u16string& url, DWORD flags = ICU_ESCAPE) {
    return InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), flags, &parts);
  }
};

struct CrackCase {
  std::u16string url;
  INTERNET_SCHEME scheme;
  std::u16string host;
  INTERNET_PORT port;
  std::u16string user;
  std::u16string password;
  std::u16string path;
};

TEST(InternetCrackUrlW, SplitsUrlsIntoTheCallersBuffers) {
  const CrackCase cases[] = {
      {u"http://update.example/updateTest/PPC2005_SW/update.ini", INTERNET_SCHEME_HTTP,
       u"update.example", 80, u"", u"", u"/updateTest/PPC2005_SW/update.ini"},
      {u"http://127.0.0.1:8080/a/b.zip?x=1", INTERNET_SCHEME_HTTP, u"127.0.0.1", 8080, u"", u"",
       u"/a/b.zip?x=1"},
      {u"HTTPS://me:secret@host.example/", INTERNET_SCHEME_HTTPS, u"host.example", 443, u"me",
       u"secret", u"/"},
      {u"http://host.example", INTERNET_SCHEME_HTTP, u"host.example", 80, u"", u"", u""},
      {u"http://host.example/%EC%97%85%20file.zip", INTERNET_SCHEME_HTTP, u"host.example", 80,
       u"", u"", u"/\uC5C5 file.zip"},
      {u"http://host.example/100%", INTERNET_SCHEME_HTTP, u"host.example", 80, u"", u"",
       u"/100%"},
  };
  for (const CrackCase& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    Cracked cracked;
    ASSERT_TRUE(cracked.Crack(c.url));
    EXPECT_EQ(cracked.parts.nScheme, c.scheme);
    EXPECT_EQ(std::u16string(cracked.host), c.host);
    EXPECT_EQ(cracked.parts.dwHostNameLength, c.host.size());
    EXPECT_EQ(cracked.parts.nPort, c.port);
    EXPECT_EQ(std::u16string(cracked.user), c.user);
    EXPECT_EQ(std::u16string(cracked.password), c.password);
    EXPECT_EQ(std::u16string(cracked.path), c.path);
    EXPECT_EQ(cracked.parts.dwUrlPathLength, c.path.size());
  }
}

TEST(InternetCrackUrlW, KeepsEscapesWithoutIcuEscape) {
  Cracked cracked;
  ASSERT_TRUE(cracked.Crack(u"http://h.example/a%20b", 0));
  EXPECT_EQ(std::u16string(cracked.path), u"/a%20b");
}

TEST(InternetCrackUrlW, RefusesWhatIsNoUrl) {
  const std::pair<std::u16string, DWORD> cases[] = {
      {u"update.ini", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"gopherx://h/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"http:/h/x", ERROR_INTERNET_INVALID_URL},
      {u"http:///x", ERROR_INTERNET_INVALID_URL},
      {u"http://h:99999/x", ERROR_INTERNET_INVALID_URL},
      {u"http://h:8a/x", ERROR_INTERNET_INVALID_URL},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(std::string(url.begin(), url.end()));
    Cracked cracked;
    SetLastError(0);
    EXPECT_FALSE(cracked.Crack(url));
    EXPECT_EQ(GetLastError(), error);
  }
}

TEST(InternetCrackUrlW, TooSmallBufferFailsAndTellsTheSizeNeeded) {
  Cracked cracked;
  std::u16string longName(300, u'a');
  EXPECT_FALSE(cracked.Crack(u"http://" + longName + u"/x"));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(cracked.parts.dwHostNameLength, 301u);

  Cracked pathTooLong;
  EXPECT_FALSE(pathTooLong.Crack(u"http://h/" + std::u16string(2047, u'p')));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(InternetCrackUrlW, PointsIntoTheUrlWhenNoBufferIsGiven) {
  const std::u16string url = u"http://h.example:81/dir/f.zip?q=1";
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;
  parts.dwUrlPathLength = 1;
  parts.dwExtraInfoLength = 1;
  ASSERT_TRUE(InternetCrackUrlW(url.c_str(), 0, 0, &parts));
  EXPECT_EQ(std::u16string(parts.lpszHostName, parts.dwHostNameLength), u"h.example");
  EXPECT_EQ(std::u16string(parts.lpszUrlPath, parts.dwUrlPathLength), u"/dir/f.zip");
  EXPECT_EQ(std::u16string(parts.lpszExtraInfo, parts.dwExtraInfoLength), u"?q=1");
  EXPECT_EQ(parts.lpszUserName, nullptr);
  EXPECT_EQ(parts.nPort, 81);
}

TEST(InternetCrackUrlW, RefusesAStructureOfAnotherSize) {
  Cracked cracked;
  cracked.parts.dwStructSize = 59;
  EXPECT_FALSE(cracked.Crack(u"http://h/x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
