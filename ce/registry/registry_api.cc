// The Win32 registry calls over the current environment's registry store. HKEY values come
// from a table of this process's open keys; each names a key by its store id, so a key that
// another process deletes makes later calls fail instead of reaching another key.
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "ce/env.h"
#include "ce/registry.h"

namespace ce {

namespace {

class RegistryHandles {
 public:
  static std::unique_ptr<RegistryHandles> Create(Env&) {
    return std::make_unique<RegistryHandles>();
  }

  HKEY Add(RegKeyId key) {
    // Handle values are unique across environments, so one left open by an earlier test's
    // device is never mistaken for a key of the current one.
    static std::atomic<std::uintptr_t> next{0x1000};
    std::uintptr_t value = next.fetch_add(4);
    // Never one of the predefined roots' values (0x80000000 to 0x80000003).
    while (value >= 0x80000000u && value <= 0x80000003u) value = next.fetch_add(4);
    std::lock_guard<std::mutex> guard(mutex_);
    keys_[value] = key;
    return reinterpret_cast<HKEY>(value);
  }

  // The predefined roots are always open.
  bool Find(HKEY handle, RegKeyId& key) {
    if ((key = RegistryStore::RootId(handle)) != 0) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = keys_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == keys_.end()) return false;
    key = it->second;
    return true;
  }

  bool Remove(HKEY handle) {
    if (RegistryStore::RootId(handle) != 0) return true;
    std::lock_guard<std::mutex> guard(mutex_);
    return keys_.erase(reinterpret_cast<std::uintptr_t>(handle)) > 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::uintptr_t, RegKeyId> keys_;
};

RegistryHandles& Handles() { return CurrentEnv().Service<RegistryHandles>(); }
RegistryStore& Store() { return CurrentEnv().Service<RegistryStore>(); }

std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : u""; }

// Nothing may throw across the platform boundary; the only exception left is running out of
// memory.
template <class F>
LONG Guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace

}  // namespace ce

using ce::Guarded;
using ce::RegKeyId;

LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
  return Guarded([&]() -> LONG {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    RegKeyId parentId = 0;
    if (!ce::Handles().Find(parent, parentId)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> path;
    if (LONG e = ce::SplitKeyPath(ce::NameOf(subKey), path); e != ERROR_SUCCESS) return e;
    RegKeyId key = 0;
    if (LONG e = ce::Store().OpenKey(parentId, path, key); e != ERROR_SUCCESS) return e;
    *result = ce::Handles().Add(key);
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM,
                     SECURITY_ATTRIBUTES*, HKEY* result, LPDWORD disposition) {
  return Guarded([&]() -> LONG {
    if (!result || !subKey) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    RegKeyId parentId = 0;
    if (!ce::Handles().Find(parent, parentId)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> path;
    if (LONG e = ce::SplitKeyPath(subKey, path); e != ERROR_SUCCESS) return e;
    RegKeyId key = 0;
    bool created = false;
    if (LONG e = ce::Store().CreateKey(parentId, path, key, created); e != ERROR_SUCCESS) return e;
    *result = ce::Handles().Add(key);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  return Guarded([&]() -> LONG {
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    RegKeyId keyId = 0;
    if (!ce::Handles().Find(key, keyId)) return ERROR_INVALID_HANDLE;
    ce::RegValueData value;
    if (LONG e = ce::Store().QueryValue(keyId, ce::NameOf(name), value); e != ERROR_SUCCESS)
      return e;
    if (type) *type = value.type;
    const auto size = static_cast<DWORD>(value.data.size());
    if (!data) {
      if (dataSize) *dataSize = size;
      return ERROR_SUCCESS;
    }
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), data);
    *dataSize = size;
    return ERROR_SUCCESS;
  });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  return Guarded([&]() -> LONG {
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    RegKeyId keyId = 0;
    if (!ce::Handles().Find(key, keyId)) return ERROR_INVALID_HANDLE;
    return ce::Store().SetValue(keyId, ce::NameOf(name), type, data, dataSize);
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
  return Guarded([&]() -> LONG {
    RegKeyId keyId = 0;
    if (!ce::Handles().Find(key, keyId)) return ERROR_INVALID_HANDLE;
    return ce::Store().DeleteValue(keyId, ce::NameOf(name));
  });
}

LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey) {
  return Guarded([&]() -> LONG {
    RegKeyId parentId = 0;
    if (!ce::Handles().Find(parent, parentId)) return ERROR_INVALID_HANDLE;
    std::vector<std::u16string> path;
    if (LONG e = ce::SplitKeyPath(ce::NameOf(subKey), path); e != ERROR_SUCCESS) return e;
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    return ce::Store().DeleteKey(parentId, path);
  });
}

LONG RegCloseKey(HKEY key) {
  return Guarded([&]() -> LONG {
    return ce::Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}
