/*
 * Turns the argument words into an Options value or a single error text. parseOptions walks the
 * words once and hands each option that carries a value to takeOption, which checks and stores it;
 * the first error ends the parse. What concerns the whole line, such as a missing --binary, is
 * checked after the loop, so the order of the options does not matter there.
 */
#include "fleet_options.h"

#include <algorithm>
#include <cstdlib>

namespace fleet {
namespace {

// A whole decimal number from LOW to HIGH.
std::optional<int> numberIn(const std::string& text, int low, int high) {
  // At most nine digits keep atoi within a 32-bit int (999999999 fits). Signs and blanks are
  // refused, leading zeros are not: "0080" gives 80.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = std::atoi(text.c_str());
  if (value < low || value > high) return std::nullopt;
  return value;
}

void addSerial(Options& options, const std::string& serial) {
  // A serial named twice is kept once, at its first place.
  if (std::find(options.serials.begin(), options.serials.end(), serial) == options.serials.end()) {
    options.serials.push_back(serial);
  }
}

// Takes one option with its value; an error text, empty when it was fine.
std::string takeOption(Options& options, const std::string& name, const std::string& value) {
  if (name == "-s") {
    if (!plausibleSerial(value)) return "-s: not a serial: " + value;
    addSerial(options, value);
  } else if (name == "-H" || name == "-L") {
    if (value.empty()) return name + " needs a value";
    // Name and value go in as two words, in the order given; a repeated option is passed on
    // repeatedly.
    options.adb.server_options.insert(options.adb.server_options.end(), {name, value});
  } else if (name == "-P") {
    if (!numberIn(value, 1, 65535)) return "-P: not a port number: " + value;
    options.adb.server_options.insert(options.adb.server_options.end(), {name, value});
  } else if (name == "--timeout") {
    std::optional<int> seconds = numberIn(value, 1, 86400);
    if (!seconds) return "--timeout: not a number of seconds from 1 to 86400: " + value;
    options.time_limit_seconds = *seconds;
  } else if (name == "--binary") {
    // An empty value is stored here and refused after the loop, by the same check that finds the
    // option left out.
    options.binary = value;
  } else if (name == "--out") {
    options.out = value;
  } else if (name == "--adb") {
    options.adb.program = value;
  }
  return {};
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args, const char* android_serial) {
  static const char* const with_value[] = {"-s", "-H", "-P", "-L", "--timeout", "--binary", "--out", "--adb"};
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--fail-on-unproven") {
      options.fail_on_unproven = true;
    } else if (std::find(std::begin(with_value), std::end(with_value), arg) != std::end(with_value)) {
      if (i + 1 == args.size()) return {std::nullopt, arg + " needs a value"};
      // The next word is the value whatever it looks like: "--out --help" names a folder "--help"
      // and does not ask for help.
      std::string error = takeOption(options, arg, args[++i]);
      if (!error.empty()) return {std::nullopt, error};
    } else {
      return {std::nullopt, "unknown argument: " + arg};
    }
  }
  // Help comes before the checks below, so --help works without --binary. A bad argument anywhere
  // on the line has already returned its error.
  if (options.help) return {options, {}};
  if (options.binary.empty()) return {std::nullopt, "--binary FILE is needed: the command to push"};
  if (options.adb.program.empty()) return {std::nullopt, "--adb needs a program"};
  // An ANDROID_SERIAL that is set but empty counts as unset, and with any -s it is not even
  // checked.
  if (options.serials.empty() && android_serial != nullptr && *android_serial != '\0') {
    if (!plausibleSerial(android_serial)) return {std::nullopt, std::string("ANDROID_SERIAL: not a serial: ") + android_serial};
    options.serials.push_back(android_serial);
    options.serials_from_environment = true;
  }
  return {options, {}};
}

std::string usageText() {
  return "usage: readonly_fleet --binary FILE [-s SERIAL]... [-H HOST] [-P PORT] [-L SOCKET]\n"
         "                      [--timeout SECONDS] [--out DIR] [--adb PROGRAM] [--fail-on-unproven]\n"
         "Runs the command FILE on every phone `adb devices` lists (or on each SERIAL named, or on\n"
         "ANDROID_SERIAL when it is set and no -s is given), in parallel, each within SECONDS (120),\n"
         "and writes DIR (fleet-runs/TIME): summary.json, index.html, each phone's raw reports.\n"
         "The adb server is the one adb finds: -H, -P and -L go to adb as they are, and so do\n"
         "ANDROID_ADB_SERVER_PORT and ADB_SERVER_SOCKET.\n"
         "Exit status: 0 when every phone was read; 1 when one was not (not ready, failed, timed\n"
         "out, lost) or none was listed; 3 with --fail-on-unproven when every phone was read but\n"
         "one is not proven read-only; 2 for bad arguments or no adb; 130 when interrupted.\n";
}

}  // namespace fleet
