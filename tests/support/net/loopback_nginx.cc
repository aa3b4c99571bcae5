/*
 * Runs a real nginx as a child process that serves one directory on a loopback port. The
 * constructor picks a port, writes a configuration under the work directory, forks, and polls the
 * port until something accepts a connection. The child's pid is the state that the constructor and
 * Stop share: a positive value is a child still to be ended and reaped, -1 is none.
 */
#include "test_support/loopback_nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port of 127.0.0.1 that was free a moment ago; nginx binds it itself.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname then tells which port it took.
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool Answers(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

}  // namespace

LoopbackNginx::LoopbackNginx(const std::filesystem::path& root, const std::filesystem::path& work) {
  port_ = FreePort();
  std::filesystem::create_directories(work / "logs");
  std::filesystem::create_directories(work / "tmp");
  const std::string w = work.string();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // fork. "daemon off" keeps nginx in the forked process, which is what makes pid_ the process to
  // signal and wait for.
  std::ofstream(work / "nginx.conf")
      << "daemon off;\nworker_processes 1;\npid " << w << "/nginx.pid;\nerror_log " << w
      << "/logs/error.log;\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << w << "/tmp/body;\n  proxy_temp_path " << w << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << w << "/tmp/fastcgi;\n  uwsgi_temp_path " << w << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << w << "/tmp/scgi;\n  server { listen 127.0.0.1:" << port_ << "; root "
      << root.string() << "; }\n}\n";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // execlp returns only when it fails; _exit then ends the child without running the test's own
    // exit handlers.
    const std::string conf = (work / "nginx.conf").string();
    ::execlp("nginx", "nginx", "-p", w.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    if (Answers(port_)) return;
    int status = 0;
    // A child that has already exited is reaped here. Clearing pid_ keeps Stop from signalling a
    // number the system may have given to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The destructor doesn't run for an object whose constructor throws, so the child has to be
  // ended here.
  Stop();
  throw std::runtime_error("nginx did not start; see " + w + "/logs/error.log");
}

LoopbackNginx::~LoopbackNginx() { Stop(); }

void LoopbackNginx::Stop() {
  if (pid_ > 0) {
    // A gentle end, so that its worker ends with it.
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::string LoopbackNginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testing_support
