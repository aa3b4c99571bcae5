// The download against a real HTTP server on loopback, into a temporary handset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ce/env.h"
#include "ce/handles.h"
#include "ce/system_ca_store.h"
#include "ce/threads.h"
#include "ce/timing.h"
#include "ce/window.h"
#include "net/download_job.h"
#include "net/http_request.h"
#include "net/tests/download_fixture.h"
#include "settings/settings.h"
#include "test_support/http_test_server.h"
#include "test_support/loopback_server.h"
#include "test_support/proxy_environment.h"
#include "test_support/temp_device.h"
#include "test_support/test_certificates.h"
#include "test_support/tls_test_front.h"

namespace {

using testing_support::HttpAnswer;
using testing_support::HttpTestServer;
using download_testing::Body;
using download_testing::DownloadTest;
using download_testing::ExpectNothingLeftOpen;
using download_testing::Message;
using download_testing::RecordingProc;
using download_testing::recorded;
using download_testing::realBar;


TEST_F(DownloadTest, FetchesTheFileIntoTheTargetFolder) {
  // The old file is 9000 bytes and the new body 5000, so writing over the old one without cutting
  // it off would leave 4000 x's at the end and fail the comparison below.
  device_.WriteHostFile("CM/update.ini", std::string(9000, 'x'));
  const std::string body = Body(5000);
  HttpTestServer server({.body = body});
  EXPECT_TRUE(Download(server.Url("/updateTest/PPC2005_SW/update.ini"), "\\CM\\"));
  EXPECT_TRUE(job_.statusOk);
  EXPECT_STREQ(job_.targetPath, "\\CM\\update.ini");
  // An existing file of the same name is replaced.
  EXPECT_EQ(device_.ReadHostFile("CM/update.ini"), body);
  // This must be an ASSERT: with no request recorded, taking element 0 below would read past an
  // empty vector.
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  // rfind with position 0 can match only at the very start, so a result of 0 means the request
  // begins with this line.
  EXPECT_EQ(request.rfind("GET /updateTest/PPC2005_SW/update.ini HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos);
}

TEST_F(DownloadTest, WithoutAFolderTheFileGoesToTemp) {
  // Writing this empty file makes sure the Temp folder is there before the download needs it.
  device_.WriteHostFile("Temp/.keep", "");
  HttpTestServer server({.body = "abc"});
  EXPECT_TRUE(Download(server.Url("/pkg/cm.zip"), nullptr));
  EXPECT_EQ(device_.ReadHostFile("Temp/cm.zip"), "abc");
}

TEST_F(DownloadTest, AnswersOtherThanAFileCreateNothing) {
  device_.WriteHostFile("Temp/.keep", "");
  // The redirects point at a server that would serve the file: it must never be asked.
  HttpTestServer elsewhere({.body = "the file, elsewhere"});
  // Rows without a status get the server's default answer. Those rows show that a good status is
  // not enough: the length must also be given, be a number and be above zero.
  struct Case {
    const char* what;
    HttpAnswer answer;
  } cases[] = {
      {"404", {.status = 404, .reason = "Not Found", .body = "missing"}},
      {"301", {.status = 301, .reason = "Moved Permanently",
               .headers = {"Location: " + elsewhere.Url("/f.zip")}, .body = "moved"}},
      {"302", {.status = 302, .reason = "Found",
               .headers = {"Location: " + elsewhere.Url("/f.zip")}, .body = "moved"}},
      {"500", {.status = 500, .reason = "Server Error"}},
      {"no Content-Length", {.body = "body", .noContentLength = true}},
      {"Content-Length 0", {.body = ""}},
      {"Content-Length not a number", {.headers = {"Content-Length: lots"}, .body = "body",
                                       .noContentLength = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each row keeps the request count at the end of the loop body to this row
    // alone. Exactly one request means that a refusal is not followed by a second try.
    HttpTestServer server(c.answer);
    EXPECT_FALSE(Download(server.Url("/f.zip")));
    EXPECT_FALSE(Exists("Temp/f.zip"));
    EXPECT_EQ(server.Requests().size(), 1u);
  }
  // Checked once after the loop, so it covers both the 301 and the 302 row.
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST_F(DownloadTest, StatusOkFollowsTheStatusCode) {
  HttpTestServer server({.status = 404, .reason = "Not Found"});
  // The result is not checked here, since only the flag matters. The same job then downloads
  // again, so the second answer must overwrite the FALSE that the 404 left.
  Download(server.Url("/f.zip"));
  EXPECT_FALSE(job_.statusOk);
  server.SetAnswer({.body = "x"});
  Download(server.Url("/f.zip"));
  EXPECT_TRUE(job_.statusOk);
}

// A body that stops short of the length the server gave is a failed attempt: nothing takes
// the file's name, and without a validator to continue it by nothing of it is kept.
TEST_F(DownloadTest, ABodyThatEndsEarlyFailsAndLeavesNoFile) {
  device_.WriteHostFile("Temp/.keep", "");
  // The server announces 20000 bytes, sends `arrived` of them and ends the connection.
  struct Case {
    const char* what;
    // The body is read in blocks of 2048. 7000 is three whole blocks and 856 bytes, so the
    // connection ends inside a block; 4096 is exactly two, so it ends where the next read would
    // begin.
    std::size_t arrived;
    // True ends the connection with a reset, which a read reports as an error; false closes it in
    // order, which looks like a normal end of data and shows as a failure only by the byte count.
    bool reset;
  } cases[] = {
      {"closed mid-chunk", 7000, false},
      {"reset mid-chunk", 7000, true},
      {"closed at a chunk's end", 4096, false},
      {"reset at a chunk's end", 4096, true},
      {"closed after one byte", 1, false},
      {"closed before the body", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpTestServer server({.body = Body(c.arrived), .contentLength = 20000, .resetAfterBody = c.reset});
    EXPECT_FALSE(Download(server.Url("/cm.zip")));
    // The .keep file is also needed for this check: reading through the iterator of an empty
    // folder would be undefined.
    EXPECT_EQ(std::filesystem::directory_iterator(device_.Host("Temp"))->path().filename(), ".keep");
  }
}

// A name that can't be used is refused before anything is sent.
TEST_F(DownloadTest, UrlsWithoutAUsableFileNameAreRefused) {
  device_.WriteHostFile("Temp/.keep", "");
  HttpTestServer server({.body = "data"});
  const std::string longName(300, 'n');
  struct Case {
    std::string url;
    // False in each row, so the difference taken below must be 0: the refusal comes before a
    // request goes out, not after an answer.
    bool reachesServer;
  } cases[] = {
      {"update.ini", false},
      {server.Url("/dir/"), false},
      {server.Url("/..\\Windows\\evil.exe"), false},
      {server.Url("/" + longName), false},
      // The part file's name must fit too.
      {server.Url("/" + std::string(248, 'n')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The rows share one server whose list of requests keeps growing, so only the difference
    // belongs to this row.
    const auto before = server.Requests().size();
    EXPECT_FALSE(Download(c.url));
    EXPECT_EQ(server.Requests().size() - before, c.reachesServer ? 1u : 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(device_.Host("Windows/evil.exe")));
  EXPECT_EQ(std::filesystem::directory_iterator(device_.Host("Temp"))->path().filename(), ".keep");
}

TEST_F(DownloadTest, OnlyHttpAndHttpsUrlsAreFetched) {
  device_.WriteHostFile("Temp/.keep", "");
  HttpTestServer server({.body = "data"});
  const std::string port = std::to_string(server.port());
  for (const std::string scheme : {"ftp", "gopher", "file", "news"}) {
    SCOPED_TRACE(scheme);
    // The address and port are those of a running server that would answer, so the scheme alone is
    // the reason for the failure.
    EXPECT_FALSE(Download(scheme + "://127.0.0.1:" + port + "/f.zip"));
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(Exists("Temp/f.zip"));
}

TEST_F(DownloadTest, AFolderThatIsMissingOrTooLongFails) {
  HttpTestServer server({.body = "data"});
  EXPECT_FALSE(Download(server.Url("/f.zip"), "\\NoSuchFolder\\"));
  // The folder is 252 characters long. With f.zip the path has 257, still under 260, but the
  // .part-info name beside it would have 267. The folder doesn't exist either, so this checks the
  // result and not which of the two reasons led to it.
  const std::string longFolder = "\\" + std::string(250, 'd') + "\\";
  EXPECT_FALSE(Download(server.Url("/f.zip"), longFolder.c_str()));
}

TEST_F(DownloadTest, UnreachableServersFail) {
  const testing_support::ClosedLoopbackPort closed;
  // Two different stages fail: the first URL has a valid address where nothing listens, the second
  // a name under .invalid, a domain reserved so that it never resolves.
  for (const std::string& url : {closed.Url("/f.zip"), std::string("http://update.invalid/f.zip")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(Download(url));
  }
}

// https: the server's certificate must verify against the handset's store (here one that
// trusts only a CA of the test's own) or the CA file that brivaner.ini names (g_caFile).
class HttpsDownloadTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    const auto storeFile = device_.dir() / "system-ca.pem";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the store is given its path.
    std::ofstream(storeFile) << store_.CertificatePem();
    patientEnv_.Install<ce::SystemCaStore>(std::make_unique<ce::SystemCaStore>(storeFile));
    // Placing the operator's certificate on the handset does not make it trusted. It counts only
    // while g_caFile names it, which the row without CA_FILE checks.
    device_.WriteHostFile("Windows/operator-ca.pem", operator_.CertificatePem());
    device_.WriteHostFile("Temp/.keep", "");
  }
  // g_caFile is global and outlives the fixture; left set, it would carry over into tests that run
  // later in the same process.
  void TearDown() override { g_caFile[0] = u'\0'; }

  // copy() writes no terminator, so it is added by hand at path.size(). The path must therefore be
  // shorter than MAX_PATH. An empty path puts the terminator first, which means that no CA file is
  // named.
  void SetCaFile(const std::u16string& path) {
    path.copy(g_caFile, MAX_PATH - 1);
    g_caFile[path.size()] = u'\0';
  }

  testing_support::TestCa store_{"Handset Store Test CA"};
  testing_support::TestCa operator_{"Operator Test CA"};
  // Must stay above backend_: members are initialised in the order of their declaration, and the
  // server's answer is built from this string.
  const std::string body_ = Body(5000);
  HttpTestServer backend_{{.body = body_}};
};

TEST_F(HttpsDownloadTest, TheFileArrivesOnlyFromAServerThatProvesItself) {
  struct Case {
    const char* what;
    testing_support::TlsIdentity identity;
    std::u16string caFile;
    bool fetched;
  } cases[] = {
      {"the operator's CA", operator_.Issue("127.0.0.1"), u"\\Windows\\operator-ca.pem", true},
      {"the handset's store", store_.Issue("127.0.0.1"), u"", true},
      {"the operator's CA without CA_FILE", operator_.Issue("127.0.0.1"), u"", false},
      {"self-signed", testing_support::SelfSigned("127.0.0.1"), u"\\Windows\\operator-ca.pem",
       false},
      {"another address", operator_.Issue("127.0.0.2"), u"\\Windows\\operator-ca.pem", false},
      {"CA_FILE names no file", operator_.Issue("127.0.0.1"), u"\\Windows\\missing.pem", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCaFile(c.caFile);
    // The front speaks TLS and passes requests on to the plain backend, so the backend's count
    // shows whether a request was sent at all after the certificate was checked.
    testing_support::TlsTestFront front(c.identity, backend_.port());
    const std::size_t before = backend_.Requests().size();
    EXPECT_EQ(Download(front.Url("/pkg/cm.zip")), c.fetched ? TRUE : FALSE);
    // The job is shared by the rows. The third row follows two successes, so statusOk must go back
    // to FALSE even though no HTTP answer arrives to set it.
    EXPECT_EQ(job_.statusOk, c.fetched ? TRUE : FALSE);
    EXPECT_EQ(backend_.Requests().size(), before + (c.fetched ? 1 : 0));
    if (c.fetched) {
      EXPECT_EQ(device_.ReadHostFile("Temp/cm.zip"), body_);
      // Otherwise the next row that expects a refusal would find this file and fail.
      std::filesystem::remove(device_.Host("Temp/cm.zip"));
    } else {
      EXPECT_FALSE(Exists("Temp/cm.zip"));
    }
  }
  // Plain http never reads the CA file, so a bad one changes nothing there.
  SetCaFile(u"\\Windows\\missing.pem");
  EXPECT_TRUE(Download(backend_.Url("/pkg/cm.zip")));
  EXPECT_EQ(device_.ReadHostFile("Temp/cm.zip"), body_);
}

// The send takes longer than the request thread waits: the handles under it are closed, the
// request thread waits for the send thread to end, and the result is ERROR_INTERNET_TIMEOUT.
// The fake clock serves: the server never answers, so its 5 s pass after 1.5 s of real time.
class DownloadTimeoutTest : public ::testing::Test {
 protected:
  // Proxy settings in the environment of the test run could send these loopback requests
  // elsewhere, and the silent server would never see them.
  void SetUp() override { testing_support::ClearProxyEnvironment(); }
  // The order of these members matters: env_ is built from the device's folder and scope_ from
  // env_, and they are destroyed in reverse, so each outlives what uses it.
  testing_support::TempDevice device_;
  // 1.5 s of real idleness before the time-out, so that the send has surely reached the server
  // when the handles are closed under it, also on a busy machine.
  ce::Env env_{device_.dir(), {}, std::make_unique<ce::FakeClock>(0, 1500)};
  ce::ScopedEnv scope_{env_};
};

// -1 means that the callback has not run; it can't be mistaken for a status such as 200 or an
// error such as 12002. Nothing sets it back, so another test that reads it must do so first.
int completedWith = -1;
void RecordCompletion(int result) { completedWith = result; }

TEST_F(DownloadTimeoutTest, ASilentServerTimesOutAfterFiveSeconds) {
  HttpTestServer server({.neverAnswer = true});
  const std::string url = server.Url("/cm.zip");
  CDownloadJob job;
  job.Prepare(url.c_str(), nullptr, nullptr);
  const DWORD start = GetTickCount();
  EXPECT_FALSE(job.Download());
  // Five seconds of the handset's time: not less, and not later either.
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 5000u);
  EXPECT_LE(elapsed, 5100u);
  ExpectNothingLeftOpen(job);
  // Looks from the server's side: the unanswered connection must really have been closed, not just
  // forgotten by the job.
  EXPECT_TRUE(server.WaitUnansweredClosedByPeer(1, 5000));
}

TEST_F(DownloadTimeoutTest, TheRequestThreadReportsTheTimeout) {
  HttpTestServer server({.neverAnswer = true});
  const std::u16string url = u"http://127.0.0.1:" +
                             [&] { auto p = std::to_string(server.port());
                                   return std::u16string(p.begin(), p.end()); }() + u"/a.zip";
  g_httpRequest.Reset(RecordCompletion, nullptr);
  ASSERT_TRUE(g_httpRequest.Start(url.c_str()));
  // The wait has to come before the exit code is read: for a thread still running,
  // GetExitCodeThread succeeds and gives STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(g_httpRequest.requestThread, INFINITE), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeThread(g_httpRequest.requestThread, &exitCode));
  EXPECT_EQ(exitCode, 12002u);
  // The callback and the thread's exit code must carry the same result, here
  // ERROR_INTERNET_TIMEOUT.
  EXPECT_EQ(completedWith, 12002);
  CloseHandle(g_httpRequest.requestThread);
  // g_httpRequest is global and used by other tests, so the closed handle must not stay in it.
  g_httpRequest.requestThread = nullptr;
  // The time-out closed the connection and the root; only the request is left to close.
  EXPECT_EQ(g_httpRequest.connection.load(), nullptr);
  EXPECT_EQ(g_httpRequest.root.load(), nullptr);
  g_httpRequest.Close();
  EXPECT_TRUE(server.WaitUnansweredClosedByPeer(1, 5000));
}

TEST_F(DownloadTest, ARequestWithABodyIsPostedAsAForm) {
  HttpTestServer server({.body = "taken"});
  const std::u16string url = u"http://127.0.0.1:" +
                             [&] { auto p = std::to_string(server.port());
                                   return std::u16string(p.begin(), p.end()); }() + u"/form";
  g_httpRequest.Reset(RecordCompletion, nullptr);
  const char form[] = "id=7&text=two words";
  // The request takes over this buffer: the test never frees it, and after Close the pointer is
  // null. Body and length must both be set before Start, because the request thread reads them.
  g_httpRequest.body = static_cast<LPBYTE>(std::malloc(sizeof form - 1));
  std::memcpy(g_httpRequest.body, form, sizeof form - 1);
  // 19 bytes: the array has 20 with its terminator, which is not part of the form. The body
  // carries no terminator, so this length alone says where it ends.
  g_httpRequest.bodyLength = sizeof form - 1;
  ASSERT_TRUE(g_httpRequest.Start(url.c_str()));
  WaitForSingleObject(g_httpRequest.requestThread, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeThread(g_httpRequest.requestThread, &exitCode);
  CloseHandle(g_httpRequest.requestThread);
  g_httpRequest.requestThread = nullptr;
  // When an answer arrives, the exit code is its HTTP status; when the request times out, it is
  // the error code, as in the test above.
  EXPECT_EQ(exitCode, 200u);
  g_httpRequest.Close();
  EXPECT_EQ(g_httpRequest.body, nullptr);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  EXPECT_EQ(request.rfind("POST /form HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  // The last 19 bytes must equal the form as it was given, so the space in "two words" is sent as
  // it is and not encoded.
  EXPECT_EQ(request.substr(request.size() - (sizeof form - 1)), form);
}


struct ProgressCase {
  std::size_t contentLength;
  // Ten for each whole block of 2048 bytes. 5000 / 2048 and 4096 / 2048 both give 2, so 20; 1000 /
  // 2048 gives 0, for which ten blocks and so 100 are used.
  WORD rangeMax;
  // One step for each read, the empty one included, so there can be more steps than whole blocks:
  // 5000 bytes make a range of two blocks but three steps.
  int steps;
};

TEST_F(DownloadTest, ProgressBarAndStatusFollowTheBody) {
  device_.WriteHostFile("Temp/.keep", "");
  WNDCLASSW recorderClass{};
  recorderClass.lpfnWndProc = RecordingProc;
  recorderClass.lpszClassName = u"NetTestRecorder";
  ASSERT_NE(RegisterClassW(&recorderClass), 0);
  const ProgressCase cases[] = {
      {1000, 100, 1},  // under one block: ten blocks are assumed
      {5000, 20, 3},   // 2048 + 2048 + 904
      {4096, 20, 3},   // 2048 + 2048 + an empty read that ends the loop
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.contentLength);
    // The recorder window stands in front of this real progress bar, which keeps the actual range
    // and position, so both the messages and their effect can be checked.
    realBar = CreateWindowExW(0, PROGRESS_CLASSW, u"", 0, 0, 0, 100, 10, nullptr,
                              nullptr, nullptr, nullptr);
    HWND bar = CreateWindowExW(0, u"NetTestRecorder", u"", 0, 0, 0, 1, 1, nullptr, nullptr,
                               nullptr, nullptr);
    HWND status = CreateWindowExW(0, u"NetTestRecorder", u"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(realBar && bar && status);
    // Drops what the row before recorded, and anything that came in while the windows were
    // created.
    recorded.clear();
    const std::string body = Body(c.contentLength);
    HttpTestServer server({.body = body});
    EXPECT_TRUE(Download(server.Url("/pkg/al.zip"), "\\Temp\\", bar, status));
    EXPECT_EQ(device_.ReadHostFile("Temp/al.zip"), body);

    std::vector<Message> expected = {{PBM_SETRANGE, 0, MAKELPARAM(0, c.rangeMax)},
                                     {PBM_SETPOS, 0, 0},
                                     {PBM_SETSTEP, 10, 0}};
    for (int i = 0; i < c.steps; ++i) expected.push_back({PBM_STEPIT, 0, 0});
    // FALSE asks for the upper limit of the range, and the message after it sets the position to
    // that value. Steps alone don't end there: one step of 10 in a range of 100 would leave the
    // bar at 10.
    expected.push_back({PBM_GETRANGE, FALSE, 0});
    expected.push_back({PBM_SETPOS, c.rangeMax, 0});
    // Compares the order too: the range, start position and step size must be set before the first
    // step.
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(SendMessageW(realBar, PBM_GETPOS, 0, 0), c.rangeMax);

    WCHAR text[64];
    GetWindowTextW(status, text, 64);
    EXPECT_EQ(std::u16string(text), u"다운로드 중: al.zip");
    DestroyWindow(status);
    DestroyWindow(bar);
    DestroyWindow(realBar);
  }
}

TEST(FileNameFromUrl, TakesWhatFollowsTheLastSlash) {
  // The second row succeeds with an empty name, so refusing a URL that ends in a slash is left to
  // the download. The third shows that a query stays part of the name.
  const std::pair<const char*, const char*> named[] = {
      {"http://h/updateTest/PPC2005_SW/update.ini", "update.ini"},
      {"http://h/a/", ""},
      {"http://h/pkg.zip?v=2", "pkg.zip?v=2"},
      {"http://h/\xBE\xF7.zip", "\xBE\xF7.zip"},  // CP949 text passes through unchanged
  };
  for (const auto& [url, name] : named) {
    SCOPED_TRACE(url);
    CHAR out[MAX_PATH];
    EXPECT_TRUE(CDownloadJob::FileNameFromUrl(out, url));
    EXPECT_STREQ(out, name);
  }
  CHAR out[MAX_PATH];
  EXPECT_FALSE(CDownloadJob::FileNameFromUrl(out, "update.ini"));
  // MAX_PATH characters need one more place for the terminator than the buffer has, so this is the
  // shortest name that is too long.
  EXPECT_FALSE(CDownloadJob::FileNameFromUrl(out, ("http://h/" + std::string(MAX_PATH, 'x')).c_str()));
}

}  // namespace
