// The device's stand-ins: processes, private mounts, loop-backed ext4 images,
// block nodes, the remount gate node and stand-in processes. The simulated
// device (device/), the tests and the benchmarks are built from them.
//
// Every program that uses them starts in an isolated sandbox (see isolateProcess):
// private mount, network and PID namespaces, a fresh tmpfs root with host
// /usr, /etc and the top folders of the working directory and of the program
// read-only, fresh /tmp (TMPDIR), /dev, /proc and /sys, and empty /system and
// /data. The calling process is PID 1 of its PID namespace, so "/proc/1" is
// that process itself. Nothing here changes the host's files or mounts; loop
// devices are the one thing of the host's it uses: a LoopDevice holds a free
// one, attached to an image in the sandbox, until it is destroyed, and the
// kernel detaches it (autoclear) once no descriptor or mount uses it.
//
// Every helper reports a failure by throwing std::runtime_error whose text
// names the step and the errno text; a test that hits one fails.
#ifndef READONLY_PROBE_STANDINS_STANDINS_H
#define READONLY_PROBE_STANDINS_STANDINS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standins {

// ---------------------------------------------------------------- isolation

// Unshares private mount, network and PID namespaces, forks, and in the child
// (PID 1 of the new PID namespace) builds and enters the fresh root described
// above, keeping the working directory's path valid. Returns only in that
// child. The parent waits and exits with the child's status. On any failure it
// prints why to stderr and exits with status 70.
void isolateProcess();

// ----------------------------------------------------------------- processes

struct RunOptions {
  std::optional<uid_t> uid;          // real, effective and saved uid of the program
  std::optional<gid_t> gid;          // likewise for the group ids (before uid)
  std::string emulator;              // words put before argv, e.g. "qemu-arm"; may be empty
  unsigned timeout_seconds = 120;    // safety net: the program is killed after this
  bool own_mount_namespace = false;  // unshare a private mount namespace first
  int mount_namespace = -1;          // a MountNamespace's descriptor to enter first, or -1
  std::function<void()> prepare;     // runs in the child after the unshare, before exec
  std::string input;                 // written to the program's standard input
};

