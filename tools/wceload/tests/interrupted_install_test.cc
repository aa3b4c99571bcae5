// Installations cut off at every moment: the installer (the real program, in a process of its
// own) is killed right after each of its file-changing calls in turn, or finds the storage
// full from each of its writes in turn. A full storage leaves the handset exactly as it was.
// After a kill no file is ever partly written, and the installer's next start (whatever its
// command line) leaves the handset as it was or with the CAB installed whole; the installation
// run again then installs it whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cab_install.h"
#include "ce/device_properties.h"
#include "ce/env.h"
#include "ce/files.h"
#include "child_process.h"
#include "test_support/cab_fixtures.h"

namespace {

using testing_support::DeviceState;

constexpr int kRunLimitMs = 30000;
constexpr std::uint32_t kMostPoints = 400;
const std::string kAl = "프로그램 파일/airvex/airvex launcher/";

// A device directory of its own, prepared with the Launcher 1.0 installed from its CAB and the
// 1.1 CAB waiting in \Temp.
class PointDevice {
 public:
  PointDevice() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cab-point-XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? pattern : "";
    std::filesystem::create_directories(dir_ / "fs" / "Windows");
    std::filesystem::create_directories(dir_ / "fs" / "Temp");
    // An older file of the folder that the CAB doesn't carry stays as it is.
    Write("Windows/airvex.ini", "kept");
    Write("Temp/al.cab", testing_support::BuildTestCab(testing_support::LauncherCab("1.0")));
    {
      ce::Env env(dir_);
      ce::ScopedEnv scope(env);
      std::ostringstream log;
      EXPECT_EQ(wceload::InstallCab(u"\\Temp\\al.cab", true, log), wceload::kInstalled) << log.str();
    }
    Write("Temp/al.cab", testing_support::BuildTestCab(testing_support::LauncherCab("1.1")));
  }
  ~PointDevice() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PointDevice(const PointDevice&) = delete;
  PointDevice& operator=(const PointDevice&) = delete;

  void Write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(dir_ / "fs" / relative, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(dir_ / "fs" / relative, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(missing)";
  }

  std::string Log() const {
    std::ifstream in(dir_ / "log" / "wceload.exe.log", std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "(no log)";
  }

  // A done journal an earlier start could not remove (it is read-only), beside the installation.
  void LeaveUndeletableDoneJournal() const {
    Write("Windows/wceload-done.jnl", "wceload journal 1\nend\n");
    ce::Env env(dir_);
    ce::ScopedEnv scope(env);
    EXPECT_TRUE(SetFileAttributesW(u"\\Windows\\wceload-done.jnl", FILE_ATTRIBUTE_READONLY));
  }

  DeviceState State() const {
    ce::Env env(dir_);
    ce::ScopedEnv scope(env);
    return testing_support::TakeDeviceState(dir_);
  }

  // The installer with `args`, the fault layer armed as `properties` say; its exit status.
  int Run(const std::vector<std::string>& args, std::uint32_t crashAfter = 0, std::uint32_t diskFullFrom = 0) const {
    ce::DeviceProperties properties;
    properties.faultCrashAfter = crashAfter;
    properties.faultDiskFullFrom = diskFullFrom;
    EXPECT_TRUE(ce::SaveDeviceProperties(dir_ / "device.ini", properties));
    std::vector<std::string> argv{WCELOAD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    shell_testing::ChildProcess run(argv, {{"CE_DEVICE", dir_.string()}});
    const int status = run.WaitForExit(kRunLimitMs);
    if (status < 0) run.Kill();
    return status;
  }

 private:
  std::filesystem::path dir_;
};

const std::vector<std::string> kInstall = {"/noui", "/delete", "0", "\\Temp\\al.cab"};

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Each file the CAB carries holds its old bytes or its new ones, whole.
void ExpectNoPartFile(const PointDevice& device, std::uint32_t point) {
  const std::pair<std::string, std::pair<std::string, std::string>> files[] = {
      {kAl + "local.ini", {testing_support::LauncherLocalIni("1.0"), testing_support::LauncherLocalIni("1.1")}},
      {kAl + "Glidebar.exe", {"glidebar 1.0", "glidebar 1.1"}},
      {kAl + "help/안내.txt", {"도움말 1.0", "도움말 1.1"}},
      {"Windows/airvexsvc.lst", {"services 1.0", "services 1.1"}},
  };
  for (const auto& [path, versions] : files) {
    const std::string now = device.Read(path);
    EXPECT_TRUE(now == versions.first || now == versions.second) << "point " << point << ": " << path << " holds " << now;
  }
}

class InterruptedInstall : public ::testing::Test {
 protected:
  InterruptedInstall() {
    PointDevice device;
    before_ = device.State();
    EXPECT_TRUE(Succeeded(device.Run(kInstall)));
    after_ = device.State();
    EXPECT_NE(before_, after_);
  }

  DeviceState before_;
  DeviceState after_;
};

TEST_F(InterruptedInstall, AKillAtAnyChangeIsUndoneOrCompletedAtTheNextStart) {
  std::set<std::string> outcomes;
  std::uint32_t point = 1;
  for (; point <= kMostPoints; ++point) {
    PointDevice device;
    const int status = device.Run(kInstall, point);
    if (Succeeded(status)) {
      EXPECT_EQ(device.State(), after_) << "a run that had all the changes it needed";
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL))
        << "point " << point << ": status " << status;
    ExpectNoPartFile(device, point);
    // Any start finishes what was cut off; this one has no package to install.
    device.Run({});
    const DeviceState recovered = device.State();
    ASSERT_TRUE(recovered == before_ || recovered == after_) << "point " << point << " left a mix";
    outcomes.insert(recovered == before_ ? "as it was" : "installed whole");
    EXPECT_TRUE(Succeeded(device.Run(kInstall))) << "point " << point;
    EXPECT_EQ(device.State(), after_) << "point " << point;
  }
  EXPECT_LE(point, kMostPoints) << "the installation never ran to its end";
  EXPECT_GT(point, 20u) << "the installation changed fewer files than it has";
  EXPECT_EQ(outcomes, (std::set<std::string>{"as it was", "installed whole"}));
}

TEST_F(InterruptedInstall, AFullStorageAtAnyWriteLeavesTheHandsetAsItWas) {
  std::uint32_t point = 1;
  for (; point <= kMostPoints; ++point) {
    PointDevice device;
    const int status = device.Run(kInstall, 0, point);
    if (Succeeded(status)) {
      EXPECT_EQ(device.State(), after_);
      break;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == wceload::kRefused) << "point " << point << ": status " << status;
    EXPECT_EQ(device.State(), before_) << "point " << point << "\n" << device.Log();
  }
  EXPECT_LE(point, kMostPoints);
  EXPECT_GT(point, 5u) << "the installation wrote fewer files than it has";
}

// A done journal the last start could not remove must not stand for the next installation's
// commit: killed at any point, the installation leaves the handset as it was.
TEST(InterruptedInstallBesideAnOldJournal, NeverCommitsAHalfPlacedInstallation) {
  std::uint32_t point = 1;
  for (; point <= kMostPoints; ++point) {
    PointDevice device;
    device.LeaveUndeletableDoneJournal();
    const DeviceState before = device.State();
    const int status = device.Run(kInstall, point);
    const bool killed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
    if (!killed) {
      EXPECT_EQ(device.State(), before) << "a run with no fault left";
      break;
    }
    device.Run({});
    ASSERT_EQ(device.State(), before) << "point " << point << " left a mix";
  }
  EXPECT_LE(point, kMostPoints) << "the installation never ran to its end";
}

}  // namespace
