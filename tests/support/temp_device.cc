/*
 * Makes a device in a fresh temporary directory and removes it again. The constructor builds
 * directory, clock, env and scope in that order, and the destructor takes scope, env and directory
 * down in reverse, as each rests on the one before.
 */
#include "test_support/temp_device.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

std::filesystem::path MakeTempDir() {
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "brivaner-device-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempDevice::TempDevice(ce::DeviceProperties properties, std::uint64_t clockStartMs, std::uint32_t idleRealMs)
    : dir_(MakeTempDir()) {
  std::filesystem::create_directories(dir_ / "fs");
  auto clock = std::make_unique<ce::FakeClock>(clockStartMs, idleRealMs);
  // Kept as a plain pointer because the env takes ownership next; it must not be used after env_
  // is gone.
  clock_ = clock.get();
  env_ = std::make_unique<ce::Env>(dir_, std::move(properties), std::move(clock));
  scope_ = std::make_unique<ce::ScopedEnv>(*env_);
}

TempDevice::~TempDevice() {
  scope_.reset();
  env_.reset();
  // With an error code, remove_all reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ec;
  // Read-only marks live outside the host's permission bits, so removal needs no chmod.
  std::filesystem::remove_all(dir_, ec);
}

void TempDevice::WriteHostFile(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path path = Host(relative);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDevice::ReadHostFile(const std::string& relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testing_support
