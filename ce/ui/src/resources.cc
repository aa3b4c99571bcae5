// The program's resource table and the calls that load from it. Resources belong to the
// program's module, so they are process-wide, not per environment.
#include <algorithm>
#include <map>
#include <mutex>

#include "ce/last_error.h"
#include "ce/resource.h"
#include "window_system.h"

// Keeps the program's resource table and answers the Win32 resource calls from it.
// RegisterModuleResources stores the table pointer and builds indexes, which the Find and Load
// calls then search, or the table itself, under one mutex. Handles are plain addresses, of an
// index entry or of an icon object, so the table must outlive its use and a new registration ends
// the handles given out before. TranslateAcceleratorW follows such a handle back to its key list
// and turns a matching key message into WM_COMMAND.
struct HRSRC__ {
  int type;
  int id;
  const void* data;
  DWORD size;
};
struct HICON__ {
  int id;
};

namespace {

struct Registry {
  std::mutex mutex;
  const ce::ResourceTable* table = nullptr;
  // Built dialog templates and resource entries live for the process, like a loaded module.
  std::map<int, std::vector<WORD>> dialogTemplates;
  // Keyed by {type, id}. A std::map doesn't move its elements when others are added, so the
  // address of an entry can serve as its handle.
  std::map<std::pair<int, int>, HRSRC__> entries;
  std::map<int, HICON__> icons;
};

Registry& registry() {
  // Never deleted, so calls made while static objects are destroyed at exit still find it.
  static Registry* r = new Registry;
  return *r;
}

HINSTANCE const kProgramInstance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x10000));

// A number travels in the low 16 bits of the pointer; a real string gives -1, which lies outside
// the range 0 to 65535 of such numbers.
int IntOf(LPCWSTR name) {
  return IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(name)) : -1;
}

}  // namespace

namespace ce {

void RegisterModuleResources(const ResourceTable* table) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.table = table;
  r.dialogTemplates.clear();
  r.entries.clear();
  r.icons.clear();
  // A null table leaves the indexes empty, so later lookups fail instead of finding old entries.
  if (!table) return;
  for (const auto& d : table->dialogs) {
    // The reference leads to the vector inside the map, not to a copy, so the data pointer stored
    // below stays good. The size is in bytes: 40 words give 80.
    auto& words = r.dialogTemplates[d.id] = BuildDialogTemplate(d);
    r.entries[{5, d.id}] = HRSRC__{5, d.id, words.data(), static_cast<DWORD>(words.size() * 2)};
  }
  // Unlike dialogs, the remaining kinds are not packed: data points at the table's own structure.
  for (const auto& m : table->menus)
    r.entries[{4, m.id}] = HRSRC__{4, m.id, &m, static_cast<DWORD>(sizeof m)};
  for (const auto& a : table->accelerators)
    r.entries[{9, a.id}] = HRSRC__{9, a.id, &a, static_cast<DWORD>(a.entries.size() * sizeof(ACCEL))};
  for (const auto& i : table->icons) {
    r.icons[i.id] = HICON__{i.id};
    r.entries[{14, i.id}] = HRSRC__{14, i.id, &i, static_cast<DWORD>(sizeof i)};
  }
}

// The result points into the registered table and is used after the lock is gone, so the table
// must not change while it is registered.
const DialogResource* FindDialogResource(int id) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (!r.table) return nullptr;
  for (const auto& d : r.table->dialogs)
    if (d.id == id) return &d;
  return nullptr;
}

const MenuResource* FindMenuResource(int id) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (!r.table) return nullptr;
  for (const auto& m : r.table->menus)
    if (m.id == id) return &m;
  return nullptr;
}

// Recognises a template by its address, not its content: a copy, or one built elsewhere such as
// that of a message box, gives -1.
int DialogResourceIdOf(LPCDLGTEMPLATE dialogTemplate) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  for (const auto& [id, words] : r.dialogTemplates)
    if (reinterpret_cast<const void*>(words.data()) == dialogTemplate) return id;
  return -1;
}

}  // namespace ce

