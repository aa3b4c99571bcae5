/*
 * Turns each registry operation into a body run by Transact, which calls the storage primitives
 * supplied by a derived store. Apart from Batch and Snapshot, which pass the caller's work
 * straight on, a body first confirms that its starting key still exists, so an id whose key was
 * deleted yields an error. Names are folded before they reach a lookup, and the original spelling
 * goes along only when something is written. Since a body returns the first error it meets, a
 * failed operation leaves none of its changes behind.
 */
#include "tree_store.h"

#include <algorithm>

#include "ce/case_fold.h"

namespace ce {

// The ids must agree with those RootId returns, because callers reach a stored root only through
// that number.
const std::vector<TreeRegistryStore::Root>& TreeRegistryStore::Roots() {
  static const std::vector<Root> roots = {{1, u"HKEY_CLASSES_ROOT"},
                                          {2, u"HKEY_CURRENT_USER"},
                                          {3, u"HKEY_LOCAL_MACHINE"},
                                          {4, u"HKEY_USERS"}};
  return roots;
}

// Zero means that the handle is not one of the four roots, so no root may ever take the id 0.
RegKeyId RegistryStore::RootId(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return 1;
  if (root == HKEY_CURRENT_USER) return 2;
  if (root == HKEY_LOCAL_MACHINE) return 3;
  if (root == HKEY_USERS) return 4;
  return 0;
}

// An empty path succeeds with no names and stands for the starting key itself. For example, A\B
// gives A and B, while A\\B fails on the empty name in the middle and leaves the list empty.
LONG SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& names) {
  names.clear();
  if (path.starts_with(u'\\')) return ERROR_BAD_PATHNAME;
  if (path.ends_with(u'\\')) path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    const std::u16string_view name =
        path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (name.empty()) {
      names.clear();
      return ERROR_BAD_PATHNAME;
    }
    names.emplace_back(name);
    if (end == std::u16string_view::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// Writes the result only after the last step, so a failed walk leaves the caller's key untouched.
// With an empty path it just checks the parent and returns it.
LONG TreeRegistryStore::Walk(RegKeyId parent, const std::vector<std::u16string>& path,
                             RegKeyId& key) {
  if (LONG e = CheckKey(parent); e != ERROR_SUCCESS) return e;
  RegKeyId at = parent;
  for (const auto& name : path) {
    if (LONG e = FindChild(at, FoldCase(name), at); e != ERROR_SUCCESS) return e;
  }
  key = at;
  return ERROR_SUCCESS;
}

LONG TreeRegistryStore::OpenKey(RegKeyId parent, const std::vector<std::u16string>& path,
                                RegKeyId& key) {
  return Transact(false, [&] { return Walk(parent, path, key); });
}

LONG TreeRegistryStore::CreateKey(RegKeyId parent, const std::vector<std::u16string>& path,
                                  RegKeyId& key, bool& created) {
  return Transact(true, [&] {
    if (LONG e = CheckKey(parent); e != ERROR_SUCCESS) return e;
    RegKeyId at = parent;
    bool added = false;
    for (const auto& name : path) {
      const std::u16string folded = FoldCase(name);
      LONG e = FindChild(at, folded, at);
      // Overwritten at each step, so it ends up describing the last name. With A present and B
      // missing, the path A, B reports created; with both present, or with an empty path, it
      // doesn't.
      added = e == ERROR_FILE_NOT_FOUND;
      if (added) e = AddChild(at, name, folded, at);
      if (e != ERROR_SUCCESS) return e;
    }
    key = at;
    created = added;
    // The cast keeps the lambda's return type the same as that of its other returns.
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG TreeRegistryStore::DeleteKey(RegKeyId parent, const std::vector<std::u16string>& path) {
  // An empty path would resolve to the parent itself and remove it with its whole tree.
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  return Transact(true, [&] {
    RegKeyId key = 0;
    if (LONG e = Walk(parent, path, key); e != ERROR_SUCCESS) return e;
    return RemoveTree(key);
  });
}

LONG TreeRegistryStore::QueryValue(RegKeyId key, std::u16string_view name, RegValueData& value) {
  const std::u16string folded = FoldCase(name);
  return Transact(false, [&] {
    if (LONG e = CheckKey(key); e != ERROR_SUCCESS) return e;
    return ReadValue(key, folded, value);
  });
}

LONG TreeRegistryStore::SetValue(RegKeyId key, std::u16string_view name, DWORD type,
                                 const BYTE* data, std::size_t size) {
  const std::u16string given(name);
  const std::u16string folded = FoldCase(name);
  return Transact(true, [&] {
    if (LONG e = CheckKey(key); e != ERROR_SUCCESS) return e;
    return WriteValue(key, given, folded, type, data, size);
  });
}

LONG TreeRegistryStore::DeleteValue(RegKeyId key, std::u16string_view name) {
  const std::u16string folded = FoldCase(name);
  return Transact(true, [&] {
    if (LONG e = CheckKey(key); e != ERROR_SUCCESS) return e;
    return RemoveValue(key, folded);
  });
}

LONG TreeRegistryStore::ListSubkeys(RegKeyId key, std::vector<std::u16string>& names) {
  const LONG result = Transact(false, [&] {
    // Cleared before the check, so a deleted key gives an empty list.
    names.clear();
    if (LONG e = CheckKey(key); e != ERROR_SUCCESS) return e;
    return ReadChildren(key, names);
  });
  // The primitive promises no order. Sorting by folded names keeps the order independent of how
  // the names were capitalised.
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return FoldCase(a) < FoldCase(b); });
  return result;
}

LONG TreeRegistryStore::ListValues(RegKeyId key, std::vector<RegValueData>& values) {
  const LONG result = Transact(false, [&] {
    values.clear();
    if (LONG e = CheckKey(key); e != ERROR_SUCCESS) return e;
    return ReadValues(key, values);
  });
  std::sort(values.begin(), values.end(),
            [](const auto& a, const auto& b) { return FoldCase(a.name) < FoldCase(b.name); });
  return result;
}

// Operations called from the work run nested in this transaction, so an error it returns undoes
// them all together.
LONG TreeRegistryStore::Batch(const std::function<LONG()>& work) { return Transact(true, work); }

LONG TreeRegistryStore::Snapshot(const std::function<LONG()>& work) {
  return Transact(false, work);
}

}  // namespace ce
