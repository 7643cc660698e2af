// The check that a traced run of the command changed nothing. It reads the
// log of `strace -f -qq -e signal=none -s 256 -o LOG COMMAND...` and accepts
// only the calls a reader of kernel files needs, each allowed by purpose
// (start-up, memory, reading, the stat and statfs families, readlink,
// getuid, the write to standard output, exit); any other call offends. Of
// the allowed calls it also demands: every open read-only but the gate
// node's one read-write open, writes to standard output only, private
// mappings only, and no line that names the gate's store path.
#ifndef READONLY_PROBE_TESTS_SUPPORT_CHANGES_NOTHING_H
#define READONLY_PROBE_TESTS_SUPPORT_CHANGES_NOTHING_H

#include <cstddef>
#include <string>
#include <vector>

namespace changes_nothing {

// Calls allowed beyond the command's own: those of a runtime linked into
// the build that makes the trace.
struct Allowances {
  // AddressSanitizer's and UndefinedBehaviorSanitizer's runtime: signal
  // handlers, its own limits, and memory probes through pipes of its own.
  bool sanitizer_runtime = false;
  // A user-mode emulator that runs the command (qemu-arm): strace then
  // follows the emulator, whose own thread, signal set-up and questions
  // about the host show beside the command's calls, which it passes on.
  bool emulator_runtime = false;
  // The helper that starts the Android 4.4 build on KitKat's linker
  // (kitkat_start): its descriptors and its one exec of the command.
  bool start_helper = false;
};

// The lines of the trace that break the promise, whole, in trace order;
// empty when the run changed nothing.
std::vector<std::string> offendingCalls(const std::string& trace,
                                        const Allowances& allowances = {});

// How many times the trace opens the gate node read-write (the command's
// run does exactly once).
size_t gateOpens(const std::string& trace);

}  // namespace changes_nothing

#endif  // READONLY_PROBE_TESTS_SUPPORT_CHANGES_NOTHING_H
