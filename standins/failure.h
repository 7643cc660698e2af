// How the sandbox helpers report a failed step.
#ifndef READONLY_PROBE_STANDINS_FAILURE_H
#define READONLY_PROBE_STANDINS_FAILURE_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace standins {

// Throws the step's description with the current errno text.
[[noreturn]] inline void fail(const std::string& step) {
  throw std::runtime_error(step + ": " + std::strerror(errno));
}

// Throws when a system call returned a negative value.
inline long check(long result, const std::string& step) {
  if (result < 0) fail(step);
  return result;
}

}  // namespace standins

#endif  // READONLY_PROBE_STANDINS_FAILURE_H
