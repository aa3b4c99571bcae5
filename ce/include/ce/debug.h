// The handset's debug output: lines for whoever watches the device, outside any window.
#pragma once

#include "ce/types.h"

// Writes `text` (UTF-16, one message; a line end at its end is optional) to the host's
// standard error as one UTF-8 line, and to the trace as a `debug_output` event with `text`
// (without the line end). A null text writes nothing.
void OutputDebugStringW(LPCWSTR text);
