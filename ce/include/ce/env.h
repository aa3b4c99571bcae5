// The environment: one object through which the platform layer reaches the emulated handset
// (its device directory, properties and clock) and the services built on them (registry,
// window system, process launcher ...). The Win32-shaped free functions dispatch to the
// current environment; a test installs its own for its scope.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ce/clock.h"
#include "ce/device_properties.h"

namespace ce {

class Env {
 public:
  // `deviceDir` holds fs/, registry.db and device.ini. Properties are read from device.ini
  // when it exists; a missing or unreadable file gives the defaults.
  explicit Env(std::filesystem::path deviceDir);
  Env(std::filesystem::path deviceDir, DeviceProperties properties, std::unique_ptr<Clock> clock);
  virtual ~Env();

  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  const std::filesystem::path& DeviceDir() const { return deviceDir_; }
  std::filesystem::path FsRoot() const { return deviceDir_ / "fs"; }
  DeviceProperties& Properties() { return properties_; }
  Clock& GetClock() { return *clock_; }

  // A service of type T, created on first use with T::Create(Env&) (which returns
  // std::unique_ptr<T>) unless a test installed its own with Install<T>() before.
  // A service's Create may itself ask for other services. Services are destroyed in the
  // reverse order of their creation.
  template <class T>
  T& Service() {
    // Each thread remembers the service it last got of each type, for the environment and
    // the set of services it got it from: the platform calls ask for theirs on every call.
    thread_local struct {
      std::uint64_t serial = 0;
      std::uint64_t version = 0;
      T* service = nullptr;
    } last;
    const std::uint64_t version = servicesVersion_.load(std::memory_order_acquire);
    if (last.service && last.serial == serial_ && last.version == version) return *last.service;
    std::lock_guard<std::recursive_mutex> guard(servicesMutex_);
    auto it = services_.find(std::type_index(typeid(T)));
    if (it == services_.end()) {
      std::unique_ptr<T> created = T::Create(*this);
      it = services_.emplace(std::type_index(typeid(T)), Holder{created.get(), Deleter<T>}).first;
      order_.push_back(std::type_index(typeid(T)));
      created.release();
    }
    T* service = static_cast<T*>(it->second.object);
    last.serial = serial_;
    last.version = version;
    last.service = service;
    return *service;
  }

  template <class T>
  void Install(std::unique_ptr<T> service) {
    std::lock_guard<std::recursive_mutex> guard(servicesMutex_);
    auto key = std::type_index(typeid(T));
    auto it = services_.find(key);
    if (it != services_.end()) {
      it->second.destroy(it->second.object);
      services_.erase(it);
      std::erase(order_, key);
    }
    services_.emplace(key, Holder{service.release(), Deleter<T>});
    order_.push_back(key);
    servicesVersion_.fetch_add(1, std::memory_order_release);
  }

 private:
  struct Holder {
    void* object;
    void (*destroy)(void*);
  };
  template <class T>
  static void Deleter(void* p) {
    delete static_cast<T*>(p);
  }

  std::filesystem::path deviceDir_;
  DeviceProperties properties_;
  std::unique_ptr<Clock> clock_;
  // Tells environments apart, though one may take the place in memory of another.
  const std::uint64_t serial_;
  // Moves on whenever a service is replaced or the environment is taken down.
  std::atomic<std::uint64_t> servicesVersion_{1};
  std::recursive_mutex servicesMutex_;
  std::unordered_map<std::type_index, Holder> services_;
  std::vector<std::type_index> order_;
};

// The environment the platform calls use. The default one is created on first use from
// CE_DEVICE (or the documented default device directory).
Env& CurrentEnv();

// The device directory used when CE_DEVICE is unset.
std::filesystem::path DefaultDeviceDir();
// The device directory CE_DEVICE names, or the default one.
std::filesystem::path ConfiguredDeviceDir();

// Installs `env` as the current environment for this object's lifetime (process-wide: the
// handset has one platform, shared by all threads).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

}  // namespace ce
