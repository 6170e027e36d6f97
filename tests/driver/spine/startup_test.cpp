// Session opening, reset and close: the start-up transcript for every switch, the clean-up of every failing
// step, identity and firmware handling, the DriverSetup "OutputMode" option, simulated sessions.
#include <charconv>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "spine_session.h"

namespace kt5810::spine_test {
namespace {

// The switches of one start-up: each is off (mode 0, charge-discharge) unless the row turns it on.
struct StartupCase {
  // Starts from every switch off. The chained calls each return the same object, so a row reads as
  // a list of what is on, and Values() copies the finished case before the temporary ends.
  explicit StartupCase(const char* caseName) : name(caseName) {}
  StartupCase& resetting() {
    reset = true;
    return *this;
  }
  StartupCase& queryingIdentity() {
    idQuery = true;
    return *this;
  }
  StartupCase& asBatterySimulator() {
    mode = 1;
    return *this;
  }
  StartupCase& checkingStatus() {
    statusChecking = true;
    return *this;
  }

  const char* name;
  bool reset = false;
  bool idQuery = false;
  int mode = 0;
  bool statusChecking = false;
};
// Found by googletest through the namespace of its argument. Without it a failing row would be
// printed as the raw bytes of the struct instead of its name.
void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupTranscript : public ::testing::TestWithParam<StartupCase> {};

// Builds the options and the expected transcript from the same four switches. ResetChecked, for
// example, expects "*RST", "*CLS", "*ESE 61", "*ESR?", "*IDN?", "OUTP:MOD 0", "CHAN 1", the limit
// queries and a closing "*ESR?".
TEST_P(StartupTranscript, SendsExactlyTheStartupSequence) {
  const StartupCase& c = GetParam();
  ScriptedInstrument instrument;
  // Checking is spelled out in both directions, so the transcript does not depend on the default
  // of the option.
  std::string options = c.statusChecking ? "QueryInstrStatus=1" : "QueryInstrStatus=0";
  if (c.mode == 1) options += ", DriverSetup=OutputMode:BATTERY_SIMULATOR";
  ViSession vi = 0;
  ASSERT_EQ(
      mrvKT5810_InitWithOptions(instrument.resource().c_str(), c.idQuery, c.reset, options.c_str(), &vi), 0);
  ASSERT_NE(vi, 0u);
  // startupLines takes reset before idQuery, while the exported function takes them the other way
  // round; swapping them here would expect the wrong lines.
  const std::vector<std::string> expected = startupLines(c.reset, c.idQuery, c.mode, c.statusChecking);
  // The wait ends at the expected count, but the whole list is compared, so a surplus line that
  // has already arrived fails the test too.
  EXPECT_EQ(linesAfter(instrument, expected.size()), expected);
  EXPECT_EQ(hiddenInt32(vi, MRVKT5810_ATTR_OUTPUT_MODE), c.mode);

  // Close sends nothing and ends the connection.
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  EXPECT_TRUE(instrument.waitForDisconnect());
  // Compared again only after the disconnect: by then a line that close had sent would have
  // arrived and made the lists differ.
  EXPECT_EQ(instrument.lines(), expected);
}

// The rows pair the switches where they interact. SimulatorChecked has no reset, so its single
// "*ESR?" comes at the end; ResetSimulator has a reset but no checking, so it sends none.
INSTANTIATE_TEST_SUITE_P(
    Switches, StartupTranscript,
    ::testing::Values(StartupCase("Plain").queryingIdentity(),
                      StartupCase("ResetChecked").resetting().queryingIdentity().checkingStatus(),
                      StartupCase("SimulatorChecked").asBatterySimulator().checkingStatus(),
                      StartupCase("ResetSimulator").resetting().asBatterySimulator()),
    [](const auto& info) { return std::string(info.param.name); });

// With the identity query on and reset off, plain init must send what startupLines gives for no
// options: "*IDN?" is there, but neither "*RST" nor "*ESR?", so output mode 0 and no status
// checking are what a caller gets by default.
TEST(Startup, InitIsInitWithOptionsWithoutOptions) {
  ScriptedInstrument instrument;
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_init(instrument.resource().c_str(), VI_TRUE, VI_FALSE, &vi), 0);
  const std::vector<std::string> expected = startupLines(false, true, 0, false);
  EXPECT_EQ(linesAfter(instrument, expected.size()), expected);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

TEST(Startup, NullHandleAddressIsRecordedWithoutASession) {
  // Called only to drop a record that an earlier test may have left on the thread of sessionless
  // calls; otherwise it could be taken for the one checked below.
  takeError(VI_NULL);
  EXPECT_EQ(mrvKT5810_init("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, nullptr), kNullPointer);
  ErrorRecord record = takeError(VI_NULL);
  EXPECT_EQ(record.primary, kNullPointer);
  // The secondary code ends in the one-based position of the refused parameter: the handle address
  // is the fourth of init, the fifth of InitWithOptions below, and the resource name is the first.
  EXPECT_EQ(record.secondary, static_cast<ViStatus>(0xBFFC0004));
  EXPECT_EQ(record.elaboration, "Null address for Instrument Handle");

  EXPECT_EQ(mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "", nullptr),
            kNullPointer);
  record = takeError(VI_NULL);
  EXPECT_EQ(record.secondary, static_cast<ViStatus>(0xBFFC0005));
  EXPECT_EQ(record.elaboration, "Null address for Instrument Handle");

  // Starts at a value other than zero, so the zero afterwards proves that the driver wrote the
  // handle even though it refused the resource name.
  ViSession vi = 7;
  EXPECT_EQ(mrvKT5810_InitWithOptions(nullptr, VI_FALSE, VI_FALSE, "", &vi), kNullPointer);
  EXPECT_EQ(vi, 0u);
  record = takeError(VI_NULL);
  EXPECT_EQ(record.secondary, static_cast<ViStatus>(0xBFFC0001));
  EXPECT_EQ(record.elaboration, "Null address for Resource Name");
}

// The engine refuses the option string: its status and record come back, and no handle.
TEST(Startup, RefusedOptionStringGivesTheEnginesStatus) {
  takeError(VI_NULL);
  ViSession vi = 99;
  const ViStatus status =
      mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "Simulate=maybe", &vi);
  EXPECT_EQ(status, IVI_ERROR_BAD_OPTION_VALUE);
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(takeError(VI_NULL).primary, status);
}

// A failing step: what the instrument is scripted to do, the options, the status and error record.
struct FailureCase {
  using Script = void (*)(ScriptedInstrument&);
  FailureCase(const char* caseName, Script instrumentScript) : name(caseName), script(instrumentScript) {}
  FailureCase& withOptions(const char* optionString) {
    options = optionString;
    return *this;
  }
  // The status start-up fails with and the elaboration of its record (nullptr: none expected).
  FailureCase& fails(ViStatus expected, const char* text = nullptr) {
    status = expected;
    elaboration = text;
    return *this;
  }