// Null asks for the program itself, the one module that has a handle here; a name gives null, even
// the program's own.
HINSTANCE GetModuleHandleW(LPCWSTR moduleName) { return moduleName ? nullptr : kProgramInstance; }

HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
  const int id = IntOf(name), kind = IntOf(type);
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  // The type is judged first, so if both are strings the error speaks of the type.
  if (kind < 0 || id < 0) {
    // This system names every resource by number.
    SetLastError(kind < 0 ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto it = r.entries.find({kind, id});
  if (it == r.entries.end()) {
    // The scan only picks the error code: is the id missing, or the whole type? Strings have no
    // entries here, so RT_STRING counts as an unknown type.
    const bool typeKnown = std::any_of(r.entries.begin(), r.entries.end(),
                                       [&](const auto& e) { return e.first.first == kind; });
    SetLastError(typeKnown ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return &it->second;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<void*>(resource->data);
}

// The data is in memory already, so LoadResource's pointer is passed through unchanged.
LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? resource->size : 0; }

int LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int capacity) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (!buffer || capacity <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Set before the search, so that an unknown id leaves an empty string and not the buffer's old
  // contents.
  buffer[0] = 0;
  if (r.table) {
    for (const auto& s : r.table->strings) {
      if (s.id != static_cast<int>(id)) continue;
      // One unit is kept for the terminator: "Hello" with a capacity of 4 is stored as "Hel" and
      // returns 3.
      const int n = std::min<int>(capacity - 1, static_cast<int>(s.text.size()));
      std::copy_n(s.text.data(), n, buffer);
      buffer[n] = 0;
      return n;
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  // The menu handle is the address of the index entry under another type, not a separate object to
  // free.
  HRSRC found = FindResourceW(instance, name, RT_MENU);
  return found ? reinterpret_cast<HMENU>(found) : nullptr;
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR tableName) {
  HRSRC found = FindResourceW(instance, tableName, RT_ACCELERATOR);
  return found ? reinterpret_cast<HACCEL>(found) : nullptr;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  const int id = IntOf(name);
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.icons.find(id);
  if (it == r.icons.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return &it->second;
}

int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG msg) {
  if (!table) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return 0;
  }
  const auto* entry = reinterpret_cast<const HRSRC__*>(table);
  const ce::AcceleratorResource* accel = nullptr;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // The handle is compared with the addresses of known entries before anything is read through
    // it, so a menu's handle finds no match. The lock ends with this block: the command handler
    // called below may load a resource, which takes the same mutex.
    for (const auto& [key, e] : r.entries)
      if (&e == entry && e.type == 9) accel = static_cast<const ce::AcceleratorResource*>(e.data);
  }
  if (!accel) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return 0;
  }
  if (!msg || !window) return 0;
  const UINT m = msg->message;
  const bool key = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
  const bool character = m == WM_CHAR || m == WM_SYSCHAR;
  if (!key && !character) return 0;
  const bool alt = m == WM_SYSKEYDOWN || m == WM_SYSCHAR || (msg->lParam & KF_ALTDOWN_LPARAM);
  for (const ACCEL& a : accel->entries) {
    const bool virtualKey = (a.fVirt & FVIRTKEY) != 0;
    // Entries with FVIRTKEY match key-down messages by virtual key; the others match character
    // messages by character.
    if (virtualKey != key || a.key != msg->wParam) continue;
    // Alt must agree both ways: an FALT entry needs it held, and an entry without FALT doesn't
    // match while it is.
    if (((a.fVirt & FALT) != 0) != alt) continue;
    // No Shift or Ctrl state exists on the emulated keyboard; entries that need them never match.
    if (a.fVirt & (FSHIFT | FCONTROL)) continue;
    if (!IsWindow(window)) return 0;
    // The 1 in the high word marks the command as coming from an accelerator. The return value of
    // 1 tells the message loop that the key is used up, whatever the handler answered.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}
