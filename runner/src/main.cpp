// kt5810: runs battery test profiles on a KT5810 channel (kt5810 run), checks them (kt5810 check).
// A thin layer over libkt5810run: arguments, signals and exit codes; the library does the rest.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kt5810run.h"

namespace {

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

int progressOf(bool quiet) {
  if (quiet) return KT5810RUN_PROGRESS_NONE;
  return isatty(STDOUT_FILENO) ? KT5810RUN_PROGRESS_TERMINAL : KT5810RUN_PROGRESS_LINES;
}

// Loads the profile and prints its warnings (and its refusal) to standard error.
kt5810run_profile* load(const std::string& path, int& status) {
  kt5810run_profile* profile = nullptr;
  status = kt5810run_profile_load(path.c_str(), &profile);
  if (profile == nullptr) {
    std::fprintf(stderr, "kt5810: cannot load %s\n", path.c_str());
    status = KT5810RUN_ERROR;
    return nullptr;
  }
  for (int i = 0; i < kt5810run_profile_warning_count(profile); ++i)
    std::fprintf(stderr, "%s\n", kt5810run_profile_warning(profile, i));
  if (status != KT5810RUN_OK) std::fprintf(stderr, "%s\n", kt5810run_profile_error(profile));
  return profile;
}

// The channels of kt5810 run and their profiles: PROFILE on one --channel N (default 1), or --channel
// N=PROFILE for each of up to three channels.
std::vector<std::pair<int, std::string>> channelsOf(const std::vector<std::string>& args,
                                                    const std::string& profile) {
  std::vector<std::pair<int, std::string>> out;
  bool named = false;
  for (const std::string& a : args) {
    size_t eq = a.find('=');
    std::string number = a.substr(0, eq);
    if (number != "1" && number != "2" && number != "3")
      throw CLI::ValidationError("--channel", "expected 1, 2 or 3, or N=PROFILE, found '" + a + "'");
    named = named || eq != std::string::npos;
    if ((eq != std::string::npos) != named || (eq != std::string::npos && eq + 1 == a.size()))
      throw CLI::ValidationError("--channel", "give N=PROFILE for every channel, or one N with PROFILE");
    for (const auto& c : out)
      if (c.first == number[0] - '0')
        throw CLI::ValidationError("--channel", "channel " + number + " given twice");
    out.emplace_back(number[0] - '0', eq == std::string::npos ? profile : a.substr(eq + 1));
  }
  if (named && !profile.empty())
    throw CLI::ValidationError("--channel", "with N=PROFILE, no PROFILE beside them");
  if (!named && out.size() > 1) throw CLI::ValidationError("--channel", "one channel for one PROFILE");
  if (!named && profile.empty()) throw CLI::RequiredError("profile");
  if (out.empty()) out.emplace_back(1, profile);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs battery test profiles on a KT5810 channel and writes Battery Data Format files.",
               "kt5810"};
  app.set_version_flag("--version", std::string("kt5810 ") + KT5810RUN_VERSION_STRING);
  app.require_subcommand(1);