  const char* name;
  Script script;
  const char* options = "";
  ViStatus status = 0;
  const char* elaboration = nullptr;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

// Checks what each failing step has in common: the status is returned, the handle is zeroed, and
// the one connection that was made is closed by the driver, since no handle is left with which a
// caller could close it.
TEST_P(StartupFailure, LeavesNoHandleAndClosesTheConnection) {
  const FailureCase& c = GetParam();
  ScriptedInstrument instrument;
  // Scripted before the session opens, because the replies are consumed during start-up itself.
  c.script(instrument);
  takeError(VI_NULL);
  ViSession vi = 99;
  // The identity query is on for each row, so the "*IDN?" rows reach their step. Rows that leave
  // "*IDN?" alone pass it and fail later.
  EXPECT_EQ(mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_TRUE, VI_FALSE, c.options, &vi),
            c.status);
  EXPECT_EQ(vi, 0u);
  EXPECT_EQ(instrument.connectionCount(), 1);
  EXPECT_TRUE(instrument.waitForDisconnect());
  // Read through VI_NULL because the failed session is gone; its error has to be available without
  // a handle.
  const ErrorRecord record = takeError(VI_NULL);
  EXPECT_EQ(record.primary, c.status);
  EXPECT_EQ(record.secondary, 0);
  // A nullptr in the row is still checked: it stands for an empty elaboration, so a step that
  // starts adding text fails here.
  EXPECT_EQ(record.elaboration, c.elaboration != nullptr ? c.elaboration : "");
}

// KT5810A and KT581 show that the model is compared as a whole, neither a longer nor a shorter
// name passing. Three fields fail earlier, as a reply that does not parse. "1e999" is a
// well-formed number but overflows a double to infinity. Event status 32 is bit 5, one of the
// error bits, and is seen by the check that ends start-up.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartupFailure,
    ::testing::Values(
        FailureCase("IdentityTimesOut", [](ScriptedInstrument& i) { i.on("*IDN?", Reply::silent()); })
            .fails(VI_ERROR_TMO),
        FailureCase("OtherModel",
                    [](ScriptedInstrument& i) { i.on("*IDN?", Reply::line("Morvale,KT5810A,SN1,1.00")); })
            .fails(kIdQueryFailed, "Returned model name is KT5810A"),
        FailureCase("ShorterModel",
                    [](ScriptedInstrument& i) { i.on("*IDN?", Reply::line("Morvale,KT581,SN1,1.00")); })
            .fails(kIdQueryFailed, "Returned model name is KT581"),
        FailureCase("ThreeFields",
                    [](ScriptedInstrument& i) { i.on("*IDN?", Reply::line("Morvale,KT5810,SN1")); })
            .fails(kUnexpectedResponse, "Command: *IDN?<LF>, Response: Morvale,KT5810,SN1<LF>"),
        FailureCase("BadOutputMode", [](ScriptedInstrument&) {})
            .withOptions("DriverSetup=OutputMode:SIM")
            .fails(kBadOptionValue, "Bad value for OutputMode option in DriverSetup: SIM"),
        FailureCase("LimitNotANumber", [](ScriptedInstrument& i) { i.on("SPEC:POW?", Reply::line("abc")); })
            .fails(kUnexpectedResponse, "Command: SPEC:POW?<LF>, Response: abc<LF>"),
        FailureCase("LimitNotFinite", [](ScriptedInstrument& i) { i.on("SPEC:CURR?", Reply::line("1e999")); })
            .fails(kUnexpectedResponse, "Command: SPEC:CURR?<LF>, Response: 1e999<LF>"),
        FailureCase("InstrumentError", [](ScriptedInstrument& i) { i.setEsr(32); })
            .withOptions("QueryInstrStatus=1")
            .fails(kInstrumentStatus)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, UnreachableInstrumentFailsInOpen) {
  std::string resource;
  {
    ScriptedInstrument gone;  // a port that was free a moment ago and is closed now
    // Copied out of the block, since the instrument and its port end at the brace while the
    // address is still needed for the call.
    resource = gone.resource();
  }
  takeError(VI_NULL);
  ViSession vi = 99;
  const ViStatus status = mrvKT5810_InitWithOptions(resource.c_str(), VI_TRUE, VI_FALSE, "", &vi);
  EXPECT_EQ(status, VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, 0u);
  const ErrorRecord record = takeError(VI_NULL);
  EXPECT_EQ(record.primary, status);
  EXPECT_EQ(record.elaboration, "");
}

TEST(Identity, AThreeHundredCharacterModelIsCutInItsField) {
  ScriptedInstrument instrument;
  const std::string model(300, 'M');
  instrument.on("*IDN?", Reply::line("Morvale," + model + ",SN1,1.00"));
  takeError(VI_NULL);
  ViSession vi = 0;
  EXPECT_EQ(mrvKT5810_init(instrument.resource().c_str(), VI_TRUE, VI_FALSE, &vi), kUnexpectedResponse);
  // The model field holds 256 characters, so the scan stops inside it and the reply does not parse.
  const ErrorRecord record = takeError(VI_NULL);
  EXPECT_EQ(record.primary, kUnexpectedResponse);
  // rfind with start position 0 matches only at the beginning, so this tests the prefix. The rest
  // is left out of the comparison because the reply is too long for the record to be expected
  // whole.
  EXPECT_EQ(record.elaboration.rfind("Command: *IDN?<LF>, Response: Morvale,MMMM", 0), 0u);
}

struct FirmwareCase {
  // The number is major * 100000 + minor * 100, with the minor part read as an integer.
  explicit FirmwareCase(const char* revisionField) : revision(revisionField) {}
  FirmwareCase& givesNumber(ViInt32 expected) {
    number = expected;
    return *this;
  }

