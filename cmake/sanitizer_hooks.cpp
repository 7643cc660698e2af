// Linked into the command in the sanitizer build only. LeakSanitizer stops
// the program with ptrace for its leak check at exit, which fails (and fails
// the run) when the program is already traced, as the tests that run the
// command under strace do. Then the check is skipped; every untraced run is
// still checked, and valgrind memcheck checks the command for leaks as well.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int __lsan_is_turned_off() {
  char status[4096] = {};
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t count = read(fd, status, sizeof status - 1);
  close(fd);
  if (count <= 0) return 0;
  const char* const tracer = std::strstr(status, "\nTracerPid:");
  return tracer != nullptr && std::atoi(tracer + std::strlen("\nTracerPid:")) != 0;
}
