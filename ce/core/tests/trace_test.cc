/*
 * Checks the JSON lines that trace events produce, in an environment whose clock starts at a
 * chosen value, so that the times in the lines can be compared exactly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ce/timing.h"
#include "ce/trace.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

TEST(Trace, OneEscapedJsonObjectPerEvent) {
  TempDevice device({}, 1234);
  const auto path = device.dir() / "trace.jsonl";
  device.env().Install(std::make_unique<ce::TraceLog>(path.string()));
  device.env().Service<ce::TraceLog>().KeepLines(true);
  // The event is a temporary, so its destructor writes the line at the end of this statement,
  // before Sleep runs.
  ce::TraceEvent("text").Add("id", 1001).Add("text", u"업그레이드 \"성공\"\n").Add("topmost", true);
  Sleep(5);
  ce::TraceEvent("exit").Add("code", -1);
  const auto lines = device.env().Service<ce::TraceLog>().Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 27), "{\"event\":\"text\",\"t\":1234,\"p");
  EXPECT_NE(lines[0].find(",\"id\":1001,\"text\":\"업그레이드 \\\"성공\\\"\\n\",\"topmost\":true}"),
            std::string::npos)
      << lines[0];
  // The starting 1234 plus the 5 ms slept: the clock moves by exactly that much.
  EXPECT_NE(lines[1].find("\"t\":1239"), std::string::npos);
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, lines[0]) << "the file gets each line as it happens";
}

TEST(Trace, OffByDefaultCostsNothing) {
  TempDevice device;
  device.env().Install(std::make_unique<ce::TraceLog>(""));
  ce::TraceEvent("text").Add("text", u"x");
  EXPECT_TRUE(device.env().Service<ce::TraceLog>().Lines().empty());
}

}  // namespace
