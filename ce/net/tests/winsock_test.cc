/*
 * Checks the Winsock calls in two layers: address parsing and byte swapping as plain functions,
 * then sockets talking to servers on the loopback interface. Tests built on the WinsockTest
 * fixture run between a WSAStartup and its matching WSACleanup; the closing test stands outside
 * it, because it looks at the calls before a startup. The two mapping tests turn each table row
 * into device properties and hand them to ExpectConnection, which judges a row both by the result
 * of connect() and by how many requests the server has recorded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "ce/last_error.h"
#include "ce/winsock.h"
#include "test_support/http_test_server.h"
#include "test_support/loopback_server.h"
#include "test_support/temp_device.h"

namespace {

TEST(InetAddr, ReadsTheDottedForms) {
  const std::pair<const char*, ce::u_long> cases[] = {
      {"127.0.0.1", 0x0100007Fu},
      {"10.20.30.127", 0x7F1E140Au},
      {"0x7f.1", 0x0100007Fu},
      {"127.65535", 0xFFFF007Fu},
      {"0177.0.0.01", 0x0100007Fu},
      {"2130706433", 0x0100007Fu},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ce::inet_addr(text), expected);
  }
}

TEST(InetAddr, RefusesEverythingElse) {
  // Near misses of the forms above: a fifth part, a part over 255, an empty part, a trailing
  // space, a 9 in an octal part.
  for (const char* text : {"", "log.example", "http://1.2.3.4/", "1.2.3.4.5", "256.1.1.1",
                           "1.2.3.4 ", "1..2.3", "09.1.1.1", "1.2.3.256", "-1.2.3.4"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ce::inet_addr(text), INADDR_NONE);
  }
}

TEST(ByteOrder, SwapsBetweenHostAndNetwork) {
  EXPECT_EQ(ce::htons(0x1234), 0x3412);
  EXPECT_EQ(ce::ntohs(ce::htons(80)), 80);
  EXPECT_EQ(ce::htonl(0x7F000001u), 0x0100007Fu);
  EXPECT_EQ(ce::ntohl(0x0100007Fu), 0x7F000001u);
}

class WinsockTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no socket call runs without a
  // successful startup.
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  }
  void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }

  // Port and address are both stored in network order; inet_addr() already returns it, so only the
  // port needs htons().
  static ce::sockaddr_in Loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    ce::sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = ce::htons(port);
    where.sin_addr.s_addr = ce::inet_addr(address);
    return where;
  }
};

// Sends all of `request` on the connected socket and gives what came back until the server
// closed.
std::string SendAndReadAll(SOCKET s, const std::string& request) {
  EXPECT_EQ(ce::send(s, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));
  std::string reply;
  char chunk[64];
  // Both a close (0) and an error (negative) end the loop, so a failed read shows only as a reply
  // that lacks the text the caller looks for.
  for (int n; (n = ce::recv(s, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, n);
  return reply;
}

// Connects to `address`:`port` on a device with `props` and checks whether `server` (which
// answers "SUCCESS") took the request, or the connection was refused.
void ExpectConnection(const ce::DeviceProperties& props, const char* address, std::uint16_t port,
                      testing_support::HttpTestServer& server, bool reachesServer) {
  testing_support::TempDevice device(props);
  // The server is shared by all rows of a table, so requests are counted from here rather than
  // from zero.
  const std::size_t before = server.Requests().size();
  const SOCKET s = ce::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  ce::sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = ce::htons(port);
  where.sin_addr.s_addr = ce::inet_addr(address);
  const int connected = ce::connect(s, reinterpret_cast<ce::sockaddr*>(&where), sizeof where);
  if (reachesServer) {
    EXPECT_EQ(connected, 0) << WSAGetLastError();
    if (connected == 0) {
      EXPECT_NE(SendAndReadAll(s, "GET /gather.php?n=1 HTTP/1.0\r\n\r\n").find("SUCCESS"), std::string::npos);
    }
    // After an unexpected refusal the count must not have moved, which keeps one failure from
    // being reported twice.
    EXPECT_EQ(server.Requests().size(), before + (connected == 0 ? 1 : 0));
  } else {
    EXPECT_EQ(connected, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAECONNREFUSED));
    EXPECT_EQ(server.Requests().size(), before);
  }
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinsockTest, TalksToAServerOnLoopback) {
  testing_support::HttpTestServer server({.body = "hello"});
  const SOCKET s = ce::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  ce::sockaddr_in where = Loopback(server.port());
  ASSERT_EQ(ce::connect(s, reinterpret_cast<ce::sockaddr*>(&where), sizeof where), 0);
  // The raw space in the path must reach the server unchanged; the last check compares the
  // recorded request with this text.
  const char request[] = "GET /gather.php?a b HTTP/1.0\r\n\r\n";
  EXPECT_NE(SendAndReadAll(s, request).find("\r\n\r\nhello"), std::string::npos);
  EXPECT_EQ(closesocket(s), 0);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], request);
}

TEST_F(WinsockTest, RefusedConnectionGivesWsaeconnrefused) {
  const testing_support::ClosedLoopbackPort closed;
  const SOCKET s = ce::socket(AF_INET, SOCK_STREAM, 0);
  ce::sockaddr_in where = Loopback(closed.port());
  EXPECT_EQ(ce::connect(s, reinterpret_cast<ce::sockaddr*>(&where), sizeof where), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAECONNREFUSED));
  EXPECT_EQ(closesocket(s), 0);
}

TEST_F(WinsockTest, TheDevicesPortMapMovesAConnectionToAnotherPortOfTheSameAddress) {
  testing_support::HttpTestServer server({.body = "SUCCESS"});
  const testing_support::ClosedLoopbackPort closedPort;
  const std::uint16_t open = server.port(), closed = closedPort.port();
  // Pairs run from the port passed to connect() to the one used. In the third row the server's own
  // port is mapped away, so the connection is refused; in the fourth the pair for 80 doesn't
  // concern a connection to the server's port.
  const struct {
    std::map<std::uint16_t, std::uint16_t> map;
    const char* address;
    std::uint16_t port;
    bool reachesServer;
  } cases[] = {
      {{{80, open}}, "127.0.0.1", 80, true},
      {{{80, open}}, "127.0.0.2", 80, false},  // the address stays: nothing listens there
      {{{open, closed}}, "127.0.0.1", open, false},
      {{{80, closed}}, "127.0.0.1", open, true},
      {{}, "127.0.0.1", open, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port) + " to " +
                 ce::TcpPortMapText(c.map));
    ce::DeviceProperties props;
    props.tcpPortMap = c.map;
    ExpectConnection(props, c.address, c.port, server, c.reachesServer);
  }
}

// The map is looked up with the address the program passes to connect(): the one it means to
// reach. Every address connected to is a loopback one, so that a map not applied is refused
// here rather than sent to another machine.
TEST_F(WinsockTest, TheDevicesAddressMapMovesAConnectionToALoopbackAddress) {
  testing_support::HttpTestServer server({.body = "SUCCESS"});  // on 127.0.0.1
  const std::uint16_t open = server.port();
  // Map entries are in host order, unlike s_addr: 0x7F000003 is 127.0.0.3.
  const std::uint32_t kServer = 0x7F000001, kUnserved = 0x7F000003, kOtherLoopback = 0x7F000002;
  const struct {
    std::map<std::uint32_t, std::uint32_t> map;
    // Target for addresses without a pair in `map`; when empty, they stay as they are.
    std::optional<std::uint32_t> others;
    std::map<std::uint16_t, std::uint16_t> portMap;
    const char* address;
    std::uint16_t port;
    bool reachesServer;
  } cases[] = {
      {{{kUnserved, kServer}}, {}, {}, "127.0.0.3", open, true},
      // The address as passed, not its bytes reversed (3.0.0.127).
      {{{0x0300007F, kOtherLoopback}, {kUnserved, kServer}}, {}, {}, "127.0.0.3", open, true},
      // An address without a mapping stays (the server is not on 127.0.0.2).
      {{{kUnserved, kServer}}, {}, {}, "127.0.0.2", open, false},
      {{{kOtherLoopback, kServer}}, {}, {}, "127.0.0.2", open, true},
      {{{kServer, kOtherLoopback}}, {}, {}, "127.0.0.1", open, false},
      // "*": every address without a pair of its own; a pair still wins.
      {{}, kServer, {}, "127.0.0.2", open, true},
      {{{kOtherLoopback, kOtherLoopback}}, kServer, {}, "127.0.0.2", open, false},
      // Both maps: the port is mapped too, on the mapped address.
      {{{kUnserved, kServer}}, {}, {{80, open}}, "127.0.0.3", 80, true},
  };
  for (const auto& c : cases) {
    ce::DeviceProperties props;
    props.tcpAddressMap = c.map;
    props.tcpAddressOthers = c.others;
    props.tcpPortMap = c.portMap;
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port) + " with " + ce::TcpAddressMapText(props));
    ExpectConnection(props, c.address, c.port, server, c.reachesServer);
  }
}

TEST_F(WinsockTest, RefusesWhatIsNoOpenSocket) {
  char b[4];
  EXPECT_EQ(ce::recv(0, b, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOTSOCK));
  EXPECT_EQ(closesocket(12345), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAENOTSOCK));
  const SOCKET s = ce::socket(AF_INET, SOCK_STREAM, 0);
  ce::sockaddr_in where = Loopback(1);
  // A length of 8 is shorter than a sockaddr_in (16 bytes), so the address is refused as a bad
  // argument.
  EXPECT_EQ(ce::connect(s, reinterpret_cast<ce::sockaddr*>(&where), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSAEFAULT));
  closesocket(s);
}

// Relies on earlier tests in the same process having balanced their startups; one left over would
// let socket() succeed here. The refused startup for version 1.0 doesn't count as one, so no
// cleanup follows.
TEST(Winsock, NeedsStartup) {
  EXPECT_EQ(ce::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), static_cast<int>(WSANOTINITIALISED));
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), static_cast<int>(WSAVERNOTSUPPORTED));
}

}  // namespace
