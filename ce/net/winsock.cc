// Winsock on the host's BSD sockets. A SOCKET is the host's descriptor, accepted only while
// this layer has it open, so a stray value never reaches a descriptor of someone else.
#include "ce/winsock.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "ce/device_properties.h"
#include "ce/env.h"
#include "ce/last_error.h"
#include "host_socket.h"

// Keeps a process-wide table of startups and open descriptors, and lets the calls reach the host
// only through it. WSAStartup must come before any socket is made; socket() then enters
// descriptors in the table, and connect, send and recv check theirs with CheckSocket before
// calling the host. Host errno values are translated and stored as the last error, with
// SOCKET_ERROR or INVALID_SOCKET returned. closesocket and the final WSACleanup take descriptors
// out again.
static_assert(std::endian::native == std::endian::little,
              "the byte-order helpers assume a little-endian host, as the handset is");

namespace {

// The mutex guards both the count and the set, so they must be read and changed together under it.
struct SocketTable {
  std::mutex mutex;
  // Successful WSAStartup calls not yet matched by WSACleanup; zero means the layer is off.
  int startups = 0;
  std::set<int> open;
};

SocketTable& Table() {
  // Never deleted, so the table stays usable by code that runs while static objects are being
  // destroyed at exit.
  static SocketTable* table = new SocketTable;
  return *table;
}

// Several host errors can share one Winsock code: a write to a broken pipe, for instance, reads as
// a reset connection. Values not listed come back as WSAENETDOWN.
DWORD WinsockErrorOfErrno(int error) {
  switch (error) {
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAENETDOWN;
  }
}

int FailWith(DWORD code) {
  SetLastError(code);
  return SOCKET_ERROR;
}

// WSANOTINITIALISED before WSAStartup, WSAENOTSOCK for a value that isn't an open socket;
// 0 when `s` may be used.
DWORD CheckSocket(SOCKET s) {
  SocketTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  if (table.startups == 0) return WSANOTINITIALISED;
  // The range test comes before the cast to int, so a large value such as INVALID_SOCKET can't
  // wrap into a descriptor. The lock is released on return, so a blocking host call doesn't hold
  // up other sockets.
  if (s > 0x7FFFFFFF || !table.open.count(static_cast<int>(s))) return WSAENOTSOCK;
  return 0;
}

// One part of a dotted address in C notation; false when it is not a number.
bool ParsePart(const char*& p, unsigned long long& value) {
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') {
    base = 8;
  }
  value = 0;
  const char* start = p;
  for (;; ++p) {
    int digit;
    const char c = *p;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    // Letters count as digits up to here, so "1a" fails in decimal, as "08" does in octal.
    if (digit >= base) return false;
    value = value * base + digit;
    // Testing after each digit keeps the 64-bit value far from overflow however long the text is.
    if (value > 0xFFFFFFFFull) return false;
  }
  return p != start || base == 8;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  const BYTE major = versionRequested & 0xFF;
  const BYTE minor = versionRequested >> 8;
  // Errors here are returned directly and the last error isn't set; a failed call doesn't count as
  // a startup.
  if (!data) return static_cast<int>(WSAEFAULT);
  if (major < 1 || (major == 1 && minor < 1)) return static_cast<int>(WSAVERNOTSUPPORTED);
  std::memset(data, 0, sizeof *data);
  // The major version is the low byte. A request of 2.2 or above is answered with 2.2, a lower one
  // with itself: 1.1 stays 1.1.
  data->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : versionRequested;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "Brivaner Winsock");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 256;
  data->iMaxUdpDg = 65467;
  SocketTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  ++table.startups;
  return 0;
}

int WSACleanup() {
  SocketTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  if (table.startups == 0) return FailWith(WSANOTINITIALISED);
  // Only the call that matches the first startup closes the sockets still open; earlier ones just
  // lower the count.
  if (--table.startups == 0) {
    for (int fd : table.open) ce::net::host::CloseSocket(fd);
    table.open.clear();
  }
  return 0;
}

// Shares one slot with GetLastError, so a later Win32 call that sets an error overwrites the
// socket error.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int code) { SetLastError(static_cast<DWORD>(code)); }

