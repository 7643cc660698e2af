// The simulated device: a stand-in of an Android 4.4 phone built from
// private namespaces, loop-backed ext4 partition images and the loopback's
// sysfs attributes, in which the command runs as it would on the phone. Its
// mount table follows a KitKat phone's: a read-only root, /dev with /dev/pts
// and /dev/block, /proc, /sys with debugfs, /mnt/asec and /mnt/obb, /system
// read-only and /data and /cache writable from their by-name links. As on a
// phone, every mount of init's namespace is shared once the root is
// read-only. The command runs in init's namespace, as it does when a phone
// user starts it through adb with su or after adb root (adbd and su's daemon
// are init's children and share its namespace), or in one of its own: a
// recursive slave of init's, as 4.4's zygote makes one for each app's
// process, where mounts made in init's namespace reach the command's, never
// the other way; a remount's per-mount flags stay in the namespace that made
// them, while a superblock's flags are one for all.
#ifndef READONLY_PROBE_DEVICE_DEVICE_H
#define READONLY_PROBE_DEVICE_DEVICE_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standins.h"

namespace device {

enum class SystemMount { ReadOnly, Writable, Missing, Stacked, OutsideDevBlock };

// A change made to /system in one mount namespace once the device is up.
enum class Remount {
  None,
  PerMount,  // the mount alone made writable (bind remount)
  Full,      // remounted writable: the superblock too, seen by every namespace
};

// The kernel the command runs as on: this machine's own, or Linux 3.10 or
// 3.4 as Android 4.4 phones ran them. On an older kernel every system call
// numbered above that kernel's last one answers ENOSYS (a seccomp filter that
// kernel_exec installs in the command's process just before it starts the
// command), and on 3.4, which predates /proc/PID/ns/mnt, the command sees no
// mount-namespace files, neither its own nor init's.
enum class Kernel { Current, Linux3_10, Linux3_4 };

// "current", "3.10" or "3.4".
const char* kernelName(Kernel kernel);
// The kernel with that name; false if there is none.
bool parseKernel(const std::string& name, Kernel& kernel);

// The mount namespace the command runs in.
enum class CommandNamespace {
  Init,     // init's own, as through adb with su or after adb root
  Slave,    // its own, a recursive slave of init's, as 4.4's zygote makes an app's
  Private,  // its own, with private propagation, as some root managers' su makes it
};

// Which mount namespaces hold something.
enum class Namespaces { Init, Command, Both };

// Extra tmpfs mounts under /mnt/extra, for large mount tables: in init's
// namespace, in the command's, or in both.
struct ExtraMounts {
  size_t count = 0;
  Namespaces where = Namespaces::Both;
};

struct Description {
  standins::GateKind gate = standins::GateKind::Mtu;
  bool gate_second_seek_fails = false;  // the driver fails the command's second seek
  SystemMount system = SystemMount::ReadOnly;
  CommandNamespace command_namespace = CommandNamespace::Init;
  Remount init_remount = Remount::None;
  Remount command_remount = Remount::None;
  bool command_other_image = false;  // the command's /system is another ext4 image
  bool handoff = true;               // the inspected process holds --ota-handoff
  ExtraMounts extra_mounts;          // none by default
  // /mnt/shared, a tmpfs whose mounts propagate between init's and the
  // command's namespace both ways, whatever the command's namespace's
  // propagation; absent by default.
  bool shared_mounts = false;
  Kernel kernel = Kernel::Current;
};

// Gives the command a namespace of its own (a slave of init's) unless it has
// one: for what must differ between its namespace and init's.
void needOwnNamespace(Description& description);

struct Variant {
  const char* name;
  const char* summary;
  void (*apply)(Description&);
};

// The named variants, each one change to the default device.
const std::vector<Variant>& variants();

// Applies the variant with that name; false if there is none.
bool applyVariant(const std::string& name, Description& description);

// Why the description cannot be built, or empty.
std::string conflict(const Description& description);

struct Command {
  std::string probe;     // path of the command
  std::string emulator;  // words put before it, may be empty; not with an older kernel
  bool trace = false;    // run it under strace -f and hand back the trace
  // It is killed after this; a test program in the emulator's place (the
  // fault sweep on an emulated processor) may need longer.
  unsigned timeout_seconds = 120;
};

struct Outcome {
  standins::ProcessResult result;
  std::string trace;  // strace's log of the command, when asked for
};

// Where the extra mounts stand, and where /mnt/shared is.
inline constexpr char kExtraMountsDir[] = "/mnt/extra";
inline constexpr char kSharedMountsDir[] = "/mnt/shared";

class Parts;

// The root made read-only, per mount and superblock, and then every mount
// shared, as a phone's init does after boot (init.rc's "mount rootfs rootfs /
// ro remount" and "mount rootfs rootfs / shared rec"); private and writable
// again on destruction, for the next device of the process.
class ReadOnlyRoot {
 public:
  ReadOnlyRoot();
  ~ReadOnlyRoot();
  ReadOnlyRoot(const ReadOnlyRoot&) = delete;
  ReadOnlyRoot& operator=(const ReadOnlyRoot&) = delete;
};

// The device, built in the calling process, which must be PID 1 of fresh
// namespaces (standins::isolateProcess) and so stands for init; taken apart
// again on destruction. The command's mount namespace is made once, when the
// device is built (unless the command shares init's), and every program run
// in the command's place enters it; mounts that init's namespace makes later
// reach it, unless its propagation is private. Throws std::runtime_error if
// the device cannot be built.
class Device {
 public:
  explicit Device(const Description& description);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The process the command inspects.
  pid_t inspected() const;
  // Options that start a program in the command's place.
  standins::RunOptions commandPlace() const;
  // The command's mount namespace (a descriptor), or -1 when it is init's.
  int commandNamespace() const;
  // Runs the command in its place, with the inspected process's ID, on the
  // description's kernel. Throws std::runtime_error for an older kernel
  // under an emulator: the filter would judge the emulator's own calls.
  Outcome run(const Command& command) const;

 private:
  Description description_;
  std::unique_ptr<Parts> parts_;
  std::optional<ReadOnlyRoot> read_only_root_;
  std::optional<standins::MountNamespace> command_namespace_;
};

// Builds a device, runs the command on it once, and takes it apart.
Outcome runOnDevice(const Description& description, const Command& command);

}  // namespace device

#endif  // READONLY_PROBE_DEVICE_DEVICE_H
