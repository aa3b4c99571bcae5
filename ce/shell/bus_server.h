// The serving side of the device bus: a listening socket whose connections are answered from
// this process's LocalWindows, each on a thread of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "ce/device_bus.h"

namespace ce::bus {

class BusServer {
 public:
  BusServer();
  ~BusServer();  // as Serve(nullptr)
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  // Starts listening on `socketPath` for `local`, or stops when `local` is null. Returns false
  // when the socket can't be set up. Once a call has switched `local`, no new call reaches the
  // previous one; that one is told to Abandon() its pending calls, and Serve returns only when
  // none is inside it any more, so the caller may then destroy it. Stopping also ends every
  // open connection.
  bool Serve(const std::filesystem::path& socketPath, LocalWindows* local);

  struct Shared;  // what the connection threads share with the server

 private:
  bool Listen(const std::filesystem::path& socketPath);
  void StopListening();
  void AcceptLoop();

  std::mutex serveMutex_;
  std::shared_ptr<Shared> shared_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::filesystem::path socketPath_;
  std::thread acceptThread_;
};

}  // namespace ce::bus
