// A throw-away emulated handset for one test: a fresh device directory with fs/, a fake clock
// and scripted properties, installed as the current environment for the object's lifetime.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ce/clock.h"
#include "ce/device_properties.h"
#include "ce/env.h"

namespace testing_support {

class TempDevice {
 public:
  // `idleRealMs`: how long a timed wait of the fake clock sees nothing happen before it takes
  // its time-out (ce::FakeClock); tests with real peers (processes, servers) that take real time
  // to answer give them more.
  explicit TempDevice(ce::DeviceProperties properties = {}, std::uint64_t clockStartMs = 0,
                      std::uint32_t idleRealMs = 50);
  ~TempDevice();

  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;

  ce::Env& env() { return *env_; }
  ce::FakeClock& clock() { return *clock_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The host path of a file under fs/, given as a UTF-8 relative path with "/".
  std::filesystem::path Host(const std::string& relative) const { return dir_ / "fs" / relative; }

  // Writes `bytes` to fs/<relative>, creating folders; for setting up fixtures.
  void WriteHostFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadHostFile(const std::string& relative) const;

 private:
  std::filesystem::path dir_;
  ce::FakeClock* clock_;
  std::unique_ptr<ce::Env> env_;
  std::unique_ptr<ce::ScopedEnv> scope_;
};

}  // namespace testing_support
