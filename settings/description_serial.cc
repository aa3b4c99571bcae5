/*
 * Keeps a serial that only rises: an absent or unreadable value counts as 0, so 0 is never
 * written.
 */
#include "settings/description_serial.h"

#include "settings/program_key.h"

namespace {

constexpr WCHAR kValue[] = u"Serial";

}  // namespace

DWORD AcceptedDescriptionSerial() {
  DWORD serial = 0;
  return ReadProgramDword(kValue, serial) ? serial : 0;
}

void KeepDescriptionSerial(DWORD serial) {
  if (serial <= AcceptedDescriptionSerial()) return;
  WriteProgramDword(kValue, serial);
}
