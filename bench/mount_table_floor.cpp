// The mount table reads that one run of readonly_probe cannot avoid, done the
// fastest plain way, and nothing else: its own table five times as a stream
// (four path classifications, then the echo), then its own table and init's,
// each read whole into a text of its own by 4096-byte reads, as the snapshot
// holds them. Nothing is parsed and nothing is printed. The whole-command
// benchmark uses it as the floor: what the kernel alone costs for the same
// tables, read the same number of times in the same order.
//
// The streams are read through one 64 KiB buffer. A larger buffer changes
// nothing: the kernel formats a mount table a page at a time and a read
// gives at most that page. The snapshot's reads land straight in the text,
// with no copy. No C++ library is used, so none is loaded.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr size_t kChunk = 4096;
constexpr size_t kTableLimit = 2097152;  // the snapshot's bound on one table

char streamBuffer[65536];

// Reads `fd` to its end into `buffer`, `size` bytes at a time, from `offset`
// on when `advance` (appending), else always at the start. Returns the
// number of bytes read, -1 on a failed read or when more than `limit` came.
long readAll(int fd, char* buffer, size_t size, bool advance, size_t limit) {
  size_t total = 0;
  for (;;) {
    const ssize_t count = ::read(fd, buffer + (advance ? total : 0), size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) return static_cast<long>(total);
    total += static_cast<size_t>(count);
    if (total > limit) return -1;
  }
}

bool readStream(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = readAll(fd, streamBuffer, sizeof streamBuffer, false, ~size_t{0}) >= 0;
  ::close(fd);
  return read;
}

// The whole table in one text, appended 4096 bytes at a time, then dropped.
bool readWhole(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char* text = static_cast<char*>(::malloc(kTableLimit + kChunk));
  const bool read = text != nullptr && readAll(fd, text, kChunk, true, kTableLimit) >= 0;
  ::free(text);
  ::close(fd);
  return read;
}

}  // namespace

int main() {
  bool failed = false;
  for (int pass = 0; pass < 5; ++pass) failed = !readStream("/proc/self/mountinfo") || failed;
  failed = !readWhole("/proc/self/mountinfo") || failed;
  failed = !readWhole("/proc/1/mountinfo") || failed;
  return failed ? 1 : 0;
}
