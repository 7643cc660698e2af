// The sandbox every test process runs in: private mount, network and PID
// namespaces and a fresh root on tmpfs that holds the host's programs
// read-only and nothing else of the host.
#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "failure.h"
#include "standins.h"

namespace standins {
namespace {

constexpr char kNewRoot[] = "/tmp";  // covered by the new root's tmpfs in this namespace only

// A host directory shown in the new root, held open before anything covers it.
struct HostDir {
  std::string path;
  int fd;
};

void mountAt(const char* source, const std::string& target, const char* type, unsigned long flags,
             const char* data) {
  check(mount(source, target.c_str(), type, flags, data), "mount " + target);
}

// The directory of the host's file system that must stay reachable for path:
// its first component, or its first two below /tmp (which the sandbox replaces).
std::string exposedTop(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return "";
  size_t end = path.find('/', 1);
  std::string top = path.substr(0, end);
  if (top == "/proc" || top == "/sys" || top == "/dev") return "";
  if (top != "/tmp") return top;
  if (end == std::string::npos) return "";
  return path.substr(0, path.find('/', end + 1));
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) fail("getcwd");
  return buffer;
}

std::string executableDirectory() {
  char buffer[PATH_MAX] = {};
  if (readlink("/proc/self/exe", buffer, sizeof buffer - 1) <= 0) return "";
  return buffer;
}

std::vector<HostDir> openHostDirs(const std::vector<std::string>& wanted) {
  std::vector<HostDir> dirs;
  for (const std::string& path : wanted) {
    if (path.empty()) continue;
    const bool seen =
        std::any_of(dirs.begin(), dirs.end(), [&](const HostDir& dir) { return dir.path == path; });
    const int fd = seen ? -1 : open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) dirs.push_back({path, fd});
  }
  return dirs;
}

// Read-only for the mount at target and, where the kernel allows it, its submounts.
void makeReadOnly(const std::string& target) {
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  if (syscall(SYS_mount_setattr, AT_FDCWD, target.c_str(), AT_RECURSIVE, &attr, sizeof attr) == 0)
    return;
  mountAt(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
}

void bindHostDir(const HostDir& dir, const std::string& root) {
  const std::string target = root + dir.path;
  makeDirs(target);
  const std::string source = "/proc/self/fd/" + std::to_string(dir.fd);
  mountAt(source.c_str(), target, nullptr, MS_BIND | MS_REC, nullptr);
  makeReadOnly(target);
  close(dir.fd);
}

constexpr const char* kTopLevel[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// /bin, /lib and the like that are symbolic links on the host: the same links.
void linkTopLevel(const std::string& root) {
  for (const char* name : kTopLevel) {
    char target[PATH_MAX] = {};
    struct stat status {};
    if (lstat(name, &status) != 0 || !S_ISLNK(status.st_mode)) continue;
    if (readlink(name, target, sizeof target - 1) <= 0) fail(std::string("readlink ") + name);
    makeSymlink(target, root + name);
  }
}

void makeCharNode(const std::string& path, unsigned major_number, unsigned minor_number,
                  mode_t mode) {
  check(mknod(path.c_str(), S_IFCHR | mode, makedev(major_number, minor_number)), "mknod " + path);
  check(chmod(path.c_str(), mode), "chmod " + path);
}

void buildDev(const std::string& root) {
  const std::string dev = root + "/dev";
  mountAt("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=0755");
  makeCharNode(dev + "/null", 1, 3, 0666);
  makeCharNode(dev + "/zero", 1, 5, 0666);
  makeCharNode(dev + "/full", 1, 7, 0666);
  makeCharNode(dev + "/random", 1, 8, 0666);
  makeCharNode(dev + "/urandom", 1, 9, 0666);
  makeCharNode(dev + "/tty", 5, 0, 0666);
  makeCharNode(dev + "/loop-control", 10, 237, 0600);
  makeSymlink("/proc/self/fd", dev + "/fd");
  makeSymlink("/proc/self/fd/0", dev + "/stdin");
  makeSymlink("/proc/self/fd/1", dev + "/stdout");
  makeSymlink("/proc/self/fd/2", dev + "/stderr");
  makeDirs(dev + "/pts");
  makeDirs(dev + "/block");
  makeDirs(dev + "/shm");
  mountAt("tmpfs", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

void buildRoot(const std::string& root, const std::vector<HostDir>& host_dirs) {
  // "rootfs", the name a phone's mount table gives its root.
  mountAt("rootfs", root, "tmpfs", 0, "mode=0755");
  for (const char* dir : {"/proc", "/sys", "/dev", "/tmp", "/system", "/data"})
    makeDirs(root + dir);
  check(chmod((root + "/tmp").c_str(), 01777), "chmod /tmp");
  mountAt("proc", root + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  mountAt("sysfs", root + "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  buildDev(root);
  mountAt("tmpfs", root + "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
  for (const HostDir& dir : host_dirs) bindHostDir(dir, root);
}

// Makes root the process's root directory; the old root goes away.
void enterRoot(const std::string& root) {
  check(chdir(root.c_str()), "chdir " + root);
  if (syscall(SYS_pivot_root, ".", ".") == 0) {
    check(umount2(".", MNT_DETACH), "detach the old root");
  } else {
    check(chroot("."), "chroot " + root);
  }
  check(chdir("/"), "chdir /");
}

// The host folders shown are derived, none named for one machine: the host's
// programs and their settings, and the top folders of the working directory
// and of the program (the checkout, wherever it lies).
void buildAndEnter() {
  const std::string cwd = currentDirectory();
  std::vector<std::string> wanted = {"/usr", "/etc", exposedTop(cwd),
                                     exposedTop(executableDirectory())};
  for (const char* name : kTopLevel) {  // real directories on the host: bound like /usr
    struct stat status {};
    if (lstat(name, &status) == 0 && S_ISDIR(status.st_mode)) wanted.push_back(name);
  }
  const std::vector<HostDir> host_dirs = openHostDirs(wanted);
  buildRoot(kNewRoot, host_dirs);
  linkTopLevel(kNewRoot);
  enterRoot(kNewRoot);
  if (chdir(cwd.c_str()) != 0) fail("the working directory " + cwd + " is not reachable");
  // The caller's scratch folder is read-only or missing here: scratch goes to
  // the private /tmp.
  check(setenv("TMPDIR", "/tmp", 1), "setenv TMPDIR");
}

[[noreturn]] void waitForSandbox(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) std::_Exit(70);
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

void isolateProcess() {
  try {
    check(unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID), "unshare mount, network, PID");
    check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make mounts private");
    std::fflush(nullptr);
    const pid_t child = static_cast<pid_t>(check(fork(), "fork into the PID namespace"));
    if (child != 0) waitForSandbox(child);
    check(prctl(PR_SET_PDEATHSIG, SIGKILL), "PR_SET_PDEATHSIG");
    buildAndEnter();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sandbox: %s\n", error.what());
    std::_Exit(70);
  }
}

}  // namespace standins
