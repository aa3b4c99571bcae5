// Upgrades interrupted at every moment: a whole upgrade of both applications (the Launcher with
// its service list, hidden program and delivered settings; the Connection Manager with its
// companion files and Airvex.dll), of each alone, and of a release whose Connection Manager
// can't start (rolled back at every run) is run in a process of its own, killed or cut off from
// its power right after each of its file-changing calls in turn, given a full storage from each
// of its writes in turn, or made to meet one failing call at each of its file changes in turn.
// After each, no file of the installation is missing or partly written and no version is
// claimed before its files are in place; one more run and the run after it leave the handset
// exactly as a clean run and its next run do.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ce/device_properties.h"
#include "ce/env.h"
#include "ce/files.h"
#include "ce/text.h"
#include "child_process.h"
#include "standins.h"
#include "test_support/http_test_server.h"
#include "test_support/zip_archive_builder.h"

namespace {

using testing_support::HttpTestServer;

constexpr char kCmFolder[] = "\\프로그램 파일\\orvan-airvex cm\\";
constexpr char kAlFolder[] = "\\프로그램 파일\\airvex\\airvex launcher\\";
constexpr char kCm[] = "프로그램 파일/orvan-airvex cm/";
constexpr char kAl[] = "프로그램 파일/airvex/airvex launcher/";
constexpr int kRunLimitMs = 60000;
constexpr std::size_t kRunsAtOnce = 4;
constexpr int kAttempts = 3;
constexpr char kCountsLine[] = "fault layer counts: ";

std::string LocalIni(const char* section, const char* version, const char* zip) {
  return std::string("[") + section + "]\r\nVersion=" + version + "\r\nZipFile=" + zip + "\r\nExeFile=app.exe\r\n";
}

// A file the upgrade replaces: its host path under fs/, and what it holds before and after.
struct InstalledFile {
  std::string path;
  std::string before;
  std::string after;
};

const InstalledFile kCmLocal{std::string(kCm) + "local.ini", LocalIni("CM_VERSION", "1.0", "cm.zip"),
                             LocalIni("CM_VERSION", "1.1", "cm.zip")};
const InstalledFile kAlLocal{std::string(kAl) + "local.ini", LocalIni("AL_VERSION", "1.0", "al.zip"),
                             LocalIni("AL_VERSION", "1.1", "al.zip")};
// What each application's new version brings, claimed by its local.ini.
const std::vector<InstalledFile> kCmFiles = {
    {"Windows/Vesk.exe", "vesk 1.0", "vesk 1.1"},
    {"Windows/Muncel.dll", "muncel 1.0", "muncel 1.1"},
    {"Windows/Airvex.dll", "airvex 1.0", "airvex 1.1"},
    {"Windows/Airvex_.dll", "airvex 0.9", "airvex 1.0"},  // the backup of the library it replaced
};
const std::vector<InstalledFile> kAlFiles = {
    {"Windows/airvexsvc.lst", "services 1.0", "services 1.1"},
    {std::string(kAl) + "Glidebar.exe", "glidebar 1.0", "glidebar 1.1"},
    // Its backup name is Glidebar.exe's: it is written under its second name.
    {std::string(kAl) + "Glidebar.exm", "manifest 1.0", "manifest 1.1"},
    {std::string(kCm) + "brivaner.ini", "[BRIVANE]\r\nFROM=1.0\r\n", "[BRIVANE]\r\nFROM=1.1\r\n"},
};

enum class LocalIniAt { kFirst, kMiddle, kLast };

// What the update server offers: which applications are out of date, where each package holds
// its local.ini, and whether the new Connection Manager's program ends at once (its upgrade is
// then rolled back at every run: the enumeration of a rollback's own points).
struct Release {
  const char* name;
  LocalIniAt at;
  bool cm = true;
  bool al = true;
  bool brokenCm = false;
};

// The package's entries (name, content) with its local.ini placed as `at` says.
std::string Package(std::vector<std::pair<std::string, std::string>> entries, const InstalledFile& local,
                    LocalIniAt at) {
  const std::size_t place = at == LocalIniAt::kFirst ? 0 : at == LocalIniAt::kLast ? entries.size() : entries.size() / 2;
  entries.insert(entries.begin() + static_cast<long>(place), {"local.ini", local.after});
  testing_support::ZipTestArchive archive;
  for (const auto& [name, data] : entries) archive.entries.push_back({.name = name, .data = data});
  return testing_support::BuildZip(archive);
}

// Ends every process that runs on the device `dir` (its environment names it in CE_DEVICE): the
// applications' stand-ins that a run started, which outlive a run that was killed.
void EndProcessesOf(const std::filesystem::path& dir) {
  const std::string wanted = "CE_DEVICE=" + dir.string();
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream environ("/proc/" + std::string(entry->d_name) + "/environ", std::ios::binary);
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == wanted) {
        kill(pid, SIGKILL);
        break;
      }
    }
  }
  closedir(proc);
}

