// readonly_device: builds a simulated Android 4.4 device in private
// namespaces of this machine, runs readonly_probe inside it, and takes the
// device apart again. Standard output is exactly the command's; the exit
// status is the command's, or 70 when the device cannot be built.
//
//   readonly_device [--probe PATH] [--emulator WORDS] [--trace] [--kernel 3.10|3.4]
//                   [--timeout SECONDS]
//                   [--extra-mounts N[:init|command|both]] [--shared-mounts] [VARIANT...]
//   readonly_device --list
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "device.h"

namespace {

constexpr int kUsage = 2;
// Also the status when the caller is not root and when the command ran out of time, so it does not
// prove that building failed.
constexpr int kNoDevice = 70;
constexpr int kNotWritten = 74;  // as the command's own status for a report not written

struct Options {
  device::Description description;
  // The values go by position, in the order of Command's members: probe, emulator, trace, timeout
  // in seconds. A member added or moved there has to be matched here.
  device::Command command{READONLY_PROBE_BIN, "", false, 120};
  bool list = false;
};

void usage() {
  std::fprintf(stderr,
               "usage: readonly_device [--probe PATH] [--emulator WORDS] [--trace]\n"
               "                       [--kernel 3.10|3.4] [--timeout SECONDS]\n"
               "                       [--extra-mounts N[:init|command|both]] [--shared-mounts]\n"
               "                       [VARIANT...]\n"
               "       readonly_device --list\n");
}

// "N" or "N:init", "N:command", "N:both" into `extra`; false if it is none.
bool parseExtraMounts(const std::string& text, device::ExtraMounts& extra) {
  // Without a colon, find gives npos and substr takes the whole text: "40" becomes count "40" with
  // where "both". "40:init" splits into "40" and "init", while "40:" leaves where empty, which no
  // branch below accepts.
  const size_t colon = text.find(':');
  const std::string count = text.substr(0, colon);
  const std::string where = colon == std::string::npos ? "both" : text.substr(colon + 1);
  // Seven digits at most, so 9999999 is the largest count and stoul can neither overflow nor
  // throw. The digit test also refuses signs and spaces, which stoul would take.
  if (count.empty() || count.size() > 7 || count.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // Written before the namespace word is checked, so a false return can leave `extra` half
  // changed; parse gives up at that point.
  extra.count = std::stoul(count);
  if (where == "both") extra.where = device::Namespaces::Both;
  else if (where == "init") extra.where = device::Namespaces::Init;
  else if (where == "command") extra.where = device::Namespaces::Command;
  else return false;
  return true;
}

// Parses the arguments into options; false on a mistake, already reported.
bool parse(int argc, char** argv, Options& options) {
  // Words take effect from left to right on one description, so variants combine and a later one
  // wins where two set the same field. "--extra-mounts 5:init" and "command-private" give a
  // private namespace in either order, because needOwnNamespace only replaces Init.
  for (int at = 1; at < argc; ++at) {
    const std::string word = argv[at];
    // An option that needs a value but comes last matches no branch of its own and ends in the
    // final one, reported as unknown.
    const bool has_value = at + 1 < argc;
    if (word == "--probe" && has_value) {
      options.command.probe = argv[++at];
    } else if (word == "--emulator" && has_value) {
      options.command.emulator = argv[++at];
    } else if (word == "--variant" && has_value) {
      if (!device::applyVariant(argv[++at], options.description)) return false;
    } else if (word == "--extra-mounts" && has_value) {
      if (!parseExtraMounts(argv[++at], options.description.extra_mounts)) {
        std::fprintf(stderr, "readonly_device: --extra-mounts takes N[:init|command|both]\n");
        return false;
      }
      // Mounts in one namespace only: the command needs one of its own.
      if (options.description.extra_mounts.where != device::Namespaces::Both)
        device::needOwnNamespace(options.description);
    } else if (word == "--kernel" && has_value) {
      if (!device::parseKernel(argv[++at], options.description.kernel)) {
        std::fprintf(stderr, "readonly_device: --kernel takes 3.10, 3.4 or current\n");
        return false;
      }
    } else if (word == "--shared-mounts") {
      options.description.shared_mounts = true;
    } else if (word == "--timeout" && has_value) {
      const std::string seconds = argv[++at];
      // Five digits at most keep the value within 99999, so stoul cannot throw and the cast to
      // unsigned loses nothing.
      if (seconds.empty() || seconds.size() > 5 ||
          seconds.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "readonly_device: --timeout takes a number of seconds\n");
        return false;
      }
      options.command.timeout_seconds = static_cast<unsigned>(std::stoul(seconds));
    } else if (word == "--trace") {
      options.command.trace = true;
    } else if (word == "--list") {
      options.list = true;
    } else if (word.rfind("--", 0) == 0 || !device::applyVariant(word, options.description)) {
      std::fprintf(stderr, "readonly_device: unknown option or variant: %s\n", word.c_str());
      return false;
    }
  }
  return true;
}

void list() {
  std::printf(
      "default: a KitKat phone: read-only root, /system ext4 read-only, /data and /cache\n"
      "         ext4 writable, gate node = loopback mtu, init's mounts shared, command in\n"
      "         init's mount namespace (as through adb with su or after adb root),\n"
      "         inspected process started with --ota-handoff, this machine's kernel\n"
      "knobs:   --extra-mounts N[:init|command|both]  N more tmpfs mounts under /mnt/extra\n"
      "         --shared-mounts  /mnt/shared, whose mounts propagate between init's and the\n"
      "                          command's namespace both ways\n"
      "         --kernel 3.10|3.4  the command runs as on that kernel: later system calls\n"
      "                          answer ENOSYS; on 3.4 no /proc/PID/ns/mnt (not with --emulator)\n");
  // The names come from the table that applyVariant searches, so a new variant is listed without a
  // change here.
  for (const device::Variant& variant : device::variants())
    std::printf("%-26s %s\n", variant.name, variant.summary);
}

// Writes by length, so NUL bytes in the output pass through. A failed write is not reported here
// but stays in the stream's error flag, which runDevice reads for stdout.
void writeOut(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The trace goes to standard error after the command's own, each line marked.
void writeTrace(const std::string& trace) {
  for (const std::string& line : standins::splitLines(trace))
    std::fprintf(stderr, "trace: %s\n", line.c_str());
}

int runDevice(const Options& options) {
  // Each of the two makes commandLine put an strace in front, and Linux lets a process have just
  // one tracer.
  if (options.command.trace && options.description.gate_second_seek_fails) {
    std::fprintf(stderr, "readonly_device: --trace and gate-seek-fails both need strace\n");
    return kUsage;
  }
  // Device::run throws for the same pair; asking here first makes it a usage error instead of
  // status 70 from main's catch.
  if (options.description.kernel != device::Kernel::Current && !options.command.emulator.empty()) {
    std::fprintf(stderr,
                 "readonly_device: --kernel %s cannot run under an emulator: its system call\n"
                 "filter would judge the emulator's own (host) calls, not the command's. Run\n"
                 "the device binary on an ARM kernel instead (tools/test-arm-kernel.sh).\n",
                 device::kernelName(options.description.kernel));
    return kUsage;
  }
  // Must come before the device is built: Device mounts over paths such as /system and /dev/block
  // and changes the root, and expects to do so as PID 1 of fresh namespaces.
  standins::isolateProcess();
  // The device is already taken apart when this returns; the output was collected in the outcome
  // and is written only now.
  const device::Outcome outcome = device::runOnDevice(options.description, options.command);
  writeOut(stdout, outcome.result.out);
  writeOut(stderr, outcome.result.err);
  writeTrace(outcome.trace);
  // Tested before the signal, so a command killed for taking too long gives 70 and not a signal's
  // status. What it wrote until then has been passed on above.
  if (outcome.result.timed_out) {
    std::fprintf(stderr, "readonly_device: the command did not finish and was killed\n");
    return kNoDevice;
  }
  // The shell's convention: a command ended by SIGSEGV, signal 11, gives 139.
  if (outcome.result.signal != 0) return 128 + outcome.result.signal;
  // The command's report is passed on: when it cannot be, the run failed as
  // the command itself would have.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return kNotWritten;
  return outcome.result.status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    usage();
    return kUsage;
  }
  // Answered before the checks below, so listing needs no root.
  if (options.list) {
    list();
    return 0;
  }
  // Asked once all words are applied, since a conflict can arise from two that are fine alone:
  // "system-missing" with "init-remount-rw". Device's constructor makes the same check but throws,
  // which would end as 70.
  const std::string why = device::conflict(options.description);
  if (!why.empty()) {
    std::fprintf(stderr, "readonly_device: %s\n", why.c_str());
    return kUsage;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "readonly_device: the device needs root (namespaces, loop devices)\n");
    return kNoDevice;
  }
  try {
    // An exception from building or running unwinds through the device's parts, which are taken
    // apart before the message is printed.
    return runDevice(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "readonly_device: the device could not be built: %s\n", error.what());
    return kNoDevice;
  }
}
