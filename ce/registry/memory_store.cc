// A registry held in memory: the same semantics as registry.db, for tests that need no device
// directory and for checking the SQLite store against.
#include <map>
#include <mutex>

#include "tree_store.h"

namespace ce {

namespace {

// Keeps keys in a map by id, where a key holds its parent's id and two maps by folded name, for
// child ids and values. Transact takes the lock and undoes failed writes, and the other overrides
// work on the state directly without locking. They look the key up with at(), which throws for an
// unknown id, so CheckKey has to come first.
class MemoryRegistryStore : public TreeRegistryStore {
 public:
  MemoryRegistryStore() {
    for (const auto& root : Roots()) state_.keys[root.id].name = root.name;
    // New ids start after the roots, given that root ids run from 1 up to their count.
    state_.nextId = static_cast<RegKeyId>(Roots().size()) + 1;
  }

 protected:
  LONG Transact(bool write, const std::function<LONG()>& body) override {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!write) return body();
    // Undo by restoring a copy: the stores a test builds are small.
    State before = state_;
    const LONG result = body();
    if (result != ERROR_SUCCESS) state_ = std::move(before);
    return result;
  }

  LONG CheckKey(RegKeyId key) override {
    return state_.keys.count(key) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  }

  LONG FindChild(RegKeyId parent, const std::u16string& folded, RegKeyId& child) override {
    // The reference avoids copying the map.
    const auto& children = state_.keys.at(parent).children;
    const auto it = children.find(folded);
    if (it == children.end()) return ERROR_FILE_NOT_FOUND;
    child = it->second;
    return ERROR_SUCCESS;
  }

  LONG AddChild(RegKeyId parent, const std::u16string& name, const std::u16string& folded,
                RegKeyId& child) override {
    // The counter isn't lowered on removal, so an old id doesn't come to name a new key.
    child = state_.nextId++;
    state_.keys[child].name = name;
    state_.keys[child].parent = parent;
    // Would replace an entry with the same folded name, so the caller must know there is none.
    state_.keys.at(parent).children[folded] = child;
    return ERROR_SUCCESS;
  }

  // Not for a root: its parent id 0 has no entry.
  LONG RemoveTree(RegKeyId key) override {
    // Stays valid through the recursion, since erasing from a std::map leaves other elements in
    // place. A child's removal also takes it out of `children`, which ends the loop.
    Key& node = state_.keys.at(key);
    while (!node.children.empty()) RemoveTree(node.children.begin()->second);
    auto& siblings = state_.keys.at(node.parent).children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
      if (it->second == key) {
        siblings.erase(it);
        break;
      }
    }
    state_.keys.erase(key);
    return ERROR_SUCCESS;
  }

  LONG ReadValue(RegKeyId key, const std::u16string& folded, RegValueData& value) override {
    const auto& values = state_.keys.at(key).values;
    const auto it = values.find(folded);
    if (it == values.end()) return ERROR_FILE_NOT_FOUND;
    value = it->second;
    return ERROR_SUCCESS;
  }

  LONG WriteValue(RegKeyId key, const std::u16string& name, const std::u16string& folded,
                  DWORD type, const BYTE* data, std::size_t size) override {
    auto [it, added] = state_.keys.at(key).values.try_emplace(folded);
    // Overwriting keeps the first spelling: writing "FOO" over "Foo" still lists "Foo".
    if (added) it->second.name = name;
    it->second.type = type;
    it->second.data.assign(data, data + size);
    return ERROR_SUCCESS;
  }

  LONG RemoveValue(RegKeyId key, const std::u16string& folded) override {
    return state_.keys.at(key).values.erase(folded) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }

  LONG ReadChildren(RegKeyId key, std::vector<std::u16string>& names) override {
    // Appends in order of folded name, without clearing `names`.
    for (const auto& [folded, id] : state_.keys.at(key).children)
      names.push_back(state_.keys.at(id).name);
    return ERROR_SUCCESS;
  }

  LONG ReadValues(RegKeyId key, std::vector<RegValueData>& values) override {
    for (const auto& [folded, value] : state_.keys.at(key).values) values.push_back(value);
    return ERROR_SUCCESS;
  }

 private:
  struct Key {
    RegKeyId parent = 0;
    std::u16string name;
    std::map<std::u16string, RegKeyId> children;  // by folded name
    std::map<std::u16string, RegValueData> values;  // by folded name
  };
  // Whatever a failed write must undo belongs in here, as Transact copies only this.
  struct State {
    std::map<RegKeyId, Key> keys;
    RegKeyId nextId = 1;
  };

  // Recursive, so that a body may call Transact again on the same thread.
  std::recursive_mutex mutex_;
  State state_;
};

}  // namespace

std::unique_ptr<RegistryStore> NewMemoryRegistryStore() {
  return std::make_unique<MemoryRegistryStore>();
}

}  // namespace ce
