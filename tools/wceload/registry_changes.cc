/*
 * Records what a set of registry writes will replace, carries the writes out and can undo them.
 * Plan reads the old values and notes the missing keys, so it has to run before Apply changes
 * anything; Restore fills the same two lists from saved data instead. RollBack works from those
 * lists alone, without knowing how far Apply got.
 */
#include "registry_changes.h"

#include <set>

#include "ce/case_fold.h"
#include "ce/registry.h"
#include "ce/text.h"

namespace wceload {

namespace {

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Asks for the size first, then reads that many bytes. A missing key or value leaves existed
// false, which RollBack takes to mean that the value is to be deleted.
void ReadOld(RegistryWrite& write) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(RootKey(write.root), write.key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, write.name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::string data(size, '\0');
    if (RegQueryValueExW(key, write.name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size) ==
        ERROR_SUCCESS) {
      data.resize(size);
      write.existed = true;
      write.oldType = type;
      write.oldData = std::move(data);
    }
  }
  RegCloseKey(key);
}

// Creating a key opens it when it exists and makes the missing ones on its way, so Apply has no
// separate step for createdKeys_.
LONG SetValue(unsigned root, const std::u16string& path, const std::u16string& name, DWORD type, const std::string& data) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG result = RegCreateKeyExW(RootKey(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &key, &disposition);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  return result;
}

}  // namespace

HKEY RootKey(unsigned root) {
  switch (root) {
    case 1: return HKEY_CLASSES_ROOT;
    case 2: return HKEY_CURRENT_USER;
    case 3: return HKEY_LOCAL_MACHINE;
    default: return HKEY_USERS;
  }
}

const char* RootName(unsigned root) {
  switch (root) {
    case 1: return "HKEY_CLASSES_ROOT";
    case 2: return "HKEY_CURRENT_USER";
    case 3: return "HKEY_LOCAL_MACHINE";
    default: return "HKEY_USERS";
  }
}

bool RegistryChanges::Plan(std::vector<RegistryWrite> writes, std::string& error) {
  writes_ = std::move(writes);
  createdKeys_.clear();
  std::set<std::pair<unsigned, std::u16string>> seen;
  for (RegistryWrite& write : writes_) {
    std::vector<std::u16string> names;
    if (ce::SplitKeyPath(write.key, names) != ERROR_SUCCESS || names.empty()) {
      error = "registry key \"" + ce::Utf16ToUtf8(write.key) + "\" is not a valid key path";
      return false;
    }
    std::u16string path;
    // For Software\App\Sub this tests Software, Software\App and then the whole path, so a missing
    // parent is listed before its child. A path already seen under the same root is skipped, which
    // keeps keys shared by several values from being listed twice.
    for (const std::u16string& name : names) {
      path += (path.empty() ? u"" : u"\\") + name;
      if (!seen.insert({write.root, ce::FoldCase(path)}).second) continue;
      if (!KeyExists(RootKey(write.root), path)) createdKeys_.push_back({write.root, path});
    }
    ReadOld(write);
  }
  return true;
}

// Takes the old values as given, because by now the registry may already hold the new ones.
void RegistryChanges::Restore(std::vector<RegistryWrite> writes, std::vector<RegistryKey> createdKeys) {
  writes_ = std::move(writes);
  createdKeys_ = std::move(createdKeys);
}

// Values written before the failing one stay written; undoing them is left to RollBack.
bool RegistryChanges::Apply(std::string& error) const {
  for (const RegistryWrite& write : writes_) {
    const LONG result = SetValue(write.root, write.key, write.name, write.type, write.data);
    if (result != ERROR_SUCCESS) {
      error = std::string("writing ") + RootName(write.root) + "\\" + ce::Utf16ToUtf8(write.key) + " failed (error " +
              std::to_string(result) + ")";
      return false;
    }
  }
  return true;
}

void RegistryChanges::RollBack() const {
  for (auto write = writes_.rbegin(); write != writes_.rend(); ++write) {
    if (write->existed) {
      SetValue(write->root, write->key, write->name, write->oldType, write->oldData);
      continue;
    }
    // A key that doesn't open is passed over, as when Apply stopped before creating it.
    HKEY key = nullptr;
    if (RegOpenKeyExW(RootKey(write->root), write->key.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
    RegDeleteValueW(key, write->name.c_str());
    RegCloseKey(key);
  }
  // Backwards through the list, so a created key goes after the created keys below it.
  for (auto key = createdKeys_.rbegin(); key != createdKeys_.rend(); ++key) RegDeleteKeyW(RootKey(key->root), key->key.c_str());
}

}  // namespace wceload
