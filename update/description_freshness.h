// Whether a signed update description may still be taken: not a replay of an older one (its
// serial is not below the highest this handset accepted) and not past its expiry by the
// handset's clock.
#pragma once

#include "ce/types.h"
#include "settings/ini_file.h"

// TRUE when the description at `path` (called `name` in what the operator reads) may be taken;
// then a higher serial is kept. FALSE, with a line for the operator (standard error and the
// trace) and, for a replay or an expiry, an entry queued for the log server, when it must be
// refused as a description with a bad signature is.
BOOL DescriptionIsCurrent(CIniFile& ini, LPCSTR path, LPCSTR name);
