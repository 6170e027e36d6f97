// Logical names from the TOML configuration store: resolution, option merging, missing and malformed
// files, and the default setup applied by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "child_process.h"
#include "config_store_path.h"
#include "engine_fixture.h"
#include "test_paths.h"

namespace kt::ivi_test {
namespace {

// A store file in a fresh temporary folder, named by IVI_CONFIG_STORE for the test's duration.
class Store {
 public:
  // Makes the folder but not the file: until write() is called, IVI_CONFIG_STORE names a path
  // where nothing exists, which the missing-file test relies on.
  Store() {
    std::string pattern =
        std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/ivi-store-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable string, and pattern
    // holds the real folder name afterwards.
    folder_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    path_ = folder_ + "/config.toml";
    // Copied before setenv, which may overwrite or free the storage that getenv points to. An
    // unset variable is kept as an empty string, which the store search treats the same way.
    previous_ = std::getenv("IVI_CONFIG_STORE") != nullptr ? std::getenv("IVI_CONFIG_STORE") : "";
    setenv("IVI_CONFIG_STORE", path_.c_str(), 1);
  }
  // The file goes first because rmdir removes nothing but an empty folder. A test that puts
  // further entries in the folder has to delete them before this runs.
  ~Store() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
    setenv("IVI_CONFIG_STORE", previous_.c_str(), 1);
  }
  // Opening truncates the file, and the temporary stream is flushed and closed at the end of the
  // statement. A loop can therefore rewrite the store for each case and resolve at once.
  void write(const std::string& text) { std::ofstream(path_) << text; }
  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_, previous_;
};

// bench reaches its descriptor through a hardware asset, simbench carries its own, and other
// belongs to a different software module so that opening it as kttest can be refused. The
// DefaultSetup entries mix attributes given by name and by number, and one entry without a
// channel.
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

// What one lookup returned, copied out of the C buffers so that it outlives them.
struct Resolved {
  ViStatus status;
  std::string resource, options;
  ViBoolean isLogicalName;
};

// Fills the outputs with marks before the call: "untouched" in both buffers and 7, which is
// neither VI_TRUE nor VI_FALSE. A refused lookup must leave the mark in resource, and a flag the
// engine forgot to set fails either comparison. Each buffer holds 255 characters and the NUL.
Resolved resolve(const char* name, const char* options) {
  char resource[256] = "untouched", merged[256] = "untouched";
  ViBoolean isLogical = 7;
  const ViStatus status = Ivi_GetInfoFromResourceName(const_cast<ViRsrc>(name), const_cast<ViString>(options),
                                                      resource, merged, &isLogical);
  return {status, resource, merged, isLogical};
}

// The first two fields are the inputs of resolve(), the rest what it must return.
struct ResolveCase {
  const char* name;
  const char* options;
  const char* resource;
  const char* merged;
  ViBoolean isLogicalName;
};

// Merged options come out in the engine's own order, not the file's: the store has Cache before
// QueryInstrStatus, the result has them the other way round. The caller's value wins over the
// store's, so Cache=1 replaces the stored false. DriverSetup comes last because its value runs to
// the end of the string, commas included: "OutputMode:CHARGE_DISCHARGE, X" replaces the stored
// setup as a whole. For a name that is not logical the options pass through unchanged, even a word
// that is no option.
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
  // A store that does not exist is no error: the name comes back as the resource and the options
  // as they were given.
  const Resolved r = resolve("bench", "Simulate=1");
  EXPECT_EQ(r.status, VI_SUCCESS);
  EXPECT_EQ(r.resource, "bench");
  EXPECT_EQ(r.options, "Simulate=1");
  EXPECT_EQ(r.isLogicalName, VI_FALSE);
}

