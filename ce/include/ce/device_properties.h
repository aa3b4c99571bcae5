// The handset's properties, kept in the device directory's device.ini (section [device]).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ce/types.h"

namespace ce {

struct DeviceProperties {
  // SystemParametersInfoW(SPI_GETOEMINFO): the handset model.       key: oem_info
  std::u16string oemInfo = u"CP-X501";
  // The ANSI code page (CP_ACP); 949 is Korean, converted through iconv's CP949.   key: code_page
  std::uint32_t codePage = 949;
  // GetModuleFileNameW(NULL): the program's own device path.          key: module_path
  std::u16string modulePath = u"\\프로그램 파일\\orvan-airvex cm\\Brivaner.exe";
  // ExitWindowsEx(EWX_REBOOT) fails with this error when non-zero.   key: reboot_error
  std::uint32_t rebootError = 0;
  // CeGenRandom's bytes come from a generator seeded with this, the same in every process of
  // the device; unset (empty in the text): from the host's random source.   key: random_seed
  std::optional<std::uint32_t> randomSeed;
  // Winsock connections to a key port go to the mapped port of the same address instead, so a
  // server that the handset reaches on a privileged port (the log report's 80) can listen on
  // one an ordinary user may open. Empty: every port as asked.       key: tcp_port_map
  std::map<std::uint16_t, std::uint16_t> tcpPortMap;
  // Winsock connections to a key address go to the mapped loopback address instead (the port
  // after tcpPortMap's mapping), so that a server the handset reaches elsewhere (the log server
  // update.ini names) can be a local one; connections to any other address go to
  // tcpAddressOthers when it is set ("*" in the text). Addresses in host byte order; every
  // mapped-to address is in 127.0.0.0/8, which LoadDeviceProperties enforces. Empty and unset:
  // every address as asked.                                          key: tcp_address_map
  std::map<std::uint32_t, std::uint32_t> tcpAddressMap;
  std::optional<std::uint32_t> tcpAddressOthers;
  // The fault layer (ce/fault_injection.h), for tests of a whole program: the process ends
  // abruptly right after its Nth file-changing call (0: never)...     key: fault_crash_after
  std::uint32_t faultCrashAfter = 0;
  // ...the power goes right after it: fs/ and the attribute store go back to what the process
  // had made durable, then it ends (0: never).                       key: fault_power_cut_after
  std::uint32_t faultPowerCutAfter = 0;
  // ...keeping every name change, only bytes and attributes going back.   key: fault_power_cut_keeps_names
  bool faultPowerCutKeepsNames = false;
  // ...the storage is full from its Nth write or copy on (0: never).   key: fault_disk_full_from
  std::uint32_t faultDiskFullFrom = 0;
  // ...and its Nth file-changing call fails, doing nothing, with faultFailOnceError
  // (0: never).                                                       key: fault_fail_once_at
  std::uint32_t faultFailOnceAt = 0;
  //                                                                  key: fault_fail_once_error
  std::uint32_t faultFailOnceError = ERROR_WRITE_FAULT;
};

// The port a Winsock connection to `port` goes to on this device.
std::uint16_t MappedTcpPort(const DeviceProperties& props, std::uint16_t port);

// The address (host byte order) a Winsock connection to `address` goes to on this device: the
// address the program passed to connect(), looked up as it is.
std::uint32_t MappedTcpAddress(const DeviceProperties& props, std::uint32_t address);

// tcp_address_map's text: "FROM:TO" pairs of dotted addresses separated by commas, e.g.
// "203.0.113.7:127.24.24.127, *:127.0.0.1" ("*": every other address); empty for no mapping.
std::string TcpAddressMapText(const DeviceProperties& props);

// tcp_port_map's text: "FROM:TO" pairs separated by commas, e.g. "80:18080, 443:18443"; empty
// for no mapping.
std::string TcpPortMapText(const std::map<std::uint16_t, std::uint16_t>& map);

// Reads device.ini; keys that are absent keep their defaults. Returns false, with `error`
// describing the line, when the file exists but can't be read or has a bad line.
bool LoadDeviceProperties(const std::filesystem::path& iniPath, DeviceProperties& out,
                          std::string& error);

// Writes all properties to device.ini (UTF-8).
bool SaveDeviceProperties(const std::filesystem::path& iniPath, const DeviceProperties& props);

}  // namespace ce
