// The mount table reads that one run of readonly_probe cannot avoid, and
// nothing else: its own table five times as a stream (four path
// classifications, then the echo), then its own table and init's, each read
// whole into one text (4096-byte reads appended) as the snapshot holds them.
// Nothing is parsed and nothing is printed. The whole-command benchmark uses
// it as the floor: what the kernel alone costs for the same tables, read the
// same number of times in the same order.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace {

// Reads the file at `path` to its end, 4096 bytes at a time; appends to
// `text` when given one. Returns the number of bytes read, -1 on failure.
long readTable(const char* path, std::string* text) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[4096];
  long total = 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ::close(fd);
      return count < 0 ? -1 : total;
    }
    if (text != nullptr) text->append(buffer, static_cast<size_t>(count));
    total += count;
  }
}

}  // namespace

int main() {
  bool failed = false;
  for (int pass = 0; pass < 5; ++pass) failed = readTable("/proc/self/mountinfo", nullptr) < 0 || failed;
  {
    std::string self;
    failed = readTable("/proc/self/mountinfo", &self) < 0 || failed;
  }
  {
    std::string init;
    failed = readTable("/proc/1/mountinfo", &init) < 0 || failed;
  }
  return failed ? 1 : 0;
}