// The one search the engine and kt5810-info make: an empty variable counts as unset, so an empty HOME never
// names /.config/ivi/config.toml, even where that file exists; a named store that is missing ends the search.
TEST(ConfigStore, SearchOrderSkipsEmptyVariables) {
  // Static, so that the lambda below can read it without a capture; a lambda with captures would
  // not convert to the function pointer in Case. "/.config/ivi/config.toml" is the bait: it is
  // what an empty HOME would give if it were simply prefixed to the rest of the path.
  static const char* const kExisting[] = {"/named.toml", "/xdg/ivi/config.toml",
                                          "/home/u/.config/ivi/config.toml", "/.config/ivi/config.toml",
                                          "/etc/ivi/config.toml"};
  auto exists = [](const std::string& path) {
    for (const char* existing : kExisting)
      if (path == existing) return true;
    return false;
  };
  // Here the bait is the one file that exists, so a search that used the empty HOME would report
  // it as found.
  auto noSystem = [](const std::string& path) { return path == "/.config/ivi/config.toml"; };
  struct Case {
    const char *store, *xdg, *home;
    bool (*exists)(const std::string&);
    const char *path, *how;
    bool found;
  };
  // The first variable that is set and not empty decides. With XDG_CONFIG_HOME at "/nowhere" the
  // search goes on to the system file and does not try HOME, although the file under /home/u
  // exists. The system path is also the answer when nothing is found, with found false.
  const Case cases[] = {
      {"/named.toml", "/xdg", "/home/u", exists, "/named.toml", "$IVI_CONFIG_STORE", true},
      {"/missing.toml", "/xdg", "/home/u", exists, "/missing.toml", "$IVI_CONFIG_STORE", false},
      {"", "/xdg", "/home/u", exists, "/xdg/ivi/config.toml", "user", true},
      {nullptr, "", "/home/u", exists, "/home/u/.config/ivi/config.toml", "user", true},
      {nullptr, "/nowhere", "/home/u", exists, "/etc/ivi/config.toml", "system", true},
      {nullptr, nullptr, "", exists, "/etc/ivi/config.toml", "system", true},
      {nullptr, nullptr, "", noSystem, "/etc/ivi/config.toml", "system", false},
      {nullptr, nullptr, nullptr, exists, "/etc/ivi/config.toml", "system", true},
  };
  for (const Case& c : cases) {
    // The probe is passed in, so the rows do not depend on which files this machine has.
    const kt::runtime::ConfigStoreLocation found =
        kt::runtime::locateConfigStore({c.store, c.xdg, c.home}, c.exists);
    // A null pointer must not reach std::string, and "-" keeps an unset variable apart from an
    // empty one in the failure text.
    const std::string row =
        std::string(c.store ? c.store : "-") + " " + (c.xdg ? c.xdg : "-") + " " + (c.home ? c.home : "-");
    EXPECT_EQ(found.path, c.path) << row;
    EXPECT_STREQ(found.how, c.how) << row;
    EXPECT_EQ(found.exists, c.found) << row;
  }
}

