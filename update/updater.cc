#include "update/updater.h"

#include "update/app_control.h"

// Built before the program's HTTP request object and destroyed after it (their priorities are
// consecutive): the request object's handles are gone before the update object that used them.
CUpdater g_updater __attribute__((init_priority(1000)));

CManagedApp::CManagedApp(BOOL isLauncher)
    : launcher(isLauncher),
      tag(isLauncher ? "AL" : "CM"),
      versionSection(isLauncher ? "AL_VERSION" : "CM_VERSION"),
      windowClass(isLauncher ? u"AfxAirvexLauncher" : u"CONNECTIONMANAGER"),
      start(isLauncher ? StartLauncher : StartConnectionManager) {}

CUpdater::CUpdater() = default;

CUpdater::~CUpdater() = default;
