/*
 * Checks two system queries that fill a caller's buffer, and what each does when the text doesn't
 * fit: SystemParametersInfoW fails, while GetModuleFileNameW cuts the text.
 */
#include <gtest/gtest.h>

#include "ce/last_error.h"
#include "ce/sysinfo.h"
#include "test_support/temp_device.h"

namespace {

using testing_support::TempDevice;

TEST(SystemInfo, OemInfoNeedsRoomForItsTerminator) {
  ce::DeviceProperties props;
  props.oemInfo = u"SPH-M4650";
  TempDevice device(props);
  char16_t buffer[16];
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof buffer, buffer, 0));
  EXPECT_EQ(std::u16string(buffer), u"SPH-M4650");
  // The size is in bytes: nine characters fill 18, and the terminator makes it 20.
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETOEMINFO, 9 * 2, buffer, 0));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, 10 * 2, buffer, 0));
}

TEST(SystemInfo, ModuleFileNameIsTheProgramsDevicePath) {
  TempDevice device;
  char16_t buffer[260];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 260);
  EXPECT_EQ(std::u16string(buffer), u"\\프로그램 파일\\orvan-airvex cm\\Brivaner.exe");
  EXPECT_EQ(n, 37u);
  char16_t small[5];
  // A cut name keeps its terminator, so five units hold four characters, and the result is the
  // buffer's size.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(std::u16string(small), u"\\프로그");
}

}  // namespace