// The engine resolves names from the user's store under HOME; an empty HOME names none.
TEST(ConfigStore, TheEngineFindsTheUsersStoreUnderHomeButNotUnderAnEmptyOne) {
  kt::test::TempDir home;
  // mkdir makes one level at a time, so the parent has to come first.
  ASSERT_EQ(mkdir(home.file(".config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(home.file(".config/ivi").c_str(), 0700), 0);
  home.write(
      ".config/ivi/config.toml",
      "[LogicalNames]\nbench = \"KT\"\n[DriverSessions.KT]\nIOResourceDescriptor = \"ASRL1::INSTR\"\n");
  // After the loop these pointers serve just to tell a variable that was set from one that was
  // not. The text is copied into previous, since the setenv calls below may invalidate what getenv
  // returned.
  const char* saved[3];
  const char* const names[3] = {"IVI_CONFIG_STORE", "XDG_CONFIG_HOME", "HOME"};
  std::string previous[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = std::getenv(names[i]);
    if (saved[i] != nullptr) previous[i] = saved[i];
  }
  struct Case {
    std::string home;
    const char* resource;
    ViBoolean isLogicalName;
  };
  const bool systemStore = access("/etc/ivi/config.toml", F_OK) == 0;
  // With HOME at the temporary folder bench resolves through its store; with HOME empty no store
  // is found and the name comes back as it is.
  const Case cases[] = {{home.path(), "ASRL1::INSTR", VI_TRUE}, {"", "bench", VI_FALSE}};
  for (const Case& c : cases) {
    if (c.home.empty() && systemStore) continue;  // the machine's own store would answer
    // Both variables ahead of HOME must be out of the way: a named store would end the search, and
    // a set XDG_CONFIG_HOME would be used instead of HOME.
    setenv("IVI_CONFIG_STORE", "", 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home.c_str(), 1);
    const Resolved r = resolve("bench", "");
    EXPECT_EQ(hex(r.status), hex(VI_SUCCESS)) << "HOME=" << c.home;
    EXPECT_EQ(r.resource, c.resource) << "HOME=" << c.home;
    EXPECT_EQ(r.isLogicalName, c.isLogicalName) << "HOME=" << c.home;
  }
  // The checks in the loop are EXPECT, which does not leave the function, so the environment is
  // restored after a failed one too. A variable that was unset is unset again rather than left
  // empty.
  for (int i = 0; i < 3; ++i) {
    if (saved[i] != nullptr)
      setenv(names[i], previous[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

// The engine's elaboration of the thread's last refusal, and its primary status.
std::string recordedElaboration(ViStatus* primary = nullptr) {
  ViStatus code = 0;
  char elaboration[256] = "";
  // Session 0 asks for the calling thread's error, as resolve() has no session. ASSERT cannot be
  // used here, because it returns without a value from a function that must return a string.
  EXPECT_EQ(Ivi_GetErrorInfo(0, &code, VI_NULL, elaboration), VI_SUCCESS);
  if (primary != nullptr) *primary = code;
  return elaboration;
}

// The control for the fault tests: it is not a logical name in any store written here, so it must
// resolve whatever the file's state.
const char* kDescriptor = "TCPIP0::10.0.0.5::5025::SOCKET";

// For nesting cases the last key is added by the caller: repeated("x.", 31) + "x" is a key of 32
// levels, the deepest allowed.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// text is a std::string because one case holds a NUL byte and others are built at run time.
struct FileFaultCase {
  const char* what;
  std::string text;
  const char* message;  // the elaboration after "<path>:"
};

// Faults of the file as a whole: nothing in it can be trusted, so every logical name is refused with the
// file and line; a resource descriptor, which no store can change, still passes through.
TEST(ConfigStore, FileFaultsRefuseNamesButNotResourceDescriptors) {
  // The number that starts each message is the line of the fault. The key of 500000 levels makes a
  // file of 1000019 bytes, below the limit of 1048576, so it is refused for its depth and not for
  // its size. The syntax case gives just "3: ", leaving the parser's wording open.
  const FileFaultCase cases[] = {
      {"syntax", "[LogicalNames]\nbench = \"KT\"\nbroken = \n", "3: "},
      {"unknown section", "[Sessions]\n", "1: unknown section 'Sessions'"},
      {"section that is no table", "LogicalNames = 5\n", "1: LogicalNames must be a table"},
      {"a dotted key of 32 levels is parsed", repeated("x.", 31) + "x = 1\n", "1: unknown section 'x'"},
      {"one of 33 levels is not", repeated("x.", 32) + "x = 1\n",
       "1: expected tables, arrays and dotted keys nested at most 32 deep"},
      {"dotted key of 10000 levels", "[LogicalNames]\n\n" + repeated("a.", 9999) + "a = 1\n",
       "3: expected tables, arrays and dotted keys nested at most 32 deep"},
      {"table header of 10000 levels", "# deep\n[" + repeated("a.", 9999) + "a]\n",
       "2: expected tables, arrays and dotted keys nested at most 32 deep"},
      {"arrays nested 10000 deep", "x = " + repeated("[", 10000) + repeated("]", 10000) + "\n",
       "1: expected tables, arrays and dotted keys nested at most 32 deep"},
      {"dotted key of 500000 levels, 1 MB", "[LogicalNames]\n" + repeated("a.", 499999) + "a = 1\n",
       "2: expected tables, arrays and dotted keys nested at most 32 deep"},
      {"inline tables nested 10000 deep", "x = " + repeated("{a=", 10000) + "1" + repeated("}", 10000) + "\n",
       "1: expected tables, arrays and dotted keys nested at most 32 deep"},
      // 18 levels of header, 10 of dotted key and 5 of inline tables: no part alone is too deep, together
      // they are.
      {"levels that add up",
       "[" + repeated("h.", 17) + "h]\n" + repeated("k.", 9) + "k = " + repeated("{ x = ", 5) + "1" +
           repeated(" }", 5) + "\n",
       "2: expected tables, arrays and dotted keys nested at most 32 deep"},
      {"NUL byte", "[LogicalNames]\nbench = \"KT\"\n\n# " + std::string(1, '\0') + "\n",
       "4: expected text, found a NUL byte"},
      // Characters the parser is handed where it has made sure of nothing: a syntax error, not an abort.
      {"header that no key can start", "[LogicalNames]\n[\\a]\n",
       "2: Error while parsing key: expected bare key starting character or string delimiter, saw '\\'"},
      {"control character in a header", "[\a]\n",
       "1: Error while parsing key: expected bare key starting character or string delimiter, saw "
       "'\\u0007'"},
      {"closing brace in an array", "x = [}]\n",
       "1: Error while parsing value: could not determine value type"},
  };
  Store store;
  for (const FileFaultCase& c : cases) {
    store.write(c.text);
    // Cleared so that the elaboration read below can come from this case alone.
    ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
    const Resolved r = resolve("bench", "");
    EXPECT_EQ(hex(r.status), hex(IVI_ERROR_INVALID_FILE_FORMAT)) << c.what;
    EXPECT_EQ(r.resource, "untouched") << c.what;
    ViStatus primary = 0;
    const std::string elaboration = recordedElaboration(&primary);
    EXPECT_EQ(hex(primary), hex(IVI_ERROR_INVALID_FILE_FORMAT)) << c.what;
    // Compared as a prefix, since some expected messages are just the start of the text. The path
    // is part of it, so the message leads to the right file.
    const std::string expected = store.path() + ":" + c.message;
    EXPECT_EQ(elaboration.substr(0, expected.size()), expected) << c.what;

    // The refusal of bench is still recorded at this point. Without this call the check for an
    // empty elaboration below would see it instead of showing that the descriptor's lookup
    // recorded nothing.
    ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
    const Resolved plain = resolve(kDescriptor, "Simulate=1");
    EXPECT_EQ(hex(plain.status), hex(VI_SUCCESS)) << c.what;
    EXPECT_EQ(plain.resource, kDescriptor) << c.what;
    EXPECT_EQ(plain.options, "Simulate=1") << c.what;
    EXPECT_EQ(plain.isLogicalName, VI_FALSE) << c.what;
    EXPECT_EQ(recordedElaboration(), "") << c.what;
  }
}

// Dots, brackets and braces in strings, comments and numbers are no nesting.
TEST(ConfigStore, NestingCountsOnlyKeysTablesAndArrays) {
  Store store;
  // 40 repeats, so that counting any one of these characters as nesting would pass the limit of
  // 32.
  const std::string many = repeated(".[{", 40);
  // The characters are put in a comment after a header, a quoted key, a string with an escaped
  // quote in its middle, and a multi-line literal. That literal ends in four quotes, the first of
  // which is still text, so a scanner that stops at the wrong place reads the rest wrongly. The 40
  // inline tables are siblings: each closes before the next opens, so their depth does not add up.
  store.write("[LogicalNames]  # " + many + "\n" + "bench = \"KT\"\n" + "[DriverSessions.\"K" +
              repeated(".", 40) + "\"]\nIOResourceDescriptor = \"ASRL9::INSTR\"\n" + "[DriverSessions.KT]\n" +
              "IOResourceDescriptor = \"ASRL1::INSTR\"\n" + "Description = \"" + many + "\\\"" + many +
              "\"\n" + "DriverSetup = '''\n" + many + "\n" + many + "''''\n" + "DefaultSetup = [\n" +
              repeated("  { Attribute = 'A.B', Value = 1.5 },\n", 40) + "]\n");
  const Resolved r = resolve("bench", "");
  EXPECT_EQ(hex(r.status), hex(VI_SUCCESS)) << recordedElaboration();
  EXPECT_EQ(r.resource, "ASRL1::INSTR");
  EXPECT_EQ(r.isLogicalName, VI_TRUE);
}

// A store that is not a regular file, or is larger than 1 MiB, is refused at once, without reading more
// than 1 MiB of it and without waiting for a writer.
TEST(ConfigStore, OnlyRegularFilesOfAtMostOneMebibyteAreRead) {
  Store store;
  const std::string folder = store.path().substr(0, store.path().rfind('/'));
  const std::string fifo = folder + "/fifo.toml", zero = folder + "/zero.toml", dir = folder + "/dir.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The link has to be judged by its target, a character device that would supply bytes without
  // end.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // One '#', 1022 letters and a newline: 1024 bytes, so that the sizes below can be counted in
  // whole lines.
  const std::string comment = "#" + std::string(1022, 'x') + "\n";  // 1 KiB
  struct Case {
    std::string path;
    std::string text;  // written to the store's own file
    ViStatus status;
    const char* message;
  };
  const Case cases[] = {
      {fifo, "", IVI_ERROR_READING_FILE, ": the configuration store is not a regular file"},
      {zero, "", IVI_ERROR_READING_FILE, ": the configuration store is not a regular file"},
      {dir, "", IVI_ERROR_READING_FILE, ": the configuration store is not a regular file"},
      {store.path(), repeated(comment, 1024) + "\n", IVI_ERROR_READING_FILE,
       ": the configuration store is larger than 1 MiB"},
      {store.path(), repeated(comment, 1023) + "[LogicalNames]\nbench = \"KT\"\n" + std::string(990, '#'),
       IVI_ERROR_INVALID_FILE_FORMAT, ":1025: logical name 'bench' refers to an unknown driver session 'KT'"},
  };
  for (const Case& c : cases) {
    store.write(c.text);
    // Replaces the path that Store set, as the first three cases are separate entries beside its
    // file.
    setenv("IVI_CONFIG_STORE", c.path.c_str(), 1);
    ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
    // A FIFO without a writer or /dev/zero would block or grow for ever if opened and read; refused by
    // their type, they come back at once. The bound is far above any tree's time (sanitizers included)
    // and only catches a hang: the 1 MiB files, which are parsed, are not timed.
    const auto start = std::chrono::steady_clock::now();
    const Resolved r = resolve("bench", "");
    if (c.text.empty()) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.path;
    }
    EXPECT_EQ(hex(r.status), hex(c.status)) << c.path;
    ViStatus primary = 0;
    EXPECT_EQ(recordedElaboration(&primary), c.path + c.message);
    EXPECT_EQ(hex(primary), hex(c.status));
    EXPECT_EQ(hex(resolve(kDescriptor, "").status), hex(VI_SUCCESS)) << c.path;
  }
  setenv("IVI_CONFIG_STORE", store.path().c_str(), 1);
  // These must go before the Store is destroyed, or its rmdir would find the folder not empty.
  // Removing the link leaves its target alone.
  std::remove(fifo.c_str());
  std::remove(zero.c_str());
  rmdir(dir.c_str());
}

// benchTarget is raw TOML: a text carries its own quotes, so "5" without them is a number and must
// be refused as no text.
struct EntryFaultCase {
  const char* benchTarget;  // the value of logical name bench (line 3)
  const char* entries;      // the store from line 7 on
  const char* message;      // the elaboration after "<path>:"
};

// One broken entry refuses only the logical names that lead to it: every other name, any name that is no
// logical name and every resource descriptor resolve as if it were not there.
TEST(ConfigStore, EntryFaultsRefuseOnlyTheNamesThatLeadToThem) {
  const EntryFaultCase cases[] = {
      {"\"Missing\"", "", "3: logical name 'bench' refers to an unknown driver session 'Missing'"},
      {"5", "", "3: logical name 'bench' must be a text"},
      {"\"A\"", "[DriverSessions.A]\nIOResourceDescriptor = \"ASRL1::INSTR\"\nSimlate = true\n",
       "9: unknown key 'Simlate' in driver session 'A'"},
      {"\"A\"", "[DriverSessions.A]\nIOResourceDescriptor = \"ASRL1::INSTR\"\nCache = 1\n",
       "9: Cache must be true or false"},
      {"\"A\"", "[DriverSessions.A]\nCache = true\n",
       "7: driver session 'A' needs an IOResourceDescriptor or a HardwareAsset"},
      {"\"A\"", "[DriverSessions.A]\nHardwareAsset = \"Nowhere\"\n", "8: unknown hardware asset 'Nowhere'"},
      {"\"A\"", "[DriverSessions.A]\nHardwareAsset = \"Lab\"\n[HardwareAssets.Lab]\nDescripton = \"x\"\n",
       "10: unknown key 'Descripton' in hardware asset 'Lab'"},
      {"\"A\"", "[DriverSessions.A]\nHardwareAsset = \"Lab\"\n[HardwareAssets.Lab]\nDescription = \"x\"\n",
       "9: hardware asset 'Lab' has no IOResourceDescriptor"},
      {"\"A\"",
       "[DriverSessions.A]\nIOResourceDescriptor = \"ASRL1::INSTR\"\nDefaultSetup = [ { Attribute = \"X\" } "
       "]\n",
       "9: a DefaultSetup entry needs Attribute and Value"},
      {"\"A\"", "[DriverSessions]\nA = 5\n", "8: a driver session must be a table"},
  };
  Store store;
  for (const EntryFaultCase& c : cases) {
    store.write(std::string("[LogicalNames]\ngood = \"B\"\nbench = ") + c.benchTarget +
                "\n[DriverSessions.B]\nIOResourceDescriptor = \"ASRL2::INSTR\"\nCache = false\n" + c.entries);
    ASSERT_EQ(Ivi_ClearErrorInfo(0), VI_SUCCESS);
    const Resolved r = resolve("bench", "");
    EXPECT_EQ(hex(r.status), hex(IVI_ERROR_INVALID_FILE_FORMAT)) << c.message;
    EXPECT_EQ(r.resource, "untouched") << c.message;
    ViStatus primary = 0;
    EXPECT_EQ(recordedElaboration(&primary), store.path() + ":" + c.message);
    EXPECT_EQ(hex(primary), hex(IVI_ERROR_INVALID_FILE_FORMAT));

    // Uses the same broken file. Cache=0 comes from session B and Simulate=1 from the caller, so
    // the good entry is really read and merged, not just let through.
    const Resolved good = resolve("good", "Simulate=1");
    EXPECT_EQ(hex(good.status), hex(VI_SUCCESS)) << c.message;
    EXPECT_EQ(good.resource, "ASRL2::INSTR");
    EXPECT_EQ(good.options, "Cache=0, Simulate=1");
    EXPECT_EQ(good.isLogicalName, VI_TRUE);
    // bench2 begins with the name of the broken entry, so matching by prefix would refuse it.
    for (const char* plain : {kDescriptor, "bench2"}) {
      const Resolved p = resolve(plain, "Simulate=1");
      EXPECT_EQ(hex(p.status), hex(VI_SUCCESS)) << plain << " " << c.message;
      EXPECT_EQ(p.resource, plain);
      EXPECT_EQ(p.isLogicalName, VI_FALSE);
    }
  }
  // A broken session that no logical name leads to stops nothing.
  store.write(
      "[LogicalNames]\ngood = \"B\"\n[DriverSessions.B]\nIOResourceDescriptor = \"ASRL2::INSTR\"\n"
      "[DriverSessions.Orphan]\nBad = 1\n");
  EXPECT_EQ(hex(resolve("good", "").status), hex(VI_SUCCESS));
}

TEST(ConfigStore, ResultsThatDoNotFitAreRefusedNotCut) {
  Store store;
  // No store is written, so the name is passed through as the resource and meets the 256-byte
  // buffer: 255 characters and the NUL fit, 300 do not.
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
  // The lookup has to come first. The merged options are just "Simulate=1" and hold neither the
  // logical name nor the descriptor, so the engine itself carries both from the lookup to the
  // session created after it.
  EngineSession session(r.options.c_str());
  ASSERT_EQ(session.status(), VI_SUCCESS);
  const ViSession vi = session.vi();
  char text[256];
  ASSERT_EQ(Ivi_GetAttributeViString(vi, "", IVI_ATTR_LOGICAL_NAME, 0, sizeof text, text), VI_SUCCESS);
  EXPECT_STREQ(text, "simbench");
  ASSERT_EQ(Ivi_GetAttributeViString(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, sizeof text, text),
            VI_SUCCESS);
  EXPECT_STREQ(text, "TCPIP0::localhost::5025::SOCKET");
  // The default setup refers to attributes such as TEST_PLAIN by name, so they must be registered
  // before it is applied.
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
  // The store gives this value as the integer 4 and without a channel; it is read back as a real
  // from the session as a whole.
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
  // Read from the session, unlike the lookup refusals above, which have no session and are read
  // from the thread.
  ASSERT_EQ(Ivi_GetErrorInfo(session.vi(), VI_NULL, VI_NULL, elaboration), VI_SUCCESS);
  EXPECT_EQ(std::string(elaboration),
            store.path() + ":8: the default setup of attribute TEST_RANGED on CH1 failed.");
}

TEST(ConfigStore, LogicalNameOfAnotherDriverIsRefused) {
  Store store;
  store.write(kStore);
  // The lookup itself succeeds, since it is not told which driver will open the name. The mismatch
  // between otherdriver and kttest shows when the session is created, and vi must then stay 0.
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
  // This test has no Store to put the variable back, so it is pointed at a missing file before the
  // checks, and later tests do not pick up the example.
  setenv("IVI_CONFIG_STORE", "/nonexistent/kt5810-test-config.toml", 1);
  EXPECT_EQ(hex(r.status), hex(VI_SUCCESS));
  EXPECT_EQ(r.isLogicalName, VI_TRUE);
  EXPECT_EQ(r.resource, "TCPIP0::192.168.10.20::5025::SOCKET");
  // The example sets every option that appears here, so this line shows the whole order in which
  // the engine writes them, with DriverSetup at the end.
  EXPECT_EQ(r.options,
            "RangeCheck=1, QueryInstrStatus=1, Cache=1, Simulate=0, RecordCoercions=0, InterchangeCheck=0, "
            "DriverSetup=OutputMode:CHARGE_DISCHARGE");
}

}  // namespace
}  // namespace kt::ivi_test
