// The station end to end as a lab uses it: kt5810 serve on 127.0.0.1 with an emulated instrument
// whose clock runs, driven by kt5810 start, pause, continue, stop and status as child processes; killed
// (SIGKILL) and stopped (SIGTERM) in the middle of a test and started again on the same data folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"

namespace {

using kt::test::ChildProcess;
using kt::test::kt5810;
using kt::test::program;
using kt::test::ProgramResult;
using kt::test::TempDir;

// A port nobody listens on at the moment.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Ten simulated seconds per real second, a row every simulated second: rows come ten a second.
const char* kProfile = R"([test]
name = "Long charge"
[cell]
capacity = 5.0
soc = 30
[limits]
voltage_max = 4.3
voltage_min = 2.5
current_max = 10
[record]
every = "1 s"
[[step]]
do = "Charge at 0.5 A for 10 hours"
)";
// The service on a data folder of its own, started again as often as asked.
class Service {
 public:
  Service() : port_(freePort()) {
    dir_.write("station.toml", "[station]\nlisten = \"127.0.0.1:" + std::to_string(port_) + "\"\ndata = \"" +
                                   dir_.file("data") +
                                   "\"\n[[instrument]]\nname = \"emu\"\nemulate = true\n"
                                   "time_scale = 10\n");
    dir_.write("long.toml", kProfile);
  }

  // Started through kt5810, which becomes the service (the signals below reach the service itself), and
  // answering kt5810 status.
  bool start() {
    child_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program("kt5810"), "serve", "--config", dir_.file("station.toml")},
        std::vector<std::string>{}, true);
    auto deadline = kt::test::Clock::now() + std::chrono::seconds(20);
    while (kt::test::Clock::now() < deadline) {
      if (status().exitCode == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The exit status after the signal.
  int end(int signal) {
    kill(child_->pid(), signal);
    return child_->waitExit(60000);
  }

  ProgramResult run(std::vector<std::string> args) {
    args.insert(args.end(), {"--data", dir_.file("data")});
    return kt5810(args);
  }
  ProgramResult status() { return run({"status"}); }
  std::string profile() const { return dir_.file("long.toml"); }
  std::string data() const { return dir_.file("data"); }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<ChildProcess> child_;
};

// The test id of kt5810 start's line "test ID running on emu CHn: FOLDER", and that line's folder.
std::string testOf(const std::string& line, std::string* folder = nullptr) {
  std::istringstream in(line);
  std::string word, id;
  in >> word >> id;
  if (folder != nullptr) *folder = line.substr(line.find(": ") + 2, line.find('\n') - line.find(": ") - 2);
  return word == "test" ? id : "";
}

// The channel's line of kt5810 status.
std::string lineOf(const std::string& status, const std::string& channel) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("emu  " + channel + "  ", 0) == 0) return line;
  return "";
}

// Reads the lines of kt5810 watch until one starts with prefix; false at the deadline. read keeps them.
bool watchSays(ChildProcess& watch, const std::string& prefix, std::string& read) {
  auto deadline = kt::test::Clock::now() + std::chrono::seconds(20);
  for (std::string line; watch.nextLine(line, deadline);) {
    read += line + "\n";
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

struct Table {
  std::vector<double> testTime;
  std::vector<int> gap;
};

// The test times and gap flags of a BDF table.
Table readTable(const std::string& path) {
  Table table;
  std::ifstream in(path);
  std::string header;
  std::getline(in, header);
  std::vector<std::string> columns;
  std::istringstream h(header);
  for (std::string c; std::getline(h, c, ',');) columns.push_back(c);
  std::size_t time = 0, gap = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == "Test Time / s") time = i;
    if (columns[i] == "Gap / 1") gap = i;
  }
  for (std::string row; std::getline(in, row);) {
    std::vector<std::string> cells;
    std::istringstream r(row);
    for (std::string c; std::getline(r, c, ',');) cells.push_back(c);
    if (cells.size() != columns.size()) continue;
    table.testTime.push_back(std::stod(cells[time]));
    table.gap.push_back(std::stoi(cells[gap]));
  }
  return table;
}

