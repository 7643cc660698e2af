// Linked into the command in the sanitizer build only. LeakSanitizer stops
// the program with ptrace for its leak check at exit, which fails (and fails
// the run) when the program is already traced, as the tests that run the
// command under strace do. A traced run therefore starts without the leak
// check; every untraced run keeps it, and valgrind memcheck checks the
// command for leaks as well.
//
// The runtime asks for these options while it starts, before its own
// shadow memory and interceptors work: nothing here is instrumented, only
// raw system calls and hand-written scanning, all done before main, so that
// the command's own calls are not disturbed.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define NOT_INSTRUMENTED __attribute__((no_sanitize("address", "undefined")))

namespace {

// Whether "TracerPid:" in /proc/self/status names a process.
NOT_INSTRUMENTED bool traced() {
  char status[4096];
  const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const long count = syscall(SYS_read, fd, status, sizeof status);
  syscall(SYS_close, fd);
  const char key[] = "\nTracerPid:";
  for (long at = 0; at + static_cast<long>(sizeof key) < count; ++at) {
    long matched = 0;
    while (key[matched] != '\0' && status[at + matched] == key[matched]) ++matched;
    if (key[matched] != '\0') continue;
    for (long digit = at + matched; digit < count && status[digit] != '\n'; ++digit) {
      if (status[digit] >= '1' && status[digit] <= '9') return true;
    }
    return false;
  }
  return false;
}

}  // namespace

extern "C" NOT_INSTRUMENTED const char* __asan_default_options() {
  return traced() ? "detect_leaks=0" : "";
}
