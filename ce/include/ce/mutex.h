// Named mutexes: a name held for the whole device (every process that uses the same device
// directory), the way a program makes sure it runs only once on the handset.
#pragma once

#include "ce/types.h"


// Opens the mutex `name` (names compare without regard to case), creating it when no process of
// the device holds it. Gives its handle; when another handle to it was already open anywhere on
// the device, the last error is ERROR_ALREADY_EXISTS, otherwise ERROR_SUCCESS. Creating and
// opening are one step for all processes of the device, so of two programs started in the same
// instant exactly one finds the name new. The name is held until the handle is closed or its
// process ends, however it ends. Only this marking is provided: `initialOwner` is not honoured,
// and a wait on the handle fails (WAIT_FAILED, ERROR_INVALID_HANDLE). A null or empty name, or a name of
// more than 260 units, gives ERROR_INVALID_PARAMETER.
HANDLE CreateMutexW(LPVOID attributes, BOOL initialOwner, LPCWSTR name);
