// Downloads that continue what an earlier attempt, or an earlier run, left: against servers on
// loopback that drop the connection, ignore ranges, change the file, refuse ranges or answer
// nonsense, against nginx through a link that drops, and after the process was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ce/fault_injection.h"
#include "net/download_job.h"
#include "net/tests/download_fixture.h"
#include "test_support/cutting_relay.h"
#include "test_support/http_test_server.h"
#include "test_support/loopback_nginx.h"
#include "test_support/ranged_file.h"

namespace {

using download_testing::Body;
using download_testing::DownloadTest;
using download_testing::Message;
using download_testing::RecordingProc;
using download_testing::realBar;
using download_testing::recorded;
using testing_support::HttpAnswer;
using testing_support::HttpTestServer;
using testing_support::RangedFile;
using testing_support::RangedFileOptions;

constexpr std::size_t kSize = 20000;
const std::string kEtag = "\"4e20-5f3c\"";
// The attempts the update run gives a package.
constexpr int kAttempts = 3;

std::string OtherBody(std::size_t size) {
  std::string body = Body(size);
  for (char& c : body) c = static_cast<char>(c ^ 0x20);
  return body;
}

const std::set<std::string> kFile = {"cm.zip"};
const std::set<std::string> kPart = {"cm.zip.part", "cm.zip.part-info"};

class ResumeTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    device_.WriteHostFile("Temp/.keep", "");
  }

  // The names in the target folder besides ".keep".
  std::set<std::string> Kept() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(device_.Host("Temp"))) {
      if (entry.path().filename() != ".keep") names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Answers every request of `server` from `file`.
  static void Serve(HttpTestServer& server, RangedFile& file) {
    server.Respond([&file](const std::string& request) { return file.Answer(request); });
  }

  // The run after an interrupted download of `url_`: it first asks for `range` ("" for the
  // whole file), and `content` arrives whole with nothing else left in the folder.
  void ExpectTheNextRunAsksFor(RangedFile& file, const std::string& range, const std::string& content) {
    const std::size_t asked = file.Ranges().size();
    EXPECT_TRUE(Runs(url_, 1));
    ASSERT_GT(file.Ranges().size(), asked);
    EXPECT_EQ(file.Ranges()[asked], range);
    EXPECT_TRUE(device_.ReadHostFile("Temp/cm.zip") == content);
    EXPECT_EQ(Kept(), kFile);
    std::filesystem::remove(device_.Host("Temp/cm.zip"));
  }

  // Runs of the update run's package download (up to three attempts each) until one
  // fetches the file or `runs` have been made; TRUE when one did.
  BOOL Runs(const std::string& url, int runs, HWND bar = nullptr) {
    url_ = url;
    for (int run = 0; run < runs; ++run) {
      job_.Prepare(url_.c_str(), nullptr, "\\Temp\\");
      job_.progressBar = bar;
      const BOOL fetched = job_.DownloadResuming(kAttempts);
      download_testing::ExpectNothingLeftOpen(job_);
      if (fetched) return TRUE;
    }
    return FALSE;
  }
};

// What the served file does after its first answer.
enum class Then { kStays, kRangesIgnored, kReplaced, kRangesRefused };

struct ResumeCase {
  const char* what;
  RangedFileOptions first;  // how the first answer is made
  Then then;                // and what changes for the later ones
  int runs;
  bool fetched;
  std::vector<std::string> ranges;  // each request's Range, "" for none
  std::size_t bytesSent;            // body bytes the server sent in all
  bool second;                      // the file that arrives is the replaced one
  std::set<std::string> kept;       // what the folder holds at the end
};

std::vector<std::string> RangesFrom(std::size_t step, std::size_t count) {
  std::vector<std::string> ranges = {""};
  for (std::size_t i = 1; i < count; ++i) ranges.push_back("bytes=" + std::to_string(i * step) + "-");
  return ranges;
}