  const char* revision;
  ViInt32 number = 0;
};
void PrintTo(const FirmwareCase& c, std::ostream* os) {
  *os << c.revision;
}

class Firmware : public ::testing::TestWithParam<FirmwareCase> {};

// The revision is the last field of the scripted "*IDN?" reply. Opening must succeed for each row,
// so a revision that is no number, or one too large, does not end start-up.
TEST_P(Firmware, NumberFromTheFourthField) {
  ScriptedInstrument instrument;
  instrument.on("*IDN?", Reply::line(std::string("Morvale,KT5810,SN1,") + GetParam().revision));
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_init(instrument.resource().c_str(), VI_TRUE, VI_FALSE, &vi), 0);
  EXPECT_EQ(hiddenInt32(vi, MRVKT5810_ATTR_FIRMWARE_VERSION), GetParam().number);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

// "2.15" gives 2 * 100000 + 15 * 100 = 201500. "1.5" and "1.05" both give 100500, as 05 reads as
// 5. "V1.0" does not begin with a number and gives 0, and "3" has no minor part and gives 300000.
// 99999.99 would be 9999909900, so it stops at the largest 32-bit value, and the negative one at
// the smallest. testName is needed because googletest refuses '.' and '-' in names.
INSTANTIATE_TEST_SUITE_P(
    Revisions, Firmware,
    ::testing::Values(FirmwareCase("1.00").givesNumber(100000), FirmwareCase("1.5").givesNumber(100500),
                      FirmwareCase("1.05").givesNumber(100500), FirmwareCase("2.15").givesNumber(201500),
                      FirmwareCase("V1.0").givesNumber(0), FirmwareCase("3").givesNumber(300000),
                      FirmwareCase("99999.99").givesNumber(2147483647),
                      FirmwareCase("-99999999999.0").givesNumber(-2147483647 - 1)),
    [](const auto& info) { return testName(info.param.revision); });

TEST(Identity, WithoutTheQueryAnyInstrumentIsAcceptedAsFirmware100000) {
  ScriptedInstrument instrument;
  // Parsed, this reply would give 700700, and its model would be refused. The 100000 below
  // therefore cannot have come from the instrument.
  instrument.on("*IDN?", Reply::line("Other,XY9,1,7.7"));
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_init(instrument.resource().c_str(), VI_FALSE, VI_FALSE, &vi), 0);
  EXPECT_EQ(hiddenInt32(vi, MRVKT5810_ATTR_FIRMWARE_VERSION), 100000);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

struct SetupCase {
  // The defaults describe a session that opens in mode 0; a row then calls either opensInMode or
  // isRefused, and the test picks its branch by whether status is 0.
  SetupCase(const char* caseName, const char* driverSetupValue)
      : name(caseName), driverSetup(driverSetupValue) {}
  // The session opens, in this output mode.
  SetupCase& opensInMode(int outputMode) {
    mode = outputMode;
    return *this;
  }
  // Start-up fails with this status and elaboration.
  SetupCase& isRefused(ViStatus expected, std::string text) {
    status = expected;
    elaboration = std::move(text);
    return *this;
  }

