#include "settings/handset_draws.h"

#include "ce/random.h"
#include "settings/program_key.h"

namespace {

constexpr WCHAR kDrawValue[] = u"RolloutDraw";
constexpr DWORD kDrawCount = 100;
constexpr DWORD kLastToGo = kDrawCount - 1;
// A byte is taken only below the largest multiple of 100 that fits one, so that each draw is
// equally likely; more tries than this without one means the source is broken.
constexpr BYTE kUnbiasedBelow = 200;
constexpr int kDrawTries = 64;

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
