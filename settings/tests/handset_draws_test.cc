// What a handset draws once and keeps: its rollout draw and its handset id.
#include <gtest/gtest.h>

#include <optional>
#include <set>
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

std::string Id() {
  char id[HANDSET_ID_DIGITS + 1];
  HandsetId(id);
  return id;
}

TEST(HandsetDraws, AreMadeOnceAndKept) {
  TempDevice device(Seeded(3));
  const DWORD draw = RolloutDraw();
  const std::string id = Id();
  DWORD kept = 1000;
  ASSERT_TRUE(ReadProgramDword(u"RolloutDraw", kept));
  EXPECT_EQ(kept, draw);
  EXPECT_LT(draw, 100u);
  EXPECT_EQ(id.size(), HANDSET_ID_DIGITS);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  // The random source moves on with every call; what was kept doesn't.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RolloutDraw(), draw);
    EXPECT_EQ(Id(), id);
  }
}

// What a handset finds kept decides, unless it is no draw or no id: then one is made again.
TEST(HandsetDraws, AKeptValueIsTakenUnlessItIsNoneOfTheirs) {
  const struct {
    std::optional<DWORD> draw;
    std::u16string id;
    bool keepsDraw, keepsId;
  } cases[] = {
      {0, u"0123456789abcdef", true, true},
      {99, u"ffffffffffffffff", true, true},
      {100, u"0123456789ABCDEF", false, false},
      {4000000000u, u"0123456789abcde", false, false},
      {std::nullopt, u"0123456789abcdef0", false, false},
      {std::nullopt, u"0123456789abcdeg", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id.begin(), c.id.end()));
    TempDevice device(Seeded(11));
    if (c.draw) ASSERT_TRUE(WriteProgramDword(u"RolloutDraw", *c.draw));
    ASSERT_TRUE(WriteProgramString(u"HandsetId", c.id.c_str()));
    const DWORD draw = RolloutDraw();
    const std::string id = Id();
    EXPECT_LT(draw, 100u);
    if (c.keepsDraw) EXPECT_EQ(draw, *c.draw);
    EXPECT_EQ(id == std::string(c.id.begin(), c.id.end()), c.keepsId);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

// Removes what a handset keeps of its draws, so that the next call draws as a new handset
// does (from the same seeded stream, which moves on).
void ForgetDraws() {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\Brivaner", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegDeleteValueW(key, u"RolloutDraw");
  RegDeleteValueW(key, u"HandsetId");
  RegCloseKey(key);
}

// 2,000 handsets' draws: every tenth of the range comes up about as often as the others, and
// no two handsets share an id.
TEST(HandsetDraws, DrawsAreUniformAndIdsDistinctAcrossAFleet) {
  constexpr int kHandsets = 2000;
  TempDevice device(Seeded(5));
  int perTen[10] = {};
  std::set<std::string> ids;
  for (int i = 0; i < kHandsets; ++i) {
    const DWORD draw = RolloutDraw();
    ASSERT_LT(draw, 100u);
    ++perTen[draw / 10];
    ids.insert(Id());
    ForgetDraws();
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kHandsets));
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
