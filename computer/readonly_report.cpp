// readonly_report: explains one report of the phone's command, as adb gave
// it, with its verdict and reasons; as text, or as one JSON object.
//
//   readonly_report [--json] [--init-mountinfo FILE] [--proc-version FILE] [REPORT]
//
// REPORT is a file, or standard input when it is "-" or not given. The two
// options name what was collected beside it: init's /proc/1/mountinfo and
// /proc/version. Exit status 0 once a report was read (whatever its verdict),
// 2 for a wrong argument or a file that cannot be read.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "report_reader.h"

namespace {

constexpr int kUsage = 2;

struct Options {
  bool json = false;
  std::string report = "-";
  std::optional<std::string> init_mountinfo;
  std::optional<std::string> proc_version;
};

void usage() {
  std::fprintf(stderr,
               "usage: readonly_report [--json] [--init-mountinfo FILE] [--proc-version FILE] "
               "[REPORT]\n"
               "  REPORT: the phone's output as adb gave it, a file or - (standard input, the\n"
               "  default); --init-mountinfo: init's /proc/1/mountinfo; --proc-version: the\n"
               "  phone's /proc/version\n");
}

// Parses the arguments; false on a mistake, already reported.
bool parse(int argc, char** argv, Options& options) {
  bool have_report = false;
  for (int at = 1; at < argc; ++at) {
    const std::string word = argv[at];
    const bool has_value = at + 1 < argc;
    const bool option = word.size() > 1 && word[0] == '-';
    if (word == "--json") {
      options.json = true;
    } else if (word == "--init-mountinfo" && has_value) {
      options.init_mountinfo = argv[++at];
    } else if (word == "--proc-version" && has_value) {
      options.proc_version = argv[++at];
    } else if (!option && !have_report) {
      options.report = word;
      have_report = true;
    } else {
      std::fprintf(stderr, "readonly_report: %s: %s\n",
                   option ? "unknown option or missing value" : "one report only", word.c_str());
      return false;
    }
  }
  return true;
}

// The whole file, or standard input for "-"; nullopt when it cannot be read.
std::optional<std::string> contents(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    if (std::cin.bad()) return std::nullopt;
    return text.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

// Reads the optional file into `into`; false when it cannot be read.
bool readInto(const std::optional<std::string>& path, std::optional<std::string>& into) {
  if (!path) return true;
  into = contents(*path);
  if (into) return true;
  std::fprintf(stderr, "readonly_report: cannot read %s\n", path->c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    usage();
    return kUsage;
  }
  std::optional<std::string> raw;
  report_reader::Evidence evidence;
  if (!readInto(options.report, raw) ||
      !readInto(options.init_mountinfo, evidence.init_mountinfo) ||
      !readInto(options.proc_version, evidence.kernel_version))
    return kUsage;
  const report_reader::Reading reading = report_reader::readReport(*raw, evidence);
  if (options.json)
    std::cout << report_reader::toJson(reading).dump(2) << "\n";
  else
    std::cout << report_reader::toText(reading);
  std::cout.flush();
  return std::cout ? 0 : 1;
}
