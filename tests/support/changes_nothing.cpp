#include "changes_nothing.h"

#include <regex>
#include <set>
#include <sstream>

namespace changes_nothing {
namespace {

constexpr char kGatePath[] = "/sys/class/remount/need_remount";
constexpr char kStorePath[] = "/data/.morlund/vendor-remount";

// What an allowed call's arguments must show.
enum class Rule {
  Any,
  FirstCall,       // only as the trace's first call: the kernel starting the program
  ReadOnlyOpen,    // read-only, or the gate node's one read-write open
  StandardOutput,  // a write to descriptor 1
  PrivateMapping,  // copy-on-write or anonymous memory, never shared with a file
  OwnLimitRead,    // the process's own resource limit, read only
  OwnLimit,        // the process's own resource limit, read or set
  OwnPipe,         // a pipe the process made for itself, or a write to one
  FlagsRead,       // a descriptor's flags read (fcntl F_GETFL, F_GETFD)
  MappingName,     // a name given to the process's own memory (prctl PR_SET_VMA)
  ReadOnlyShared,  // a file mapped shared but readable only (PROT_READ alone)
  Mergeable,       // the process's own memory offered for merging (MADV_MERGEABLE)
  TerminalQuery,   // whether standard output is a terminal (ioctl TCGETS on 1)
  HelperExec,      // the start helper's one exec of the command, after its own start
};

struct Allowed {
  std::set<std::string> names;  // as strace names the call on any of the builds
  Rule rule;
};

// The calls of a reader of kernel files: every build of the command (host
// glibc with libstdc++ or libc++; the static 32-bit ARM glibc and Bionic
// builds on an ARM kernel) makes no others.
const std::vector<Allowed> kReader = {
    // Start-up: the kernel starts the program; the C library's loader maps
    // the shared libraries (checking for /etc/ld.so.preload), sets up the
    // thread (x86-64: arch_prctl, ARM: set_tls), reads the stack limit
    // (ARM: ugetrlimit), seeds its allocator, and the C++ library runs its
    // one-time set-ups (futex, gettid). The static ARM build also reads
    // /proc/self/exe (readlink, below).
    {{"execve"}, Rule::FirstCall},
    {{"arch_prctl", "set_tls", "set_tid_address", "set_robust_list", "rseq", "ugetrlimit",
      "access", "getrandom", "futex", "gettid"},
     Rule::Any},
    {{"prlimit64"}, Rule::OwnLimitRead},
    // The start-up of Android 4.4's own linker and libc (the NDK build): the
    // linker offers the memory it maps for merging and installs its crash
    // handlers (the old sigaction) on a stack of their own; the C library
    // looks for the property area (/dev/__properties__, a read-only open, or
    // else the descriptor ANDROID_PROPERTY_WORKSPACE names, which it checks
    // with fstat64) and maps it readable only, shared with init; its
    // allocator seeds itself with the time of day and names its own anonymous
    // mappings (prctl PR_SET_VMA, refused by kernels without it); its stdio
    // asks whether standard output is a terminal; it reads the clock.
    {{"madvise"}, Rule::Mergeable},
    {{"mmap", "mmap2"}, Rule::ReadOnlyShared},
    {{"sigaction", "sigaltstack", "gettimeofday", "clock_gettime"}, Rule::Any},
    {{"prctl"}, Rule::MappingName},
    {{"ioctl"}, Rule::TerminalQuery},
    // Memory.
    {{"brk", "mprotect", "munmap"}, Rule::Any},
    {{"mmap", "mmap2"}, Rule::PrivateMapping},  // ARM: mmap2
    // Reading: kernel files, the mount tables, the gate node (seek and read;
    // ARM seeks with 64-bit offsets through _llseek).
    {{"openat", "open"}, Rule::ReadOnlyOpen},  // Bionic: open
    {{"read", "pread64", "lseek", "_llseek", "close"}, Rule::Any},
    // The stat family: stat, lstat and fstat, by path and by descriptor
    // (x86-64: newfstatat; the 32-bit ARM glibc: statx; Android 4.4's
    // Bionic: stat64, lstat64, fstatat64, fstat64).
    {{"newfstatat", "statx", "fstatat64", "fstat64", "stat64", "lstat64"}, Rule::Any},
    // The statfs family: statvfs and fstatfs (ARM: statfs64, fstatfs64).
    {{"statfs", "fstatfs", "statfs64", "fstatfs64"}, Rule::Any},
    // readlink: realpath of the block device's link.
    {{"readlink", "readlinkat"}, Rule::Any},  // Bionic: readlinkat
    // getuid: only root is served.
    {{"getuid", "getuid32"}, Rule::Any},
    // The report: one write to standard output.
    {{"write"}, Rule::StandardOutput},
    // Exit.
    {{"exit_group"}, Rule::Any},
};

// AddressSanitizer's and UndefinedBehaviorSanitizer's runtime, in the
// sanitizer build only: it reads its own maps and limits, installs its
// signal handlers on a stack of its own, reserves and tunes shadow memory,
// and probes whether memory is readable by writing it into a pipe of its own.
const std::vector<Allowed> kSanitizerRuntime = {
    {{"open"}, Rule::ReadOnlyOpen},
    {{"sigaltstack", "rt_sigaction", "getpid", "clock_gettime", "madvise"}, Rule::Any},
    {{"prlimit64"}, Rule::OwnLimit},
    {{"pipe2", "write"}, Rule::OwnPipe},
};

// A user-mode emulator's own calls (qemu-arm), when one runs the command:
// it starts a thread of its own, installs its signal handlers, reads its own
// memory map and folders of /proc, and asks about the host's processors,
// memory and identity. It passes the program's faccessat on as faccessat2.
const std::vector<Allowed> kEmulatorRuntime = {
    {{"rt_sigaction", "rt_sigprocmask", "getpid", "geteuid", "getegid", "getgid", "uname",
      "sysinfo", "sched_getaffinity", "get_mempolicy", "set_mempolicy", "getdents64", "madvise",
      "mremap", "clone3", "clock_nanosleep", "faccessat2"},
     Rule::Any},
    {{"fcntl"}, Rule::FlagsRead},
};

// The helper that starts the Android 4.4 build on KitKat's own linker and
// libraries (tests/support/kitkat_start.cpp), when it runs the command: it
// opens the linker and an empty property area read-only, puts them at the
// descriptors the command expects (dup2) and then execs the command, or
// qemu-arm running it.
const std::vector<Allowed> kStartHelper = {
    {{"dup2", "dup3"}, Rule::Any},
    {{"execve"}, Rule::HelperExec},
};

// A call of the trace: strace's "PID  name(arguments) = result" (without
// the PID when one process is traced).
struct Call {
  std::string name;
  std::string arguments;  // everything after the "("
  bool resumed = false;   // "<... name resumed>": the rest of a call already seen
};

bool parse(const std::string& line, Call& call) {
  static const std::regex shape(R"(^(?:\d+ +)?(?:<\.\.\. (\w+) resumed>.*|(\w+)\((.*))$)");
  std::smatch match;
  if (!std::regex_match(line, match, shape)) return false;
  call.resumed = match[1].matched;
  call.name = call.resumed ? match[1].str() : match[2].str();
  call.arguments = match[3];
  return true;
}

// The first argument as a number, or -1.
int firstDescriptor(const std::string& arguments) {
  if (arguments.empty() || arguments[0] < '0' || arguments[0] > '9') return -1;
  return std::stoi(arguments);
}

class Walk {
 public:
  explicit Walk(const Allowances& allowances) : allowances_(allowances) {}

