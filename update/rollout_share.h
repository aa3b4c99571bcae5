// The share of the fleet an update description offers an application's newer version to:
// "CM_Rollout=" or "AL_Rollout=" in the handset's section, a whole percentage from 0 to 100.
// Without the key every handset takes it. With it, a handset takes it when its rollout draw
// (settings/handset_draws.h, one per handset, kept) is below the percentage, so the same
// handsets go first in every release, and raising the share only ever adds handsets.
#pragma once

#include "ce/types.h"
#include "settings/ini_file.h"
#include "settings/ini_reader.h"

struct CManagedApp;

// The key as the handset's section gives it.
struct CRolloutShare {
  BOOL given;                       // the key is in the section
  char text[INI_RAW_VALUE_SIZE];    // its value, untrimmed
};

// Reads "<tag>_Rollout=" of the application from `section` of the description at `path`.
void ReadRolloutShare(CIniFile& ini, LPCSTR path, LPCSTR section, CManagedApp& app);

// A whole number from 0 to 100 written with decimal digits only (no sign, blank, point or
// percent sign) into `percent`; false for anything else.
bool ParseRolloutPercent(LPCSTR text, DWORD& percent);

enum class RolloutVerdict {
  kTake,       // no key, or this handset is in the share
  kNotYet,     // this handset's draw is not below the share
  kMalformed,  // the value is no whole percentage: the version is not taken by this run
};

// What the share says of this handset. The draw is made (and kept) only when a share between
// 1 and 99 asks for it; `draw` then holds it (otherwise it is left alone).
RolloutVerdict RolloutFor(const CRolloutShare& share, DWORD& percent, DWORD& draw);