  const char* name;
  const char* driverSetup;
  ViStatus status = 0;
  int mode = 0;             // when status is 0
  std::string elaboration;  // when status is not 0
};
void PrintTo(const SetupCase& c, std::ostream* os) {
  *os << c.name;
}

class DriverSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(DriverSetup, OutputModeOption) {
  const SetupCase& c = GetParam();
  // Simulated, so the option is checked without an instrument, and the resource address need not
  // lead anywhere.
  const std::string options = std::string("Simulate=1, DriverSetup=") + c.driverSetup;
  takeError(VI_NULL);
  ViSession vi = 0;
  ASSERT_EQ(
      mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, options.c_str(), &vi),
      c.status);
  // A refused row has no session to query or close, so only its record, kept under VI_NULL, can be
  // checked.
  if (c.status == 0) {
    EXPECT_EQ(hiddenInt32(vi, MRVKT5810_ATTR_OUTPUT_MODE), c.mode);
    EXPECT_EQ(mrvKT5810_close(vi), 0);
  } else {
    EXPECT_EQ(vi, 0u);
    const ErrorRecord record = takeError(VI_NULL);
    EXPECT_EQ(record.primary, c.status);
    EXPECT_EQ(record.elaboration, c.elaboration);
  }
}

const std::string kLongValue(300, 'B');
const std::string kBadValuePrefix = "Bad value for OutputMode option in DriverSetup: ";

// An absent option means mode 0, but an option that is present must carry a known value. The value
// ends at the semicolon, its letter case matters, and it is repeated in the record as written. A
// missing colon and an empty value are both refused, with nothing after the prefix.
INSTANTIATE_TEST_SUITE_P(
    Values, DriverSetup,
    ::testing::Values(
        SetupCase("Absent", "Other:1").opensInMode(0),
        SetupCase("BatterySimulator", "OutputMode:BATTERY_SIMULATOR").opensInMode(1),
        SetupCase("ChargeDischargeBeforeSemicolon", "OutputMode:CHARGE_DISCHARGE;X:1").opensInMode(0),
        SetupCase("Unknown", "OutputMode:SIM").isRefused(kBadOptionValue, kBadValuePrefix + "SIM"),
        SetupCase("LetterCase", "OutputMode:battery_simulator")
            .isRefused(kBadOptionValue, kBadValuePrefix + "battery_simulator"),
        SetupCase("NoColon", "OutputMode").isRefused(kBadOptionValue, kBadValuePrefix),
        SetupCase("NothingAfterColon", "OutputMode:;X:1").isRefused(kBadOptionValue, kBadValuePrefix)),
    [](const auto& info) { return std::string(info.param.name); });

// The engine hands over option strings of at most 255 characters, so the longest value that reaches the
// scan has 220; a 300-character one is refused by the engine already. Either way nothing is cut unsafely.
TEST(DriverSetupLong, LongValuesAreRefused) {
  // The fixed text takes 35 characters, and 35 + 220 = 255; the assertion below keeps this sum
  // true if the text is edited.
  const std::string longest = "Simulate=1, DriverSetup=OutputMode:" + std::string(220, 'B');
  ASSERT_EQ(longest.size(), 255u);
  takeError(VI_NULL);
  ViSession vi = 0;
  EXPECT_EQ(
      mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, longest.c_str(), &vi),
      kBadOptionValue);
  EXPECT_EQ(vi, 0u);
  ErrorRecord record = takeError(VI_NULL);
  EXPECT_EQ(record.primary, kBadOptionValue);
  // The prefix has 48 characters, so the full text would be 268; the record keeps the first 255,
  // which leaves 207 of the 220 letters.
  EXPECT_EQ(record.elaboration, (kBadValuePrefix + std::string(220, 'B')).substr(0, 255));

