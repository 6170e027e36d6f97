// kt5810-station: the station service (serve) and its command-line client (start, pause, continue, stop,
// status, watch) and the lab's view of its database (lab). kt5810 hands these commands to this program, under
// its own name, so that `kt5810 serve` and `kt5810 status` read as one program's. Each command is a row of
// kCommands: its options, then the function that carries it out.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "command_line.h"
#if KT_STATION_LAB
#include "lab.h"
#endif
#include "serve.h"
#include "station.h"

namespace {

namespace client = kt5810station::client;

// The options of every command; each reads its own.
struct Args {
  // The name messages begin with, set by main before the command line is read.
  std::string program;
  kt5810station::ServeOptions serve;
  client::Where where;
  // Kept as typed: channelOf checks the channel, and the profile goes to client::start as it was
  // given.
  std::string channel, profile, instrument;
  std::string database, cell;
  // json is shared by status and lab; one command runs per process, so they cannot disturb each
  // other.
  bool queue = false, json = false;
};

// --data, or --station with --token-file: how a client command finds the station.
void whereOptions(CLI::App& command, Args& a) {
  // CLI11 keeps a reference to the variable and fills it when it parses, so the Args must outlive
  // the parsing; main holds it until the command has run.
  command
      .add_option("--data", a.where.data,
                  "The station's data folder, which holds its address and token (default: the service's)")
      ->type_name("DIR");
  command
      .add_option("--station", a.where.station, "The station's URL (http://HOST:PORT), instead of --data's")
      ->type_name("URL");
  command
      .add_option("--token-file", a.where.tokenFile, "The file of the station's token (default DATA/token)")
      ->type_name("FILE");
}

void channelOptions(CLI::App& command, Args& a) {
  // A name without dashes is a positional argument. The value is taken as text, so a wrong one is
  // refused by channelOf with its own message.
  command.add_option("channel", a.channel, "The channel: CH1, CH2 or CH3")->required()->type_name("CH<n>");
  command.add_option("--instrument", a.instrument, "The instrument's name (default: the station's only one)")
      ->type_name("NAME");
  whereOptions(command, a);
}

// The station found; the exit status on failure, else -1.
int reach(const Args& a, client::Endpoint& endpoint) {
  // Failure is told by a text and not by the status, so -1 can stand for "go on": an exit status
  // is 0 or more, and callers return whatever is >= 0.
  std::string error = client::locate(a.where, kt5810station::defaultDataFolder(), endpoint);
  if (error.empty()) return -1;
  std::fprintf(stderr, "%s: %s\n", a.program.c_str(), error.c_str());
  return client::kExitFailed;
}

// The channel argument's number; the exit status on a bad one, else -1.
int channelOf(const Args& a, int& channel) {
  // 0 stands for a name that is no channel, so channel numbers begin at 1. For "CH9" the message
  // quotes the argument as typed.
  channel = client::channelNumber(a.channel);
  if (channel != 0) return -1;
  return kt::cli::refuseCommandLine(a.program,
                                    "channel: expected CH1, CH2 or CH3, found '" + a.channel + "'");
}

client::Console console(const Args& a) {
  return client::Console{a.program, stdout, stderr};
}

// ---- serve ------------------------------------------------------------------------------------------------

void declareServe(CLI::App& serve, Args& a) {
  serve.add_option("--config", a.serve.config, "The station file (TOML: [station] and [[instrument]])")
      ->type_name("FILE");
  serve.add_option("--data", a.serve.data, "The data folder (default: the station file's, else the user's)")
      ->type_name("DIR");
  serve.add_option("--listen", a.serve.listen, "HOST:PORT to listen on (default 127.0.0.1:5810)")
      ->type_name("HOST:PORT");
  serve.add_flag("--insecure", a.serve.insecure, "Listen beyond loopback without TLS (the log warns of it)");
  serve.add_flag("--emulate", a.serve.emulate, "An emulated instrument \"emu\" when the file names none");
}

int serveCommand(Args& a) {
  return kt5810station::serve(a.serve);
}

// ---- start, pause, continue, stop
// ---------------------------------------------------------------------------

void declareStart(CLI::App& start, Args& a) {
  // Positionals are filled in the order they are declared, so the channel comes before the
  // profile: start CH1 profile.toml. Swapping these lines would swap the arguments.
  channelOptions(start, a);
  start.add_option("profile", a.profile, "The test's profile (TOML)")->required()->type_name("FILE");
  start.add_flag("--queue", a.queue, "Wait for the channel's test to end, then start");
}

int startCommand(Args& a) {
  int channel = 0;
  // The channel is checked before the station is looked for, so a mistyped one is refused as a
  // command-line error whether or not a station can be found.
  if (int exit = channelOf(a, channel); exit >= 0) return exit;
  client::Endpoint endpoint;
  if (int exit = reach(a, endpoint); exit >= 0) return exit;
  client::Station station(endpoint);
  return client::start(console(a), station, a.instrument, channel, a.profile, a.queue);
}

// The body that pause, continue and stop share. The table holds functions that take only Args, so
// each has a small function of its own to supply the verb.
int controlCommand(Args& a, const char* verb) {
  int channel = 0;
  if (int exit = channelOf(a, channel); exit >= 0) return exit;
  client::Endpoint endpoint;
  if (int exit = reach(a, endpoint); exit >= 0) return exit;
  client::Station station(endpoint);
  return client::control(console(a), station, verb, a.instrument, channel);
}

int pauseCommand(Args& a) {
  return controlCommand(a, "pause");
}
int continueCommand(Args& a) {
  return controlCommand(a, "continue");
}
int stopCommand(Args& a) {
  return controlCommand(a, "stop");
}

// ---- status, watch ----------------------------------------------------------------------------------------

void declareStatus(CLI::App& status, Args& a) {
  whereOptions(status, a);
  status.add_flag("--json", a.json, "The channels as the station's JSON");
}

int statusCommand(Args& a) {
  client::Endpoint endpoint;
  if (int exit = reach(a, endpoint); exit >= 0) return exit;
  client::Station station(endpoint);
  return client::status(console(a), station, a.json);
}

void declareWatch(CLI::App& watch, Args& a) {
  whereOptions(watch, a);
}

int watchCommand(Args& a) {
  client::Endpoint endpoint;
  if (int exit = reach(a, endpoint); exit >= 0) return exit;
  client::Station station(endpoint);
  // Tells watch whether its output goes to a terminal or into a pipe or file.
  return client::watch(console(a), station, isatty(STDOUT_FILENO) != 0);
}

// ---- lab
// ----------------------------------------------------------------------------------------------------

void declareLab(CLI::App& lab, Args& a) {
  lab.add_option("--database", a.database, "The lab's PostgreSQL server (postgresql://USER@HOST/DB)")
      ->required()
      ->type_name("URL");
  lab.add_option("--cell", a.cell, "Every test of this cell, with its capacity per cycle")->type_name("ID");
  lab.add_flag("--json", a.json, "As JSON");
}

int labCommand(Args& a) {
#if KT_STATION_LAB
  kt5810lab::Connection db;
  // A URL of the wrong form is refused as a command-line error before any connection is tried;
  // what goes wrong later ends with kExitFailed.
  std::string error = kt5810lab::checkUrl(a.database);
  if (!error.empty()) return kt::cli::refuseCommandLine(a.program, "--database: " + error);
  // No migration here: looking at the lab must not change its schema. A database without one is
  // reported by the query functions.
  error = db.open(a.database, false);
  kt5810lab::Json found;
  if (error.empty())
    found = a.cell.empty() ? kt5810lab::labChannels(db, error) : kt5810lab::cellTests(db, a.cell, error);
  // Checked before anything is printed, because a failed query also returns an empty array, which
  // would read as "no station has written" or "no test of cell".
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", a.program.c_str(), error.c_str());
    return client::kExitFailed;
  }
  // --cell chooses the text form just as it chose the query above; the two must agree, since each
  // form reads keys that only its own query gives. --json prints either one, indented by two.
  const std::string text = a.json           ? found.dump(2) + "\n"
                           : a.cell.empty() ? kt5810lab::channelsText(found)
                                            : kt5810lab::cellText(a.cell, found);
  std::fputs(text.c_str(), stdout);
  return 0;
#else
  // lab stays in kCommands in this build too, so it is listed and answers with the reason instead
  // of being an unknown command.
  std::fprintf(stderr, "%s: lab needs a station built with the lab database (libpq)\n", a.program.c_str());
  return client::kExitFailed;
#endif
}

