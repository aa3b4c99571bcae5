/*
 * Checks that device properties are read from an INI file, written back and applied to TCP ports.
 * Each DeviceIni test writes a small device.ini into the fixture's temporary device directory,
 * loads it into a DeviceProperties and compares the fields. Refused files must name the offending
 * line in the error and leave the properties at their defaults. The last test needs no file and
 * queries the port mapping directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "ce/device_properties.h"
#include "test_support/temp_device.h"

namespace {

using PortMap = std::map<std::uint16_t, std::uint16_t>;

class DeviceIni : public ::testing::Test {
 protected:
  // Replaces the previous case's file. The stream is a temporary, so the text is flushed and
  // closed before the path is returned for loading.
  std::filesystem::path Write(const std::string& text) {
    const std::filesystem::path path = device_.dir() / "device.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  testing_support::TempDevice device_;
};

TEST_F(DeviceIni, ReadsTcpPortMaps) {
  // Spaces and tabs around entries are ignored, 65535 is still a valid port, and when the key is
  // repeated the later line replaces the earlier one instead of adding to it.
  const struct {
    const char* line;
    PortMap map;
  } cases[] = {
      {"tcp_port_map = 80:18080", {{80, 18080}}},
      {"tcp_port_map=80:18080,443:18443", {{80, 18080}, {443, 18443}}},
      {"tcp_port_map = 443:1 ,\t80:65535", {{80, 65535}, {443, 1}}},
      {"tcp_port_map =", {}},
      {"tcp_port_map = 80:8080\ntcp_port_map = 81:8081", {{81, 8081}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ce::DeviceProperties props;
    // A preset entry that no case expects shows that loading replaces the map: an empty value must
    // clear it too.
    props.tcpPortMap = {{7, 7}};
    std::string error;
    ASSERT_TRUE(ce::LoadDeviceProperties(Write(std::string("[device]\n") + c.line + "\n"), props, error))
        << error;
    EXPECT_EQ(props.tcpPortMap, c.map);
  }
}

TEST_F(DeviceIni, ABadTcpPortMapNamesItsLineAndKeepsTheDefaults) {
  // Covers a missing half, port 0, a port above 65535, a sign, a wrong separator, a third field
  // and a missing comma.
  for (const char* value : {"80", "80:", ":80", "80:0", "0:80", "80:65536", "80:x", "80-8080",
                            "80:8080:1", "80:8080 80:9090", "+80:8080"}) {
    SCOPED_TRACE(value);
    ce::DeviceProperties props;
    std::string error;
    EXPECT_FALSE(ce::LoadDeviceProperties(
        Write(std::string("[device]\noem_info = CP-X999\ntcp_port_map = ") + value + "\n"), props, error));
    EXPECT_NE(error.find("device.ini:3: tcp_port_map"), std::string::npos) << error;
    EXPECT_TRUE(props.tcpPortMap.empty());
    // The valid oem_info line comes before the bad one, yet its CP-X999 must not show: a load
    // applies everything or nothing.
    EXPECT_EQ(props.oemInfo, u"CP-X501");
  }
}

using AddressMap = std::map<std::uint32_t, std::uint32_t>;

TEST_F(DeviceIni, ReadsTcpAddressMapsToLoopbackOnly) {
  const struct {
    const char* value;
    bool accepted;
    AddressMap map;  // when accepted
    std::optional<std::uint32_t> others = std::nullopt;
  } cases[] = {
      {"203.0.113.7:127.24.24.127", true, {{0xCB007107, 0x7F18187F}}},
      {"10.0.12.45:127.0.0.1, 0.0.0.0:127.255.255.255", true, {{0x0A000C2D, 0x7F000001}, {0, 0x7FFFFFFF}}},
      {"*:127.24.24.127,\t203.0.113.7:127.0.0.1", true, {{0xCB007107, 0x7F000001}}, 0x7F18187F},
      {"", true, {}},
      {"*:127.0.0.1, *:127.0.0.2", false, {}},
      {"*:10.0.0.1", false, {}},
      {"**:127.0.0.1", false, {}},
      // Only loopback may be mapped to.
      {"127.0.0.1:128.0.0.1", false, {}},
      {"203.0.113.7:10.0.0.1, 10.0.0.2:127.0.0.1", false, {}},
      {"203.0.113.7:126.255.255.255", false, {}},
      // Only four decimal numbers 0 to 255, each address mapped once.
      {"203.0.113.7", false, {}},
      {"203.0.113.7:", false, {}},
      {"203.0.113.7:127.1", false, {}},
      {"203.0.113.7:0x7f.0.0.1", false, {}},
      {"203.0.113.256:127.0.0.1", false, {}},
      {"203.0.113.7.1:127.0.0.1", false, {}},
      {"203.0.113.7:127.0.0.1:80", false, {}},
      {"203.0..7:127.0.0.1", false, {}},
      {"203.0.113.7:127.0.0.1, 203.0.113.7:127.0.0.2", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ce::DeviceProperties props;
    std::string error;
    const bool loaded = ce::LoadDeviceProperties(
        Write(std::string("[device]\noem_info = CP-X999\ntcp_address_map = ") + c.value + "\n"), props, error);
    ASSERT_EQ(loaded, c.accepted) << error;
    if (c.accepted) {
      EXPECT_EQ(props.tcpAddressMap, c.map);
      EXPECT_EQ(props.tcpAddressOthers, c.others);
      EXPECT_EQ(props.oemInfo, u"CP-X999");
    } else {
      // Refused with its line, and no property of the file applies.
      EXPECT_NE(error.find("device.ini:3: tcp_address_map"), std::string::npos) << error;
      EXPECT_TRUE(props.tcpAddressMap.empty());
      EXPECT_FALSE(props.tcpAddressOthers.has_value());
      EXPECT_EQ(props.oemInfo, u"CP-X501");
    }
  }
}

TEST_F(DeviceIni, SavedPropertiesReadBackTheSame) {
  // The empty map also serves as the case with an unset seed. The other two set 4000000000, which
  // is beyond a signed 32-bit integer.
  for (const PortMap& map : {PortMap{}, PortMap{{80, 18080}}, PortMap{{80, 18080}, {25, 2525}}}) {
    ce::DeviceProperties saved;
    saved.oemInfo = u"CP-X301";
    saved.rebootError = 5;
    saved.tcpPortMap = map;
    saved.tcpAddressMap = {{0xCB007107, 0x7F18187F}};
    saved.tcpAddressOthers = 0x7F000001;
    // The numeric fault values all differ, so two fields swapped in saving or loading would show.
    saved.faultCrashAfter = 1;
    saved.faultPowerCutAfter = 2;
    saved.faultPowerCutKeepsNames = true;
    saved.faultDiskFullFrom = 3;
    saved.faultFailOnceAt = 4;
    saved.faultFailOnceError = 112;
    // Set and unset both come back as they were: an unset seed is not read back as seed 0.
    if (!map.empty()) saved.randomSeed = 4000000000u;
    const std::filesystem::path path = device_.dir() / "device.ini";
    ASSERT_TRUE(ce::SaveDeviceProperties(path, saved));
    ce::DeviceProperties read;
    // With the empty map, the comparison below passes only if loading the saved file removes this
    // entry.
    read.tcpPortMap = {{7, 7}};
    std::string error;
    ASSERT_TRUE(ce::LoadDeviceProperties(path, read, error)) << error;
    EXPECT_EQ(read.oemInfo, saved.oemInfo);
    EXPECT_EQ(read.rebootError, saved.rebootError);
    EXPECT_EQ(read.tcpPortMap, map);
    EXPECT_EQ(read.tcpAddressMap, saved.tcpAddressMap);
    EXPECT_EQ(read.tcpAddressOthers, saved.tcpAddressOthers);
    EXPECT_EQ(read.randomSeed, saved.randomSeed);
    EXPECT_EQ(read.faultCrashAfter, 1u);
    EXPECT_EQ(read.faultPowerCutAfter, 2u);
    EXPECT_TRUE(read.faultPowerCutKeepsNames);
    EXPECT_EQ(read.faultDiskFullFrom, 3u);
    EXPECT_EQ(read.faultFailOnceAt, 4u);
    EXPECT_EQ(read.faultFailOnceError, 112u);
  }
}

TEST_F(DeviceIni, AFaultPropertyThatIsNoNumberIsRefused) {
  // Besides text that is no number, this refuses a negative count and an error code of 0; the
  // keeps-names flag does not take "yes".
  for (const char* line : {"fault_power_cut_after = soon", "fault_power_cut_keeps_names = yes",
                           "fault_fail_once_at = -1",
                           "fault_fail_once_error = 0", "fault_fail_once_error = x"}) {
    SCOPED_TRACE(line);
    ce::DeviceProperties props;
    std::string error;
    EXPECT_FALSE(ce::LoadDeviceProperties(Write(std::string("[device]\n") + line + "\n"), props, error));
    EXPECT_NE(error.find("device.ini:2: fault_"), std::string::npos) << error;
    EXPECT_EQ(props.faultFailOnceError, ERROR_WRITE_FAULT) << "the defaults stand";
  }
}

TEST(TcpPortMap, OnlyMappedPortsMove) {
  ce::DeviceProperties props;
  // Port 443 maps to 80, itself a mapped port, to show that the lookup takes a single step: 443
  // gives 80, not 18080. Nor does it work backwards: 18080 stays 18080.
  props.tcpPortMap = {{80, 18080}, {443, 80}};
  EXPECT_EQ(ce::MappedTcpPort(props, 80), 18080);
  EXPECT_EQ(ce::MappedTcpPort(props, 443), 80);
  EXPECT_EQ(ce::MappedTcpPort(props, 18080), 18080);
  EXPECT_EQ(ce::MappedTcpPort(props, 8080), 8080);
}

}  // namespace