  const std::string tooLong = "Simulate=1, DriverSetup=OutputMode:" + kLongValue;
  const ViStatus status =
      mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, tooLong.c_str(), &vi);
  // Here the engine picks the code, so the test asks only for an error and for a record that
  // agrees with it.
  EXPECT_LT(status, 0);
  EXPECT_EQ(vi, 0u);
  record = takeError(VI_NULL);
  EXPECT_EQ(record.primary, status);
}

TEST(Simulated, OpensResetsAndClosesWithoutTraffic) {
  ScriptedInstrument instrument;
  ViSession vi = 0;
  // A reachable instrument is named, and identity query, reset and status checking are all on. Any
  // of these steps that ignored the simulation would show as a connection or a line at the end.
  ASSERT_EQ(mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_TRUE, VI_TRUE,
                                      "Simulate=1, QueryInstrStatus=1", &vi),
            0);
  // Simulation has no "*IDN?" reply to take a revision from, so the number is the same 100000 as
  // without the identity query.
  EXPECT_EQ(hiddenInt32(vi, MRVKT5810_ATTR_FIRMWARE_VERSION), 100000);
  EXPECT_EQ(hiddenInt32(vi, MRVKT5810_ATTR_OUTPUT_MODE), 0);
  EXPECT_EQ(Ivi_IOSession(vi), 0u);
  EXPECT_EQ(mrvKT5810_reset(vi), 0);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  EXPECT_EQ(instrument.connectionCount(), 0);
  EXPECT_TRUE(instrument.lines().empty());
}

TEST(Simulated, InherentAttributesDescribeTheDriver) {
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_TRUE, VI_FALSE, "Simulate=1", &vi),
            0);
  const struct {
    ViAttr id;
    const char* text;
  } texts[] = {
      {IVI_ATTR_INSTRUMENT_MODEL, "KT5810"},
      {IVI_ATTR_INSTRUMENT_MANUFACTURER, "Morvale"},
      {IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, "1.00"},
      {IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, "KT5810"},
      {IVI_ATTR_SPECIFIC_DRIVER_VENDOR, "Morvale"},
      {IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION, "Regnerative Battery Pack Test System"},
      {IVI_ATTR_GROUP_CAPABILITIES, "None"},
      {IVI_ATTR_IO_RESOURCE_DESCRIPTOR, "TCPIP0::127.0.0.1::1::SOCKET"},
  };
  // The attribute id is added to the message because the loop runs one expectation for all rows,
  // and the line number alone would not tell which one failed.
  for (const auto& t : texts) EXPECT_EQ(stringAttribute(vi, t.id), t.text) << t.id;
  EXPECT_EQ(hiddenInt32(vi, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION), 1);
  EXPECT_EQ(hiddenInt32(vi, IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION), 0);

  // The compiler's major.minor as the number it reads as: GCC 12.2 shows as "GCC 12.20".
  char compiler[64];
