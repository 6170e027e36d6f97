// kt5810: runs battery test profiles on a KT5810 channel (kt5810 run), checks them (kt5810 check), continues
// a killed run (kt5810 resume) and rewrites a run's summaries (kt5810 report). A thin layer over
// libkt5810run: arguments, signals and exit codes; the library does the rest. Each subcommand is a row of
// kCommands: its options, then the function that carries it out. The station's commands (kt5810 serve,
// start, status, ...) are kt5810-station's: kt5810 runs that program in its own place.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "kt5810run.h"

namespace {

constexpr const char* kProgram = "kt5810";

// The options of every subcommand; each reads its own.
struct Args {
  std::string profile, resource, outDir, runDir;
  std::vector<std::string> channels;
  bool emulate = false, simulate = false, quiet = false, force = false;
  double reconnectWithin = 60;
  std::vector<std::pair<int, std::string>> runs;  // channel, profile: kt5810 run's, once checked
};

// Runs in signal context, where only async-signal-safe calls are allowed, so it passes the request
// to the library and does nothing else. Printing, allocating or freeing profiles here could
// deadlock or corrupt the heap.
void onSignal(int) {
  kt5810run_request_stop();
}

// SIGINT and SIGTERM end a running test safely at its next sample. A file that reaches the size limit
// (ulimit -f) fails its write, as a full disk does, and the run stops on that with the output off, rather
// than the program dying of SIGXFSZ with the output on.
void catchStopSignals() {
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Quiet is tested first, so it wins even on a terminal. The choice looks at standard output alone:
// with output sent to a pipe or a file, progress comes as lines, even if standard error is still a
// terminal.
int progressOf(bool quiet) {
  if (quiet) return KT5810RUN_PROGRESS_NONE;
  return isatty(STDOUT_FILENO) ? KT5810RUN_PROGRESS_TERMINAL : KT5810RUN_PROGRESS_LINES;
}

// The library's message, on standard output after success and on standard error else; the status.
int said(int status, const char* message) {
  std::fprintf(status == KT5810RUN_OK ? stdout : stderr, "%s: %s\n", kProgram, message);
  return status;
}

// Loads the profile and prints its warnings (and its refusal) to standard error.
kt5810run_profile* load(const std::string& path, int& status) {
  kt5810run_profile* profile = nullptr;
  status = kt5810run_profile_load(path.c_str(), &profile);
  if (profile == nullptr) {
    std::fprintf(stderr, "%s: cannot load %s\n", kProgram, path.c_str());
    status = KT5810RUN_ERROR;
    return nullptr;
  }
  for (int i = 0; i < kt5810run_profile_warning_count(profile); ++i)
    std::fprintf(stderr, "%s\n", kt5810run_profile_warning(profile, i));
  if (status != KT5810RUN_OK) std::fprintf(stderr, "%s\n", kt5810run_profile_error(profile));
  return profile;
}

void reconnectOption(CLI::App& command, Args& a) {
  command
      .add_option("--reconnect-within", a.reconnectWithin,
                  "Seconds a lost link is tried again before the run ends as interrupted (default 60)")
      ->check(CLI::PositiveNumber);
}

// ---- kt5810 run ---------------------------------------------------------------------------------------

void declareRun(CLI::App& run, Args& a) {
  run.add_option("profile", a.profile, "Profile (TOML), run on the --channel given (default 1)");
  CLI::Option* resource = run.add_option("--resource", a.resource,
                                         "VISA resource of the instrument (TCPIP0::HOST::PORT::SOCKET)");
  // The one option meant to repeat: once for each channel.
  run.add_option(
         "--channel", a.channels,
         "Channel, 1 to 3; or N=PROFILE, given once for each channel to run at once (no PROFILE then)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1);
  run.add_option("--out", a.outDir, "Folder for the run's files (default runs/<start time>-<test name>)");
  CLI::Option* emulate =
      run.add_flag("--emulate", a.emulate, "Run against a kt5810-emulator started for the run, in fast time");
  CLI::Option* simulate = run.add_flag("--simulate", a.simulate, "Run on the driver's simulation");
  run.add_flag("--quiet", a.quiet, "No progress output");
  run.add_flag("--force", a.force, "Reset the instrument even when a channel's output is on");
  reconnectOption(run, a);
  resource->excludes(emulate)->excludes(simulate);
  emulate->excludes(simulate);
}

// The channels of kt5810 run and their profiles: PROFILE on one --channel N (default 1), or --channel
// N=PROFILE for each of up to three channels. "" or why the command line is refused.
std::string channelsOf(Args& a) {
  bool named = false;
  for (const std::string& c : a.channels) {
    size_t eq = c.find('=');
    std::string number = c.substr(0, eq);
    if (number != "1" && number != "2" && number != "3")
      return "--channel: expected 1, 2 or 3, or N=PROFILE, found '" + c + "'";
    named = named || eq != std::string::npos;
    if ((eq != std::string::npos) != named || (eq != std::string::npos && eq + 1 == c.size()))
      return "--channel: give N=PROFILE for every channel, or one N with PROFILE";
    for (const auto& r : a.runs)
      if (r.first == number[0] - '0') return "--channel: channel " + number + " given twice";
    a.runs.emplace_back(number[0] - '0', eq == std::string::npos ? a.profile : c.substr(eq + 1));
  }
  if (named && !a.profile.empty()) return "--channel: with N=PROFILE, no PROFILE beside them";
  if (!named && a.runs.size() > 1) return "--channel: one channel for one PROFILE";
  if (!named && a.profile.empty()) return "profile is required";
  if (a.runs.empty()) a.runs.emplace_back(1, a.profile);
  if (!a.emulate && !a.simulate && a.resource.empty())
    return "--resource, --emulate or --simulate is required";
  return "";
}

int runCommand(Args& a) {
  if (std::string e = channelsOf(a); !e.empty()) return kt::cli::refuseCommandLine(kProgram, e);
  int status = KT5810RUN_OK;
  std::vector<kt5810run_profile*> profiles;
  std::vector<int> channels;
  for (const auto& r : a.runs) {
    int loaded = KT5810RUN_OK;
    profiles.push_back(load(r.second, loaded));
    channels.push_back(r.first);
    if (status == KT5810RUN_OK) status = loaded;
  }
  if (status == KT5810RUN_OK) {
    catchStopSignals();
    kt5810run_options options{};
    options.target = a.emulate    ? KT5810RUN_TARGET_EMULATE
                     : a.simulate ? KT5810RUN_TARGET_SIMULATE
                                  : KT5810RUN_TARGET_LIVE;
    options.resource = a.resource.c_str();
    options.channel = channels.front();
    options.outDir = a.outDir.c_str();
    options.progress = progressOf(a.quiet);
    options.reconnectWithin = a.reconnectWithin;
    options.force = a.force ? 1 : 0;
    char message[1024] = "";
    status = said(kt5810run_run_channels(profiles.data(), channels.data(), static_cast<int>(profiles.size()),
                                         &options, message, sizeof message),
                  message);
  }
  for (kt5810run_profile* p : profiles) kt5810run_profile_free(p);
  return status;
}

// ---- kt5810 check -------------------------------------------------------------------------------------

void declareCheck(CLI::App& check, Args& a) {
  check.add_option("profile", a.profile, "Profile (TOML)")->required();
}

int checkCommand(Args& a) {
  int status = KT5810RUN_OK;
  kt5810run_profile* profile = load(a.profile, status);
  if (profile != nullptr && status == KT5810RUN_OK) {
    for (int i = 0; i < kt5810run_profile_step_count(profile); ++i)
      std::printf("step %d: %s\n", i + 1, kt5810run_profile_step(profile, i));
    std::printf("%s\n", kt5810run_profile_estimate(profile));
  }
  kt5810run_profile_free(profile);
  return status;
}

// ---- kt5810 resume ------------------------------------------------------------------------------------

void declareResume(CLI::App& resume, Args& a) {
  resume.add_option("run_dir", a.runDir, "The run's folder")->required();
  resume.add_flag("--quiet", a.quiet, "No progress output");
  reconnectOption(resume, a);
}

int resumeCommand(Args& a) {
  catchStopSignals();
  kt5810run_options options{};
  options.progress = progressOf(a.quiet);
  options.reconnectWithin = a.reconnectWithin;
  char message[1024] = "";
  return said(kt5810run_resume(a.runDir.c_str(), &options, message, sizeof message), message);
}

// ---- kt5810 report ------------------------------------------------------------------------------------

void declareReport(CLI::App& report, Args& a) {
  report.add_option("run_dir", a.runDir, "The run's folder")->required();
}

int reportCommand(Args& a) {
  char message[1024] = "";
  return said(kt5810run_report(a.runDir.c_str(), message, sizeof message), message);
}

const kt::cli::Subcommand<Args> kCommands[] = {
    {"run", "Run a profile on a channel", declareRun, runCommand},
    {"check", "Check a profile and print how each step will run", declareCheck, checkCommand},
    {"resume", "Continue a killed run from the journal in its folder", declareResume, resumeCommand},
    {"report", "Rewrite the cycle summaries and plots of a run folder", declareReport, reportCommand},
};

// ---- the station's commands --------------------------------------------------------------------------

const struct {
  const char* name;
  const char* help;
} kStationCommands[] = {
    {"serve", "Run the station service (kt5810-station serve)"},
    {"start", "Start a test on a channel of the station"},
    {"pause", "Pause a channel's test on the station"},
    {"continue", "Continue a paused channel's test on the station"},
    {"stop", "Stop a channel's test on the station"},
    {"status", "A line per channel of the station"},
    {"watch", "A live view of the station's channels"},
    {"lab", "Every station's channels in a lab database, or every test of a cell"},
};

// kt5810-station beside this program (a build tree, a prefix), else in the folder it was installed to.
std::string stationProgram() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<size_t>(n));
    beside = beside.substr(0, beside.find_last_of('/') + 1) + "kt5810-station";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return KT_INSTALL_BINDIR "/kt5810-station";
}

// Replaces this process with kt5810-station, the same arguments, named kt5810: signals reach the service
// itself, and its exit status is the command's. Returns only when it cannot be run.
int handOver(char** argv) {
  const std::string program = stationProgram();
  argv[0] = const_cast<char*>(kProgram);
  execv(program.c_str(), argv);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", kProgram, program.c_str(), std::strerror(errno));
  return KT5810RUN_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1)
    for (const auto& c : kStationCommands)
      if (std::strcmp(argv[1], c.name) == 0) return handOver(argv);
  CLI::App app{"Runs battery test profiles on a KT5810 channel and writes Battery Data Format files.",
               kProgram};
  kt::cli::keepConventions(app);
  Args args;
  std::vector<CLI::App*> subcommands = kt::cli::addSubcommands(app, kCommands, args);
  // Listed in --help; each is taken over by kt5810-station above, before any parsing.
  for (const auto& c : kStationCommands) app.add_subcommand(c.name, c.help)->group("Station commands");
  return kt::cli::runSubcommand(app, kCommands, subcommands, args, argc, argv);
}
