// The registry values an installation writes, with the values they replace, so that a failure
// (or an interruption found at the next start, from the journal) puts every old value back and
// removes the keys the installation created.
#pragma once

#include <string>
#include <vector>

#include "ce/types.h"

namespace wceload {

struct RegistryWrite {
  unsigned root = 0;      // 1 HKEY_CLASSES_ROOT, 2 HKEY_CURRENT_USER, 3 HKEY_LOCAL_MACHINE, 4 HKEY_USERS
  std::u16string key;     // under the root
  std::u16string name;    // empty: the key's default value
  DWORD type = 0;         // REG_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY
  std::string data;       // as RegSetValueExW takes it
  bool existed = false;   // the value was there before
  DWORD oldType = 0;
  std::string oldData;
};

struct RegistryKey {
  unsigned root = 0;
  std::u16string key;
};

HKEY RootKey(unsigned root);
const char* RootName(unsigned root);

class RegistryChanges {
 public:
  // Reads the values that `writes` replace and the keys missing on their way. False with
  // `error` when a key path is not a valid one.
  bool Plan(std::vector<RegistryWrite> writes, std::string& error);
  void Restore(std::vector<RegistryWrite> writes, std::vector<RegistryKey> createdKeys);

  const std::vector<RegistryWrite>& writes() const { return writes_; }
  // Keys the installation creates, outermost first.
  const std::vector<RegistryKey>& createdKeys() const { return createdKeys_; }

  // Writes every value. False with `error` at the first that fails.
  bool Apply(std::string& error) const;
  // Every value back as it was, the created keys removed; may run again after being cut short.
  void RollBack() const;

 private:
  std::vector<RegistryWrite> writes_;
  std::vector<RegistryKey> createdKeys_;
};

}  // namespace wceload