TEST(StationService, ChannelsRunApartAndATestGoesOnAfterAKillAndAStop) {
  Service service;
  ASSERT_TRUE(service.start());
  // A live view beside it all, through the restarts.
  ChildProcess watch({program("kt5810"), "watch", "--data", service.data()}, {}, true);
  std::string watched;
  ProgramResult first = service.run({"start", "CH1", service.profile()});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  std::string folder;
  const std::string ch1 = testOf(first.output, &folder);
  EXPECT_EQ(first.output, "test " + ch1 + " running on emu CH1: " + service.data() + "/tests/" + ch1 + "\n");
  EXPECT_EQ(folder, service.data() + "/tests/" + ch1);

  std::this_thread::sleep_for(std::chrono::seconds(2));
  ProgramResult second = service.run({"start", "CH2", service.profile()});
  ASSERT_EQ(second.exitCode, 0) << second.output;
  const std::string ch2 = testOf(second.output);
  EXPECT_NE(ch2, ch1);

  ProgramResult paused = service.run({"pause", "CH1"});
  EXPECT_EQ(paused.exitCode, 0) << paused.output;
  EXPECT_EQ(paused.output.rfind("emu  CH1  paused  test " + ch1 + " (Long charge)", 0), 0u) << paused.output;
  ProgramResult busy = service.run({"continue", "CH2"});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_EQ(busy.output, "kt5810: CH2 of emu is running: only a paused test can be continued\n");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ProgramResult continued = service.run({"continue", "CH1"});
  EXPECT_EQ(continued.exitCode, 0) << continued.output;
  EXPECT_EQ(continued.output.rfind("emu  CH1  running  test " + ch1, 0), 0u) << continued.output;
  ProgramResult stopped = service.run({"stop", "CH2"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
  EXPECT_TRUE(watchSays(watch, "emu  CH1  paused  test " + ch1, watched)) << watched;
  EXPECT_TRUE(watchSays(watch, "emu  CH1  running  test " + ch1, watched)) << watched;
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Killed, then started again: CH1 goes on from its journal, CH2 stays ended.
  int killed = service.end(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
  ASSERT_TRUE(service.start());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ProgramResult after = service.status();
  EXPECT_EQ(lineOf(after.output, "CH1").rfind("emu  CH1  running  test " + ch1 + " (Long charge)", 0), 0u)
      << after.output;
  EXPECT_EQ(lineOf(after.output, "CH2"), "emu  CH2  idle") << after.output;
  // The view lost its station and took the stream up again after its last event.
  EXPECT_TRUE(watchSays(watch, "kt5810: ", watched)) << watched;
  EXPECT_TRUE(watchSays(watch, "emu  CH1  running  test " + ch1, watched)) << watched;
  kill(watch.pid(), SIGINT);
  EXPECT_EQ(watch.waitExit(5000), 0);

  // A service stop, then started again: the same.
  int terminated = service.end(SIGTERM);
  EXPECT_TRUE(WIFEXITED(terminated) && WEXITSTATUS(terminated) == 0) << terminated;
  ASSERT_TRUE(service.start());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ProgramResult again = service.status();
  EXPECT_EQ(lineOf(again.output, "CH1").rfind("emu  CH1  running  test " + ch1, 0), 0u) << again.output;
  ProgramResult end = service.run({"stop", "CH1"});
  EXPECT_EQ(end.exitCode, 0) << end.output;
  EXPECT_EQ(service.end(SIGTERM), 0);

  // CH1's table: no row twice (test time rising), none lost: a row each simulated second but while paused
  // (one step in test time) and where the service was away (the first row after each restart flagged).
  Table table = readTable(folder + "/CH1.bdf.csv");
  ASSERT_GT(table.testTime.size(), 40u);
  int gaps = 0, pauses = 0;
  for (std::size_t i = 1; i < table.testTime.size(); ++i) {
    ASSERT_GT(table.testTime[i], table.testTime[i - 1]) << "row " << i;
    if (table.gap[i] == 1) {
      ++gaps;
    } else if (table.testTime[i] - table.testTime[i - 1] > 1.5) {
      ++pauses;
    }
  }
  EXPECT_EQ(gaps, 2);
  EXPECT_EQ(pauses, 1);
}

}  // namespace