struct ProcessResult {
  int status = -1;         // exit status if the program exited, else -1
  int signal = 0;          // the signal that ended it, 0 if it exited
  bool timed_out = false;  // killed by the safety net
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

// fork, exec (PATH is searched), capture both outputs and the exit status.
// A failed exec gives status 127 and the reason on err.
ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The words of an emulator prefix such as "qemu-arm" (empty text: none),
// followed by argv.
std::vector<std::string> withEmulator(const std::string& emulator,
                                      const std::vector<std::string>& argv);

// What a function reports from a forked child.
struct ChildReport {
  int status = -1;   // the function's return value; 125 if it threw; 128 + signal if killed
  std::string text;  // what it wrote into its text, or the exception's text
};

// Runs body in a forked child, by default in a mount namespace of its own
// (propagation private), so that "self" and "/proc/1" views can differ.
// body must not use gtest assertions; it returns its status and fills text.
ChildReport inChild(const std::function<int(std::string& text)>& body,
                    bool own_mount_namespace = true);

// A process that sits idle until destroyed, with exactly the given bytes as
// its /proc/PID/cmdline. It is the helper program sandbox_stand_in, built for
// the machine that runs the tests (so also under an emulator), which sets its
// arguments with prctl PR_SET_MM_MAP; the constructor checks the result. The
// kernel shows bytes without a final NUL only up to their first NUL. The
// environment variable READONLY_PROBE_STAND_IN, when set, names another
// build of that program to start (a cross build's, on its target's kernel).
class StandIn {
 public:
  explicit StandIn(const std::string& cmdline);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A mount namespace made from the caller's (propagation as it stands: private
// mounts stay private, shared ones become peers) and changed by `prepare`
// inside it; it lives on, without a process in it, until destroyed. Programs
// enter it through RunOptions::mount_namespace or enterMountNamespace.
class MountNamespace {
 public:
  explicit MountNamespace(const std::function<void()>& prepare = {});
  ~MountNamespace();
  MountNamespace(const MountNamespace&) = delete;
  MountNamespace& operator=(const MountNamespace&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Moves the calling process into the mount namespace behind `fd` and back to
// its working directory; throws if that namespace's root is not the
// caller's root (setns puts the caller there).
void enterMountNamespace(int fd);

// Words joined as the kernel keeps them: each one followed by a NUL.
std::string nulJoined(const std::vector<std::string>& words);

// -------------------------------------------------------------------- files

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
void makeDirs(const std::string& path, mode_t mode = 0755);            // like mkdir -p
void makeSymlink(const std::string& target, const std::string& link);  // parents made
std::vector<std::string> splitLines(const std::string& text);          // no empty last line

// A fresh directory under /tmp, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ------------------------------------------------------------------- mounts

// Owns one mount: unmounted (MNT_DETACH) on destruction. Movable.
class Mount {
 public:
  Mount(const std::string& source, const std::string& target, const std::string& type,
        unsigned long flags, const std::string& data = "");
  explicit Mount(const std::string& target);  // takes over a mount already made there
  ~Mount();
  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  const std::string& target() const { return target_; }

 private:
  std::string target_;  // empty once moved from
};

Mount mountTmpfs(const std::string& target, const std::string& options = "mode=0755");
Mount bindMount(const std::string& source, const std::string& target, bool read_only);
// Stacks a clone of the mount at target beneath it (MOVE_MOUNT_BENEATH; on
// top of it on kernels before 6.5), so that one filesystem is mounted twice
// on one mount point.
Mount stackBeneath(const std::string& target);
// A copy of the mount at target, held apart from every mount tree until it
// is put in place. It keeps the original's propagation: the copy of a shared
// mount is its peer, whatever becomes of the original's afterwards. Dropped
// on destruction unless put in place.
class DetachedMount {
 public:
  explicit DetachedMount(const std::string& target);
  ~DetachedMount();
  DetachedMount(const DetachedMount&) = delete;
  DetachedMount& operator=(const DetachedMount&) = delete;
  // Unmounts what stands at target and puts the copy there instead.
  void replace(const std::string& target);

 private:
  int fd_ = -1;
};

// Changes the propagation of the mount at target: MS_SHARED, MS_SLAVE or
// MS_PRIVATE, with MS_REC for the mounts below it too.
void changePropagation(const std::string& target, unsigned long propagation);
// Changes the per-mount read-only flag of the mount at target (MS_BIND remount).
void remountPerMount(const std::string& target, bool read_only);
// Changes the superblock's read-only flag: seen by every mount of that filesystem.
void remountSuperblock(const std::string& target, bool read_only);

// A growing or shrinking set of tmpfs mounts under a tmpfs of their own at
// `dir` (which must exist), for mount tables of a given size. They are made
// in the caller's mount namespace and taken away with the tmpfs on
// destruction, unless kept.
class TmpfsMounts {
 public:
  explicit TmpfsMounts(const std::string& dir);
  ~TmpfsMounts();
  TmpfsMounts(const TmpfsMounts&) = delete;
  TmpfsMounts& operator=(const TmpfsMounts&) = delete;
  // Mounts or unmounts until exactly `count` tmpfs mounts stand under the
  // directory, named by their index.
  void resize(size_t count);
  size_t size() const { return count_; }
  // Leaves every mount in place when destroyed: for a namespace that outlives
  // the process that made them.
  void keep() { kept_ = true; }

 private:
  std::string dir_;
  size_t count_ = 0;
  bool kept_ = false;
};

// ----------------------------------------------------- images and block nodes

struct ImageLayout {
  unsigned size_mib = 8;
  std::vector<std::string> dirs;                           // e.g. "bin"
  std::vector<std::pair<std::string, std::string>> files;  // path inside, content
};

// Writes an ext4 filesystem image (mkfs.ext4 -d) holding the layout.
void makeExt4Image(const std::string& image, const ImageLayout& layout = {});

// A loop device attached to an image file, autoclear; detached on destruction.
// The node is made in /dev (the sandbox's own) when it is missing there.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image, bool read_only = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }  // e.g. /dev/loop3
  uint64_t rdev() const { return rdev_; }

 private:
  int fd_ = -1;
  std::string path_;
  uint64_t rdev_ = 0;
};

// Mounts an ext4 filesystem from source read-only (or not) at target.
Mount mountExt4(const std::string& source, const std::string& target, bool read_only = true);

// A block device node (parents made), owned by owner:group.
void makeBlockNode(const std::string& path, uint64_t rdev, uid_t owner = 0, gid_t group = 0,
                   mode_t mode = 0600);

// "major:minor" as the kernel prints a device number in mountinfo.
std::string deviceText(uint64_t rdev);

// st_dev of a path (stat follows links).
uint64_t deviceOf(const std::string& path);

// ------------------------------------------------------------------ the gate

inline constexpr char kGatePath[] = "/sys/class/remount/need_remount";
inline constexpr char kLoopbackDir[] = "/sys/devices/virtual/net/lo";

enum class GateKind {
  Mtu,        // the loopback's mtu attribute bound at the path (holds a number)
  Operstate,  // the loopback's operstate attribute (holds text)
  Address,    // the loopback's address attribute (holds text)
  Flags,      // the loopback's flags attribute (hexadecimal text such as 0x9, writable)
  Symlink,    // a symbolic link at the path to the mtu attribute
  PlainFile,  // a root-owned tmpfs file holding plain_text
  Absent,     // /sys/class/remount exists, the node does not
};

// tmpfs over /sys/class with the node made as kind says; all undone on
// destruction. Only attributes of the sandbox's own network namespace are used.
class GateNode {
 public:
  explicit GateNode(GateKind kind, const std::string& plain_text = "1\n");
  GateNode(const GateNode&) = delete;
  GateNode& operator=(const GateNode&) = delete;

 private:
  Mount class_;
  std::optional<Mount> bind_;
};

// Sets the loopback's mtu, the number a Mtu gate shows.
void setLoopbackMtu(unsigned mtu);

}  // namespace standins

#endif  // READONLY_PROBE_STANDINS_STANDINS_H
