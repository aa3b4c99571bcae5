#include "settings/handset_draws.h"

#include <cstring>

#include "ce/random.h"
#include "settings/program_key.h"

namespace {

constexpr WCHAR kDrawValue[] = u"RolloutDraw";
constexpr WCHAR kIdValue[] = u"HandsetId";
constexpr DWORD kDrawCount = 100;
constexpr DWORD kLastToGo = kDrawCount - 1;
// A byte is taken only below the largest multiple of 100 that fits one, so that each draw is
// equally likely; more tries than this without one means the source is broken.
constexpr BYTE kUnbiasedBelow = 200;
constexpr int kDrawTries = 64;

bool IsHandsetId(const WCHAR* text) {
  std::size_t n = 0;
  for (; text[n]; ++n) {
    const WCHAR c = text[n];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return n == HANDSET_ID_DIGITS;
}

}  // namespace

DWORD RolloutDraw() {
  DWORD kept = 0;
  if (ReadProgramDword(kDrawValue, kept) && kept < kDrawCount) return kept;
  for (int i = 0; i < kDrawTries; ++i) {
    BYTE byte = 0;
    if (!CeGenRandom(1, &byte)) return kLastToGo;
    if (byte >= kUnbiasedBelow) continue;
    const DWORD draw = byte % kDrawCount;
    // Only a draw that is kept counts: one the next run couldn't find again would be a new
    // chance on every run.
    return WriteProgramDword(kDrawValue, draw) && ReadProgramDword(kDrawValue, kept) && kept == draw ? draw
                                                                                                   : kLastToGo;
  }
  return kLastToGo;
}

void HandsetId(char (&out)[HANDSET_ID_DIGITS + 1]) {
  WCHAR kept[HANDSET_ID_DIGITS + 1] = {};
  if (!ReadProgramString(kIdValue, kept, HANDSET_ID_DIGITS + 1) || !IsHandsetId(kept)) {
    static constexpr char kHex[] = "0123456789abcdef";
    BYTE bytes[HANDSET_ID_DIGITS / 2] = {};
    const bool drawn = CeGenRandom(sizeof bytes, bytes);
    for (DWORD i = 0; i < sizeof bytes; ++i) {
      kept[2 * i] = static_cast<WCHAR>(kHex[bytes[i] >> 4]);
      kept[2 * i + 1] = static_cast<WCHAR>(kHex[bytes[i] & 15]);
    }
    kept[HANDSET_ID_DIGITS] = u'\0';
    // Zeros, for a handset without random bytes, stand for no id and are never kept.
    if (drawn) WriteProgramString(kIdValue, kept);
  }
  for (DWORD i = 0; i <= HANDSET_ID_DIGITS; ++i) out[i] = static_cast<char>(kept[i]);
}
