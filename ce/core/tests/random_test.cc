#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>

#include "ce/last_error.h"
#include "ce/random.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;
using Bytes = std::array<BYTE, 24>;

// The bytes a fresh process of a device with `seed` gets first (each TempDevice is a fresh
// environment, as a new process of the device is).
Bytes FirstBytes(std::optional<std::uint32_t> seed) {
  ce::DeviceProperties props;
  props.randomSeed = seed;
  TempDevice device(props);
  Bytes bytes{};
  EXPECT_TRUE(CeGenRandom(bytes.size(), bytes.data()));
  return bytes;
}

TEST(Random, ASeedRepeatsItsBytesInEveryProcessAndSeedsDiffer) {
  std::set<Bytes> seen;
  for (std::uint32_t seed : {0u, 1u, 2u, 41u, 4000000000u}) {
    SCOPED_TRACE(seed);
    const Bytes first = FirstBytes(seed);
    EXPECT_EQ(FirstBytes(seed), first);
    EXPECT_TRUE(seen.insert(first).second);
  }
  // Unseeded, each process draws afresh from the host.
  EXPECT_NE(FirstBytes(std::nullopt), FirstBytes(std::nullopt));
}

TEST(Random, CallsOfOneProcessGoOnInTheStream) {
  ce::DeviceProperties props;
  props.randomSeed = 7;
  TempDevice device(props);
  Bytes a{}, b{};
  ASSERT_TRUE(CeGenRandom(a.size(), a.data()));
  ASSERT_TRUE(CeGenRandom(b.size(), b.data()));
  EXPECT_NE(a, b);
  EXPECT_FALSE(CeGenRandom(4, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
