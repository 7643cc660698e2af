// Small file helpers of the sandbox.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "failure.h"
#include "standins.h"

namespace standins {

// Reads until end of file and ignores the reported size, which for sysfs files such as the one
// loopNode reads does not match the content.
std::string readFile(const std::string& path) {
  const int fd = static_cast<int>(check(open(path.c_str(), O_RDONLY | O_CLOEXEC), "open " + path));
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      fail("read " + path);
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = static_cast<int>(
      check(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode), "create " + path));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t put = write(fd, content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      close(fd);
      fail("write " + path);
    }
    // A write may take fewer bytes than offered; after 4096 of 10000, the next one starts at
    // offset 4096.
    done += static_cast<size_t>(put);
  }
  // The mode given to open is trimmed by the umask and ignored for an existing file, so it is set
  // again here.
  check(fchmod(fd, mode), "chmod " + path);
  close(fd);
}

void makeDirs(const std::string& path, mode_t mode) {
  // Each slash after the first character, and the end, closes one prefix: "/a/b" makes "/a", then
  // "/a/b". Starting at 1 keeps a leading slash from giving an empty name.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) fail("mkdir " + part);
  }
}

void makeSymlink(const std::string& target, const std::string& link) {
  const size_t slash = link.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirs(link.substr(0, slash));
  check(symlink(target.c_str(), link.c_str()), "symlink " + link + " -> " + target);
}

// A final newline adds no empty line, but inner empty lines are kept: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char name[] = "/tmp/sandbox.XXXXXX";
  if (mkdtemp(name) == nullptr) fail("mkdtemp");
  path_ = name;
}

TempDir::~TempDir() {
  // Depth-first order empties a directory before its own removal. Symbolic links are removed
  // without being followed, and the walk does not enter other filesystems mounted below.
  nftw(
      path_.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) {
        remove(entry);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

}  // namespace standins
