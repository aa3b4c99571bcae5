/*
 * Fills a caller's buffer with random bytes from one of two sources. An environment whose
 * properties hold a seed gets a repeatable stream from a generator kept as its service. Without a
 * seed, the bytes come from the host's getrandom.
 */
#include "ce/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ce/env.h"
#include "ce/last_error.h"

namespace {

// The seeded generator of one environment (splitmix64): one stream per process, shared by its
// threads, starting afresh with each process.
class SeededRandom {
 public:
  static std::unique_ptr<SeededRandom> Create(ce::Env& env) {
    return std::make_unique<SeededRandom>(env.Properties().randomSeed.value_or(0));
  }
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}

  void Fill(LPBYTE buffer, DWORD length) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (DWORD i = 0; i < length; i += 8) {
      // Each state step yields eight bytes, lowest first, and those past the length are dropped: a
      // 12-byte fill takes two steps and discards four, so how requests are split changes the
      // stream.
      std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      for (DWORD j = 0; j < 8 && i + j < length; ++j) buffer[i + j] = static_cast<BYTE>(z >> (8 * j));
    }
  }

 private:
  std::mutex mutex_;
  std::uint64_t state_;
};

bool FillFromHost(LPBYTE buffer, DWORD length) {
  DWORD filled = 0;
  while (filled < length) {
    const ssize_t got = getrandom(buffer + filled, length - filled, 0);
    // A signal can interrupt the call before it gives bytes; a short count just continues the
    // loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<DWORD>(got);
  }
  return true;
}

}  // namespace

BOOL CeGenRandom(DWORD length, LPBYTE buffer) {
  if (length == 0) return TRUE;
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ce::Env& env = ce::CurrentEnv();
  // Tests presence, not value: seed 0 also selects the repeatable stream.
  if (env.Properties().randomSeed) {
    env.Service<SeededRandom>().Fill(buffer, length);
    return TRUE;
  }
  if (!FillFromHost(buffer, length)) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}
