#include "ce/env.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ce/threads.h"

namespace ce {

namespace {

std::atomic<Env*> current{nullptr};
std::atomic<std::uint64_t> nextSerial{1};

std::mutex defaultMutex;
Env* defaultEnv = nullptr;

// At exit the default environment ends like any other: its services go in the reverse order
// of their making (the window system, then the display that gives the terminal back). A
// thread that asks for an environment after that gets a new one, which is never ended.
// While a platform thread still runs (one that TerminateThread only marked ended, say, still
// downloading) the environment is left to the host's own end instead: that thread may hold
// references to its services, which would be freed under it. The host closes files, sockets
// and locks itself; what it can't give back (the terminal's settings) is up to whoever took
// it, at exit.
void EndDefaultEnv() {
  if (RunningPlatformThreads() > 0) return;
  Env* env = nullptr;
  {
    std::lock_guard<std::mutex> guard(defaultMutex);
    env = defaultEnv;
    defaultEnv = nullptr;
  }
  if (!env) return;
  Env* expected = env;
  current.compare_exchange_strong(expected, nullptr);
  delete env;
}

}  // namespace

Env::Env(std::filesystem::path deviceDir)
    : deviceDir_(std::move(deviceDir)), clock_(MakeConfiguredClock()),
      serial_(nextSerial.fetch_add(1)) {
  std::string error;
  if (!LoadDeviceProperties(deviceDir_ / "device.ini", properties_, error)) {
    // A broken device.ini must not stop the handset; its defaults stand and the owner is told.
    std::fprintf(stderr, "ce: %s; using the default device properties\n", error.c_str());
  }
}

Env::Env(std::filesystem::path deviceDir, DeviceProperties properties,
         std::unique_ptr<Clock> clock)
    : deviceDir_(std::move(deviceDir)), properties_(std::move(properties)),
      clock_(std::move(clock)), serial_(nextSerial.fetch_add(1)) {}

Env::~Env() {
  servicesVersion_.fetch_add(1, std::memory_order_release);
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Holder& holder = services_.at(*it);
    holder.destroy(holder.object);
  }
}

std::filesystem::path DefaultDeviceDir() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".brivaner" / "device";
  return std::filesystem::path(".brivaner-device");
}

std::filesystem::path ConfiguredDeviceDir() {
  const char* dir = std::getenv("CE_DEVICE");
  return dir && *dir ? std::filesystem::path(dir) : DefaultDeviceDir();
}

Env& CurrentEnv() {
  for (;;) {
    if (Env* env = current.load()) return *env;
    std::lock_guard<std::mutex> guard(defaultMutex);
    if (!defaultEnv) {
      static bool endRegistered = false;
      defaultEnv = new Env(ConfiguredDeviceDir());
      if (!endRegistered) {
        endRegistered = true;
        std::atexit(EndDefaultEnv);
      }
    }
    Env* expected = nullptr;
    current.compare_exchange_strong(expected, defaultEnv);
  }
}

ScopedEnv::ScopedEnv(Env& env) : previous_(current.exchange(&env)) {}

ScopedEnv::~ScopedEnv() { current.store(previous_); }

}  // namespace ce
