// The one place where host errno values become the handset's last-error codes, and back
// again for the C run-time.
#pragma once

#include "ce/types.h"

namespace ce::fs {

DWORD Win32ErrorOfErrno(int hostErrno);
int ErrnoOfWin32Error(DWORD error);

}  // namespace ce::fs
