/*
 * Opens, starts, stops and closes a helper thread with two auto-reset events, one to wake each
 * side. The events have to be open before StopZipHelper signals the helper.
 */
#include "zip/zip_helper_thread.h"

#include "ce/events.h"

BOOL OpenZipHelperEvents(ZipHelperThread& helper) {
  helper.wakeHelper = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  helper.wakeReader = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return helper.wakeHelper != nullptr && helper.wakeReader != nullptr;
}

void CloseZipHelperEvents(ZipHelperThread& helper) {
  if (helper.wakeHelper != nullptr) CloseHandle(helper.wakeHelper);
  if (helper.wakeReader != nullptr) CloseHandle(helper.wakeReader);
  helper.wakeHelper = helper.wakeReader = nullptr;
}

BOOL StartZipHelper(ZipHelperThread& helper, LPTHREAD_START_ROUTINE body) {
  helper.thread = CreateThread(nullptr, 0, body, &helper, 0, nullptr);
  return helper.thread != nullptr;
}

void StopZipHelper(ZipHelperThread& helper) {
  // The flag is raised before the event, so a helper woken by it finds the flag set.
  helper.stop.store(TRUE);
  SetEvent(helper.wakeHelper);
  WaitForSingleObject(helper.thread, INFINITE);
  CloseHandle(helper.thread);
  helper.thread = nullptr;
}
