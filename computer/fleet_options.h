// The runner's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fleet_adb.h"

namespace fleet {

struct Options {
  Adb adb;
  std::string binary;                 // the command to push (--binary)
  std::optional<std::string> out;     // the run's folder (--out); default fleet-runs/TIME
  std::vector<std::string> serials;   // -s SERIAL..., or ANDROID_SERIAL; empty: every phone adb lists
  bool serials_from_environment = false;
  int time_limit_seconds = 120;       // per phone (--timeout)
  int cleanup_seconds = 20;           // per phone, for removing the binary after the rest
  bool fail_on_unproven = false;
  bool help = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // when options is empty
};

// ARGS without the program's name; ANDROID_SERIAL as the environment has it
// (nullptr when unset), used when no -s is given, as adb uses it.
ParsedOptions parseOptions(const std::vector<std::string>& args, const char* android_serial);

std::string usageText();

}  // namespace fleet
