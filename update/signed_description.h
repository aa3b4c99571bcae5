// Signed update descriptions in the update run: the keys brivaner.ini gives, and the lines
// an operator reads when a description or a package is refused under them.
#pragma once

#include "ce/types.h"
#include "net/description_signature.h"

// The update keys of brivaner.ini ("UPDATE_KEY=", then "UPDATE_KEY2=") that are well-formed.
struct CUpdateKeys {
  BOOL configured = FALSE;  // at least one of the two is set, well-formed or not
  int count = 0;            // how many of `keys` are usable
  BYTE keys[2][UPDATE_KEY_SIZE] = {};
  LPCSTR names[2] = {};     // the setting each usable key came from
};

// Reads g_updateKey and g_updateKey2. A set key that is not the base64 of 32 bytes is left
// out and reported (OperatorLine).
CUpdateKeys ReadUpdateKeys();

// One line for whoever watches the handset: standard error and the trace (OutputDebugStringW).
void OperatorLine(LPCSTR text);
