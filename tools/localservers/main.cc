// localservers: a local update server and log server for emulated handsets, on loopback only,
// until SIGINT or SIGTERM (or the end of the process that started it).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "folder_server.h"
#include "log_server.h"
#include "test_support/signing_keys.h"

namespace {

constexpr char kUsage[] =
    "usage: localservers --root DIR [--port N] [--record FILE]\n"
    "                    [--log-address 127.X.Y.Z [--log-port N] [--log-record FILE]]\n"
    "                    [--ports-file FILE] [--sign-key KEY.pem]\n"
    "\n"
    "Serves the files under DIR over HTTP/1.0 on 127.0.0.1 (an update server: update.ini and the\n"
    "packages, at the paths brivaner.ini's CM_URL and AL_URL name), and with --log-address runs a\n"
    "log server there that takes every entry of the handset's log report.\n"
    "  --port N          the update server's port (default 0: a free one)\n"
    "  --record FILE     append a line per answered request: method, path, status, bytes sent\n"
    "  --log-port N      the log server's port (default 80, the port the handset connects to).\n"
    "                    When it can't be had (an ordinary user may not listen below 1024), a\n"
    "                    free port is taken: set tcp_port_map = 80:<that port> in the device's\n"
    "                    device.ini (docs/device.md)\n"
    "  --log-record FILE append each log request line (default: standard output)\n"
    "  --ports-file FILE once both listen, write update_port=N and log_port=N lines to FILE\n"
    "  --sign-key KEY.pem  answer a request for X.sig that DIR lacks with the Ed25519 signature\n"
    "                    of X made with KEY.pem, in base64, as `openssl pkeyutl -sign -rawin\n"
    "                    -inkey KEY.pem -in X | base64 -w0` makes it (docs/operators.md)\n"
    "Only loopback addresses are served. Ends on SIGINT or SIGTERM, or when its parent ends.\n";

struct Options {
  std::string root, record, logAddress, logRecord = "/dev/stdout", portsFile, signKey;
  std::uint16_t port = 0, logPort = 80;
};

bool ParsePort(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (!*text || *end || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  const std::map<std::string, std::string*> texts = {
      {"--root", &o.root}, {"--record", &o.record}, {"--log-address", &o.logAddress},
      {"--log-record", &o.logRecord}, {"--ports-file", &o.portsFile}, {"--sign-key", &o.signKey}};
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 == argc) return std::nullopt;
    const char* value = argv[++i];
    if (const auto it = texts.find(name); it != texts.end()) {
      *it->second = value;
    } else if (name == "--port" || name == "--log-port") {
      if (!ParsePort(value, name == "--port" ? o.port : o.logPort)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (o.root.empty()) return std::nullopt;
  return o;
}

// The text to write as [LOGSERVER] URL= for a log server at `address`: the handset reverses
// the order of its four numbers.
std::string ReversedAddress(const std::string& address) {
  std::string reversed, rest = address;
  for (std::size_t dot; (dot = rest.rfind('.')) != std::string::npos; rest.erase(dot)) {
    reversed += rest.substr(dot + 1) + ".";
  }
  return reversed + rest;
}

bool WritePortsFile(const std::string& path, std::uint16_t port, std::uint16_t logPort) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << "update_port=" << port << "\nlog_port=" << logPort << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::optional<Options> options = Parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The servers' threads must not take the signals that end the program: main waits for them.
  // Their dispositions are reset first: a shell starts a background program with SIGINT
  // ignored, and an ignored signal is discarded, never waited for.
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    signal(s, SIG_DFL);
    sigaddset(&ending, s);
  }
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // Started by a script, the servers end with it, however it ends.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;

  std::optional<testing_support::SigningKey> signer;
  if (!options->signKey.empty()) {
    std::ifstream in(options->signKey, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    signer = testing_support::SigningKey::FromPem(pem);
    if (!signer) {
      std::fprintf(stderr, "localservers: %s holds no Ed25519 private key\n", options->signKey.c_str());
      return 1;
    }
  }

  std::unique_ptr<localservers::FolderServer> updates;
  std::unique_ptr<localservers::LogServer> logs;
  try {
    updates = std::make_unique<localservers::FolderServer>(options->root, options->port, options->record);
    if (signer) updates->SignWith([&signer](const std::string& bytes) { return signer->SignatureFile(bytes); });
    std::printf("update server: http://127.0.0.1:%u/ serving %s%s\n", updates->port(), options->root.c_str(),
                signer ? ", signing what it serves (X.sig)" : "");
    if (!options->logAddress.empty()) {
      try {
        logs = std::make_unique<localservers::LogServer>(options->logAddress, options->logPort,
                                                         options->logRecord);
      } catch (const std::runtime_error& e) {
        if (options->logPort == 0) throw;
        logs = std::make_unique<localservers::LogServer>(options->logAddress, 0, options->logRecord);
        std::printf("log server: port %u can't be had (%s);\n"
                    "  a handset reaches port %u instead with tcp_port_map = %u:%u in its device.ini\n",
                    options->logPort, e.what(), logs->port(), options->logPort, logs->port());
      }
      std::printf("log server: %s:%u, named in update.ini as [LOGSERVER] URL=%s\n", logs->address().c_str(),
                  logs->port(), ReversedAddress(logs->address()).c_str());
    }
  } catch (const std::invalid_argument&) {
    std::fprintf(stderr, "localservers: only loopback addresses (127.x.y.z) are served, not %s\n",
                 options->logAddress.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "localservers: %s\n", e.what());
    return 1;
  }
  if (!options->portsFile.empty() &&
      !WritePortsFile(options->portsFile, updates->port(), logs ? logs->port() : 0)) {
    std::fprintf(stderr, "localservers: cannot write %s\n", options->portsFile.c_str());
    return 1;
  }
  std::fflush(stdout);
  int received = 0;
  sigwait(&ending, &received);
  return 0;
}