// A row is the name, the help text, the function that declares the options and the one that runs
// the command. pause, continue and stop need nothing beyond the channel's options, so they name
// channelOptions directly.
const kt::cli::Subcommand<Args> kCommands[] = {
    {"serve", "Run the station service until SIGTERM or SIGINT", declareServe, serveCommand},
    {"start", "Start a test on a channel of the station (or queue it)", declareStart, startCommand},
    {"pause", "Pause a channel's test (the instrument's own pause)", channelOptions, pauseCommand},
    {"continue", "Continue a paused channel's test", channelOptions, continueCommand},
    {"stop", "Stop a channel's test", channelOptions, stopCommand},
    {"status", "A line per channel: instrument, channel, state, test, step, last values", declareStatus,
     statusCommand},
    {"watch", "A live view of the channels and their events (Ctrl-C ends it)", declareWatch, watchCommand},
    {"lab", "Every station's channels in the lab's database, or every test of a cell", declareLab,
     labCommand},
};

}  // namespace

int main(int argc, char** argv) {
  // Under kt5810 (which runs this program as "kt5810") every message names kt5810.
  const char* base = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
  // Declared before app, so it is destroyed after it: the options refer to its fields.
  Args args;
  // "/usr/bin/kt5810" gives "kt5810", a name without a slash is taken whole, and an empty argv
  // falls back to the program's own name.
  args.program = base != nullptr ? base + 1 : argc > 0 ? argv[0] : "kt5810-station";
  // Only the exact name kt5810 is kept; a link or copy under another name still speaks as
  // kt5810-station.
  if (args.program != "kt5810") args.program = "kt5810-station";
  CLI::App app{
      "The KT5810 station: a service that owns the instruments and runs each channel's test on its own, "
      "and the commands that ask it.",
      args.program};
  kt::cli::keepConventions(app);
  std::vector<CLI::App*> subcommands = kt::cli::addSubcommands(app, kCommands, args);
  // Gets the same table that made the subcommands, so that the one chosen can be matched to its
  // row; its result is the exit status.
  return kt::cli::runSubcommand(app, kCommands, subcommands, args, argc, argv);
}
