// Events: a signalled state that one thread sets and others wait for with
// WaitForSingleObject. A manual-reset event stays signalled until ResetEvent; an auto-reset
// one is taken back by the one wait it ends. Unnamed only: no caller needs one shared
// between processes.
#pragma once

#include "ce/handles.h"
#include "ce/types.h"

// A name gives ERROR_INVALID_PARAMETER.
HANDLE CreateEventW(LPVOID attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
