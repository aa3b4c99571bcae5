// The demo's update and log servers: which file a request names, what the handset gets back,
// what is recorded, and the program's start (a log port that can't be had) and end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "folder_server.h"
#include "log_server.h"
#include "test_support/loopback_server.h"
#include "test_support/signing_keys.h"
#include "test_support/temp_device.h"

namespace {

namespace fs = std::filesystem;

// Sends `request` to address:port and gives everything the server sent until it closed; empty
// when the connection failed.
std::string Exchange(const std::string& address, std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string Get(std::uint16_t port, const std::string& path) {
  return Exchange("127.0.0.1", port, "GET " + path + " HTTP/1.0\r\nAccept: */*\r\n\r\n");
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileOfRequestPath, NamesAFileInsideTheFolderOrNone) {
  const fs::path root = "/srv/updates";
  const struct {
    const char* path;
    fs::path file;
  } cases[] = {
      {"/cm/update.ini", root / "cm" / "update.ini"},
      {"/cm/update.ini?t=1#x", root / "cm" / "update.ini"},
      {"/al/AIRVEX%20Launcher.zip", root / "al" / "AIRVEX Launcher.zip"},
      {"/a/./b//c", root / "a" / "b" / "c"},
      {"/%ED%94%84", root / "\xED\x94\x84"},
      {"/..", {}},
      {"/cm/../../etc/passwd", {}},
      {"/cm/%2e%2e/%2E%2E/x", {}},
      {"/cm/..%2fx", {}},
      {"/a%00b", {}},
      {"/%zz", {}},
      {"/%4", {}},
      {"/x%", {}},
      {"cm/update.ini", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(localservers::FileOfRequestPath(root, c.path), c.file);
  }
}

class Servers : public testing::Test {
 protected:
  testing_support::TempDevice scratch_;
  fs::path root_ = scratch_.dir() / "served";
  fs::path record_ = scratch_.dir() / "requests.log";
};

TEST_F(Servers, TheUpdateServerGivesFilesWithTheirLengthAndNothingOutsideItsFolder) {
  std::string package;
  for (int i = 0; i < 300000; ++i) package += static_cast<char>(i * 7 % 256);
  WriteFile(root_ / "cm" / "cm.zip", package);
  WriteFile(root_ / "cm" / "update.ini", "[CP-X501]\r\nCM_Version=2.0.0\r\n");
  WriteFile(scratch_.dir() / "secret.txt", "outside");
  localservers::FolderServer server(root_, 0, record_);

  const std::string zip = Get(server.port(), "/cm/cm.zip");
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 300000\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(zip.substr(0, head.size()), head);
  EXPECT_TRUE(zip.substr(head.size()) == package) << "the body differs from the file";
  EXPECT_EQ(Get(server.port(), "/cm/update.ini?1"),
            "HTTP/1.0 200 OK\r\nContent-Length: 29\r\nConnection: close\r\n\r\n[CP-X501]\r\nCM_Version=2.0.0\r\n");

  for (const char* path : {"/cm/missing.zip", "/../secret.txt", "/cm/%2e%2e/%2e%2e/secret.txt", "/cm"}) {
    SCOPED_TRACE(path);
    const std::string reply = Get(server.port(), path);
    EXPECT_EQ(reply.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << reply;
    EXPECT_EQ(reply.find("outside"), std::string::npos);
  }
  EXPECT_EQ(Exchange("127.0.0.1", server.port(), "POST /cm/cm.zip HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 405", 0), 0u);
  EXPECT_EQ(ReadFile(record_),
            "GET /cm/cm.zip 200 300000\n"
            "GET /cm/update.ini?1 200 29\n"
            "GET /cm/missing.zip 404 0\n"
            "GET /../secret.txt 404 0\n"
            "GET /cm/%2e%2e/%2e%2e/secret.txt 404 0\n"
            "GET /cm 404 0\n"
            "POST /cm/cm.zip 405 0\n");
}

// With a key the server signs what it serves, as the operator's openssl command does; a
// signature the folder holds is served as it is, and nothing outside the folder is signed.
TEST_F(Servers, TheUpdateServerSignsAFileWhoseSignatureTheFolderLacks) {
  const testing_support::SigningKey key(9);
  const std::string description = "[CP-X501]\r\nCM_Version=2.0.0\r\n";
  WriteFile(root_ / "cm" / "update.ini", description);
  WriteFile(root_ / "al" / "al.ini", "a");
  WriteFile(root_ / "al" / "al.ini.sig", "given");
  WriteFile(scratch_.dir() / "secret.txt", "outside");
  const std::optional<testing_support::SigningKey> fromPem = testing_support::SigningKey::FromPem(key.PrivatePem());
  ASSERT_TRUE(fromPem);
  EXPECT_FALSE(testing_support::SigningKey::FromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  localservers::FolderServer server(root_, 0, record_);
  server.SignWith([&](const std::string& bytes) { return fromPem->SignatureFile(bytes); });

  const std::string signature = key.SignatureFile(description);
  EXPECT_EQ(Get(server.port(), "/cm/update.ini.sig"), "HTTP/1.0 200 OK\r\nContent-Length: " +
                                                          std::to_string(signature.size()) +
                                                          "\r\nConnection: close\r\n\r\n" + signature);
  const std::string given = Get(server.port(), "/al/al.ini.sig");
  EXPECT_EQ(given.substr(given.find("\r\n\r\n") + 4), "given");
  for (const char* path : {"/cm/missing.ini.sig", "/cm/%2e%2e/%2e%2e/secret.txt.sig", "/cm/update.ini.sig2"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(server.port(), path).rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
  }
}

TEST_F(Servers, TheLogServerTakesEveryEntryAndRecordsItsRequestLine) {
  localservers::LogServer server("127.15.15.127", 0, record_);
  for (const std::string entry : {"user=demo&result=ok", "\xB0\xA1=1"}) {
    const std::string reply =
        Exchange("127.15.15.127", server.port(), "GET /gather.php?" + entry + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nSUCCESS"), std::string::npos) << reply;
  }
  EXPECT_EQ(ReadFile(record_), "GET /gather.php?user=demo&result=ok HTTP/1.0\nGET /gather.php?\xB0\xA1=1 HTTP/1.0\n");
}

TEST_F(Servers, OnlyLoopbackAddressesAreServed) {
  EXPECT_THROW(localservers::LogServer("10.0.0.1", 0, record_), std::invalid_argument);
  EXPECT_THROW(localservers::LogServer("0.0.0.0", 0, record_), std::invalid_argument);
}

// A listener holding a port, so that the program can't have it.
class PortHolder final : public testing_support::LoopbackServer {
 public:
  explicit PortHolder(const std::string& address) : LoopbackServer(address, 0) { Start(); }
  ~PortHolder() override { Stop(); }

 private:
  void Serve(int) override {}
};

// The program, started with `args`; ended with SIGTERM by the test.
class Program {
 public:
  explicit Program(std::vector<std::string> args, const fs::path& output) {
    args.insert(args.begin(), LOCALSERVERS_BINARY);
    // Made before the fork: the child of a threaded process only opens, duplicates and execs.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status after SIGTERM.
  int Terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

TEST_F(Servers, TheProgramTakesAFreeLogPortWhenItsOwnIsTakenAndSaysHowToReachIt) {
  WriteFile(root_ / "update.ini", "[LOGSERVER]\nURL=127.15.15.127\n");
  PortHolder holder("127.15.15.127");
  const fs::path ports = scratch_.dir() / "ports", output = scratch_.dir() / "out.txt",
                 logRecord = scratch_.dir() / "log.txt";
  Program program({"--root", root_.string(), "--log-address", "127.15.15.127", "--log-port",
                   std::to_string(holder.port()), "--log-record", logRecord.string(), "--ports-file",
                   ports.string()},
                  output);
  ASSERT_TRUE(WaitForFile(ports));
  const std::string written = ReadFile(ports);
  unsigned updatePort = 0, logPort = 0;
  ASSERT_EQ(std::sscanf(written.c_str(), "update_port=%u\nlog_port=%u\n", &updatePort, &logPort), 2) << written;
  EXPECT_NE(logPort, holder.port());
  EXPECT_NE(Get(static_cast<std::uint16_t>(updatePort), "/update.ini").find("URL=127.15.15.127"), std::string::npos);
  EXPECT_NE(Exchange("127.15.15.127", static_cast<std::uint16_t>(logPort), "GET /gather.php?a=1 HTTP/1.0\r\n\r\n")
                .find("SUCCESS"),
            std::string::npos);
  const int status = program.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(logRecord), "GET /gather.php?a=1 HTTP/1.0\n");
  EXPECT_NE(ReadFile(output).find("tcp_port_map = " + std::to_string(holder.port()) + ":" + std::to_string(logPort)),
            std::string::npos)
      << ReadFile(output);
  EXPECT_TRUE(Get(static_cast<std::uint16_t>(updatePort), "/update.ini").empty()) << "still serving after SIGTERM";
}

}  // namespace
