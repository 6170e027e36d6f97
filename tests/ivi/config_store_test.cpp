// Logical names from the TOML configuration store: resolution, option merging, missing and malformed
// files, and the default setup applied by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine_fixture.h"
#include "test_paths.h"

namespace kt::ivi_test {
namespace {

// A store file in a fresh temporary folder, named by IVI_CONFIG_STORE for the test's duration.
class Store {
 public:
  Store() {
    std::string pattern =
        std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/ivi-store-XXXXXX";
    folder_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    path_ = folder_ + "/config.toml";
    previous_ = std::getenv("IVI_CONFIG_STORE") != nullptr ? std::getenv("IVI_CONFIG_STORE") : "";
    setenv("IVI_CONFIG_STORE", path_.c_str(), 1);
  }
  ~Store() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
    setenv("IVI_CONFIG_STORE", previous_.c_str(), 1);
  }
  void write(const std::string& text) { std::ofstream(path_) << text; }
  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_, previous_;
};

const char* kStore = R"(# bench configuration
[LogicalNames]
bench = "KT-Bench"
simbench = "KT-Sim"
other = "Other"

[HardwareAssets.Lab1]
IOResourceDescriptor = "TCPIP0::192.168.10.20::5025::SOCKET"

[DriverSessions.KT-Bench]
SoftwareModule = "kttest"
HardwareAsset = "Lab1"
Cache = false
QueryInstrStatus = true
DriverSetup = "OutputMode:BATTERY_SIMULATOR"

[DriverSessions.KT-Sim]
SoftwareModule = "kttest"
IOResourceDescriptor = "TCPIP0::localhost::5025::SOCKET"
Simulate = true
DefaultSetup = [
  { Attribute = "TEST_PLAIN", Channel = "CH2", Value = 2.5 },
  { Attribute = "TEST_DISCRETE", Channel = "CH1", Value = 2 },
  { Attribute = 1150114, Channel = "CH3", Value = true },
  { Attribute = "TEST_SESSION_WIDE", Value = 4 },
]

[DriverSessions.Other]
SoftwareModule = "otherdriver"
IOResourceDescriptor = "ASRL1::INSTR"
)";

struct Resolved {
  ViStatus status;
  std::string resource, options;
  ViBoolean isLogicalName;
};

Resolved resolve(const char* name, const char* options) {
  char resource[256] = "untouched", merged[256] = "untouched";
  ViBoolean isLogical = 7;
  const ViStatus status = Ivi_GetInfoFromResourceName(const_cast<ViRsrc>(name), const_cast<ViString>(options),
                                                      resource, merged, &isLogical);
  return {status, resource, merged, isLogical};
}

struct ResolveCase {
  const char* name;
  const char* options;
  const char* resource;
  const char* merged;
  ViBoolean isLogicalName;
};

const ResolveCase kResolveCases[] = {
    {"bench", "", "TCPIP0::192.168.10.20::5025::SOCKET",
     "QueryInstrStatus=1, Cache=0, DriverSetup=OutputMode:BATTERY_SIMULATOR", VI_TRUE},
    {"bench", "Cache=1, Simulate=1", "TCPIP0::192.168.10.20::5025::SOCKET",
     "QueryInstrStatus=1, Cache=1, Simulate=1, DriverSetup=OutputMode:BATTERY_SIMULATOR", VI_TRUE},
    {"bench", "DriverSetup=OutputMode:CHARGE_DISCHARGE, X", "TCPIP0::192.168.10.20::5025::SOCKET",
     "QueryInstrStatus=1, Cache=0, DriverSetup=OutputMode:CHARGE_DISCHARGE, X", VI_TRUE},
    {"simbench", "", "TCPIP0::localhost::5025::SOCKET", "Simulate=1", VI_TRUE},
    {"Bench", "Cache=0", "Bench", "Cache=0", VI_FALSE},  // logical names are matched exactly
    {"TCPIP0::10.0.0.5::5025::SOCKET", "Simulate=1, whatever", "TCPIP0::10.0.0.5::5025::SOCKET",
     "Simulate=1, whatever", VI_FALSE},
};

