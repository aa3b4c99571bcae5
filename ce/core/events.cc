/*
 * Provides unnamed events as kernel objects in the shared handle table. Each call that changes an
 * event resolves its handle first, then acts on the Waitable inside, which is also what a wait on
 * the handle uses.
 */
#include "ce/events.h"

#include "ce/last_error.h"

namespace ce {

namespace {

class EventObject final : public KernelObject {
 public:
  // Waitable takes the opposite flag, auto-reset, under which a successful wait clears the signal.
  EventObject(bool manualReset, bool initialState) : state_(!manualReset, initialState) {}
  Waitable* GetWaitable() override { return &state_; }
  Waitable& State() { return state_; }

 private:
  Waitable state_;
};

// The returned shared_ptr keeps the event alive during the call even if another thread closes the
// handle.
std::shared_ptr<EventObject> EventOf(HANDLE event) {
  std::shared_ptr<EventObject> object = LookupHandleAs<EventObject>(event);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

}  // namespace ce

HANDLE CreateEventW(LPVOID, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return ce::AddHandle(std::make_shared<ce::EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  std::shared_ptr<ce::EventObject> object = ce::EventOf(event);
  if (!object) return FALSE;
  object->State().Signal();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::shared_ptr<ce::EventObject> object = ce::EventOf(event);
  if (!object) return FALSE;
  object->State().Reset();
  return TRUE;
}
