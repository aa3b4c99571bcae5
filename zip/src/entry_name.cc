#include "zip/entry_name.h"

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// [begin, end) holds only dots and spaces, at least two of them dots.
bool Climbs(LPCWSTR begin, LPCWSTR end) {
  int dots = 0;
  for (LPCWSTR p = begin; p < end; ++p) {
    if (*p == u'.') {
      ++dots;
    } else if (*p != u' ') {
      return false;
    }
  }
  return dots >= 2;
}

}  // namespace

BOOL IsNameInsideFolder(LPCWSTR name) {
  if (name == nullptr || name[0] == 0 || IsSeparator(name[0])) return FALSE;
  LPCWSTR component = name;
  for (LPCWSTR p = name;; ++p) {
    if (*p == u':') return FALSE;
    if (*p == 0 || IsSeparator(*p)) {
      if (Climbs(component, p)) return FALSE;
      if (*p == 0) return TRUE;
      component = p + 1;
    }
  }
}
