// Mount state classifier: tells whether the mount that holds a path is
// read-only, read-write or neither consistently, from the calling process's
// own mount table and from statvfs. Lenient about layout, never raises: every
// failure becomes State::Unavailable.
#ifndef MOUNT_READONLY_PROOF_H
#define MOUNT_READONLY_PROOF_H

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <ios>
#include <istream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "mountinfo_words.h"

namespace mount_readonly_proof {

enum class State : int {
  Unavailable = 0,
  NotMounted = 1,
  Mixed = 2,
  ReadWrite = 3,
  ReadOnly = 4,
};

// Read-only stream buffer over a file it opens itself. An interrupted read is
// repeated. A failed read throws out of underflow, which the stream turns
// into badbit, so a table cut short by a read error is told from one read to
// its end whatever the C++ library; or, for a reader that takes a read error
// for the end of the file, it ends the input like the end of the file.
class FileInput : public std::streambuf {
 public:
  enum class OnReadError { Fail, End };

  explicit FileInput(const char* path, OnReadError onError = OnReadError::Fail)
      : fd_(::open(path, O_RDONLY | O_CLOEXEC)), on_error_(onError) {}
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  ~FileInput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t count;
    do {
      count = ::read(fd_, buffer_, sizeof buffer_);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && on_error_ == OnReadError::End) return traits_type::eof();
    if (count < 0) throw std::ios_base::failure("mount table read failed");
    if (count == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + count);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  OnReadError on_error_;
  char buffer_[65536];
};

// True when the comma-separated `options` hold an item equal to `wanted`.
// Every comma ends an item (which may be empty); the text after the last
// comma is one more item unless it is empty.
inline bool holdsItem(std::string_view options, std::string_view wanted) {
  while (!options.empty()) {
    const size_t comma = options.find(',');
    if (options.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return false;
}

inline bool hasOption(const std::string& options, const char* requested) {
  return holdsItem(options, requested);
}

// True when `mountpoint` covers `path`, compared byte for byte.
inline bool covers(std::string_view mountpoint, std::string_view path) {
  if (mountpoint == path) return true;
  if (mountpoint == "/" && !path.empty() && path[0] == '/') return true;
  if (path.size() <= mountpoint.size()) return false;
  // The byte after the prefix first: it turns most mount points away without
  // a comparison.
  return path[mountpoint.size()] == '/' && path.substr(0, mountpoint.size()) == mountpoint;
}

inline bool coversPath(const std::string& mountpoint, const std::string& path) {
  return covers(mountpoint, path);
}

// Read-only and read-write evidence gathered over the counted lines.
struct Verdict {
  bool found = false;
  bool readonly = true;
  bool writable = true;
  size_t selected_length = 0;
};

// Folds one candidate line's option lists into `verdict`.
inline void countLine(Verdict& verdict, std::string_view mountOptions,
                      std::string_view superOptions) {
  const bool mountRo = holdsItem(mountOptions, "ro");
  const bool mountRw = holdsItem(mountOptions, "rw");
  const bool superRo = holdsItem(superOptions, "ro");
  const bool superRw = holdsItem(superOptions, "rw");
  const bool ro = mountRo && !mountRw && superRo && !superRw;
  const bool rw = mountRw && !mountRo && superRw && !superRo;
  verdict.readonly = verdict.readonly && ro;
  verdict.writable = verdict.writable && rw;
  verdict.found = true;
}

// Whether a line with `mountpoint` counts; in covering mode a longer covering
// mount point drops what was gathered for shorter ones.
inline bool isCandidate(Verdict& verdict, std::string_view mountpoint,
                        std::string_view target, bool coveringPath) {
  if (!coveringPath) return mountpoint == target;
  if (!covers(mountpoint, target)) return false;
  if (mountpoint.size() < verdict.selected_length) return false;
  if (mountpoint.size() > verdict.selected_length) {
    verdict.selected_length = mountpoint.size();
    verdict.readonly = true;
    verdict.writable = true;
  }
  return true;
}

inline State decide(const std::istream& input, const Verdict& verdict) {
  if (!input.eof() || input.bad()) return State::Unavailable;
  if (!verdict.found) return State::NotMounted;
  if (verdict.readonly) return State::ReadOnly;
  if (verdict.writable) return State::ReadWrite;
  return State::Mixed;
}

// One pass over a mount table: exact mode counts the lines whose mount point
// equals `target`, covering mode those of the longest mount point covering it.
inline State fromMountinfoMatching(std::istream& input, const std::string& target,
                                   bool coveringPath) {
  if (!input) return State::Unavailable;
  Verdict verdict;
  std::string line;
  while (std::getline(input, line)) {
    // The words are views into the line, valid until the next one is read.
    mountinfo_words::LineWords words;
    if (mountinfo_words::splitLine(line, words) != mountinfo_words::Split::Done)
      return State::Unavailable;
    if (!isCandidate(verdict, words.before[4], target, coveringPath)) continue;
    countLine(verdict, words.before[5], words.after[2]);
  }
  return decide(input, verdict);
}

inline State fromMountinfoForPath(std::istream& input, const std::string& path) {
  return fromMountinfoMatching(input, path, true);
}

inline State withStatvfs(State mounted, bool statvfsReadonly) {
  if (mounted == State::ReadOnly) return statvfsReadonly ? State::ReadOnly : State::Mixed;
  if (mounted == State::ReadWrite) return statvfsReadonly ? State::Mixed : State::ReadWrite;
  return mounted;
}

// Classifies the mount that holds `probePath` by the process's own mount
// table, checked against statvfs on the path.
inline State pathState(const std::string& probePath) {
  FileInput file("/proc/self/mountinfo");
  if (!file.isOpen()) return State::Unavailable;
  std::istream input(&file);
  const State mounted = fromMountinfoForPath(input, probePath);
  if (mounted == State::Unavailable || mounted == State::NotMounted) return State::Unavailable;
  struct statvfs fs = {};
  if (::statvfs(probePath.c_str(), &fs) != 0) return State::Unavailable;
  return withStatvfs(mounted, (fs.f_flag & ST_RDONLY) != 0);
}

}  // namespace mount_readonly_proof

#endif  // MOUNT_READONLY_PROOF_H
