// A growing or shrinking set of tmpfs mounts under one tmpfs directory, for
// benchmarks that need a mount table of a given size. Call it only inside a
// private mount namespace: the mounts are made in the caller's namespace.
#ifndef READONLY_PROBE_BENCH_TMPFS_MOUNTS_H
#define READONLY_PROBE_BENCH_TMPFS_MOUNTS_H

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace bench {

inline void check(bool okay, const std::string& step) {
  if (!okay) throw std::runtime_error(step + ": " + strerror(errno));
}

class TmpfsMounts {
 public:
  // Mounts a tmpfs at `dir` (which must exist) to hold the mount points.
  explicit TmpfsMounts(std::string dir) : dir_(std::move(dir)) {
    check(::mount("bench", dir_.c_str(), "tmpfs", 0, "mode=0755") == 0, "mount " + dir_);
  }
  TmpfsMounts(const TmpfsMounts&) = delete;
  TmpfsMounts& operator=(const TmpfsMounts&) = delete;
  ~TmpfsMounts() { ::umount2(dir_.c_str(), MNT_DETACH); }

  // Mounts or unmounts until exactly `count` tmpfs mounts stand under the
  // directory, named by their index.
  void resize(size_t count) {
    while (count_ < count) {
      const std::string point = pointOf(count_);
      check(::mkdir(point.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + point);
      check(::mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, nullptr) == 0,
            "mount " + point);
      ++count_;
    }
    while (count_ > count) {
      const std::string point = pointOf(count_ - 1);
      check(::umount2(point.c_str(), 0) == 0, "umount " + point);
      --count_;
    }
  }

  size_t size() const { return count_; }

 private:
  std::string pointOf(size_t index) const { return dir_ + "/" + std::to_string(index); }

  std::string dir_;
  size_t count_ = 0;
};

}  // namespace bench

#endif  // READONLY_PROBE_BENCH_TMPFS_MOUNTS_H