#if defined(__clang__)
  // Clang defines __GNUC__ as well, so its own macro has to be tested first.
  snprintf(compiler, sizeof compiler, "Clang %d.%d", __clang_major__, __clang_minor__);
#else
  snprintf(compiler, sizeof compiler, "GCC %d.%d", __GNUC__, __GNUC_MINOR__);
#endif
  // The length counted from the dot is 2 when one digit follows it: "GCC 12.2" has 8 characters
  // with the dot at 6, and gets a "0". "GCC 12.10" gives 3 and stays as it is.
  if (std::string(compiler).size() - std::string(compiler).find('.') == 2) strcat(compiler, "0");
  EXPECT_EQ(stringAttribute(vi, IVI_ATTR_SPECIFIC_DRIVER_REVISION),
            std::string("Driver: mrvKT5810 1.0, Compiler: ") + compiler +
                ", Components: IVIEngine 20.00, VISA-Spec 5.70");

  // The callers may not rewrite the descriptor that start-up wrote.
  IviAttrFlags flags = 0;
  ASSERT_EQ(Ivi_GetAttributeFlags(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, &flags), 0);
  // Masking both flags and comparing with one checks two things: the user may not write the
  // attribute, and the attribute is not closed to all writing, which start-up needs to store the
  // descriptor.
  EXPECT_EQ(flags & (IVI_VAL_NOT_WRITABLE | IVI_VAL_NOT_USER_WRITABLE), IVI_VAL_NOT_USER_WRITABLE);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

