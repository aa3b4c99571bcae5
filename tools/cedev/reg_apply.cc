/*
 * Replays the parsed edits inside one store batch, in file order, because a value edit goes to the
 * key most recently created or opened by a kCreateKey edit. `at` follows the loop so that a
 * failure can be traced to its edit.
 */
#include "reg_file.h"

namespace cedev {

LONG ApplyRegEdits(ce::RegistryStore& store, const std::vector<RegEdit>& edits,
                   const RegEdit** failed) {
  const RegEdit* at = nullptr;
  const LONG result = store.Batch([&]() -> LONG {
    // Set by kCreateKey and used by the value edits after it, so a list must have a key edit
    // before its first value.
    ce::RegKeyId section = 0;
    for (const RegEdit& edit : edits) {
      at = &edit;
      LONG e = ERROR_SUCCESS;
      bool created = false;
      switch (edit.kind) {
        case RegEdit::Kind::kCreateKey:
          e = store.CreateKey(edit.key.root, edit.key.names, section, created);
          break;
        case RegEdit::Kind::kDeleteKey:
          e = store.DeleteKey(edit.key.root, edit.key.names);
          break;
        case RegEdit::Kind::kSetValue:
          e = store.SetValue(section, edit.name, edit.type, edit.data.data(), edit.data.size());
          break;
        case RegEdit::Kind::kDeleteValue:
          e = store.DeleteValue(section, edit.name);
          break;
      }
      // Only the two deletions forgive a missing target.
      if (e == ERROR_FILE_NOT_FOUND && edit.kind != RegEdit::Kind::kCreateKey &&
          edit.kind != RegEdit::Kind::kSetValue)
        e = ERROR_SUCCESS;
      if (e != ERROR_SUCCESS) return e;
    }
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  if (failed) *failed = result == ERROR_SUCCESS ? nullptr : at;
  return result;
}

}  // namespace cedev
