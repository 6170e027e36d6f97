// The command line every program of the stack keeps to, read with CLI11: `--version` prints the program's
// name and the project's version, `-h`/`--help` lists every option, an option given twice takes the last
// value (as getopt's programs do; an option meant to repeat says so itself), and a bad command line is one
// line on standard error and exit status 2. The including target
// defines KT_VERSION (the project's version).
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace kt::cli
