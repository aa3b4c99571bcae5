#include "settings/told_notes.h"

#include <string_view>

#include "ce/text.h"
#include "settings/program_key.h"

namespace {

constexpr DWORD kNoteUnits = 260;

}  // namespace

BOOL AlreadyTold(LPCWSTR value, LPCSTR note) {
  WCHAR kept[kNoteUnits];
  WCHAR wide[kNoteUnits];
  return ReadProgramString(value, kept, kNoteUnits) && MultiByteToWideChar(CP_ACP, 0, note, -1, wide, kNoteUnits) &&
         std::u16string_view(kept) == std::u16string_view(wide);
}

void RememberTold(LPCWSTR value, LPCSTR note) {
  WCHAR wide[kNoteUnits];
  if (MultiByteToWideChar(CP_ACP, 0, note, -1, wide, kNoteUnits)) WriteProgramString(value, wide);
}

void ForgetTold(LPCWSTR value) { WriteProgramString(value, u""); }
