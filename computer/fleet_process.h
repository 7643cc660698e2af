// Runs a program of the computer (adb) from an argument vector, never through
// a shell, with a deadline, and collects what it prints.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace fleet {

using Clock = std::chrono::steady_clock;

struct ProcessResult {
  bool started = false;    // false: the program could not be started (start_errno says why)
  int start_errno = 0;
  bool timed_out = false;  // killed at the deadline
  bool stopped = false;    // killed because the run was interrupted
  int exit_status = -1;    // its exit status; -1 when a signal ended it
  bool truncated = false;  // it printed more than the limit; the rest was dropped
  std::string output;      // standard output and standard error together, as they came
};

// Runs argv[0], searched through PATH, with argv; standard input is
// /dev/null, standard output and error go to one pipe. The program is killed
// at `deadline`, or as soon as `stop` turns true. At most `output_limit`
// bytes of output are kept.
ProcessResult runProcess(const std::vector<std::string>& argv, Clock::time_point deadline,
                         const std::atomic<bool>& stop, std::size_t output_limit);

// True when `program` names an executable file, directly (with a slash) or
// through PATH.
bool findsProgram(const std::string& program);

}  // namespace fleet
