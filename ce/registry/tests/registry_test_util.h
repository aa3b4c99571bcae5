// Small helpers for the registry tests: values as byte strings, so that a failed comparison
// shows the bytes.
#pragma once

#include <string>

#include "ce/registry.h"

namespace registry_test {

struct Read {
  LONG rc = -1;
  DWORD type = 0xFFFF;
  std::string bytes;
};

inline LONG Set(HKEY key, const char16_t* name, DWORD type, const std::string& bytes) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// Reads a value of any size: asks for the size first, then reads into a buffer of that size.
inline Read Get(HKEY key, const char16_t* name) {
  Read r;
  DWORD size = 0;
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
  if (r.rc != ERROR_SUCCESS) return r;
  std::string buffer(size, '\0');
  DWORD got = size;
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, reinterpret_cast<BYTE*>(buffer.data()),
                          &got);
  r.bytes = buffer.substr(0, got);
  return r;
}

inline std::string Utf16Bytes(const std::u16string& text, bool terminated) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  if (terminated) bytes += std::string(2, '\0');
  return bytes;
}

inline HKEY Create(HKEY parent, const char16_t* path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, disposition) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

inline LONG Open(HKEY parent, const char16_t* path, HKEY& key) {
  return RegOpenKeyExW(parent, path, 0, KEY_ALL_ACCESS, &key);
}

}  // namespace registry_test
