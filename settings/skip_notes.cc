#include "settings/skip_notes.h"

#include <string_view>

#include "ce/text.h"
#include "settings/program_key.h"

namespace {

constexpr DWORD kNoteUnits = 260;

void ValueName(WCHAR (&out)[16], LPCSTR tag) { wsprintfW(out, u"%S_Skipped", tag); }

}  // namespace

BOOL SkipAlreadyTold(LPCSTR tag, LPCSTR note) {
  WCHAR name[16];
  ValueName(name, tag);
  WCHAR kept[kNoteUnits];
  WCHAR wide[kNoteUnits];
  return ReadProgramString(name, kept, kNoteUnits) && MultiByteToWideChar(CP_ACP, 0, note, -1, wide, kNoteUnits) &&
         std::u16string_view(kept) == std::u16string_view(wide);
}

void RememberSkipTold(LPCSTR tag, LPCSTR note) {
  WCHAR name[16];
  ValueName(name, tag);
  WCHAR wide[kNoteUnits];
  if (MultiByteToWideChar(CP_ACP, 0, note, -1, wide, kNoteUnits)) WriteProgramString(name, wide);
}
