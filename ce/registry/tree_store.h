// The registry's semantics (paths, creation, deletion, values, deleted keys) written once over
// a few primitives, so that the SQLite store and the in-memory store behave alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ce/registry.h"

namespace ce {

class TreeRegistryStore : public RegistryStore {
 public:
  LONG OpenKey(RegKeyId parent, const std::vector<std::u16string>& path, RegKeyId& key) override;
  LONG CreateKey(RegKeyId parent, const std::vector<std::u16string>& path, RegKeyId& key,
                 bool& created) override;
  LONG DeleteKey(RegKeyId parent, const std::vector<std::u16string>& path) override;
  LONG QueryValue(RegKeyId key, std::u16string_view name, RegValueData& value) override;
  LONG SetValue(RegKeyId key, std::u16string_view name, DWORD type, const BYTE* data,
                std::size_t size) override;
  LONG DeleteValue(RegKeyId key, std::u16string_view name) override;
  LONG ListSubkeys(RegKeyId key, std::vector<std::u16string>& names) override;
  LONG ListValues(RegKeyId key, std::vector<RegValueData>& values) override;
  LONG Batch(const std::function<LONG()>& work) override;
  LONG Snapshot(const std::function<LONG()>& work) override;

 protected:
  // Runs `body` as one transaction (nested inside a running one when called from a batch):
  // its changes stay only when it returns ERROR_SUCCESS. `write` says whether it may change
  // anything. The primitives below are only called from inside a body.
  virtual LONG Transact(bool write, const std::function<LONG()>& body) = 0;

  // ERROR_SUCCESS when the key exists, ERROR_KEY_DELETED when it doesn't.
  virtual LONG CheckKey(RegKeyId key) = 0;
  // ERROR_FILE_NOT_FOUND when `parent` has no child of that folded name.
  virtual LONG FindChild(RegKeyId parent, const std::u16string& folded, RegKeyId& child) = 0;
  virtual LONG AddChild(RegKeyId parent, const std::u16string& name, const std::u16string& folded,
                        RegKeyId& child) = 0;
  // Removes the key, its subkeys and all their values.
  virtual LONG RemoveTree(RegKeyId key) = 0;
  // ERROR_FILE_NOT_FOUND when the key has no such value.
  virtual LONG ReadValue(RegKeyId key, const std::u16string& folded, RegValueData& value) = 0;
  virtual LONG WriteValue(RegKeyId key, const std::u16string& name, const std::u16string& folded,
                          DWORD type, const BYTE* data, std::size_t size) = 0;
  virtual LONG RemoveValue(RegKeyId key, const std::u16string& folded) = 0;
  // In any order; the caller sorts.
  virtual LONG ReadChildren(RegKeyId key, std::vector<std::u16string>& names) = 0;
  virtual LONG ReadValues(RegKeyId key, std::vector<RegValueData>& values) = 0;

  // The four predefined roots, which every store holds from the start.
  struct Root {
    RegKeyId id;
    const char16_t* name;
  };
  static const std::vector<Root>& Roots();

 private:
  LONG Walk(RegKeyId parent, const std::vector<std::u16string>& path, RegKeyId& key);
};

}  // namespace ce
