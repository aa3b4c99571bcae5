/*
 * Logs the message boxes shown on the test device, so that tests can count the extract errors or
 * list every text.
 */
#include "zip_test_device.h"

namespace zip_test {

void MessageBoxLog::MessageBoxShown(const std::u16string& caption, const std::u16string& text,
                                    UINT style) {
  std::lock_guard<std::mutex> guard(mutex_);
  boxes_.push_back({caption, text, style});
}

std::vector<ShownBox> MessageBoxLog::Boxes() {
  std::lock_guard<std::mutex> guard(mutex_);
  // The copy is made before the guard lets go, so callers loop over it without the lock.
  return boxes_;
}

ZipDeviceTest::ZipDeviceTest() {
  auto log = std::make_unique<MessageBoxLog>();
  // Taken before the move, which leaves `log` null; `boxes` does not own the log.
  boxes = log.get();
  device.env().Install<ce::Display>(std::move(log));
}

// Counts from the fixture's construction and never resets, so tests with several cases compare
// against an earlier count.
int ZipDeviceTest::ExtractErrors() {
  int count = 0;
  for (const ShownBox& box : boxes->Boxes()) {
    if (box.caption == u"Error" && box.text == u"Extract error" && box.style == MB_OK) ++count;
  }
  return count;
}

std::vector<std::u16string> ZipDeviceTest::BoxTexts() {
  std::vector<std::u16string> texts;
  for (const ShownBox& box : boxes->Boxes()) texts.push_back(box.text);
  return texts;
}

}  // namespace zip_test