TEST(Close, UnknownHandleIsRefusedWithoutACrash) {
  constexpr ViSession kUnknown = 0x7FFFFFF0;
  EXPECT_EQ(mrvKT5810_reset(kUnknown), IVI_ERROR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(mrvKT5810_close(kUnknown), IVI_ERROR_INVALID_SESSION_HANDLE);
  // A closed session's handle stays invalid.
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_InitWithOptions("TCPIP0::127.0.0.1::1::SOCKET", VI_FALSE, VI_FALSE, "Simulate=1", &vi),
            0);
  EXPECT_EQ(mrvKT5810_close(vi), 0);
  EXPECT_EQ(mrvKT5810_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// The session opens without the identity query, so start-up sends no "*IDN?" and these strings are
// fetched when the attributes are read. The stored response comes back without its line end.
TEST(Live, IdentityAttributesComeFromTheInstrument) {
  ScriptedInstrument instrument;
  instrument.on("*IDN?", Reply::line("Morvale,KT5810,SN4242,2.15"));
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_init(instrument.resource().c_str(), VI_FALSE, VI_FALSE, &vi), 0);
  instrument.clearLines();
  EXPECT_EQ(stringAttribute(vi, IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION), "2.15");
  EXPECT_EQ(stringAttribute(vi, IVI_ATTR_INSTRUMENT_MODEL), "KT5810");
  EXPECT_EQ(stringAttribute(vi, MRVKT5810_ATTR_ID_QUERY_RESPONSE), "Morvale,KT5810,SN4242,2.15");
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

TEST(Live, ResetRepeatsNoStartupQuery) {
  ScriptedInstrument instrument;
  ViSession vi = 0;
  ASSERT_EQ(
      mrvKT5810_InitWithOptions(instrument.resource().c_str(), VI_TRUE, VI_FALSE, "QueryInstrStatus=1", &vi),
      0);
  // The number of start-up lines is computed so that the test can wait for the last of them before
  // clearing; one arriving after the clear would be counted as part of the reset.
  const size_t startup = startupLines(false, true, 0, true).size();
  instrument.waitForLines(startup);
  instrument.clearLines();
  EXPECT_EQ(mrvKT5810_reset(vi), 0);
  // Output mode, channel selection and limit queries are absent: reset repeats only the clearing
  // and the event mask, then checks the status.
  EXPECT_EQ(linesAfter(instrument, 4), (std::vector<std::string>{"*RST", "*CLS", "*ESE 61", "*ESR?"}));
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

// A logical name of the configuration store, resolved to the scripted instrument, with a default setup.
// The store file lives in a fresh folder named by IVI_CONFIG_STORE for the test's duration.
class LogicalName : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.ready()); }
  // A default setup of one CH1 current; options are further keys of the driver session.
  void writeStore(double current, const std::string& options = "") {
    char value[32];
    const auto written =
        std::to_chars(value, value + sizeof value, current, std::chars_format::fixed, 6);  // '.' always
    writeStoreEntries("{ Attribute = \"MRVKT5810_ATTR_CURRENT\", Channel = \"CH1\", Value = " +
                          std::string(value, written.ptr) + " }",
                      options);
  }
  // The resource comes from the running instrument, so the logical name "bench" leads to it by way
  // of the KT driver session. The options are pasted in front of DefaultSetup, so each key in them
  // must end with its own newline.
  void writeStoreEntries(const std::string& entries, const std::string& options = "") {
    store_.write(
        "[LogicalNames]\nbench = \"KT\"\n\n[DriverSessions.KT]\nSoftwareModule = \"mrvKT5810\"\n"
        "IOResourceDescriptor = \"" +
        instrument_.resource() + "\"\n" + options + "DefaultSetup = [ " + entries + " ]\n");
  }
  // Entries on CH1 and CH2 of three callback kinds (real, token, boolean), and the lines they give: each
  // entry selects its own channel first, in the store's order.
  void writeTwoChannelStore(const std::string& options = "") {
    writeStoreEntries(
        "{ Attribute = \"MRVKT5810_ATTR_CURRENT\", Channel = \"CH1\", Value = 2.5 },\n"
        "  { Attribute = \"MRVKT5810_ATTR_SOURCE_TYPE\", Channel = \"CH2\", Value = 4 },\n"
        "  { Attribute = \"MRVKT5810_ATTR_OVER_VOLTAGE_PROTECTION_ENABLE\", Channel = \"CH2\", Value = true "
        "}",
        options);
  }
  // The second "CHAN 2" is expected although that channel is already selected. The values also
  // show the three conversions: 2.5 is sent with three decimals, 4 as the token CVD, and true as
  // 1.
  static std::vector<std::string> twoChannelSetupLines() {
    return {"CHAN 1", "SOUR:CURR 2.500", "CHAN 2", "SOUR:MOD CVD", "CHAN 2", "SOUR:VOLT:PROT:STAT 1"};
  }
  // Every line sent since the last clear: the error query is answered only once the instrument has
  // received all the lines before it, and is not part of the result.
  std::vector<std::string> sentUpToErrorQuery(ViSession vi) {
    ViInt32 code = 0;
    ViChar message[256] = {};
    EXPECT_EQ(mrvKT5810_error_query(vi, &code, message), 0);
    std::vector<std::string> lines = instrument_.lines();
    EXPECT_FALSE(lines.empty());
    // Removed only if it is really last; any line after it stays in the result and makes the
    // caller's comparison fail.
    if (!lines.empty() && lines.back() == "SYST:ERR?") lines.pop_back();
    // Clearing here makes each call return just what was sent since the previous one, so a test
    // can check one operation after another.
    instrument_.clearLines();
    return lines;
  }

  ScriptedInstrument instrument_;
  kt::test::TempConfigStore store_;
};

TEST_F(LogicalName, OpensTheStoredResourceAndAppliesEachEntryOnItsChannel) {
  writeTwoChannelStore();
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_init("bench", VI_FALSE, VI_FALSE, &vi), 0);
  std::vector<std::string> expected = startupLines(false, false, 0, false);
  for (const std::string& line : twoChannelSetupLines()) expected.push_back(line);
  // The setup lines follow the complete start-up sequence, so the stored values are sent only
  // after the output mode is set and the limits are read.
  EXPECT_EQ(sentUpToErrorQuery(vi), expected);
  // Once the setup is applied, the write callbacks select nothing again: the exported function does.
  EXPECT_EQ(mrvKT5810_SetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_CURRENT, 1.5), 0);
  // A single "CHAN 3" is the point: if the write callback still selected the channel as it does
  // during the setup, the line would appear twice.
  EXPECT_EQ(sentUpToErrorQuery(vi), (std::vector<std::string>{"CHAN 3", "SOUR:CURR 1.500"}));
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

