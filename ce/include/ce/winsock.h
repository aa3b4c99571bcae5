// The handset's Winsock 1.1: blocking TCP/UDP sockets over IPv4. Names that POSIX also uses
// live in namespace ce (ce::socket, ce::connect, ce::sockaddr_in ...). Errors come back through
// WSAGetLastError with Winsock's codes.
#pragma once

#include <cstdint>

#include "ce/types.h"

using SOCKET = std::uintptr_t;

constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

// The host's socket headers define these too, with the same values; the platform layer keeps
// them out of any file that includes this header.
#ifndef AF_INET
constexpr int AF_INET = 2;
#endif
#ifndef SOCK_STREAM
constexpr int SOCK_STREAM = 1;
#endif
#ifndef SOCK_DGRAM
constexpr int SOCK_DGRAM = 2;
#endif
#ifndef INADDR_NONE
constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFFu;
#endif

constexpr DWORD WSAEINTR = 10004;
constexpr DWORD WSAEBADF = 10009;
constexpr DWORD WSAEACCES = 10013;
constexpr DWORD WSAEFAULT = 10014;
constexpr DWORD WSAEINVAL = 10022;
constexpr DWORD WSAEMFILE = 10024;
constexpr DWORD WSAEWOULDBLOCK = 10035;
constexpr DWORD WSAENOTSOCK = 10038;
constexpr DWORD WSAEMSGSIZE = 10040;
constexpr DWORD WSAEPROTOTYPE = 10041;
constexpr DWORD WSAEPROTONOSUPPORT = 10043;
constexpr DWORD WSAESOCKTNOSUPPORT = 10044;
constexpr DWORD WSAEAFNOSUPPORT = 10047;
constexpr DWORD WSAEADDRINUSE = 10048;
constexpr DWORD WSAEADDRNOTAVAIL = 10049;
constexpr DWORD WSAENETDOWN = 10050;
constexpr DWORD WSAENETUNREACH = 10051;
constexpr DWORD WSAECONNABORTED = 10053;
constexpr DWORD WSAECONNRESET = 10054;
constexpr DWORD WSAENOBUFS = 10055;
constexpr DWORD WSAEISCONN = 10056;
constexpr DWORD WSAENOTCONN = 10057;
constexpr DWORD WSAESHUTDOWN = 10058;
constexpr DWORD WSAETIMEDOUT = 10060;
constexpr DWORD WSAECONNREFUSED = 10061;
constexpr DWORD WSAEHOSTUNREACH = 10065;
constexpr DWORD WSASYSNOTREADY = 10091;
constexpr DWORD WSAVERNOTSUPPORTED = 10092;
constexpr DWORD WSANOTINITIALISED = 10093;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};

constexpr WORD MAKEWORD(BYTE low, BYTE high) {
  return static_cast<WORD>(low | (static_cast<WORD>(high) << 8));
}

// 0 or a Winsock error code. Versions from 1.1 up are accepted; 2.2 is the highest offered.
int WSAStartup(WORD versionRequested, WSADATA* data);
// Each WSAStartup needs one WSACleanup; the last one closes the sockets still open.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);
int closesocket(SOCKET s);

namespace ce {

// Winsock's widths: u_long is 32 bits, whatever the host's is.
using u_short = std::uint16_t;
using u_long = std::uint32_t;

struct in_addr {
  u_long s_addr;  // network byte order
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  short sin_family;
  u_short sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};

SOCKET socket(int af, int type, int protocol);
int connect(SOCKET s, const sockaddr* name, int nameLength);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);

// "a.b.c.d" (each part decimal, 0x hex or 0 octal; the shorter forms a.b.c, a.b and a fill
// the last part's bytes) in network byte order; INADDR_NONE for anything else.
u_long inet_addr(const char* text);

constexpr u_short htons(u_short v) { return static_cast<u_short>((v >> 8) | (v << 8)); }
constexpr u_short ntohs(u_short v) { return htons(v); }
constexpr u_long htonl(u_long v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr u_long ntohl(u_long v) { return htonl(v); }

}  // namespace ce