TEST_F(ResumeTest, EachAttemptAsksOnlyForWhatIsMissing) {
  const ResumeCase cases[] = {
      // Seven connections of 3000 bytes: three in each of two runs, the seventh in a third.
      {"drops every 3000 bytes", {.cutAfter = 3000}, Then::kStays, 3, true, RangesFrom(3000, 7), kSize, false, kFile},
      {"drops every 4096 bytes", {.cutAfter = 4096}, Then::kStays, 2, true, RangesFrom(4096, 5), kSize, false, kFile},
      {"drops every 7001 bytes", {.cutAfter = 7001}, Then::kStays, 1, true, RangesFrom(7001, 3), kSize, false, kFile},
      {"drops every 7001 bytes, only Last-Modified", {.cutAfter = 7001, .sendsEtag = false}, Then::kStays, 1, true,
       RangesFrom(7001, 3), kSize, false, kFile},
      // A file whose every answer is 200 and cut short: the second attempt gains nothing, and
      // the run stops asking; the first 7001 bytes stay kept.
      {"ignores ranges and drops", {.cutAfter = 7001, .honoursRanges = false}, Then::kStays, 1, false,
       {"", "bytes=7001-"}, 2 * 7001, false, kPart},
      {"ignores ranges after the first answer", {.cutAfter = 7001}, Then::kRangesIgnored, 1, true,
       {"", "bytes=7001-"}, 7001 + kSize, false, kFile},
      // If-Range names the old ETag: the whole new file comes back with a 200.
      {"the file changes between attempts", {.cutAfter = 7001}, Then::kReplaced, 1, true, {"", "bytes=7001-"},
       7001 + kSize, true, kFile},
      // A 416 drops what was kept; that attempt gained nothing, so the run ends, and the next
      // run fetches the file whole.
      {"416 to the range", {.cutAfter = 7001}, Then::kRangesRefused, 2, true, {"", "bytes=7001-", ""},
       7001 + kSize, false, kFile},
      // Nothing to make a range conditional on: nothing is kept, nothing is gained.
      {"no validator", {.cutAfter = 7001, .sendsEtag = false, .sendsLastModified = false}, Then::kStays, 1, false,
       {""}, 7001, false, {}},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : Kept()) std::filesystem::remove(device_.Host("Temp/" + name));
    RangedFile file(Body(kSize), kEtag, c.first);
    HttpTestServer server;
    server.Respond([&](const std::string& request) {
      const HttpAnswer answer = file.Answer(request);
      switch (c.then) {
        case Then::kStays: break;
        case Then::kRangesIgnored: file.SetOptions({.honoursRanges = false}); break;
        case Then::kReplaced:
          file.SetOptions({});
          file.Replace(OtherBody(kSize), "\"4e20-6a00\"");
          break;
        case Then::kRangesRefused: file.SetOptions({.rangesUnsatisfiable = true}); break;
      }
      return answer;
    });
    int calls = 0;  // the server answers one request at a time
    if (c.then == Then::kRangesRefused) {
      // Only the first range is refused; a request without one gets the file.
      server.Respond([&](const std::string& request) {
        file.SetOptions(++calls == 1 ? c.first : RangedFileOptions{.rangesUnsatisfiable = true});
        return file.Answer(request);
      });
    }
    EXPECT_EQ(Runs(server.Url("/pkg/cm.zip"), c.runs), c.fetched ? TRUE : FALSE);
    EXPECT_EQ(file.Ranges(), c.ranges);
    EXPECT_EQ(file.BodyBytesSent(), c.bytesSent);
    EXPECT_EQ(Kept(), c.kept);
    if (c.fetched) {
      EXPECT_TRUE(device_.ReadHostFile("Temp/cm.zip") == (c.second ? OtherBody(kSize) : Body(kSize)));
    }
    // Every range is conditional on the first answer's validator.
    for (const std::string& ifRange : file.IfRanges()) {
      if (!ifRange.empty()) {
        EXPECT_EQ(ifRange, c.first.sendsEtag ? kEtag : "Mon, 04 Jan 2027 10:00:00 GMT");
      }
    }
  }
}

// A weak entity tag can't make a range conditional; Last-Modified then serves, and without it
// nothing is kept.
TEST_F(ResumeTest, AWeakEntityTagIsNotUsed) {
  for (const bool lastModified : {true, false}) {
    SCOPED_TRACE(lastModified);
    RangedFile file(Body(kSize), "W/\"4e20\"", {.cutAfter = 7001, .sendsLastModified = lastModified});
    HttpTestServer server;
    Serve(server, file);
    EXPECT_EQ(Runs(server.Url("/pkg/cm.zip"), 1), lastModified ? TRUE : FALSE);
    EXPECT_EQ(file.IfRanges().size(), lastModified ? 3u : 1u);
    if (lastModified) {
      EXPECT_EQ(file.IfRanges()[1], "Mon, 04 Jan 2027 10:00:00 GMT");
    }
    for (const std::string& name : Kept()) std::filesystem::remove(device_.Host("Temp/" + name));
  }
}