// Reset with defaults applies the setup again, entry by entry on its channel, and then checks the
// instrument's status so that an error the setup caused is reported by this call. Afterwards the write
// callbacks select nothing of their own again.
struct SetupStatusCase {
  SetupStatusCase(const char* caseName, const char* esrReply) : name(caseName), statusReply(esrReply) {}
  SetupStatusCase& returns(ViStatus expected) {
    status = expected;
    return *this;
  }

  const char* name;
  const char* statusReply;  // "*ESR?" after the setup
  ViStatus status = 0;
};
void PrintTo(const SetupStatusCase& c, std::ostream* os) {
  *os << c.name;
}

// The parameter comes through WithParamInterface because LogicalName already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class ResetWithDefaultsSetup : public LogicalName, public ::testing::WithParamInterface<SetupStatusCase> {};

TEST_P(ResetWithDefaultsSetup, AppliesEachEntryOnItsChannelAndChecksStatus) {
  writeTwoChannelStore("QueryInstrStatus = true\n");
  ViSession vi = 0;
  ASSERT_EQ(mrvKT5810_init("bench", VI_FALSE, VI_FALSE, &vi), 0);
  // The result is dropped on purpose: the call waits for the start-up and first setup lines and
  // clears them, so that the comparison below begins at the reset.
  sentUpToErrorQuery(vi);
  takeError(vi);
  instrument_.once("*ESR?", Reply::line("0"));  // after the reset
  // The two one-time replies are used in order, so the check after the reset passes and only the
  // one after the setup sees the row's value.
  instrument_.once("*ESR?", Reply::line(GetParam().statusReply));
  EXPECT_EQ(mrvKT5810_ResetWithDefaults(vi), GetParam().status);
  const ErrorRecord record = takeError(vi);
  EXPECT_EQ(record.primary, GetParam().status);
  EXPECT_EQ(record.secondary, 0);
  EXPECT_EQ(record.elaboration, "");
  // "*ESR?" stands after the reset and once more after the last entry, not between entries; the
  // setup is therefore sent in full even in the row whose final check fails.
  std::vector<std::string> expected{"*RST", "*CLS", "*ESE 61", "*ESR?"};
  for (const std::string& line : twoChannelSetupLines()) expected.push_back(line);
  expected.push_back("*ESR?");
  EXPECT_EQ(sentUpToErrorQuery(vi), expected);
  EXPECT_EQ(mrvKT5810_SetAttributeViReal64(vi, "CH3", MRVKT5810_ATTR_CURRENT, 1.5), 0);
  // This ordinary write ends with its own "*ESR?", because checking was turned on in the store,
  // and again selects channel 3 just once.
  EXPECT_EQ(sentUpToErrorQuery(vi), (std::vector<std::string>{"CHAN 3", "SOUR:CURR 1.500", "*ESR?"}));
  EXPECT_EQ(mrvKT5810_close(vi), 0);
}

// 16 is bit 4 of the event status, one of the error bits, so the call returns the instrument
// status error although each write of the setup was sent.
INSTANTIATE_TEST_SUITE_P(
    Status, ResetWithDefaultsSetup,
    ::testing::Values(SetupStatusCase("Clean", "0").returns(0),
                      SetupStatusCase("ExecutionError", "16").returns(kInstrumentStatus)),
    [](const ::testing::TestParamInfo<SetupStatusCase>& info) { return info.param.name; });

// A default setup the driver refuses (above the 400 A limit) ends the start-up: the connection that
// start-up opened is closed before the session is disposed of.
TEST_F(LogicalName, FailingDefaultSetupClosesTheConnection) {
  writeStore(9999.0);
  takeError(VI_NULL);
  ViSession vi = 99;
  const ViStatus status = mrvKT5810_init("bench", VI_FALSE, VI_FALSE, &vi);
  EXPECT_EQ(status, static_cast<ViStatus>(0xBFFA0010));
  EXPECT_EQ(vi, 0u);
  // One connection shows that the failure came after the instrument was opened, which is what
  // makes the disconnect below a test of the clean-up.
  EXPECT_EQ(instrument_.connectionCount(), 1);
  EXPECT_TRUE(instrument_.waitForDisconnect());
  EXPECT_EQ(takeError(VI_NULL).primary, status);
}

}  // namespace
}  // namespace kt5810::spine_test
