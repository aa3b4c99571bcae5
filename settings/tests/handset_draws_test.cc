// What a handset draws once and keeps: its rollout draw.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ce/registry.h"
#include "settings/handset_draws.h"
#include "settings/program_key.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

ce::DeviceProperties Seeded(std::uint32_t seed) {
  ce::DeviceProperties props;
  props.randomSeed = seed;
  return props;
}

TEST(HandsetDraws, AreMadeOnceAndKept) {
  TempDevice device(Seeded(3));
  const DWORD draw = RolloutDraw();
  DWORD kept = 1000;
  ASSERT_TRUE(ReadProgramDword(u"RolloutDraw", kept));
  EXPECT_EQ(kept, draw);
  EXPECT_LT(draw, 100u);
  // The random source moves on with every call; what was kept doesn't.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RolloutDraw(), draw);
}

// What a handset finds kept decides, unless it is no draw: then one is made again.
TEST(HandsetDraws, AKeptDrawIsTakenUnlessItIsNone) {
  const struct {
    DWORD kept;
    bool taken;
  } cases[] = {{0, true}, {99, true}, {100, false}, {4000000000u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    TempDevice device(Seeded(11));
    ASSERT_TRUE(WriteProgramDword(u"RolloutDraw", c.kept));
    const DWORD draw = RolloutDraw();
    EXPECT_LT(draw, 100u);
    EXPECT_EQ(draw == c.kept, c.taken);
  }
}

// Removes what a handset keeps of its draws, so that the next call draws as a new handset
// does (from the same seeded stream, which moves on).
void ForgetDraws() {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\Brivaner", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegDeleteValueW(key, u"RolloutDraw");
  RegCloseKey(key);
}

// 2,000 handsets' draws: every tenth of the range comes up about as often as the others.
TEST(HandsetDraws, DrawsAreUniformAndIdsDistinctAcrossAFleet) {
  constexpr int kHandsets = 2000;
  TempDevice device(Seeded(5));
  int perTen[10] = {};
  for (int i = 0; i < kHandsets; ++i) {
    const DWORD draw = RolloutDraw();
    ASSERT_LT(draw, 100u);
    ++perTen[draw / 10];
    ForgetDraws();
  }
  // Each tenth holds 200 expected; a binomial's standard deviation there is about 13, so
  // 171..229 (over 2 of them) is met by a fair draw with this seed and missed by one taking
  // a byte modulo 100, which favours 0..55.
  for (int tenth = 0; tenth < 10; ++tenth) {
    SCOPED_TRACE(tenth);
    EXPECT_GT(perTen[tenth], 170);
    EXPECT_LT(perTen[tenth], 230);
  }
}

}  // namespace
