/*
 * Terminates TLS on loopback and passes the decrypted bytes to a plain backend port, then encrypts
 * the backend's answers for the client. The constructor has the certificate and key in the context
 * before it calls Start, because Serve makes its sessions from that context. Serve runs the
 * handshake and keeps the counts, and Relay moves the bytes until a side ends, a transfer fails or
 * a stop is signalled. The counters are guarded by mutex_, and changed_ wakes a test that waits
 * for connections to end.
 */
#include "test_support/tls_test_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace testing_support {

namespace {

// How long a handshake or a relayed read may stall before the front gives the connection up,
// so a test that ends early never waits on it for long.
constexpr int kStallSeconds = 5;

int ConnectToLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  where.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The BIO reads the string's own memory, so `pem` must outlive the read. Returns null when nothing
// could be parsed; otherwise the caller owns the object and must free it.
template <class T, class Read>
T* FromPem(const std::string& pem, Read read) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  T* object = in ? read(in) : nullptr;
  BIO_free(in);
  return object;
}

}  // namespace

TlsTestFront::TlsTestFront(const TlsIdentity& identity, std::uint16_t backendPort)
    : LoopbackServer("127.0.0.1", 0), backendPort_(backendPort) {
  // A client that goes away mid-write must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  context_ = SSL_CTX_new(TLS_server_method());
  X509* certificate = FromPem<X509>(identity.certificatePem, [](BIO* in) {
    return PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  });
  EVP_PKEY* key = FromPem<EVP_PKEY>(identity.keyPem, [](BIO* in) {
    return PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  });
  const bool ready = context_ && certificate && key &&
                     SSL_CTX_use_certificate(context_, certificate) == 1 &&
                     SSL_CTX_use_PrivateKey(context_, key) == 1;
  // The context holds its own references by now, so these are released on success and failure
  // alike.
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!ready) {
    // The destructor does not run when the constructor throws, so the context is freed here.
    SSL_CTX_free(context_);
    throw std::runtime_error("TLS front: unusable identity");
  }
  Start();
}

TlsTestFront::~TlsTestFront() {
  // Stop comes first, since Serve still takes sessions from the context.
  Stop();
  SSL_CTX_free(context_);
}

std::string TlsTestFront::Url(const std::string& path) const {
  return "https://" + address() + ":" + std::to_string(port()) + path;
}

int TlsTestFront::Handshakes() {
  std::lock_guard<std::mutex> guard(mutex_);
  return handshakes_;
}

int TlsTestFront::FailedHandshakes() {
  std::lock_guard<std::mutex> guard(mutex_);
  return failedHandshakes_;
}

// Counts from construction, not from this call: after two ended connections, a count of 3 waits
// for one more. Returns false if the time runs out first.
bool TlsTestFront::WaitForEndedConnections(int count, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return endedConnections_ >= count; });
}

std::size_t TlsTestFront::BytesFromClients() {
  std::lock_guard<std::mutex> guard(mutex_);
  return bytesFromClients_;
}

void TlsTestFront::Serve(int fd) {
  const timeval stall{kStallSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  SSL* ssl = SSL_new(context_);
  const bool shook = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++(shook ? handshakes_ : failedHandshakes_);
  }
  changed_.notify_all();
  if (shook) Relay(ssl, fd);
  // This leaves `fd` open: a socket given by SSL_set_fd is not closed with the session.
  SSL_free(ssl);
  ERR_clear_error();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Counted after the relay is over, so a test woken by this finds the connection's bytes
    // already in bytesFromClients_.
    ++endedConnections_;
  }
  changed_.notify_all();
}

void TlsTestFront::Relay(void* session, int fd) {
  SSL* ssl = static_cast<SSL*>(session);
  const int backend = ConnectToLoopback(backendPort_);
  if (backend < 0) return;
  char buffer[16384];
  for (;;) {
    // Bytes OpenSSL holds already are read before the socket is waited on.
    if (SSL_pending(ssl) == 0) {
      pollfd fds[3] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}, {StopFd(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The poll has no time-out, so this descriptor is what wakes an idle relay; it is looked at
      // first so that waiting data can't delay a stop.
      if (fds[2].revents) break;
      if (fds[1].revents) {
        const ssize_t n = ::recv(backend, buffer, sizeof buffer, 0);
        if (n <= 0) {
          // Sends close_notify, by which the client can tell a finished answer from a cut
          // connection.
          SSL_shutdown(ssl);
          break;
        }
        if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
        continue;
      }
      if (!fds[0].revents) continue;
    }
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      bytesFromClients_ += static_cast<std::size_t>(n);
    }
    if (!SendAll(backend, std::string(buffer, static_cast<std::size_t>(n)))) break;
  }
  ::close(backend);
}

}  // namespace testing_support
