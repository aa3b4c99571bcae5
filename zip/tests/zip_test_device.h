// A temporary handset for the zip tests: it records the message boxes shown (nobody answers
// them; the default button is taken at once) and holds archives as device files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ce/display.h"
#include "test_support/temp_device.h"

namespace zip_test {

struct ShownBox {
  std::u16string caption;
  std::u16string text;
  UINT style;
};

class MessageBoxLog final : public ce::Display {
 public:
  bool HasPerson() const override { return false; }
  void Attach(ce::SceneSource*) override {}
  void Shown(const ce::WindowView&) override {}
  void Hidden(const ce::WindowView&) override {}
  void TextSet(const ce::WindowView&, const std::u16string&) override {}
  void ProgressMoved(const ce::WindowView&, const std::u16string&) override {}
  void Enabled(const ce::WindowView&, const std::u16string&) override {}
  void MessageBoxShown(const std::u16string& caption, const std::u16string& text,
                       UINT style) override;
  void MessageBoxAnswered(const std::u16string&, int, bool) override {}
  void Changed() override {}

  std::vector<ShownBox> Boxes();

 private:
  std::mutex mutex_;
  std::vector<ShownBox> boxes_;
};

class ZipDeviceTest : public ::testing::Test {
 protected:
  ZipDeviceTest();

  // The number of "Extract error" boxes (caption "Error") shown so far.
  int ExtractErrors();
  // The texts of every box shown so far, in order.
  std::vector<std::u16string> BoxTexts();
  // Writes `bytes` as the device file \<relative> (relative path with "/", UTF-8).
  void PutFile(const std::string& relative, const std::string& bytes) {
    device.WriteHostFile(relative, bytes);
  }

  testing_support::TempDevice device;
  MessageBoxLog* boxes;
};

}  // namespace zip_test
