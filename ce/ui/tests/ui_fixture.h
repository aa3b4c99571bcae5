// A temporary device with a plain display whose lines the test reads, and a trace kept in
// memory.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ce/display.h"
#include "ce/env.h"
#include "ce/trace.h"
#include "test_support/temp_device.h"

namespace ui_testing {

class UiFixture : public ::testing::Test {
 protected:
  UiFixture() {
    device.env().Install<ce::Display>(ce::Display::MakePlain([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(linesMutex);
      lines.push_back(line);
    }));
    auto trace = std::make_unique<ce::TraceLog>("");
    trace->KeepLines(true);
    traceLog = trace.get();
    device.env().Install<ce::TraceLog>(std::move(trace));
  }

  std::vector<std::string> DisplayLines() {
    std::lock_guard<std::mutex> guard(linesMutex);
    return lines;
  }
  // Trace lines whose "event" is `event`.
  std::vector<std::string> Events(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& line : traceLog->Lines())
      if (line.find("\"event\":\"" + event + "\"") != std::string::npos) out.push_back(line);
    return out;
  }

  testing_support::TempDevice device;
  ce::TraceLog* traceLog = nullptr;
  std::mutex linesMutex;
  std::vector<std::string> lines;
};

}  // namespace ui_testing