  std::string profilePath, resource, outDir;
  std::vector<std::string> channelArgs;
  bool emulate = false, simulate = false, quiet = false;
  CLI::App* run = app.add_subcommand("run", "Run a profile on a channel");
  run->add_option("profile", profilePath, "Profile (TOML), run on the --channel given (default 1)");
  CLI::Option* resourceOption =
      run->add_option("--resource", resource, "VISA resource of the instrument (TCPIP0::HOST::PORT::SOCKET)");
  run->add_option(
         "--channel", channelArgs,
         "Channel, 1 to 3; or N=PROFILE, given once for each channel to run at once (no PROFILE then)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1);
  run->add_option("--out", outDir, "Folder for the run's files (default runs/<start time>-<test name>)");
  CLI::Option* emulateFlag =
      run->add_flag("--emulate", emulate, "Run against a kt5810-emulator started for the run, in fast time");
  CLI::Option* simulateFlag = run->add_flag("--simulate", simulate, "Run on the driver's simulation");
  run->add_flag("--quiet", quiet, "No progress output");
  double reconnectWithin = 60;
  run->add_option("--reconnect-within", reconnectWithin,
                  "Seconds a lost link is tried again before the run ends as interrupted (default 60)")
      ->check(CLI::PositiveNumber);
  resourceOption->excludes(emulateFlag)->excludes(simulateFlag);
  emulateFlag->excludes(simulateFlag);

  std::string checkPath;
  CLI::App* check = app.add_subcommand("check", "Check a profile and print how each step will run");
  check->add_option("profile", checkPath, "Profile (TOML)")->required();

  std::string resumeDir;
  bool resumeQuiet = false;
  CLI::App* resume = app.add_subcommand("resume", "Continue a killed run from the journal in its folder");
  resume->add_option("run_dir", resumeDir, "The run's folder")->required();
  resume->add_flag("--quiet", resumeQuiet, "No progress output");
  resume
      ->add_option("--reconnect-within", reconnectWithin,
                   "Seconds a lost link is tried again before the run ends as interrupted (default 60)")
      ->check(CLI::PositiveNumber);

  std::string reportDir;
  CLI::App* report = app.add_subcommand("report", "Rewrite the cycle summaries and plots of a run folder");
  report->add_option("run_dir", reportDir, "The run's folder")->required();

  std::vector<std::pair<int, std::string>> channels;  // channel, profile
  try {
    app.parse(argc, argv);
    if (run->parsed()) {
      channels = channelsOf(channelArgs, profilePath);
      if (!emulate && !simulate && resource.empty())
        throw CLI::RequiredError("--resource, --emulate or --simulate");
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "kt5810: %s (kt5810 --help for usage)\n", e.what());
    return KT5810RUN_USAGE;
  }

  int status = KT5810RUN_OK;
  if (check->parsed()) {
    kt5810run_profile* profile = load(checkPath, status);
    if (profile != nullptr && status == KT5810RUN_OK) {
      for (int i = 0; i < kt5810run_profile_step_count(profile); ++i)
        std::printf("step %d: %s\n", i + 1, kt5810run_profile_step(profile, i));
    }
    kt5810run_profile_free(profile);
    return status;
  }

  if (resume->parsed()) {
    catchStopSignals();
    kt5810run_options options{};
    options.progress = progressOf(resumeQuiet);
    options.reconnectWithin = reconnectWithin;
    char message[1024] = "";
    status = kt5810run_resume(resumeDir.c_str(), &options, message, sizeof message);
    std::fprintf(status == KT5810RUN_OK ? stdout : stderr, "kt5810: %s\n", message);
    return status;
  }

  if (report->parsed()) {
    char message[1024] = "";
    status = kt5810run_report(reportDir.c_str(), message, sizeof message);
    std::fprintf(status == KT5810RUN_OK ? stdout : stderr, "kt5810: %s\n", message);
    return status;
  }

  std::vector<kt5810run_profile*> profiles;
  std::vector<int> channelNumbers;
  for (const auto& c : channels) {
    int loaded = KT5810RUN_OK;
    profiles.push_back(load(c.second, loaded));
    channelNumbers.push_back(c.first);
    if (status == KT5810RUN_OK) status = loaded;
  }
  if (status != KT5810RUN_OK) {
    for (kt5810run_profile* p : profiles) kt5810run_profile_free(p);
    return status;
  }
  catchStopSignals();

  kt5810run_options options{};
  options.target = emulate    ? KT5810RUN_TARGET_EMULATE
                   : simulate ? KT5810RUN_TARGET_SIMULATE
                              : KT5810RUN_TARGET_LIVE;
  options.resource = resource.c_str();
  options.channel = channelNumbers.front();
  options.outDir = outDir.c_str();
  options.progress = progressOf(quiet);
  options.reconnectWithin = reconnectWithin;
  char message[1024] = "";
  status = kt5810run_run_channels(profiles.data(), channelNumbers.data(), static_cast<int>(profiles.size()),
                                  &options, message, sizeof message);
  std::fprintf(status == KT5810RUN_OK ? stdout : stderr, "kt5810: %s\n", message);
  for (kt5810run_profile* p : profiles) kt5810run_profile_free(p);
  return status;
}
