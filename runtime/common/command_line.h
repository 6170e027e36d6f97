// The command line every program of the stack keeps to, read with CLI11: `--version` prints the program's
// name and the project's version, `-h`/`--help` lists every option, an option given twice takes the last
// value (as getopt's programs do; an option meant to repeat says so itself), and a bad command line is one
// line on standard error and exit status 2. The including target
// defines KT_VERSION (the project's version).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace kt::cli {

inline void keepConventions(CLI::App& app) {
  app.set_version_flag("--version", app.get_name() + " " KT_VERSION,
                       "print the program name and version, then exit");
  app.set_help_flag("-h,--help", "this text, then exit");
  app.allow_extras();  // refused below, in one line of our own
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A bad command line, refused: "PROGRAM: what; see --help" on standard error; the exit status (2).
inline int refuseCommandLine(const std::string& program, const std::string& what) {
  std::fprintf(stderr, "%s: %s; see --help\n", program.c_str(), what.c_str());
  return 2;
}

// Reads the command line into `app`. The exit status once --help or --version has printed (0) or a bad
// command line has been refused (2); -1 to carry on.
inline int parseCommandLine(CLI::App& app, int argc, char** argv) {
  const std::string name = app.get_name();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& v) {
    std::printf("%s\n", v.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    return refuseCommandLine(name, e.what());
  }
  // A subcommand's extras are its own: recurse, so that none passes unseen.
  if (!app.remaining(true).empty())
    return refuseCommandLine(name, "unknown option " + app.remaining(true).front());
  return -1;
}

// A program of subcommands keeps them in a table: each row declares its options on its own CLI::App and
// carries the command out with the options read into Args.
template <typename Args>
struct Subcommand {
  const char* name;
  const char* help;
  void (*declare)(CLI::App&, Args&);
  int (*run)(Args&);
};

// Adds the table's subcommands to app, in order.
template <typename Args, std::size_t N>
std::vector<CLI::App*> addSubcommands(CLI::App& app, const Subcommand<Args> (&table)[N], Args& args) {
  app.require_subcommand(1);
  std::vector<CLI::App*> apps;
  for (const Subcommand<Args>& c : table) {
    apps.push_back(app.add_subcommand(c.name, c.help));
    c.declare(*apps.back(), args);
  }
  return apps;
}

// Reads the command line and runs the table's subcommand given (apps: what addSubcommands returned); the
// exit status.
template <typename Args, std::size_t N>
int runSubcommand(CLI::App& app, const Subcommand<Args> (&table)[N], const std::vector<CLI::App*>& apps,
                  Args& args, int argc, char** argv) {
  if (int exit = parseCommandLine(app, argc, argv); exit >= 0) return exit;
  for (std::size_t i = 0; i < N; ++i)
    if (apps[i]->parsed()) return table[i].run(args);
  return refuseCommandLine(app.get_name(), "A subcommand is required");
}

}  // namespace kt::cli