int closesocket(SOCKET s) {
  SocketTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  if (table.startups == 0) return FailWith(WSANOTINITIALISED);
  // Erasing and closing happen under one lock. Otherwise the host could hand the same number to a
  // new socket whose table entry would then be mixed up with this one.
  if (s > 0x7FFFFFFF || !table.open.erase(static_cast<int>(s))) return FailWith(WSAENOTSOCK);
  ce::net::host::CloseSocket(static_cast<int>(s));
  return 0;
}

namespace ce {

SOCKET socket(int af, int type, int protocol) {
  {
    SocketTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    if (table.startups == 0) {
      SetLastError(WSANOTINITIALISED);
      return INVALID_SOCKET;
    }
  }
  if (af != AF_INET) {
    SetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int error = 0;
  // Runs outside the lock, which is taken again only to record the new descriptor.
  const int fd = net::host::OpenSocket(type, protocol, &error);
  if (fd < 0) {
    SetLastError(WinsockErrorOfErrno(error));
    return INVALID_SOCKET;
  }
  SocketTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  table.open.insert(fd);
  return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* name, int nameLength) {
  if (const DWORD error = CheckSocket(s)) return FailWith(error);
  if (!name || nameLength < static_cast<int>(sizeof(sockaddr_in))) return FailWith(WSAEFAULT);
  sockaddr_in given;
  // Copied out rather than cast, so the caller's buffer needs no particular alignment.
  std::memcpy(&given, name, sizeof given);
  if (given.sin_family != AF_INET) return FailWith(WSAEAFNOSUPPORT);
  // The device may send a port elsewhere (tcp_port_map) and an address to a loopback one
  // (tcp_address_map), each looked up as the program asked for it (docs/device.md).
  const DeviceProperties& props = CurrentEnv().Properties();
  // The maps work in host order, hence the conversion on both sides: the wire bytes 00 50 become
  // 80 for the lookup, and the result is swapped back.
  const std::uint16_t port = htons(MappedTcpPort(props, ntohs(given.sin_port)));
  const u_long address = htonl(MappedTcpAddress(props, ntohl(given.sin_addr.s_addr)));
  int error = 0;
  if (net::host::Connect(static_cast<int>(s), address, port, &error) < 0) {
    return FailWith(WinsockErrorOfErrno(error));
  }
  return 0;
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  if (const DWORD error = CheckSocket(s)) return FailWith(error);
  if (length < 0 || (!buffer && length > 0)) return FailWith(WSAEFAULT);
  int error = 0;
  const long sent = net::host::Send(static_cast<int>(s), buffer, static_cast<std::size_t>(length),
                                    flags, &error);
  // The count may be less than `length`; the caller must send the rest.
  return sent < 0 ? FailWith(WinsockErrorOfErrno(error)) : static_cast<int>(sent);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  if (const DWORD error = CheckSocket(s)) return FailWith(error);
  if (length < 0 || (!buffer && length > 0)) return FailWith(WSAEFAULT);
  int error = 0;
  const long received = net::host::Receive(static_cast<int>(s), buffer,
                                           static_cast<std::size_t>(length), flags, &error);
  // On a stream socket, 0 for a nonzero length means the peer has finished sending.
  return received < 0 ? FailWith(WinsockErrorOfErrno(error)) : static_cast<int>(received);
}

// Takes one to four parts and returns network order. For "10.0.258" the first two parts give
// 0x0A000000, 16 bits remain, and 258 (0x0102) fills them: 10.0.1.2.
u_long inet_addr(const char* text) {
  if (!text || !*text) return INADDR_NONE;
  unsigned long long parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    // A fifth part is refused before it could be written past the array.
    if (count == 4 || !ParsePart(p, parts[count])) return INADDR_NONE;
    ++count;
    if (*p == '\0') break;
    if (*p != '.') return INADDR_NONE;
    ++p;
  }
  // The last part fills the bytes that the parts before it leave.
  u_long value = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return INADDR_NONE;
    value |= static_cast<u_long>(parts[i]) << (24 - 8 * i);
  }
  const int lastBits = 32 - 8 * (count - 1);
  const unsigned long long last = parts[count - 1];
  // A single part has all 32 bits, already enforced by ParsePart; testing the width first also
  // avoids a needless shift. With four parts, 256 is refused.
  if (lastBits < 32 && last >= (1ull << lastBits)) return INADDR_NONE;
  value |= static_cast<u_long>(last);
  return htonl(value);
}

}  // namespace ce