TEST(ConfigStore, ResolvesLogicalNamesAndMergesOptions) {
  Store store;
  store.write(kStore);
  for (const ResolveCase& c : kResolveCases) {
    const Resolved r = resolve(c.name, c.options);
    EXPECT_EQ(hex(r.status), hex(VI_SUCCESS)) << c.name;
    EXPECT_EQ(r.resource, c.resource) << c.name;
    EXPECT_EQ(r.options, c.merged) << c.name;
    EXPECT_EQ(r.isLogicalName, c.isLogicalName) << c.name;
  }
}

TEST(ConfigStore, MissingFileMeansNoLogicalNames) {
  Store store;  // nothing written
  const Resolved r = resolve("bench", "Simulate=1");
  EXPECT_EQ(r.status, VI_SUCCESS);
  EXPECT_EQ(r.resource, "bench");
  EXPECT_EQ(r.options, "Simulate=1");
  EXPECT_EQ(r.isLogicalName, VI_FALSE);
}

struct MalformedCase {
  const char* text;
  const char* message;  // the elaboration after "<path>:"
};

const MalformedCase kMalformed[] = {
    {"[LogicalNames]\nbench = \"KT\"\nbroken = \n", "3: "},
    {"[LogicalNames]\nbench = \"Missing\"\n",
     "2: logical name 'bench' refers to an unknown driver session 'Missing'"},
    {"[DriverSessions.A]\nIOResourceDescriptor = \"ASRL1::INSTR\"\nSimlate = true\n",
     "3: unknown key 'Simlate' in driver session 'A'"},
    {"[DriverSessions.A]\nIOResourceDescriptor = \"ASRL1::INSTR\"\nCache = 1\n",
     "3: Cache must be true or false"},
    {"[DriverSessions.A]\nCache = true\n",
     "1: driver session 'A' needs an IOResourceDescriptor or a HardwareAsset"},
    {"[DriverSessions.A]\nHardwareAsset = \"Nowhere\"\n", "2: unknown hardware asset 'Nowhere'"},
    {"[Sessions]\n", "1: unknown section 'Sessions'"},
    {"[DriverSessions.A]\nIOResourceDescriptor = \"ASRL1::INSTR\"\nDefaultSetup = [ { Attribute = \"X\" } "
     "]\n",
     "3: a DefaultSetup entry needs Attribute and Value"},
};

TEST(ConfigStore, MalformedFileNamesFileAndLine) {
  Store store;
  for (const MalformedCase& c : kMalformed) {
    store.write(c.text);
    ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
    const Resolved r = resolve("bench", "");
    EXPECT_EQ(hex(r.status), hex(IVI_ERROR_INVALID_FILE_FORMAT)) << c.text;
    ViStatus primary = 0;
    char elaboration[256];
    ASSERT_EQ(Ivi_GetErrorInfo(0, &primary, VI_NULL, elaboration), VI_SUCCESS);
    EXPECT_EQ(hex(primary), hex(IVI_ERROR_INVALID_FILE_FORMAT));
    const std::string expected = store.path() + ":" + c.message;
    EXPECT_EQ(std::string(elaboration).substr(0, expected.size()), expected) << elaboration;
  }
}

TEST(ConfigStore, ResultsThatDoNotFitAreRefusedNotCut) {
  Store store;
  const std::string longName(300, 'A');
  const Resolved r = resolve(longName.c_str(), "");
  EXPECT_EQ(hex(r.status), hex(IVI_ERROR_INVALID_VALUE));
  EXPECT_EQ(r.resource, "untouched");
  ViStatus primary = 0;
  char elaboration[256];
  ASSERT_EQ(Ivi_GetErrorInfo(0, &primary, VI_NULL, elaboration), VI_SUCCESS);
  EXPECT_STREQ(elaboration, "The resource name is 300 characters long; at most 255 fit.");
}

