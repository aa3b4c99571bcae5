/*
 * Defines the shared module handle and show flag, zero until startup.
 */
#include "app/program_state.h"

HINSTANCE g_hInstance = nullptr;
BOOL g_showFlag = 0;
