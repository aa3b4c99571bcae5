#include "update/updater.h"

// Built before the program's HTTP request object and destroyed after it (their priorities are
// consecutive): the request object's handles are gone before the update object that used them.
CUpdater g_updater __attribute__((init_priority(1000)));

CUpdater::CUpdater() = default;

CUpdater::~CUpdater() = default;