  // Whether the call is allowed, given the calls before it.
  bool allows(const Call& call) {
    const bool first = calls_++ == 0;
    if (call.resumed) return true;
    std::vector<const std::vector<Allowed>*> groups = {&kReader};
    if (allowances_.sanitizer_runtime) groups.push_back(&kSanitizerRuntime);
    if (allowances_.emulator_runtime) groups.push_back(&kEmulatorRuntime);
    if (allowances_.start_helper) groups.push_back(&kStartHelper);
    bool allowed = false;
    for (const std::vector<Allowed>* group : groups) {
      for (const Allowed& entry : *group) allowed = allowed || passes(entry, call, first);
    }
    if (call.name == "close") own_pipes_.erase(firstDescriptor(call.arguments));
    return allowed;
  }

 private:
  bool passes(const Allowed& entry, const Call& call, bool first) {
    if (entry.names.count(call.name) == 0) return false;
    const std::string& arguments = call.arguments;
    switch (entry.rule) {
      case Rule::Any:
        return true;
      case Rule::FirstCall:
        return first;
      case Rule::ReadOnlyOpen:
        return readOnlyOpen(arguments);
      case Rule::StandardOutput:
        return firstDescriptor(arguments) == 1;
      case Rule::PrivateMapping:
        return arguments.find("MAP_PRIVATE") != std::string::npos &&
               arguments.find("MAP_SHARED") == std::string::npos;
      case Rule::OwnLimitRead:
        return std::regex_search(arguments, std::regex(R"(^0, \w+, NULL,)"));
      case Rule::OwnLimit:
        return arguments.compare(0, 3, "0, ") == 0;
      case Rule::OwnPipe:
        return ownPipe(call);
      case Rule::FlagsRead:
        return std::regex_search(arguments, std::regex(R"(^\d+, F_GETF[DL]\))"));
      case Rule::MappingName:  // strace names PR_SET_VMA, or shows its number
        return std::regex_search(arguments, std::regex(R"(^(PR_SET_VMA|0x53564d41)\b)"));
      case Rule::ReadOnlyShared:
        return std::regex_search(arguments, std::regex(R"(^\w+, \d+, PROT_READ, MAP_SHARED\b)"));
      case Rule::Mergeable:
        return std::regex_search(arguments, std::regex(R"(^\w+, \d+, MADV_MERGEABLE\))"));
      case Rule::TerminalQuery:
        return std::regex_search(arguments, std::regex(R"(^1, TCGETS\b)"));
      case Rule::HelperExec:
        return !first && helper_execs_++ == 0;
    }
    return false;
  }

