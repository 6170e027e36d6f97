// The real kt5810-emulator program: its command line, its announcement, the pseudo-terminal, clean ends on
// signals, and an independent VISA client (PyVISA) talking to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "emulator_peer.h"

namespace emulator::test {
namespace {

// Runs the emulator as a child process and checks what a user sees: its printed lines, exit
// status, and replies over TCP, the pseudo-terminal and PyVISA. Tests that talk to it pass port 0,
// take the real port from the first output line through listeningPort(), and only then read the
// lines of further listeners, so that order matters. Tests of configuration errors mostly call
// loadConfigFile() in this process on temporary files, while runEmulator() covers runs that end by
// themselves.
TEST(Program, AnnouncesItsPortServesAndEndsCleanlyOnSignals) {
  // Each signal needs a child of its own, since the first one ends the program.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ChildEmulator child({"--port", "0", "--time-scale", "0"});
    std::string first;
    int port = child.listeningPort(&first);
    ASSERT_GT(port, 0) << first;
    {
      Client c(port);
      EXPECT_EQ(c.query("*IDN?"), "Morvale,KT5810,EMU00001,1.00");
      Client idle(port);  // a client still connected at the signal does not hold the program up
      kill(child.pid(), sig);
      int status = child.waitExit(5000);
      // waitExit() gives -1 if the program has not ended in time; that is no wait status, so it is
      // ruled out before the macros decode it.
      ASSERT_NE(status, -1) << "still running";
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(idle.closedWithin(1000));
    }
  }
}

// With --vxi11 and --hislip the lines after the first name their listeners, which accept connections.
TEST(Program, AnnouncesItsLanListeners) {
  // The VXI-11 line is read first although --hislip comes first here: the announcements do not
  // follow the order of the arguments.
  ChildEmulator child({"--port", "0", "--time-scale", "0", "--hislip", "0", "--vxi11", "--portmapper", "0"});
  int port = child.listeningPort();
  ASSERT_GT(port, 0);
  int core = 0, portmapper = 0, hislip = 0;
  std::string line = child.readLine();
  ASSERT_EQ(std::sscanf(line.c_str(), "vxi11 listening on 127.0.0.1:%d, portmapper %d", &core, &portmapper),
            2)
      << line;
  line = child.readLine();
  ASSERT_EQ(std::sscanf(line.c_str(), "hislip listening on 127.0.0.1:%d", &hislip), 1) << line;
  // sscanf stops after its last conversion and would accept trailing text, so the line is rebuilt
  // from the parsed port and compared whole.
  EXPECT_EQ(line, "hislip listening on 127.0.0.1:" + std::to_string(hislip));
  for (int p : {core, portmapper, hislip}) {
    int fd = kt::test::connectLoopback(p);
    EXPECT_GE(fd, 0) << p;
    if (fd >= 0) close(fd);
  }
}

TEST(Program, TimeScaleDrivesTheClockFromRealTime) {
  // At this scale one microsecond of real time is one simulated second, so two queries in a row
  // cannot read the same time unless the clock stands still.
  ChildEmulator child({"--port", "0", "--time-scale", "1000000"});
  int port = child.listeningPort();
  ASSERT_GT(port, 0);
  Client c(port);
  double t1 = realOf(c.query("EMUL:TIME?"));
  double t2 = realOf(c.query("EMUL:TIME?"));
  EXPECT_GT(t2, t1);  // a round trip takes microseconds of real time, seconds of simulated time
  EXPECT_EQ(c.query("EMUL:TIME:SCAL?"), "1000000");
  // Frozen, only EMUL:STEP moves it.
  c.command("EMUL:TIME:SCAL 0");
  double frozen = realOf(c.query("EMUL:TIME?"));
  // Exact equality is intended: with scale 0 no time may pass between the two queries, however
  // long they take.
  EXPECT_EQ(realOf(c.query("EMUL:TIME?")), frozen);
  c.command("EMUL:STEP 12.5");
  EXPECT_NEAR(realOf(c.query("EMUL:TIME?")), frozen + 12.5, 1e-5);
}

TEST(Program, HelpAndBadArguments) {
  {
    ChildEmulator child({"--help"});
    std::string text = child.readAll();
    EXPECT_NE(text.find("--time-scale"), std::string::npos);
    EXPECT_NE(text.find("EMUL:STEP"), std::string::npos);
    int status = child.waitExit(5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // One refusal of each kind: an unknown option, a port above 65535, a negative scale and a file
  // that does not exist. All must end with status 2.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--port", "70000"}, {"--time-scale", "-1"}, {"--config", "/nonexistent/kt.ini"}}) {
    ChildEmulator child(args);
    int status = child.waitExit(5000);
    // A timeout fails here too, because WIFEXITED is false for the -1 that waitExit() then
    // returns.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
  }
}

// What the program prints on both its outputs, and its exit status.
std::pair<std::string, int> runEmulator(const std::string& args) {
  // The shell splits args at spaces and would interpret special characters in them; 2>&1 merges
  // both outputs into the one pipe that popen reads.
  FILE* p = popen((kt::test::emulatorProgram() + " " + args + " 2>&1").c_str(), "r");
  // No real exit status is negative, so -1 cannot match an expected one.
  if (p == nullptr) return {"", -1};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int status = pclose(p);
  // A crash gives -1, or 128 plus the signal number if the shell waited for the program; either
  // way it differs from the statuses 0, 1 and 2 expected by the callers.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Program, VersionAndOneLineUsageErrors) {
  struct Case {
    const char* args;
    std::string output;
    int status;
  };
  // Output is compared whole, so an extra line fails a case. Status 2 marks a refused command
  // line; the incomplete multicast address gives 1 instead. Several values sit just past a limit,
  // such as 65536 for a port, and "1,5" must be refused rather than read as 1.
  const Case cases[] = {
      {"--version", "kt5810-emulator " KT_VERSION "\n", 0},
      {"--foo", "kt5810-emulator: unknown option --foo; see --help\n", 2},
      {"--port 0 stray", "kt5810-emulator: unknown option stray; see --help\n", 2},
      {"--port", "kt5810-emulator: --port: 1 required N missing; see --help\n", 2},
      {"--pty=1", "kt5810-emulator: pty was given a disallowed flag override; see --help\n", 2},
      {"--port 70000", "kt5810-emulator: bad port\n", 2},
      {"--time-scale 1,5", "kt5810-emulator: bad time scale\n", 2},
      {"--vxi11 --portmapper -1", "kt5810-emulator: bad portmapper port\n", 2},
      {"--hislip 65536", "kt5810-emulator: bad HiSLIP port\n", 2},
      {"--mdns --mdns-port 65536", "kt5810-emulator: bad mDNS port\n", 2},
      {"--port 0 --mdns --mdns-group 224.0.0", "kt5810-emulator: not an IPv4 address: 224.0.0\n", 1},
      {"--vxi11=1", "kt5810-emulator: vxi11 was given a disallowed flag override; see --help\n", 2},
      {"--max-clients 0", "kt5810-emulator: bad number of clients\n", 2},
      {"--max-links 4097", "kt5810-emulator: bad number of links\n", 2},
      {"--evict-after 1.5", "kt5810-emulator: bad eviction time\n", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runEmulator(c.args), std::make_pair(c.output, c.status)) << c.args;
  }
  // The help names every option.
  auto [help, status] = runEmulator("--help");
  EXPECT_EQ(status, 0);
  // The argument placeholders are part of the search text, so the help must show which options
  // take a value.
  for (const char* option :
       {"--bind ADDR", "--port N", "--pty", "--vxi11", "--portmapper PORT", "--hislip PORT", "--mdns",
        "--mdns-group ADDR", "--mdns-port PORT", "--max-clients N", "--evict-after MS", "--max-links N",
        "--time-scale X", "--config FILE", "--version", "-h,--help"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(Program, ConfigFileSetsIdentityLimitsPacksAndAmbient) {
  // [pack] applies to every channel and [channel2] then overrides only its cell count, so channel
  // 2 keeps soc = 100 from [pack].
  std::string path = writeTempFile(
      "# bench pack\n"
      "[identity]\nserial = \"SN-42\"\nfirmware = \"2.15\"\n"
      "[spec]\nvoltage_high = 1500\n"
      "[battery_spec]\nvoh_high = 1800.5\n"
      "[ambient]\ntemperature = 30\n"
      "[pack]   # every channel\ncells = 4  # in series\nsoc = 100\n"
      "[channel2]\ncells = 2\n");
  ChildEmulator child({"--port", "0", "--time-scale", "0", "--config", path});
  int port = child.listeningPort();
  ASSERT_GT(port, 0);
  Client c(port);
  EXPECT_EQ(c.query("*IDN?"), "Morvale,KT5810,SN-42,2.15");
  EXPECT_EQ(c.query("SPEC:VOLT:HIGH?"), "1500");
  EXPECT_EQ(splitFields(c.query("BATT:SPEC:ALL?"))[15], "1800.5");
  auto f = splitFields(c.query("MEAS:ALL?"));
  // The ambient temperature of 30 is reported in hundredths: 30 x 100 = 3000.
  EXPECT_EQ(f[3], "3000");
  EXPECT_EQ(f[11], "16.800");  // four cells at 4.2 V
  c.command("CHAN 2");
  // Two cells from [channel2], still full through [pack]: 2 x 4.2 V = 8.4 V.
  EXPECT_EQ(splitFields(c.query("MEAS:ALL?"))[11], "8.400");
  std::remove(path.c_str());

  // A string where a number is needed must stop the program with status 2, not leave the default
  // in force.
  std::string bad = writeTempFile("[spec]\nvoltage_high = \"lots\"\n");
  ChildEmulator refused({"--port", "0", "--config", bad});
  int status = refused.waitExit(5000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  std::remove(bad.c_str());
}

// A refusal names the file; a name ending in .ini is read in the older INI form.
TEST(Program, ConfigFileErrorsNameTheFileAndIniNamesReadTheOlderForm) {
  std::string path = writeTempFile("[pack]\nsoc = 101\n");
  Config config;
  std::string error;
  EXPECT_FALSE(loadConfigFile(path, config, error));
  EXPECT_EQ(error, path + ": line 2: soc must be a number from 0 to 100");
  std::remove(path.c_str());

  std::string ini = writeTempFile("[identity]\nserial = SN-7  # unquoted\n");
  // The suffix of the name selects the format, so the file is renamed before loading; the unquoted
  // serial is valid only in the INI form.
  ASSERT_EQ(std::rename(ini.c_str(), (ini + ".ini").c_str()), 0);
  EXPECT_TRUE(loadConfigFile(ini + ".ini", config, error)) << error;
  EXPECT_EQ(config.identity.serial, "SN-7");
  // After the rename nothing is left under the old name, which makes it a path that cannot be
  // opened.
  EXPECT_FALSE(loadConfigFile(ini, config, error));
  EXPECT_EQ(error, ini + ": cannot read the file");
  std::remove((ini + ".ini").c_str());
}

// Only a regular file is read, and none larger than a hand-written file can be: a FIFO would hold the
// emulator in open() and /dev/zero would never end.
TEST(Program, ConfigFileMustBeARegularFileOfAtMostAMegabyte) {
  // writeTempFile() serves only to obtain an unused name; the file is removed and a directory made
  // in its place.
  std::string dir = writeTempFile("");
  std::remove(dir.c_str());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  std::string fifo = dir + "/fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = dir + "/big.toml";
  {
    // The text is 2 + 1048576 + 1 = 1048579 bytes, three over the limit. It is a single comment
    // and so valid TOML, which leaves the size as the only reason to refuse it.
    std::string text = "# " + std::string((1u << 20), 'x') + "\n";
    FILE* f = std::fopen(big.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const struct {
    std::string path, error;
  } cases[] = {
      {dir, dir + ": expected a regular file, found a directory"},
      {fifo, fifo + ": expected a regular file, found a FIFO"},
      {"/dev/zero", "/dev/zero: expected a regular file, found a character device"},
      {big, big + ": expected at most 1048576 bytes"},
  };
  for (const auto& c : cases) {
    Config config;
    std::string error;
    EXPECT_FALSE(loadConfigFile(c.path, config, error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
  // The entries go first, since rmdir removes only an empty directory.
  std::remove(big.c_str());
  std::remove(fifo.c_str());
  ::rmdir(dir.c_str());
}

// toml++ descends once per level of nesting: a file nested deeper than 32 levels is refused with its file
// and line before it is parsed, where it would have overflowed the stack; 32 levels are parsed.
TEST(Program, ConfigNestedTooDeepIsRefusedWithItsFileAndLine) {
  auto repeated = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  const std::string deep = "expected tables, arrays and dotted keys nested at most 32 deep";
  // [pack] counts as one level: with 31 times "a." and the last a that makes 1 + 31 + 1 = 33,
  // which is refused. With 30 it is 32, and the error about an unknown key shows that the file got
  // through the parser. The arrays and inline tables are never closed, yet the depth is what must
  // be reported. The NUL is added as a std::string because inside a literal it would end the text
  // there.
  const struct {
    const char* what;
    std::string text, error;  // error after "<file>: "
  } cases[] = {
      {"dotted key of 500000 levels, 1 MB", "[pack]\n" + repeated("a.", 499999) + "a = 1\n",
       "line 2: " + deep},
      {"table header of 500000 levels", "# pack\n\n[" + repeated("a.", 499999) + "a]\n", "line 3: " + deep},
      {"arrays nested 200000 deep", "[pack]\nx = " + repeated("[", 200000) + "\n", "line 2: " + deep},
      {"inline tables nested 100000 deep", "[pack]\nx = " + repeated("{a=", 100000) + "\n",
       "line 2: " + deep},
      {"33 levels", "[pack]\n" + repeated("a.", 31) + "a = 1\n", "line 2: " + deep},
      {"32 levels are parsed", "[pack]\n" + repeated("a.", 30) + "a = 1\n", "line 2: unknown key a"},
      {"NUL byte", "[pack]\ncells = 4\n# " + std::string(1, '\0') + "\n",
       "line 3: expected text, found a NUL byte"},
  };
  for (const auto& c : cases) {
    const std::string path = writeTempFile(c.text);
    Config config;
    std::string error;
    EXPECT_FALSE(loadConfigFile(path, config, error)) << c.what;
    EXPECT_EQ(error, path + ": " + c.error) << c.what;
    std::remove(path.c_str());
  }
  // The program itself ends with the refusal and status 2, not with a signal.
  const std::string path = writeTempFile(cases[0].text);
  // The whole output is the refusal, so no listening port was announced before the file was
  // rejected.
  EXPECT_EQ(runEmulator("--port 0 --config " + path),
            std::make_pair("kt5810-emulator: " + path + ": line 2: " + deep + "\n", 2));
  std::remove(path.c_str());
}

TEST(Program, SerialPseudoTerminal) {
  ChildEmulator child({"--port", "0", "--pty", "--time-scale", "0"});
  int port = child.listeningPort();
  ASSERT_GT(port, 0);
  std::string line = child.readLine();
  ASSERT_EQ(line.compare(0, 4, "pty "), 0) << line;
  // The device path follows the four characters of "pty ". O_NOCTTY keeps the terminal from
  // becoming the controlling terminal of the test process.
  int fd = open(line.c_str() + 4, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << line;
  termios tio{};
  tcgetattr(fd, &tio);
  // Raw mode is set before anything is written; otherwise the terminal could echo input and
  // translate line ends, and the reply would not compare byte for byte.
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  // The first line gives no reply; the second holds two queries, whose answers come back on one
  // line joined by a semicolon. sizeof q - 1 leaves out the terminating NUL.
  const char q[] = "CHAN 3\n*IDN?;CHAN?\n";
  ASSERT_EQ(write(fd, q, sizeof q - 1), static_cast<ssize_t>(sizeof q - 1));
  std::string got;
  // The reply may arrive in pieces, so reading goes on until a line feed. A silence of 5 s, an
  // error or an end of file stops the loop, and the comparison below then fails with what did
  // arrive.
  while (got.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "Morvale,KT5810,EMU00001,1.00;3\n");
  close(fd);
  // The serial port and the socket reach the same instrument.
  Client c(port);
  EXPECT_EQ(c.query("CHAN?"), "3");
}

// PyVISA with pyvisa-py over the raw socket and over VXI-11 ("vxi11 listening on HOST:PORT, portmapper
// PORT" after the first line).
class IndependentVisaClient : public ::testing::TestWithParam<bool> {};

TEST_P(IndependentVisaClient, ExchangesAndMeasures) {
  // The check uses the same interpreter that runs the peer script below, and it skips the test
  // before any emulator is started.
  if (std::system("/usr/bin/python3 -c 'import pyvisa, pyvisa_py' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3-pyvisa and python3-pyvisa-py are not installed (apt-get install python3-pyvisa "
                    "python3-pyvisa-py)";
  }
  const bool vxi11 = GetParam();
  std::vector<std::string> args = {"--port", "0", "--time-scale", "0"};
  if (vxi11) args.insert(args.end(), {"--vxi11", "--portmapper", "0"});
  ChildEmulator child(args);
  int port = child.listeningPort();
  ASSERT_GT(port, 0);
  std::string target = std::to_string(port);
  if (vxi11) {
    std::string line = child.readLine();
    int core = 0, portmapper = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "vxi11 listening on 127.0.0.1:%d, portmapper %d", &core, &portmapper),
              2)
        << line;
    EXPECT_GT(core, 0);
    EXPECT_NE(core, port);
    EXPECT_EQ(line, "vxi11 listening on 127.0.0.1:" + std::to_string(core) + ", portmapper " +
                        std::to_string(portmapper));
    // The peer gets the portmapper's port, not the core port: a VXI-11 client asks the portmapper
    // where the core channel is.
    target = "vxi11 " + std::to_string(portmapper);
  }
  std::string cmd =
      std::string("/usr/bin/python3 ") + KT_EMULATOR_TEST_DIR + "/pyvisa_peer.py " + target + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // Python's error output is merged into out, so a failing script shows its traceback here.
  EXPECT_EQ(pclose(p), 0) << out;
  auto lf = out.find('\n');
  EXPECT_EQ(out.substr(0, lf), "Morvale,KT5810,EMU00001,1.00") << out;
  // The second line lies between the first two line feeds. If there is none, lf + 1 wraps to 0 and
  // the whole output is taken, which the field count below then rejects.
  std::string meas = out.substr(lf + 1, out.find('\n', lf + 1) - lf - 1);
  auto f = splitFields(meas);
  // This must stop the test on failure, since the fields are indexed up to 14 below.
  ASSERT_EQ(f.size(), 21u) << out;
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[1], "3600");
  EXPECT_EQ(f[2], "RUN");
  EXPECT_EQ(f[12], "2.500");
  EXPECT_EQ(f[14], "0.0250");
  EXPECT_NE(out.find("0,\"No error\""), std::string::npos) << out;
}

// The parameter selects the transport: false is the raw socket, true is VXI-11. The lambda puts
// that name in the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(Program, IndependentVisaClient, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Vxi11" : "Socket";
                         });

}  // namespace
}  // namespace emulator::test