// The bar shows the whole file and starts each attempt where the kept part ends; only the
// attempt that completes the file leaves it full.
TEST_F(ResumeTest, TheBarShowsTheWholeFileFromWhereTheKeptPartEnds) {
  WNDCLASSW recorderClass{};
  recorderClass.lpfnWndProc = RecordingProc;
  recorderClass.lpszClassName = u"ResumeTestRecorder";
  ASSERT_NE(RegisterClassW(&recorderClass), 0);
  realBar = CreateWindowExW(0, PROGRESS_CLASSW, u"", 0, 0, 0, 100, 10, nullptr, nullptr, nullptr, nullptr);
  HWND bar = CreateWindowExW(0, u"ResumeTestRecorder", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(realBar && bar);
  recorded.clear();
  RangedFile file(Body(kSize), kEtag, {.cutAfter = 7001});
  HttpTestServer server;
  Serve(server, file);
  EXPECT_TRUE(Runs(server.Url("/pkg/cm.zip"), 1, bar));

  // 20000 bytes are 9 blocks of 2048: a range of 90. 7001 bytes held are 3 blocks, 14002 are 6.
  std::vector<WPARAM> starts;
  std::vector<WPARAM> ends;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (recorded[i].message == PBM_SETRANGE) {
      EXPECT_EQ(recorded[i].lParam, MAKELPARAM(0, 90));
      ASSERT_LT(i + 1, recorded.size());
      EXPECT_EQ(recorded[i + 1].message, static_cast<UINT>(PBM_SETPOS));
      starts.push_back(recorded[i + 1].wParam);
    }
    if (recorded[i].message == PBM_SETPOS && i > 0 && recorded[i - 1].message == PBM_GETRANGE) {
      ends.push_back(recorded[i].wParam);
    }
  }
  EXPECT_EQ(starts, (std::vector<WPARAM>{0, 30, 60}));
  EXPECT_EQ(ends, (std::vector<WPARAM>{90}));
  EXPECT_EQ(SendMessageW(realBar, PBM_GETPOS, 0, 0), 90);
  DestroyWindow(bar);
  DestroyWindow(realBar);
}

