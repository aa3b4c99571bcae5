// What the handset says about itself.
#pragma once

#include "ce/types.h"

constexpr UINT SPI_GETOEMINFO = 258;

// SPI_GETOEMINFO copies the OEM information text and its terminator into `param`
// (`paramSize` bytes); too small a buffer fails with ERROR_INSUFFICIENT_BUFFER.
BOOL SystemParametersInfoW(UINT action, UINT paramSize, LPVOID param, UINT winIni);

// With a null module: the program's own device path. Copies at most `capacity` units; a
// path that doesn't fit is cut and terminated, and the result is `capacity`.
DWORD GetModuleFileNameW(HINSTANCE module, LPWSTR out, DWORD capacity);
