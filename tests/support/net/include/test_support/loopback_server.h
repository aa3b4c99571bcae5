// A TCP server on a loopback address, run on its own thread for one test. It refuses any
// address outside 127.0.0.0/8, so nothing a test does can reach another host.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// A port of 127.0.0.1 where nothing listens, for as long as this object lives: its socket holds
// the port bound without listening, so a connection there is refused, and no other program can
// start listening there meanwhile (as it could on a port that was merely free a moment ago).
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();  // Throws when no port can be had.
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class LoopbackServer {
 public:
  // Listens on `address` (dotted, 127.x.y.z) and `port` (0: a free one). Throws when it can't.
  LoopbackServer(std::string address, std::uint16_t port);
  virtual ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }

  // The method and the path of a request's first line ("GET /a/b HTTP/1.0"); false when it
  // has no two words.
  static bool RequestLine(const std::string& request, std::string& method, std::string& path);

 protected:
  // Derived classes call Start at the end of their constructor and Stop first thing in their
  // destructor, so Serve never runs on a half-built or half-destroyed object.
  void Start();
  void Stop();

  // Handles one accepted connection; the connection is closed when it returns. Connections
  // are served one after the other.
  virtual void Serve(int fd) = 0;

  // Reads a request head up to its empty line, and a body as long as its Content-Length says.
  // False when the peer closed first or the server is stopping.
  bool ReadRequest(int fd, std::string& request);
  bool SendAll(int fd, std::string_view bytes);
  // Blocks until the peer closes the connection (true) or the server stops (false).
  bool WaitForPeerClose(int fd);
  // Closes with a reset instead of an orderly end.
  static void ArmReset(int fd);
  // Turns readable when the server is stopping, for a Serve that waits on sockets of its own.
  int StopFd() const { return stopFd_; }
  // Waits until `fd` is readable; false when the server is stopping.
  bool WaitReadable(int fd);

 private:
  void AcceptLoop();

  std::string address_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
};

}  // namespace testing_support