// Answers that don't continue the kept part exactly: each fails its attempt and drops what was
// kept, so that the next attempt fetches the file afresh; no file of wrong bytes ever takes the
// target's name.
TEST_F(ResumeTest, ARangeThatDoesNotContinueTheKeptPartIsNeverWritten) {
  const std::string wrong = OtherBody(kSize);
  struct Case {
    const char* what;
    HttpAnswer answer;  // the answer to the first range asked for
  } cases[] = {
      {"starts elsewhere", {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes 5000-19999/20000"},
                            .body = wrong.substr(5000)}},
      // The length is the rest's, but the range names other bytes.
      {"starts elsewhere, as long as the rest",
       {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes 5000-19999/20000"},
        .body = wrong.substr(5000, kSize - 7001)}},
      {"another total", {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes 7001-29999/30000"},
                         .body = wrong.substr(0, 22999)}},
      {"a length that is not the rest's",
       {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes 7001-19999/20000"},
        .body = wrong.substr(0, 100)}},
      {"a negative start", {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes -7001-19999/20000"},
                            .body = wrong.substr(7001)}},
      {"an absurd total",
       {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes 7001-99999999999/99999999999"},
        .body = wrong.substr(7001)}},
      {"an absurd length",
       {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes 7001-19999/20000",
                                   "Content-Length: 99999999999"},
        .body = wrong.substr(7001), .noContentLength = true}},
      {"an unknown total", {.status = 206, .headers = {"ETag: " + kEtag, "Content-Range: bytes 7001-19999/*"},
                            .body = wrong.substr(7001)}},
      {"no Content-Range", {.status = 206, .headers = {"ETag: " + kEtag}, .body = wrong.substr(7001)}},
      {"another validator", {.status = 206, .headers = {"ETag: \"4e20-6a00\"", "Content-Range: bytes 7001-19999/20000"},
                             .body = wrong.substr(7001)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangedFile file(Body(kSize), kEtag, {.cutAfter = 7001});
    HttpTestServer server;
    int calls = 0;  // the server answers one request at a time
    server.Respond([&](const std::string& request) {
      ++calls;
      if (calls == 2) {
        file.Answer(request);  // recorded as asked
        return c.answer;
      }
      if (calls > 2) file.SetOptions({});
      return file.Answer(request);
    });
    EXPECT_FALSE(Runs(server.Url("/pkg/cm.zip"), 1));
    EXPECT_EQ(Kept(), std::set<std::string>{}) << "what was kept is dropped";
    EXPECT_TRUE(Runs(server.Url("/pkg/cm.zip"), 1));
    EXPECT_EQ(file.Ranges(), (std::vector<std::string>{"", "bytes=7001-", ""}));
    EXPECT_TRUE(device_.ReadHostFile("Temp/cm.zip") == Body(kSize));
    std::filesystem::remove(device_.Host("Temp/cm.zip"));
  }
}

// A 206 is an answer only to a request for a range.
TEST_F(ResumeTest, ARangeNobodyAskedForFails) {
  HttpTestServer server({.status = 206, .reason = "Partial Content",
                         .headers = {"ETag: " + kEtag, "Content-Range: bytes 0-19999/20000"}, .body = Body(kSize)});
  EXPECT_FALSE(Runs(server.Url("/pkg/cm.zip"), 1));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(Kept(), std::set<std::string>{});
}

// What a run left is continued only for the same URL; a record that doesn't read, or a part
// file shorter than its record counts, is dropped and the file fetched afresh.
TEST_F(ResumeTest, AKeptPartIsContinuedOnlyWhenItsRecordHoldsForThisUrl) {
  struct Case {
    const char* what;
    std::string url;  // the record's; "" for the one fetched
    std::string held;
    std::string tail;  // what follows the count in the record
    std::size_t partSize;
    std::string range;
  } cases[] = {
      {"the same URL", "", "7001", "\netag=" + kEtag + "\n", 7001, "bytes=7001-"},
      {"a part longer than counted", "", "4096", "\netag=" + kEtag + "\n", 7001, "bytes=4096-"},
      {"another URL", "http://127.0.0.1/other/cm.zip", "7001", "\netag=" + kEtag + "\n", 7001, ""},
      {"a part shorter than counted", "", "7001", "\netag=" + kEtag + "\n", 7000, ""},
      {"a damaged record", "", "7001", "\netag=", 7001, ""},
      {"no validator", "", "7001", "\n", 7001, ""},
      {"held at the total", "", "20000", "\netag=" + kEtag + "\n", 20000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangedFile file(Body(kSize), kEtag);
    HttpTestServer server;
    Serve(server, file);
    const std::string url = server.Url("/pkg/cm.zip");
    device_.WriteHostFile("Temp/cm.zip.part-info", "brivaner partial download 1\nurl=" +
                                                       (c.url.empty() ? url : c.url) + "\ntotal=20000\nheld=" +
                                                       c.held + c.tail);
    // The kept bytes are right as far as the record counts them, and wrong past that.
    const std::size_t right = std::min<std::size_t>(std::stoul(c.held), c.partSize);
    device_.WriteHostFile("Temp/cm.zip.part",
                          Body(kSize).substr(0, right) + OtherBody(kSize).substr(right, c.partSize - right));
    EXPECT_TRUE(Runs(url, 1));
    EXPECT_EQ(file.Ranges(), std::vector<std::string>{c.range});
    EXPECT_TRUE(device_.ReadHostFile("Temp/cm.zip") == Body(kSize)) << "kept bytes past the count are never used";
    EXPECT_EQ(Kept(), kFile);
    std::filesystem::remove(device_.Host("Temp/cm.zip"));
  }
}

// The process is killed during a download, at one of its changes to the files: the file
// never appears under its name unless whole, and the next attempt continues from the last
// count the record holds (every 256 KiB at first, then a quarter more each time, here with no
// least time between counts), or starts afresh when none holds yet. With the least time, on
// a link that brings the file faster, no count is made before the end.
TEST_F(ResumeTest, AKillDuringADownloadCostsOnlyWhatCameAfterTheLastCount) {
  const std::string package = Body(1200000);
  RangedFile file(package, kEtag);
  HttpTestServer server;
  Serve(server, file);
  url_ = server.Url("/pkg/cm.zip");
  ce::ArmFileFaults({});
  job_.checkpointIntervalMs = 0;
  ASSERT_TRUE(Runs(url_, 1));
  job_.checkpointIntervalMs = kCheckpointIntervalMs;
  const std::uint32_t changesOfADownload = ce::FileChangesSoFar();
  std::filesystem::remove(device_.Host("Temp/cm.zip"));
  const struct {
    std::uint32_t killedAfter;
    DWORD intervalMs;
    std::string range;
  } cases[] = {
      {2, 0, ""},                   // while what an earlier download kept is removed
      {7, 0, ""},                   // while the first record is written
      {100, 0, ""},                 // after the first record, which counts nothing yet
      {200, 0, "bytes=262144-"},
      {300, 0, "bytes=524288-"},
      {560, 0, "bytes=1048576-"},
      {540, kCheckpointIntervalMs, ""},  // the fake clock stands still: no second has passed
      {changesOfADownload - 1, 0, ""},  // the file has its name; its record is not removed yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killedAfter);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ce::ArmFileFaults({.crashAfterChange = c.killedAfter});
      job_.checkpointIntervalMs = c.intervalMs;
      job_.Prepare(url_.c_str(), nullptr, "\\Temp\\");
      job_.Download();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const bool named = Exists("Temp/cm.zip");
    EXPECT_EQ(named, c.killedAfter == changesOfADownload - 1);
    if (named) {
      EXPECT_TRUE(device_.ReadHostFile("Temp/cm.zip") == package);
    }
    // As the update run does: a package file left behind is removed before the download.
    std::filesystem::remove(device_.Host("Temp/cm.zip"));
    ExpectTheNextRunAsksFor(file, c.range, package);
  }
}

// The storage fills during a download: the attempt fails, nothing takes the target's name,
// and once there is room again the next attempt continues from the last count that reached
// the storage, or starts afresh.
TEST_F(ResumeTest, AFullStorageFailsTheAttemptAndTheNextOneWithRoomGoesOn) {
  const std::string package = Body(600000);
  RangedFile file(package, kEtag);
  HttpTestServer server;
  Serve(server, file);
  url_ = server.Url("/pkg/cm.zip");
  job_.checkpointIntervalMs = 0;
  const struct {
    std::uint32_t fullFrom;
    std::string range;
  } cases[] = {
      {1, ""},    // the first record can't be written: nothing can be continued
      {50, ""},   // the record counts nothing yet, and the count at the end can't be written
      {200, "bytes=262144-"},  // after the first count, at 256 KiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fullFrom);
    ce::ArmFileFaults({.diskFullFromWrite = c.fullFrom});
    job_.Prepare(url_.c_str(), nullptr, "\\Temp\\");
    EXPECT_FALSE(job_.Download());
    EXPECT_FALSE(Exists("Temp/cm.zip"));
    ce::ArmFileFaults({});
    ExpectTheNextRunAsksFor(file, c.range, package);
  }
}

// A package the update description no longer offers: what is kept of it goes.
TEST_F(ResumeTest, DiscardingRemovesOnlyThatFilesPart) {
  for (const char* name : {"cm.zip.part", "cm.zip.part-info", "cm.zip.part-info-new", "al.zip.part", "cm.zip"})
    device_.WriteHostFile(std::string("Temp/") + name, "x");
  DiscardPartialDownload("\\Temp\\", "cm.zip");
  EXPECT_EQ(Kept(), (std::set<std::string>{"al.zip.part", "cm.zip"}));
}

// nginx with its defaults, through a link that drops every 64 KiB: the package arrives whole,
// each byte about once over the air.
TEST_F(ResumeTest, NginxThroughALinkThatDrops) {
  const std::filesystem::path www = device_.dir() / "www";
  std::filesystem::create_directories(www);
  const std::string package = Body(300000);
  std::ofstream(www / "cm.zip", std::ios::binary) << package;
  // nginx's worker may run as another user: it must reach and read the file.
  for (const std::filesystem::path& p : {device_.dir(), www}) {
    std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                        std::filesystem::perms::others_exec);
  }
  testing_support::LoopbackNginx nginx(www, device_.dir() / "nginx");
  testing_support::CuttingRelay link(nginx.port(), 64 * 1024);
  EXPECT_TRUE(Runs(link.Url("/cm.zip"), 3));
  EXPECT_TRUE(device_.ReadHostFile("Temp/cm.zip") == package);
  EXPECT_EQ(link.Connections(), 5);
  // The heads of five answers are all that comes twice.
  EXPECT_LT(link.BytesRelayed(), package.size() + 5 * 400);

  // The file changes on the server after an attempt was cut: nginx's new ETag fails the
  // If-Range, and its 200 starts the new file, which is then continued to its end.
  std::filesystem::remove(device_.Host("Temp/cm.zip"));
  url_ = link.Url("/cm.zip");
  job_.Prepare(url_.c_str(), nullptr, "\\Temp\\");
  EXPECT_FALSE(job_.Download());
  EXPECT_EQ(Kept(), kPart);
  const std::string changed = OtherBody(280000);
  std::ofstream(www / "cm.zip", std::ios::binary | std::ios::trunc) << changed;
  EXPECT_TRUE(Runs(link.Url("/cm.zip"), 3));
  EXPECT_TRUE(device_.ReadHostFile("Temp/cm.zip") == changed);
}

}  // namespace
