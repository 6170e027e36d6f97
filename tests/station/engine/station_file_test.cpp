// The station file: what it sets, and each refusal with its file and line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "child_process.h"
#include "station.h"

namespace {

using kt5810station::StationConfig;

TEST(StationFile, ReadsEveryKey) {
  kt::test::TempDir dir;
  dir.write("station.toml",
            "[station]\nlisten = \"0.0.0.0:5900\"\ndata = \"/srv/kt\"\ntls_certificate = \"c.pem\"\n"
            "tls_key = \"k.pem\"\n[[instrument]]\nname = \"bench1\"\n"
            "resource = \"TCPIP0::192.168.1.20::5025::SOCKET\"\n[[instrument]]\nname = \"emu\"\n"
            "emulate = true\ntime_scale = 60\n");
  StationConfig c;
  // The loader returns its error text, so an empty string is success.
  ASSERT_EQ(kt5810station::loadStationConfig(dir.file("station.toml"), c), "");
  EXPECT_EQ(c.path, dir.file("station.toml"));
  EXPECT_EQ(c.listen, "0.0.0.0:5900");
  EXPECT_EQ(c.data, "/srv/kt");
  EXPECT_EQ(c.tlsCertificate, "c.pem");
  EXPECT_EQ(c.tlsKey, "k.pem");
  ASSERT_EQ(c.instruments.size(), 2u);
  EXPECT_EQ(c.instruments[0].name, "bench1");
  EXPECT_EQ(c.instruments[0].resource, "TCPIP0::192.168.1.20::5025::SOCKET");
  EXPECT_FALSE(c.instruments[0].emulate);
  EXPECT_EQ(c.instruments[1].name, "emu");
  EXPECT_TRUE(c.instruments[1].emulate);
  EXPECT_EQ(c.instruments[1].timeScale, 60);
}

// A file with neither [station] nor [[instrument]] loads. The URL is kept whole, with user and
// password, unlike in the refusal message for a wrong scheme below.
TEST(StationFile, ReadsTheDatabase) {
  kt::test::TempDir dir;
  dir.write("station.toml",
            "[database]\nurl = \"postgresql://lab:pw@db.lab/lab?sslmode=require\"\nstation = \"bay-1\"\n");
  StationConfig c;
  ASSERT_EQ(kt5810station::loadStationConfig(dir.file("station.toml"), c), "");
  EXPECT_EQ(c.databaseUrl, "postgresql://lab:pw@db.lab/lab?sslmode=require");
  EXPECT_EQ(c.databaseStation, "bay-1");
}

TEST(StationFile, DefaultsWithoutStationTable) {
  kt::test::TempDir dir;
  dir.write("station.toml", "[[instrument]]\nname = \"emu\"\nemulate = true\n");
  StationConfig c;
  ASSERT_EQ(kt5810station::loadStationConfig(dir.file("station.toml"), c), "");
  EXPECT_EQ(c.listen, "127.0.0.1:5810");
  // An absent data key stays empty here; the loader does not put the folder of defaultDataFolder()
  // in its place.
  EXPECT_EQ(c.data, "");
  EXPECT_EQ(c.instruments.at(0).timeScale, 1.0);
}

TEST(StationFile, RefusesWithFileAndLine) {
  struct Case {
    const char* text;
    const char* error;  // after "FILE:"
  };
  const Case cases[] = {
      {"[station]\nport = 5810\n", "2: unknown key [station] port (listen, data, tls_certificate, tls_key)"},
      {"[[instrument]]\nname = \"a\"\nemulate = true\nspeed = 2\n",
       "4: unknown key [[instrument]] speed (name, resource, emulate, time_scale)"},
      {"[[instrument]]\nname = \"a\"\nemulate = true\n[[instrument]]\nname = \"a\"\nresource = "
       "\"ASRL1::INSTR\"\n",
       "4: a second [[instrument]] named a"},
      {"[[instrument]]\nname = \"bench\"\n",
       "1: expected [[instrument]] resource for bench (or emulate = true)"},
      {"[[instrument]]\nresource = \"ASRL1::INSTR\"\n", "1: expected [[instrument]] name"},
      {"[[instrument]]\nname = \"a/b\"\nemulate = true\n",
       "2: expected [[instrument]] name to be 1 to 64 letters, digits, '-', '_' or '.', found \"a/b\""},
      {"[[instrument]]\nname = \"a\"\nemulate = true\ntime_scale = 0\n",
       "4: expected [[instrument]] time_scale to be a number above 0 and up to 1000000"},
      {"[[instrument]]\nname = \"a\"\nemulate = \"yes\"\n",
       "3: expected [[instrument]] emulate to be true or false"},
      {"[station]\nlisten = 5810\n", "2: expected listen to be a string"},
      {"[station]\ntls_key = \"k.pem\"\n",
       "1: expected both [station] tls_certificate and tls_key, or neither"},
      {"[stations]\n", "1: unknown table or key stations ([station], [database], [[instrument]])"},
      {"[database]\nstation = \"bay-1\"\n", "1: expected [database] url"},
      {"[database]\nurl = \"mysql://lab:pw@db/lab\"\n",
       "2: [database] url: expected a postgresql:// URL, found \"mysql://lab@db/lab\""},
      {"[database]\nurl = \"postgresql://db/lab\"\nuser = \"lab\"\n",
       "3: unknown key [database] user (url, station)"},
      {"[database]\nurl = \"postgresql://db/lab\"\nstation = \"bay 1\"\n",
       "3: expected [database] station to be 1 to 64 letters, digits, '-', '_' or '.', found \"bay 1\""},
  };
  kt::test::TempDir dir;
  for (const Case& c : cases) {
    dir.write("station.toml", c.text);
    StationConfig config;
    // A marker value: a refused file must leave the caller's configuration as it was, including
    // for errors found after listen could have been set.
    config.listen = "kept";
    EXPECT_EQ(kt5810station::loadStationConfig(dir.file("station.toml"), config),
              dir.file("station.toml") + ":" + c.error)
        << c.text;
    EXPECT_EQ(config.listen, "kept") << c.text;
  }
  // A file that cannot be read has no line to point at, so the message goes straight from the path
  // to the reason.
  StationConfig config;
  EXPECT_EQ(kt5810station::loadStationConfig(dir.file("none.toml"), config),
            dir.file("none.toml") + ": cannot read the file");
}

// Root gets a fixed system folder whatever the environment says, so the variables are tried for
// other users alone.
TEST(StationFile, DefaultDataFolderFollowsTheUser) {
  if (::geteuid() == 0) {
    EXPECT_EQ(kt5810station::defaultDataFolder(), "/var/lib/kt5810");
    return;
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may no longer hold the old value after
  // setenv.
  std::string kept = xdg != nullptr ? xdg : "";
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  EXPECT_EQ(kt5810station::defaultDataFolder(), "/tmp/xdg-data/kt5810");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(kt5810station::defaultDataFolder(), std::string(std::getenv("HOME")) + "/.local/share/kt5810");
  // If the variable was unset at the start, the unsetenv above has already put that state back.
  if (xdg != nullptr) ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
}

}  // namespace
