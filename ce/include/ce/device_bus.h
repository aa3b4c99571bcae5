// The device bus: how the processes that share one device directory find and reach each
// other's top-level windows, as the handset's single window system lets them. The window
// system (ce/ui) serves its own windows through LocalWindows and reaches the other processes'
// windows through DeviceBus (ce/shell).
//
// A window handle names its process: the high 32 bits of an HWND are the host process id,
// the low 32 bits a number local to that process (never 0).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ce/types.h"

namespace ce {

class Env;

inline DWORD ProcessOfWindow(HWND window) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(window) >> 32);
}
inline HWND MakeWindowHandle(DWORD processId, DWORD localNumber) {
  return reinterpret_cast<HWND>((static_cast<std::uintptr_t>(processId) << 32) | localNumber);
}

// A top-level window as the other processes of the device look it up.
struct TopLevelEntry {
  HWND window = nullptr;
  std::u16string className;
  std::u16string title;
};

// What this process's window system offers to the other processes of the device. Called on
// the bus's own threads.
class LocalWindows {
 public:
  virtual ~LocalWindows() = default;
  // This process's top-level windows whose class and title match (nullopt: any), topmost
  // first.
  virtual std::vector<HWND> FindTopLevel(const std::optional<std::u16string>& className,
                                         const std::optional<std::u16string>& title) = 0;
  // Queues the message for the window's thread; false when there is no such window.
  virtual bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // Has the window's own thread handle the message and gives the result; false when there is
  // no such window or it was destroyed before handling it.
  virtual bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  // Serving ends: no new call will come, and the calls still inside must return soon (a Send
  // waiting for a window's thread gives up as if the window had gone). Serving waits for them
  // before it lets go of this object.
  virtual void Abandon() {}

  // The device's screen, in the process that draws it: another process's picture arrived on
  // its connection `link` (each connection has its own number); the picture of that
  // connection is gone (its process ended, or it stopped sending pictures).
  virtual void SceneArrived(DWORD /*process*/, std::uint64_t /*link*/, const std::string& /*picture*/) {}
  virtual void SceneEnded(DWORD /*process*/, std::uint64_t /*link*/) {}
  // Another process has just taken the device's screen: the pictures go there from now on.
  virtual void ScreenClaimed(DWORD /*process*/) {}
};

class DeviceBus {
 public:
  // The bus of `env`'s device directory.
  static std::unique_ptr<DeviceBus> Create(Env& env);
  virtual ~DeviceBus() = default;

  // Makes this process live on the device and its top-level windows reachable by the other
  // processes (null: no longer live nor reachable). The window system calls it once it has
  // windows.
  virtual void Serve(LocalWindows* local) = 0;
  // Tells the other processes' lookups which top-level windows this process has, front
  // first. The window system calls it, under its own lock, whenever that list or a class or
  // title in it changes: a lookup made anywhere on the device once the change has returned
  // sees it. Only while serving.
  virtual void Publish(const std::vector<TopLevelEntry>& windows) = 0;

  // The first matching top-level window of another live process of the device; null when
  // there is none. Windows of a process that has ended are never found. Never waits for the
  // other processes: it reads what they published.
  virtual HWND FindWindowElsewhere(const std::optional<std::u16string>& className,
                                   const std::optional<std::u16string>& title) = 0;
  // For windows of other processes (ProcessOfWindow(window) != this process). False, with
  // ERROR_INVALID_WINDOW_HANDLE set, when the process or the window is gone. A post is on its
  // way when it returns (posts from this process to one process arrive in the order they were
  // made) and never waits for the other process; false with ERROR_NOT_ENOUGH_QUOTA when that
  // process has let too many posts pile up unread. Send waits for the answer, up to the
  // send time-out (false with ERROR_TIMEOUT), and gives up when the other process dies while
  // handling the message. Message parameters travel as plain numbers (no pointers cross
  // processes).
  virtual bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  // Posts to every top-level window of every other live process of the device, without
  // waiting for any of them.
  virtual void BroadcastElsewhere(UINT message, WPARAM wParam, LPARAM lParam) = 0;
  // The same identifier (0xC000 to 0xFFFF) for the same name, case-insensitively, in every
  // process of the device; 0 on failure.
  virtual UINT RegisterMessage(const std::u16string& name) = 0;

  // The device's screen: one process draws the windows of them all. ClaimScreen makes this
  // process that one when no live process is (true), and tells the others; the claim lasts
  // until ReleaseScreen or the end of the process. ScreenOwner gives the process that draws
  // the screen now, 0 for none.
  virtual bool ClaimScreen() = 0;
  virtual void ReleaseScreen() = 0;
  virtual DWORD ScreenOwner() = 0;
  // Sends this process's picture to the screen's process, without waiting for it.
  enum class Delivery { kSent, kBusy, kGone };
  virtual Delivery SendScene(DWORD screenProcess, const std::string& picture) = 0;
};

}  // namespace ce
