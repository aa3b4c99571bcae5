// The handset's registry, kept in the device directory's registry.db.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ce/types.h"

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x1;
constexpr REGSAM KEY_SET_VALUE = 0x2;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;

// Results are error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA ...).
LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result,
                     LPDWORD disposition);
// A null `data` asks for the size. A value larger than *dataSize gives ERROR_MORE_DATA with
// the size needed in *dataSize and the buffer untouched.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
// Stores exactly `dataSize` bytes of `data` with `type`.
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey);
LONG RegCloseKey(HKEY key);

namespace ce {

class Env;

// A key of a registry store. Ids are never reused, so a handle to a key that another process
// deleted (even one since re-created under the same name) fails with ERROR_KEY_DELETED.
using RegKeyId = std::int64_t;

struct RegValueData {
  std::u16string name;  // as created
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Where the registry's keys and values live. The Reg* calls reach it as the environment's
// service `env.Service<ce::RegistryStore>()`: by default registry.db in the device directory;
// a test may install another. Every operation is atomic and gives a Win32 error code;
// nothing throws. Names compare case-insensitively (Unicode simple case folding) and keep
// the case they were created with.
class RegistryStore {
 public:
  static std::unique_ptr<RegistryStore> Create(Env& env);
  virtual ~RegistryStore() = default;

  // The id of a predefined root key (HKEY_LOCAL_MACHINE ...); 0 for any other handle.
  static RegKeyId RootId(HKEY root);

  // `path` holds the names of the keys below `parent`, outermost first; empty means `parent`
  // itself. A missing key gives ERROR_FILE_NOT_FOUND, a deleted `parent` ERROR_KEY_DELETED.
  virtual LONG OpenKey(RegKeyId parent, const std::vector<std::u16string>& path,
                       RegKeyId& key) = 0;
  // Creates the missing keys along `path`; `created` tells whether the last one is new.
  virtual LONG CreateKey(RegKeyId parent, const std::vector<std::u16string>& path, RegKeyId& key,
                         bool& created) = 0;
  // Deletes the key at `path` (not empty) with all its subkeys and values.
  virtual LONG DeleteKey(RegKeyId parent, const std::vector<std::u16string>& path) = 0;
  virtual LONG QueryValue(RegKeyId key, std::u16string_view name, RegValueData& value) = 0;
  // Stores exactly `size` bytes with `type`; a value of the same name (in any case) is
  // replaced and keeps the case of its first creation.
  virtual LONG SetValue(RegKeyId key, std::u16string_view name, DWORD type, const BYTE* data,
                        std::size_t size) = 0;
  virtual LONG DeleteValue(RegKeyId key, std::u16string_view name) = 0;
  // Names of the subkeys and the values of a key, ordered by their folded names.
  virtual LONG ListSubkeys(RegKeyId key, std::vector<std::u16string>& names) = 0;
  virtual LONG ListValues(RegKeyId key, std::vector<RegValueData>& values) = 0;
  // Runs `work` as one transaction on this store: what it changed is kept only when it
  // returns ERROR_SUCCESS; otherwise all of it is undone and its result is returned. Other
  // threads' calls wait until it ends.
  virtual LONG Batch(const std::function<LONG()>& work) = 0;
  // Runs `work`, which only reads, on one consistent picture of the store, without holding
  // back other processes' writes.
  virtual LONG Snapshot(const std::function<LONG()>& work) = 0;
};

// The registry kept in a SQLite database file (created empty when missing).
std::unique_ptr<RegistryStore> OpenSqliteRegistryStore(const std::filesystem::path& dbPath);
// A registry held in memory only, for tests that need no device directory.
std::unique_ptr<RegistryStore> NewMemoryRegistryStore();

// Splits a key path "A\B\C" into its names. A trailing backslash is allowed; an empty name
// elsewhere (a leading or doubled backslash) gives ERROR_BAD_PATHNAME.
LONG SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& names);

}  // namespace ce
