// The host's BSD sockets, kept apart from ce/winsock.h, whose names the host's headers also
// use. Results follow the host: -1 on failure, with errno's value in *error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ce::net::host {

int OpenSocket(int type, int protocol, int* error);
// `addressNet` and `portNet` in network byte order.
int Connect(int fd, std::uint32_t addressNet, std::uint16_t portNet, int* error);
long Send(int fd, const char* buffer, std::size_t length, int flags, int* error);
long Receive(int fd, char* buffer, std::size_t length, int flags, int* error);
void CloseSocket(int fd);

}  // namespace ce::net::host
