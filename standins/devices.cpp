// ext4 images, loop devices and block device nodes.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "standins.h"

namespace standins {
namespace {

// Paths in the layout are relative to root. A file's parent directory is made here too, so it need
// not be listed in dirs.
void writeLayout(const std::string& root, const ImageLayout& layout) {
  for (const std::string& dir : layout.dirs) makeDirs(root + "/" + dir);
  for (const auto& [path, content] : layout.files) {
    const std::string full = root + "/" + path;
    makeDirs(full.substr(0, full.rfind('/')));
    writeFile(full, content);
  }
}

// Makes /dev/loopN when the sandbox's /dev lacks it; the numbers come from sysfs.
std::string loopNode(int number) {
  const std::string path = "/dev/loop" + std::to_string(number);
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) return path;
  const std::string numbers = readFile("/sys/block/loop" + std::to_string(number) + "/dev");
  unsigned major_number = 0, minor_number = 0;
  // The text has the form "7:3" and a newline; scanning stops after the second number, so the
  // newline does no harm.
  if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) != 2)
    throw std::runtime_error("unreadable device number of " + path + ": " + numbers);
  makeBlockNode(path, makedev(major_number, minor_number), 0, 0, 0660);
  return path;
}

// Attaches backing to the loop device open at fd; false when another user got it first.
bool attach(int fd, int backing, const std::string& image, bool read_only) {
  loop_config config{};
  config.fd = static_cast<__u32>(backing);
  // With autoclear the kernel detaches the device once its last user closes it, so a process that
  // dies before the destructor runs leaves no device bound.
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (read_only ? LO_FLAGS_READ_ONLY : 0);
  // Copying one byte less than the field holds keeps the final zero from the initialiser; a longer
  // path is cut.
  std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
  if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) return true;
  if (errno == EBUSY) return false;
  if (ioctl(fd, LOOP_SET_FD, backing) != 0) {
    if (errno == EBUSY) return false;
    fail("LOOP_SET_FD " + image);
  }
  if (ioctl(fd, LOOP_SET_STATUS64, &config.info) != 0) {
    // The file is already bound here, so it is detached again, and errno is kept for fail because
    // that ioctl may change it.
    const int error = errno;
    ioctl(fd, LOOP_CLR_FD, 0);
    errno = error;
    fail("LOOP_SET_STATUS64 " + image);
  }
  return true;
}

}  // namespace

void makeExt4Image(const std::string& image, const ImageLayout& layout) {
  TempDir staging;
  writeLayout(staging.path(), layout);
  // The -d option fills the image from the staging tree as it is made, so no mount is needed.
  const ProcessResult made = run({"mkfs.ext4", "-q", "-F", "-d", staging.path(), image,
                                  std::to_string(layout.size_mib) + "M"});
  if (made.status != 0)
    throw std::runtime_error("mkfs.ext4 " + image + " failed: " + made.out + made.err);
}

LoopDevice::LoopDevice(const std::string& image, bool read_only) {
  const int backing = static_cast<int>(check(
      open(image.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC), "open image " + image));
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  // LOOP_CTL_GET_FREE reports a free number without reserving it. When another process takes the
  // device first, attach returns false, the descriptor is dropped and a new number is asked for.
  for (int attempt = 0; control >= 0 && attempt < 64 && fd_ < 0; ++attempt) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    path_ = loopNode(number);
    fd_ = open(path_.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd_ >= 0 && !attach(fd_, backing, image, read_only)) {
      close(fd_);
      fd_ = -1;
    }
  }
  // The closes below may change errno, and fail must report what stopped the loop. An attached
  // device holds its own reference to the image, so backing can be closed.
  const int error = errno;
  if (control >= 0) close(control);
  close(backing);
  errno = error;
  if (fd_ < 0) fail("attach a loop device to " + image);
  struct stat status {};
  check(fstat(fd_, &status), "fstat " + path_);
  // For a device node, st_rdev is the device's own number, while st_dev belongs to the filesystem
  // holding the node.
  rdev_ = status.st_rdev;
}

LoopDevice::~LoopDevice() {
  if (fd_ < 0) return;
  ioctl(fd_, LOOP_CLR_FD, 0);
  close(fd_);
}

void makeBlockNode(const std::string& path, uint64_t rdev, uid_t owner, gid_t group, mode_t mode) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
  check(mknod(path.c_str(), S_IFBLK | mode, static_cast<dev_t>(rdev)), "mknod " + path);
  check(chown(path.c_str(), owner, group), "chown " + path);
  // The umask trims the mode given to mknod: 0660 under umask 022 becomes 0640. This call sets it
  // exactly.
  check(chmod(path.c_str(), mode), "chmod " + path);
}

std::string deviceText(uint64_t rdev) {
  const dev_t device = static_cast<dev_t>(rdev);
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

uint64_t deviceOf(const std::string& path) {
  struct stat status {};
  check(stat(path.c_str(), &status), "stat " + path);
  return status.st_dev;
}

}  // namespace standins
