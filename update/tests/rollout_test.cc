// The rollout share of update.ini and the outcome entries of the log queue, on their own: which
// handsets a share takes, and what an entry says within the room the queue gives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ce/registry.h"
#include "settings/handset_draws.h"
#include "settings/program_key.h"
#include "test_support/temp_device.h"
#include "update/outcome_entry.h"
#include "update/rollout_share.h"

namespace {

using testing_support::TempDevice;

CRolloutShare Share(const char* text) {
  CRolloutShare share{};
  share.given = text != nullptr;
  if (text) std::strcpy(share.text, text);
  return share;
}

bool DrawKept() {
  DWORD draw = 0;
  return ReadProgramDword(u"RolloutDraw", draw);
}

TEST(RolloutShare, OnlyAWholePercentageIsAShare) {
  const struct {
    const char* text;
    bool accepted;
    DWORD percent;
  } cases[] = {
      {"0", true, 0},     {"1", true, 1},     {"25", true, 25},   {"99", true, 99},    {"100", true, 100},
      {"007", true, 7},   {"", false, 0},     {"25%", false, 0},  {"-1", false, 0},    {"101", false, 0},
      {" 5", false, 0},   {"5 ", false, 0},   {"5.0", false, 0},  {"0x10", false, 0},  {"+5", false, 0},
      {"1000", false, 0}, {"99999999999999999999", false, 0},     {"5\t", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    DWORD percent = 12345;
    EXPECT_EQ(ParseRolloutPercent(c.text, percent), c.accepted);
    EXPECT_EQ(percent, c.accepted ? c.percent : 12345u) << "a refused value leaves the percentage alone";
  }
}

// Each handset of the table has its draw kept already; a share takes it when the draw is below
// it. No key, 0 and 100 need no draw, and make none.
TEST(RolloutShare, TakesAHandsetWhenItsDrawIsBelowTheShare) {
  const struct {
    const char* share;  // null: no key
    std::optional<DWORD> kept;
    RolloutVerdict verdict;
    bool drawKeptAfter;
  } cases[] = {
      {nullptr, std::nullopt, RolloutVerdict::kTake, false},
      {"100", std::nullopt, RolloutVerdict::kTake, false},
      {"0", std::nullopt, RolloutVerdict::kNotYet, false},
      {"25", 24, RolloutVerdict::kTake, true},
      {"25", 25, RolloutVerdict::kNotYet, true},
      {"1", 0, RolloutVerdict::kTake, true},
      {"99", 99, RolloutVerdict::kNotYet, true},
      {"50", 40, RolloutVerdict::kTake, true},
      {"25", 40, RolloutVerdict::kNotYet, true},
      {"25%", std::nullopt, RolloutVerdict::kMalformed, false},
      {"", 3, RolloutVerdict::kMalformed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share ? c.share : "(no key)");
    TempDevice device;
    if (c.kept) ASSERT_TRUE(WriteProgramDword(u"RolloutDraw", *c.kept));
    DWORD percent = 0, draw = 1000;
    EXPECT_EQ(RolloutFor(Share(c.share), percent, draw), c.verdict);
    EXPECT_EQ(DrawKept(), c.drawKeptAfter);
    if (c.kept && c.verdict != RolloutVerdict::kMalformed && c.drawKeptAfter) EXPECT_EQ(draw, *c.kept);
  }
}

// 2,000 handsets drawing for the first time from a seeded source: a share of 25 takes 25 % of
// them within 3 points, and raising it from 5 to 25 to 100 keeps every handset that was in.
TEST(RolloutShare, AShareTakesItsPartOfAFleetAndRaisingItTakesNoHandsetAway) {
  constexpr int kHandsets = 2000;
  ce::DeviceProperties props;
  props.randomSeed = 2027;
  TempDevice device(props);
  const CRolloutShare steps[] = {Share("5"), Share("25"), Share("100")};
  int taken[3] = {};
  for (int i = 0; i < kHandsets; ++i) {
    bool before = false;
    for (int step = 0; step < 3; ++step) {
      DWORD percent = 0, draw = 0;
      const bool in = RolloutFor(steps[step], percent, draw) == RolloutVerdict::kTake;
      EXPECT_TRUE(in || !before) << "handset " << i << " left the share at step " << step;
      before = in;
      taken[step] += in;
    }
    // The next handset draws as a new one does.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orvan-Airvex\\Brivaner", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValueW(key, u"RolloutDraw");
    RegCloseKey(key);
  }
  EXPECT_NEAR(taken[0], kHandsets * 5 / 100, kHandsets * 3 / 100);
  EXPECT_NEAR(taken[1], kHandsets * 25 / 100, kHandsets * 3 / 100);
  EXPECT_EQ(taken[2], kHandsets);
}

// Every entry fits what the queue's reader takes, whatever the texts, and says each field in
// its place; texts are encoded and cut at a whole byte.
TEST(OutcomeEntry, FitsTheQueueAndNamesEveryField) {
  const std::string longest = std::string(300, '\xB0');
  const struct {
    COutcome outcome;
    std::string entry;
  } cases[] = {
      {{2027, 1, 5, "CP-X501", "0123456789abcdef", "CM", "1.0", "1.1", "ok", ""},
       "date=20270105&model=CP-X501&id=0123456789abcdef&upgrade=CM&from=1.0&to=1.1&result=ok&reason="},
      {{2027, 12, 31, "CYBERBANK", "ffffffffffffffff", "AL", "", "2.0", "skipped", "rollout"},
       "date=20271231&model=CYBERBANK&id=ffffffffffffffff&upgrade=AL&from=&to=2.0&result=skipped&reason=rollout"},
      {{2027, 1, 5, "SPH M4650", "0123456789abcdef", "CM", "1.0 beta", "1.2.3-beta2", "failed", "extract"},
       "date=20270105&model=SPH%20M465&id=0123456789abcdef&upgrade=CM&from=1.0%20beta&to=1.2.3-beta&result=failed"
       "&reason=extract"},
      {{2027, 1, 5, longest.c_str(), "0123456789abcdef", "CM", longest.c_str(), longest.c_str(), "rolled-back",
        "interrupted"},
       "date=20270105&model=%B0%B0%B0&id=0123456789abcdef&upgrade=CM&from=%B0%B0%B0&to=%B0%B0%B0&result=rolled-back"
       "&reason=interrupted"},
      {{2027, 1, 5, "ABCDEFGHIJKLMNOP", "0123456789abcdef", "AL", "1234567890123", "a&b=c", "skipped", "rollout-value"},
       "date=20270105&model=ABCDEFGHIJ&id=0123456789abcdef&upgrade=AL&from=1234567890&to=a%26b%3Dc&result=skipped"
       "&reason=rollout-value"},
  };
  for (const auto& c : cases) {
    const std::string entry = OutcomeEntry(c.outcome);
    EXPECT_EQ(entry, c.entry);
    EXPECT_LE(entry.size(), ENTRY_CHARS);
  }
  // The longest texts with the longest result and reason fill the room exactly.
  const std::string full(40, 'x');
  EXPECT_EQ(OutcomeEntry({2027, 1, 5, full.c_str(), "0123456789abcdef", "CM", full.c_str(), full.c_str(),
                          "rolled-back", "interrupted"})
                .size(),
            ENTRY_CHARS);
}

}  // namespace