TEST(ConfigStore, SessionOpenedByLogicalNameKnowsItAndAppliesTheDefaultSetup) {
  Store store;
  store.write(kStore);
  const Resolved r = resolve("simbench", "");
  ASSERT_EQ(r.status, VI_SUCCESS);
  EngineSession session(r.options.c_str());
  ASSERT_EQ(session.status(), VI_SUCCESS);
  const ViSession vi = session.vi();
  char text[256];
  ASSERT_EQ(Ivi_GetAttributeViString(vi, "", IVI_ATTR_LOGICAL_NAME, 0, sizeof text, text), VI_SUCCESS);
  EXPECT_STREQ(text, "simbench");
  ASSERT_EQ(Ivi_GetAttributeViString(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, sizeof text, text),
            VI_SUCCESS);
  EXPECT_STREQ(text, "TCPIP0::localhost::5025::SOCKET");
  registerTestDriver(vi);
  ASSERT_EQ(hex(Ivi_ApplyDefaultSetup(vi)), hex(VI_SUCCESS));
  ViReal64 real = 0.0;
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "CH2", kPlain, 0, &real), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(real, 2.5);
  ViInt32 number = 0;
  ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "CH1", kDiscrete, 0, &number), VI_SUCCESS);
  EXPECT_EQ(number, 2);
  ViBoolean flag = VI_FALSE;
  ASSERT_EQ(Ivi_GetAttributeViBoolean(vi, "CH3", kFlag, 0, &flag), VI_SUCCESS);
  EXPECT_EQ(flag, VI_TRUE);
  ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "", kSessionWide, 0, &real), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(real, 4.0);
}

TEST(ConfigStore, DefaultSetupRefusalNamesTheEntry) {
  Store store;
  store.write(
      "[LogicalNames]\nx = \"S\"\n[DriverSessions.S]\nIOResourceDescriptor = \"ASRL1::INSTR\"\nSimulate = "
      "true\n"
      "DefaultSetup = [\n  { Attribute = \"TEST_PLAIN\", Channel = \"CH1\", Value = 1.0 },\n"
      "  { Attribute = \"TEST_RANGED\", Channel = \"CH1\", Value = 11.0 },\n]\n");
  const Resolved r = resolve("x", "");
  ASSERT_EQ(r.status, VI_SUCCESS);
  EngineSession session(r.options.c_str());
  ASSERT_EQ(session.status(), VI_SUCCESS);
  registerTestDriver(session.vi());
  EXPECT_EQ(hex(Ivi_ApplyDefaultSetup(session.vi())), hex(IVI_ERROR_INVALID_VALUE));
  char elaboration[256];
  ASSERT_EQ(Ivi_GetErrorInfo(session.vi(), VI_NULL, VI_NULL, elaboration), VI_SUCCESS);
  EXPECT_EQ(std::string(elaboration),
            store.path() + ":8: the default setup of attribute TEST_RANGED on CH1 failed.");
}

TEST(ConfigStore, LogicalNameOfAnotherDriverIsRefused) {
  Store store;
  store.write(kStore);
  const Resolved r = resolve("other", "Simulate=1");
  ASSERT_EQ(r.status, VI_SUCCESS);
  ViSession vi = 0;
  EXPECT_EQ(hex(Ivi_SpecificDriverNew("kttest", r.options.c_str(), &vi)), hex(IVI_ERROR_RESOURCE_UNKNOWN));
  EXPECT_EQ(vi, 0u);
}

TEST(ConfigStore, TheExampleFileIsValid) {
  const std::string example = std::string(kt::test::sourceDir()) + "/runtime/ivi/config.example.toml";
  setenv("IVI_CONFIG_STORE", example.c_str(), 1);
  const Resolved r = resolve("BatteryBench", "");
  setenv("IVI_CONFIG_STORE", "/nonexistent/kt5810-test-config.toml", 1);
  EXPECT_EQ(hex(r.status), hex(VI_SUCCESS));
  EXPECT_EQ(r.isLogicalName, VI_TRUE);
  EXPECT_EQ(r.resource, "TCPIP0::192.168.10.20::5025::SOCKET");
  EXPECT_EQ(r.options,
            "RangeCheck=1, QueryInstrStatus=1, Cache=1, Simulate=0, RecordCoercions=0, InterchangeCheck=0, "
            "DriverSetup=OutputMode:CHARGE_DISCHARGE");
}

}  // namespace
}  // namespace kt::ivi_test
