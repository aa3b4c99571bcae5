// What the download's tests share: a temporary handset with a patient fake clock, the job as
// the update run uses it, the state every download must leave, and a progress bar that records
// what it was sent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ce/env.h"
#include "ce/window.h"
#include "net/download_job.h"
#include "net/http_request.h"
#include "test_support/proxy_environment.h"
#include "test_support/temp_device.h"

namespace download_testing {

inline std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 31 + i / 7) % 26);
  return body;
}

// The state every download must leave behind.
inline void ExpectNothingLeftOpen(const CDownloadJob& job) {
  EXPECT_EQ(g_httpRequest.root.load(), nullptr);
  EXPECT_EQ(g_httpRequest.connection.load(), nullptr);
  EXPECT_EQ(g_httpRequest.request.load(), nullptr);
  EXPECT_EQ(g_httpRequest.requestThread, nullptr);
  EXPECT_EQ(job.file, nullptr);
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ClearProxyEnvironment(); }

  // Downloads `url` into `folder` with the job as the update run uses it.
  BOOL Download(const std::string& url, const char* folder = "\\Temp\\", HWND bar = nullptr,
                HWND status = nullptr) {
    url_ = url;
    job_.Prepare(url_.c_str(), nullptr, folder);
    job_.progressBar = bar;
    job_.statusText = status;
    const BOOL result = job_.Download();
    ExpectNothingLeftOpen(job_);
    return result;
  }
  bool Exists(const std::string& relative) {
    return std::filesystem::exists(device_.Host(relative));
  }

  testing_support::TempDevice device_;
  // Real sends on loopback take real time, and a busy machine may take more than the fake
  // clock's usual 50 ms of idleness; this clock waits 3 s of real idleness before it lets a
  // wait time out.
  ce::Env patientEnv_{device_.dir(), {}, std::make_unique<ce::FakeClock>(0, 3000)};
  ce::ScopedEnv scope_{patientEnv_};
  CDownloadJob job_;
  std::string url_;
};

// A window that hands the progress messages to a real progress bar and records them.
struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Message&) const = default;
};
inline std::vector<Message> recorded;
inline HWND realBar = nullptr;

inline LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= PBM_SETRANGE && message <= PBM_GETPOS) {
    recorded.push_back({message, wParam, lParam});
    return SendMessageW(realBar, message, wParam, lParam);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace download_testing
