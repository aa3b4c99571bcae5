#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "ce/device_properties.h"
#include "test_support/temp_device.h"

namespace {

using PortMap = std::map<std::uint16_t, std::uint16_t>;

class DeviceIni : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    const std::filesystem::path path = device_.dir() / "device.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  testing_support::TempDevice device_;
};

TEST_F(DeviceIni, ReadsTcpPortMaps) {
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
    props.tcpPortMap = {{7, 7}};
    std::string error;
    ASSERT_TRUE(ce::LoadDeviceProperties(Write(std::string("[device]\n") + c.line + "\n"), props, error))
        << error;
    EXPECT_EQ(props.tcpPortMap, c.map);
  }
}

TEST_F(DeviceIni, ABadTcpPortMapNamesItsLineAndKeepsTheDefaults) {
  for (const char* value : {"80", "80:", ":80", "80:0", "0:80", "80:65536", "80:x", "80-8080",
                            "80:8080:1", "80:8080 80:9090", "+80:8080"}) {
    SCOPED_TRACE(value);
    ce::DeviceProperties props;
    std::string error;
    EXPECT_FALSE(ce::LoadDeviceProperties(
        Write(std::string("[device]\noem_info = CP-X999\ntcp_port_map = ") + value + "\n"), props, error));
    EXPECT_NE(error.find("device.ini:3: tcp_port_map"), std::string::npos) << error;
    EXPECT_TRUE(props.tcpPortMap.empty());
    EXPECT_EQ(props.oemInfo, u"CP-X501");
  }
}

TEST_F(DeviceIni, SavedPropertiesReadBackTheSame) {
  for (const PortMap& map : {PortMap{}, PortMap{{80, 18080}}, PortMap{{80, 18080}, {25, 2525}}}) {
    ce::DeviceProperties saved;
    saved.oemInfo = u"CP-X301";
    saved.rebootError = 5;
    saved.tcpPortMap = map;
    const std::filesystem::path path = device_.dir() / "device.ini";
    ASSERT_TRUE(ce::SaveDeviceProperties(path, saved));
    ce::DeviceProperties read;
    read.tcpPortMap = {{7, 7}};
    std::string error;
    ASSERT_TRUE(ce::LoadDeviceProperties(path, read, error)) << error;
    EXPECT_EQ(read.oemInfo, saved.oemInfo);
    EXPECT_EQ(read.rebootError, saved.rebootError);
    EXPECT_EQ(read.tcpPortMap, map);
  }
}

TEST(TcpPortMap, OnlyMappedPortsMove) {
  ce::DeviceProperties props;
  props.tcpPortMap = {{80, 18080}, {443, 80}};
  EXPECT_EQ(ce::MappedTcpPort(props, 80), 18080);
  EXPECT_EQ(ce::MappedTcpPort(props, 443), 80);
  EXPECT_EQ(ce::MappedTcpPort(props, 18080), 18080);
  EXPECT_EQ(ce::MappedTcpPort(props, 8080), 8080);
}

}  // namespace