  bool readOnlyOpen(const std::string& arguments) {
    // A 32-bit C library adds O_LARGEFILE, which strace shows there.
    const std::string flags = std::regex_replace(arguments, std::regex(R"(\|O_LARGEFILE\b)"), "");
    static const std::regex changing(R"(\b(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_TMPFILE)\b)");
    if (!std::regex_search(flags, changing)) return true;
    const std::string gate =
        "\"" + std::string(kGatePath) + "\", O_RDWR|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC)";
    return flags.find(gate) != std::string::npos && gate_opens_++ == 0;
  }

  bool ownPipe(const Call& call) {
    std::smatch match;
    if (call.name == "pipe2" &&
        std::regex_search(call.arguments, match, std::regex(R"(^\[(\d+), (\d+)\])"))) {
      own_pipes_.insert(std::stoi(match[1]));
      own_pipes_.insert(std::stoi(match[2]));
      return true;
    }
    return call.name == "write" && own_pipes_.count(firstDescriptor(call.arguments)) == 1;
  }

  const Allowances& allowances_;
  size_t calls_ = 0;
  int gate_opens_ = 0;
  int helper_execs_ = 0;
  std::set<int> own_pipes_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

}  // namespace

std::vector<std::string> offendingCalls(const std::string& trace, const Allowances& allowances) {
  std::vector<std::string> offending;
  Walk walk(allowances);
  for (const std::string& line : lines(trace)) {
    Call call;
    const bool allowed = parse(line, call) && walk.allows(call);
    if (!allowed || line.find(kStorePath) != std::string::npos) offending.push_back(line);
  }
  return offending;
}

size_t gateOpens(const std::string& trace) {
  const std::string gate = "\"" + std::string(kGatePath) + "\", O_RDWR";
  size_t count = 0;
  for (const std::string& line : lines(trace)) {
    Call call;
    if (parse(line, call) && (call.name == "open" || call.name == "openat") &&
        call.arguments.find(gate) != std::string::npos)
      ++count;
  }
  return count;
}

}  // namespace changes_nothing