// A device directory of its own for each run of a point: the points run side by side, so it
// is no current environment (there is one per process), only a folder.
class PointDevice {
 public:
  PointDevice() {
    std::string pattern = (std::filesystem::temp_directory_path() / "upgrade-point-XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? pattern : "";
    std::filesystem::create_directories(dir_ / "fs");
  }
  ~PointDevice() {
    EndProcessesOf(dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PointDevice(const PointDevice&) = delete;
  PointDevice& operator=(const PointDevice&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path Host(const std::string& relative) const { return dir_ / "fs" / relative; }
  void WriteHostFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(Host(relative).parent_path());
    std::ofstream(Host(relative), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string ReadHostFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(missing)";
  }

 private:
  std::filesystem::path dir_;
};

// Every file and folder under fs/ with its bytes and attributes.
using Snapshot = std::map<std::string, std::string>;

// The entries in which `after` differs from `clean`, one a line.
std::string Differences(const Snapshot& after, const Snapshot& clean) {
  std::string text;
  auto shown = [](const Snapshot& snapshot, const std::string& path) {
    const auto it = snapshot.find(path);
    return it == snapshot.end() ? std::string("(missing)") : "\"" + it->second + "\"";
  };
  std::map<std::string, bool> paths;
  for (const Snapshot* snapshot : {&after, &clean})
    for (const auto& [path, bytes] : *snapshot) paths[path] = true;
  for (const auto& [path, unused] : paths)
    if (shown(after, path) != shown(clean, path))
      text += "  " + path + ": " + shown(after, path) + ", a clean run leaves " + shown(clean, path) + "\n";
  return text;
}

// What the fault layer of a run is armed with (0: nothing).
struct Faults {
  std::uint32_t crashAfter = 0;
  std::uint32_t diskFullFrom = 0;
  std::uint32_t powerCutAfter = 0;
  bool powerCutKeepsNames = false;
  std::uint32_t failOnceAt = 0;
  // The run goes on past the fault, which it must meet as a failure.
  bool RunGoesOn() const { return diskFullFrom != 0 || failOnceAt != 0; }
};

struct Counts {
  std::uint32_t changes = 0;
  std::uint32_t writes = 0;
};

class InterruptedUpgrade : public ::testing::TestWithParam<Release> {
 protected:
  InterruptedUpgrade() {
    const Release& release = GetParam();
    const LocalIniAt at = release.at;
    std::vector<std::pair<std::string, std::string>> cmEntries = {
        {"Vesk.exe", "vesk 1.1"}, {"Muncel.dll", "muncel 1.1"}, {"Airvex.dll", "airvex 1.1"}};
    if (release.brokenCm) cmEntries.emplace_back("ConnectionManager.exe", "#!/bin/sh\nexit 0\n");
    const std::string cmPackage = Package(cmEntries, kCmLocal, at);
    const std::string alPackage = Package(
        {{"airvexsvc.lst", "services 1.1"},
         {"Glidebar.exe", "glidebar 1.1"},
         {"Glidebar.exm", "manifest 1.1"},
         // Given twice: what was written so far takes its place before it is written again.
         {"GLIDEBAR.EXE", "glidebar 1.1"},
         {"brivaner.ini", "[BRIVANE]\r\nFROM=1.1\r\n"}},
        kAlLocal, at);
    for (HttpTestServer& server : servers_) {
      server.SetAnswer({.status = 404, .reason = "Not Found", .body = "no such file"});
      server.SetAnswerFor("/cm/update.ini", {.body = std::string("[CP-X501]\r\nCM_Version=") + (release.cm ? "1.1" : "1.0") +
                                                     "\r\nAL_Version=" + (release.al ? "1.1" : "1.0") +
                                                     "\r\nRequireReboot=0.5\r\n"});
      server.SetAnswerFor("/cm/cm.zip", {.body = cmPackage});
      server.SetAnswerFor("/al/al.zip", {.body = alPackage});
    }
  }

  // Both applications at their old versions, with every file the upgrade replaces, and the
  // stand-ins of their programs (not running: the run finds nothing to close, and starts them).
  static void Prepare(PointDevice& device) {
    std::string error;
    ASSERT_TRUE(standins::InstallConnectionManager(device.dir(), CEAPP_PATH, {.hotspots = 0}, error)) << error;
    ASSERT_TRUE(standins::InstallLauncher(device.dir(), CEAPP_PATH, {}, error)) << error;
    for (const InstalledFile& f : kCmFiles) device.WriteHostFile(f.path, f.before);
    for (const InstalledFile& f : kAlFiles) device.WriteHostFile(f.path, f.before);
    device.WriteHostFile(kCmLocal.path, kCmLocal.before);
    device.WriteHostFile(kAlLocal.path, kAlLocal.before);
  }

  // One run in its own process, with the fault layer armed as `faults` says; its exit status.
  // `server`: which of the update servers answers it; runs side by side each have their own,
  // so that none waits for another's answers.
  int RunOnce(PointDevice& device, const Faults& faults, std::size_t server, Counts* counts = nullptr) {
    HttpTestServer& server_ = servers_[server];
    ce::DeviceProperties properties;
    properties.faultCrashAfter = faults.crashAfter;
    properties.faultDiskFullFrom = faults.diskFullFrom;
    properties.faultPowerCutAfter = faults.powerCutAfter;
    properties.faultPowerCutKeepsNames = faults.powerCutKeepsNames;
    properties.faultFailOnceAt = faults.failOnceAt;
    EXPECT_TRUE(ce::SaveDeviceProperties(device.dir() / "device.ini", properties));
    shell_testing::ChildProcess run({UPGRADE_RUN_CHILD_PATH, device.dir().string(), server_.Url("/cm/"),
                                     server_.Url("/al/"), kCmFolder, kAlFolder},
                                    {{"CE_TRACE", (device.dir() / "trace.jsonl").string()}});
    if (counts) {
      // The program's windows have their say on the same output.
      for (std::string text = run.ReadLine(kRunLimitMs); !text.empty(); text = run.ReadLine(kRunLimitMs)) {
        if (text.rfind(kCountsLine, 0) != 0) continue;
        std::istringstream line(text.substr(sizeof kCountsLine - 1));
        line >> counts->changes >> counts->writes;
        break;
      }
    }
    const int status = run.WaitForExit(kRunLimitMs);
    if (status < 0) run.Kill();
    return status;
  }

  static Snapshot Take(PointDevice& device) {
    // The attributes are read through the device's own environment, one device at a time.
    static std::mutex oneEnvironment;
    std::lock_guard<std::mutex> guard(oneEnvironment);
    ce::Env env(device.dir());
    ce::ScopedEnv scope(env);
    Snapshot snapshot;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(device.Host(""))) {
      const std::string relative = std::filesystem::relative(entry.path(), device.Host("")).string();
      std::u16string devicePath = u"\\" + ce::Utf8ToUtf16(relative);
      for (char16_t& c : devicePath) c = c == u'/' ? u'\\' : c;
      const std::string attributes = " [" + std::to_string(GetFileAttributesW(devicePath.c_str())) + "]";
      snapshot[relative] = (entry.is_directory() ? std::string("folder") : device.ReadHostFile(relative)) + attributes;
    }
    return snapshot;
  }

  // No file of the installation is missing or partly written, and a local.ini claims its new
  // version only once every file of that version is in place.
  static void ExpectWhole(PointDevice& device) {
    auto check = [&](const InstalledFile& f) {
      const std::string bytes = device.ReadHostFile(f.path);
      EXPECT_TRUE(bytes == f.before || bytes == f.after) << f.path << " holds \"" << bytes << "\"";
      return bytes == f.after;
    };
    auto checkVersion = [&](const InstalledFile& local, const std::vector<InstalledFile>& files) {
      if (!check(local)) {
        for (const InstalledFile& f : files) check(f);
        return;
      }
      for (const InstalledFile& f : files) EXPECT_EQ(device.ReadHostFile(f.path), f.after) << f.path << ": claimed early";
    };
    checkVersion(kCmLocal, kCmFiles);
    checkVersion(kAlLocal, kAlFiles);
  }

  // The Connection Manager ends at its new version: offered, and able to come up.
  static bool CmUpgraded() { return GetParam().cm && !GetParam().brokenCm; }

  // The handset as an uninterrupted upgrade leaves it, and the fault layer's counts of that run.
  Snapshot Clean(Counts& counts) {
    std::unique_ptr<PointDevice> device;
    // A download stalled past its time-out by a loaded machine gets another try (see
    // CheckPoint).
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      device = std::make_unique<PointDevice>();
      Prepare(*device);
      const int status = RunOnce(*device, {}, 0, &counts);
      EXPECT_TRUE(WIFEXITED(status)) << status;
      if (device->ReadHostFile(kCmLocal.path) == (CmUpgraded() ? kCmLocal.after : kCmLocal.before) &&
          device->ReadHostFile(kAlLocal.path) == (GetParam().al ? kAlLocal.after : kAlLocal.before))
        break;
    }
    // The Launcher upgraded beside the Connection Manager is not started by that run: the next
    // run, with nothing to install, proves it and its upgrade commits.
    EXPECT_TRUE(WIFEXITED(RunOnce(*device, {}, 0)));
    const bool cmNew = CmUpgraded(), alNew = GetParam().al;
    for (const InstalledFile& f : kCmFiles) EXPECT_EQ(device->ReadHostFile(f.path), cmNew ? f.after : f.before);
    for (const InstalledFile& f : kAlFiles) EXPECT_EQ(device->ReadHostFile(f.path), alNew ? f.after : f.before);
    EXPECT_EQ(device->ReadHostFile(kCmLocal.path), cmNew ? kCmLocal.after : kCmLocal.before);
    EXPECT_EQ(device->ReadHostFile(kAlLocal.path), alNew ? kAlLocal.after : kAlLocal.before);
    // Nothing of the installation's own is left: no temporary file, no mark, no package.
    const Snapshot snapshot = Take(*device);
    for (const auto& [path, bytes] : snapshot) {
      const char last = path.back();
      EXPECT_TRUE(last != '_' && last != '~' && path.find("upgrade.mrk") == std::string::npos &&
                  path.find(".zip") == std::string::npos && path.find("update.ini") == std::string::npos)
          << path;
    }
    return snapshot;
  }

  // One point: a run with `faults`, the checks that must hold however the run went, then one
  // more run with room and the run that proves what it left, which must leave the handset as
  // the clean run and its next run did. On a loaded machine
  // a run can stall past a download's time-out (the fake clock takes a wait's time-out after
  // an idle stretch of real time), and a handset whose download timed out is rightly not
  // upgraded: only that last comparison is tried again, up to kAttempts times. A fault of
  // the installation shows at every attempt. True when the faulty run was killed.
  bool CheckPoint(const Faults& faults, std::size_t worker, const Snapshot& clean) {
    bool killed = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      PointDevice device;
      Prepare(device);
      const int status = RunOnce(device, faults, worker);
      killed = !WIFEXITED(status);
      if (killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      }
      if (faults.RunGoesOn()) {
        EXPECT_FALSE(killed) << "no crash: " << status;
      }
      ExpectWhole(device);
      // A run that ended before its crash point was a whole run already.
      if (killed || faults.RunGoesOn()) {
        EXPECT_TRUE(WIFEXITED(RunOnce(device, {}, worker)));
      }
      // And the run after it proves what it left to be proven, as after the clean run.
      EXPECT_TRUE(WIFEXITED(RunOnce(device, {}, worker)));
      const Snapshot after = Take(device);
      if (after == clean) break;
      if (attempt < kAttempts) continue;
      EXPECT_TRUE(after == clean) << "at each of " << kAttempts << " attempts, after one more run:\n"
                                  << Differences(after, clean);
      std::ifstream in(device.dir() / "trace.jsonl");
      for (std::string line; std::getline(in, line);)
        if (line.find("\"text\"") != std::string::npos || line.find("process") != std::string::npos)
          std::printf("%s\n", line.c_str());
    }
    return killed;
  }

  // Ends the run right after each of its file changes in turn, as `at(n)` arms the nth, and
  // checks each point. A run whose downloads arrived in fewer writes than the clean run's may
  // end first.
  void EndAfterEveryChange(const char* what, const std::function<Faults(std::uint32_t)>& at);

  HttpTestServer servers_[kRunsAtOnce];
};

// Runs `point` for 1 to `count`, a few at a time: a run spends most of its time waiting on
// its fake clock, so they share the cores well.
// `point` is given the point and the worker's number.
template <class Point>
void ForEachPoint(std::uint32_t count, Point point) {
  std::atomic<std::uint32_t> next{1};
  std::vector<std::thread> workers;
  for (std::size_t worker = 0; worker < kRunsAtOnce; ++worker) {
    workers.emplace_back([&, worker] {
      for (std::uint32_t n = next++; n <= count && !::testing::Test::HasFailure(); n = next++) point(n, worker);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

void InterruptedUpgrade::EndAfterEveryChange(const char* what,
                                             const std::function<Faults(std::uint32_t)>& at) {
  Counts counts;
  const Snapshot clean = Clean(counts);
  ASSERT_GT(counts.changes, 0u);
  std::atomic<std::uint32_t> ended{0};
  ForEachPoint(counts.changes, [&](std::uint32_t n, std::size_t worker) {
    SCOPED_TRACE(std::string(what) + " after file change " + std::to_string(n));
    if (CheckPoint(at(n), worker, clean)) ++ended;
  });
  EXPECT_GE(ended.load() + 2, counts.changes) << "nearly every change of the run was a point";
  std::printf("%u %s points, %u of them ended the run\n", counts.changes, what, ended.load());
}

TEST_P(InterruptedUpgrade, KilledAfterAnyFileChangeTheNextRunFinishesIt) {
  EndAfterEveryChange("crash", [](std::uint32_t n) { return Faults{.crashAfter = n}; });
}

// What storage holds after a power cut: every change not yet made durable is undone.
TEST_P(InterruptedUpgrade, APowerCutAfterAnyFileChangeLosesOnlyWhatTheNextRunFinishes) {
  EndAfterEveryChange("power-cut", [](std::uint32_t n) { return Faults{.powerCutAfter = n}; });
}

// The same with every name change kept: a file renamed before its bytes were flushed shows.
TEST_P(InterruptedUpgrade, APowerCutKeepingNamesAfterAnyFileChangeLosesOnlyWhatTheNextRunFinishes) {
  EndAfterEveryChange("power-cut (names kept)",
                      [](std::uint32_t n) { return Faults{.powerCutAfter = n, .powerCutKeepsNames = true}; });
}

TEST_P(InterruptedUpgrade, ACallFailingOnceAtAnyFileChangeLosesNothingAndTheNextRunFinishes) {
  Counts counts;
  const Snapshot clean = Clean(counts);
  ASSERT_GT(counts.changes, 0u);
  ForEachPoint(counts.changes, [&](std::uint32_t n, std::size_t worker) {
    SCOPED_TRACE("file change " + std::to_string(n) + " fails once");
    CheckPoint({.failOnceAt = n}, worker, clean);
  });
  std::printf("%u one-off failure points\n", counts.changes);
}

TEST_P(InterruptedUpgrade, AStorageFullFromAnyWriteLosesNothingAndARunWithRoomFinishes) {
  Counts counts;
  const Snapshot clean = Clean(counts);
  ASSERT_GT(counts.writes, 0u);
  ForEachPoint(counts.writes, [&](std::uint32_t n, std::size_t worker) {
    SCOPED_TRACE("storage full from write " + std::to_string(n));
    CheckPoint({.diskFullFrom = n}, worker, clean);
  });
  std::printf("%u disk-full points\n", counts.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, InterruptedUpgrade,
    ::testing::Values(Release{"BothLocalIniFirst", LocalIniAt::kFirst}, Release{"BothLocalIniMiddle", LocalIniAt::kMiddle},
                      Release{"BothLocalIniLast", LocalIniAt::kLast},
                      Release{"ConnectionManagerAlone", LocalIniAt::kMiddle, true, false},
                      Release{"LauncherAlone", LocalIniAt::kMiddle, false, true},
                      Release{"ConnectionManagerThatCanNotStart", LocalIniAt::kMiddle, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
