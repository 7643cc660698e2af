// Builds the simulated device and runs the command inside it.
#include "device.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace device {
namespace {

using standins::GateKind;

constexpr char kImage[] = "/tmp/system.img";
constexpr char kUserdataImage[] = "/tmp/userdata.img";
constexpr char kCacheImage[] = "/tmp/cache.img";
constexpr char kPersistImage[] = "/tmp/persist.img";
constexpr char kSystemNode[] = "/dev/block/mmcblk0p12";
constexpr char kCacheNode[] = "/dev/block/mmcblk0p13";
constexpr char kUserdataNode[] = "/dev/block/mmcblk0p14";
constexpr char kPersistNode[] = "/dev/block/mmcblk0p15";
constexpr char kSystemByName[] = "/dev/block/platform/msm_sdcc.1/by-name/system";
constexpr char kCacheByName[] = "/dev/block/platform/msm_sdcc.1/by-name/cache";
constexpr char kUserdataByName[] = "/dev/block/platform/msm_sdcc.1/by-name/userdata";
constexpr char kPersistByName[] = "/dev/block/platform/msm_sdcc.1/by-name/persist";
// How a phone mounts /data and /cache.
constexpr unsigned long kDataFlags = MS_NOSUID | MS_NODEV | MS_NOATIME;
constexpr char kDataOptions[] = "noauto_da_alloc";
constexpr char kTrace[] = "/tmp/readonly_probe.trace";
constexpr char kInspected[] = "/system/bin/ota_agent";
// A sanitizer build of the command cannot check for leaks under strace.
constexpr char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

const std::vector<Variant> kVariants = {
    {"gate-absent", "no gate node at all", [](Description& d) { d.gate = GateKind::Absent; }},
    {"gate-symlink", "the gate path is a symbolic link to the attribute",
     [](Description& d) { d.gate = GateKind::Symlink; }},
    {"gate-tmpfs", "the gate node is a plain file on tmpfs, not sysfs",
     [](Description& d) { d.gate = GateKind::PlainFile; }},
    {"gate-text", "the gate node holds text instead of a number",
     [](Description& d) { d.gate = GateKind::Flags; }},
    {"gate-read-only", "the gate node is a read-only attribute (the loopback's operstate)",
     [](Description& d) { d.gate = GateKind::Operstate; }},
    {"gate-seek-fails", "the driver fails the command's second seek of the gate (EIO)",
     [](Description& d) { d.gate_second_seek_fails = true; }},
    {"system-rw", "/system mounted writable",
     [](Description& d) { d.system = SystemMount::Writable; }},
    {"system-missing", "no /system at all",
     [](Description& d) { d.system = SystemMount::Missing; }},
    {"system-stacked", "/system mounted twice, one mount over the other",
     [](Description& d) { d.system = SystemMount::Stacked; }},
    {"system-outside-dev-block", "/system mounted from the loop device, outside /dev/block/",
     [](Description& d) { d.system = SystemMount::OutsideDevBlock; }},
    {"command-remount-rw",
     "the command's namespace remounts /system writable; init's mount stays read-only",
     [](Description& d) { needOwnNamespace(d); d.command_remount = Remount::Full; }},
    {"command-bind-rw", "only the command's mount of /system is made writable",
     [](Description& d) { needOwnNamespace(d); d.command_remount = Remount::PerMount; }},
    {"init-remount-rw", "init remounts /system writable; the command's mount stays read-only",
     [](Description& d) { needOwnNamespace(d); d.init_remount = Remount::Full; }},
    {"init-bind-rw", "only init's mount of /system is made writable",
     [](Description& d) { needOwnNamespace(d); d.init_remount = Remount::PerMount; }},
    {"command-other-image", "the command's namespace shows another partition (persist) at /system",
     [](Description& d) { needOwnNamespace(d); d.command_other_image = true; }},
    {"command-slave",
     "the command runs in a mount namespace of its own, a recursive slave of init's, as an app's",
     [](Description& d) { d.command_namespace = CommandNamespace::Slave; }},
    {"command-private",
     "the command's mount namespace has private propagation, as some root managers' su makes it",
     [](Description& d) { d.command_namespace = CommandNamespace::Private; }},
    {"no-handoff", "the inspected process was started without --ota-handoff",
     [](Description& d) { d.handoff = false; }},
};

// Makes an ext4 image for one partition and hands back its path. Only
// /system holds files; the others are small and empty.
std::string madeImage(const char* path, bool system) {
  standins::ImageLayout layout;
  layout.size_mib = 2;
  if (system) {
    layout.size_mib = 8;
    layout.dirs = {"app", "bin", "etc", "framework", "lib", "xbin"};
    layout.files = {{"build.prop", "ro.build.version.release=4.4.2\nro.build.version.sdk=19\n"},
                    {"bin/ota_agent", "#!/system/bin/sh\n"}};
  }
  standins::makeExt4Image(path, layout);
  return path;
}

// The partition node, root-owned, and its by-name link.
void addPartition(const char* node, const char* by_name, uint64_t rdev) {
  standins::makeBlockNode(node, rdev);
  standins::makeSymlink(node, by_name);
}

void remount(Remount how, bool read_only) {
  if (how == Remount::PerMount) standins::remountPerMount("/system", read_only);
  if (how == Remount::Full) standins::remountSuperblock("/system", read_only);
}

// Sets the propagation of the command's fresh copy of init's namespace: a
// recursive slave, as 4.4's zygote does right after its unshare, or private.
// /mnt/shared stays a peer of init's: a copy taken before takes its place.
// The tmpfs of extra mounts meant for init's namespace alone goes.
void setPropagation(const Description& d) {
  std::optional<standins::DetachedMount> shared;
  if (d.shared_mounts) shared.emplace(kSharedMountsDir);
  const bool slave = d.command_namespace == CommandNamespace::Slave;
  standins::changePropagation("/", MS_REC | (slave ? MS_SLAVE : MS_PRIVATE));
  if (shared) shared->replace(kSharedMountsDir);
  if (d.extra_mounts.where == Namespaces::Init && d.extra_mounts.count > 0 &&
      umount2(kExtraMountsDir, MNT_DETACH) != 0)
    throw std::runtime_error(std::string("unmount init's ") + kExtraMountsDir + ": " +
                             std::strerror(errno));
}

// Makes the command's mount namespace what the description says, inside it.
void prepareCommandNamespace(const Description& d) {
  setPropagation(d);
  if (d.init_remount != Remount::None) standins::remountPerMount("/system", true);
  remount(d.command_remount, false);
  if (d.extra_mounts.where == Namespaces::Command && d.extra_mounts.count > 0) {
    standins::TmpfsMounts extra(kExtraMountsDir);
    extra.resize(d.extra_mounts.count);
    extra.keep();  // the namespace outlives the process that prepares it
  }
  if (!d.command_other_image) return;
  if (umount2("/system", MNT_DETACH) != 0 ||
      mount(kPersistByName, "/system", "ext4", MS_RDONLY, nullptr) != 0)
    throw std::runtime_error(std::string("mount the persist partition at /system: ") +
                             std::strerror(errno));
}

}  // namespace

// The device's parts in init's namespace, mounted in the order a phone's
// init mounts them; destroyed in reverse order, which takes them apart.
// Everything that needs a directory on the root makes it here, before the
// root goes read-only.
class Parts {
 public:
  explicit Parts(const Description& d)
      : system_loop_(madeImage(kImage, true)),
        userdata_loop_(madeImage(kUserdataImage, false)),
        cache_loop_(madeImage(kCacheImage, false)),
        dev_block_(standins::mountTmpfs("/dev/block")),
        inspected_(standins::nulJoined(d.handoff
                                           ? std::vector<std::string>{kInspected, "--ota-handoff"}
                                           : std::vector<std::string>{kInspected})) {
    addPartition(kSystemNode, kSystemByName, system_loop_.rdev());
    addPartition(kCacheNode, kCacheByName, cache_loop_.rdev());
    addPartition(kUserdataNode, kUserdataByName, userdata_loop_.rdev());
    if (d.command_other_image) {
      persist_loop_.emplace(madeImage(kPersistImage, false));
      addPartition(kPersistNode, kPersistByName, persist_loop_->rdev());
    }
    mountEarlyParts();
    mountSystem(d.system);
    mounts_.emplace_back(kUserdataByName, "/data", "ext4", kDataFlags, kDataOptions);
    standins::makeDirs("/cache");
    mounts_.emplace_back(kCacheByName, "/cache", "ext4", kDataFlags, kDataOptions);
    gate_.emplace(d.gate, "1\n");
    remount(d.init_remount, false);
    if (d.extra_mounts.count > 0) standins::makeDirs(kExtraMountsDir);
    if (d.shared_mounts) standins::makeDirs(kSharedMountsDir);
  }
  pid_t inspected() const { return inspected_.pid(); }

  // A tmpfs at /mnt/shared whose mounts propagate to the namespaces made
  // from init's after this, and back.
  void shareMounts() {
    shared_.emplace(standins::mountTmpfs(kSharedMountsDir));
    standins::changePropagation(kSharedMountsDir, MS_SHARED);
  }

  void addExtraMounts(size_t count) {
    extra_.emplace(kExtraMountsDir);
    extra_->resize(count);
  }

 private:
  // Mounts what nothing reads, where this kernel allows it: debugfs (a
  // locked-down kernel refuses it) and cgroup v1 hierarchies (refused where
  // cgroup v2 holds the controller).
  void mountIfAllowed(const char* source, const std::string& target, const char* type,
                      const char* data) {
    standins::makeDirs(target);
    if (mount(source, target.c_str(), type, 0, data) == 0) mounts_.emplace_back(target);
  }

  // /dev/pts, debugfs, the cgroups of /acct, /dev/cpuctl and /dev/memcg and the two
  // tmpfs folders under /mnt; the sandbox has /dev, /proc and /sys already.
  void mountEarlyParts() {
    mounts_.emplace_back("devpts", "/dev/pts", "devpts", 0, "newinstance,mode=600,ptmxmode=000");
    mountIfAllowed("debugfs", "/sys/kernel/debug", "debugfs", nullptr);
    mountIfAllowed("none", "/acct", "cgroup", "cpuacct");
    mountIfAllowed("none", "/dev/cpuctl", "cgroup", "cpu");
    mountIfAllowed("none", "/dev/memcg", "cgroup", "memory");
    for (const char* dir : {"/mnt/asec", "/mnt/obb"}) {
      standins::makeDirs(dir);
      mounts_.push_back(standins::mountTmpfs(dir, "mode=0755,gid=1000"));
    }
  }

  void mountSystem(SystemMount how) {
    if (how == SystemMount::Missing) {
      if (rmdir("/system") != 0) throw std::runtime_error("remove /system");
      return;
    }
    const std::string source =
        how == SystemMount::OutsideDevBlock ? system_loop_.path() : kSystemByName;
    system_.push_back(standins::mountExt4(source, "/system", how != SystemMount::Writable));
    if (how == SystemMount::Stacked) system_.push_back(standins::stackBeneath("/system"));
  }

  standins::LoopDevice system_loop_;
  standins::LoopDevice userdata_loop_;
  standins::LoopDevice cache_loop_;
  std::optional<standins::LoopDevice> persist_loop_;
  standins::Mount dev_block_;
  std::vector<standins::Mount> mounts_;
  std::vector<standins::Mount> system_;
  std::optional<standins::GateNode> gate_;
  standins::StandIn inspected_;
  std::optional<standins::Mount> shared_;
  std::optional<standins::TmpfsMounts> extra_;
};

namespace {

std::vector<std::string> prefixed(std::vector<std::string> prefix,
                                  const std::vector<std::string>& argv) {
  prefix.insert(prefix.end(), argv.begin(), argv.end());
  return prefix;
}

std::vector<std::string> commandLine(const Description& d, const Command& c, pid_t inspected) {
  std::vector<std::string> argv = {c.probe, std::to_string(inspected)};
  // kernel_exec becomes the command: it sets up the older kernel in its own
  // process and execs the command there, below strace when strace follows.
  if (d.kernel != Kernel::Current) argv = prefixed({KERNEL_EXEC_BIN, kernelName(d.kernel)}, argv);
  argv = standins::withEmulator(c.emulator, argv);
  // A 32-bit C library with 64-bit offsets seeks with _llseek; "?" lets
  // strace pass over a name the machine does not have.
  if (d.gate_second_seek_fails)
    argv = prefixed({"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null", "-P",
                     standins::kGatePath, "-e", "trace=lseek,?_llseek", "-e",
                     "inject=lseek,?_llseek:error=EIO:when=2"},
                    argv);
  if (c.trace)
    argv = prefixed(
        {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-e", "signal=none", "-s", "256", "-o", kTrace},
        argv);
  return argv;
}

}  // namespace

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Linux3_10: return "3.10";
    case Kernel::Linux3_4: return "3.4";
    case Kernel::Current: break;
  }
  return "current";
}

bool parseKernel(const std::string& name, Kernel& kernel) {
  for (Kernel known : {Kernel::Current, Kernel::Linux3_10, Kernel::Linux3_4}) {
    if (name != kernelName(known)) continue;
    kernel = known;
    return true;
  }
  return false;
}

const std::vector<Variant>& variants() { return kVariants; }

bool applyVariant(const std::string& name, Description& description) {
  for (const Variant& variant : kVariants) {
    if (name != variant.name) continue;
    variant.apply(description);
    return true;
  }
  return false;
}

void needOwnNamespace(Description& d) {
  if (d.command_namespace == CommandNamespace::Init) d.command_namespace = CommandNamespace::Slave;
}

std::string conflict(const Description& d) {
  const bool own_namespace = d.command_namespace != CommandNamespace::Init;
  const bool command_changes = d.command_remount != Remount::None || d.command_other_image;
  if (command_changes && !own_namespace)
    return "the command's /system can only differ in a mount namespace of its own";
  if (d.system == SystemMount::Missing && (command_changes || d.init_remount != Remount::None))
    return "a missing /system cannot be remounted or replaced";
  if (d.extra_mounts.where != Namespaces::Both && d.extra_mounts.count > 0 && !own_namespace)
    return "extra mounts in one namespace only need the command in a namespace of its own";
  return "";
}

ReadOnlyRoot::ReadOnlyRoot() {
  standins::remountSuperblock("/", true);  // the old mount API: this mount's flag too
  standins::changePropagation("/", MS_REC | MS_SHARED);
}

ReadOnlyRoot::~ReadOnlyRoot() {
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  mount(nullptr, "/", nullptr, MS_REMOUNT, nullptr);
}

Device::Device(const Description& d) : description_(d) {
  const std::string why = conflict(d);
  if (!why.empty()) throw std::runtime_error(why);
  parts_ = std::make_unique<Parts>(d);
  if (d.shared_mounts) parts_->shareMounts();
  // Init's extra mounts (when the command's namespace has none, it unmounts
  // its copy of their tmpfs, so that nothing init mounts there reaches it).
  const ExtraMounts& extra = d.extra_mounts;
  if (extra.count > 0 && extra.where != Namespaces::Command) parts_->addExtraMounts(extra.count);
  // Extra and shared mounts stand on tmpfs mounts of their own, so they
  // still come and go on the read-only root.
  read_only_root_.emplace();
  if (d.command_namespace != CommandNamespace::Init)
    command_namespace_.emplace([&d] { prepareCommandNamespace(d); });
}

Device::~Device() = default;

pid_t Device::inspected() const { return parts_->inspected(); }

int Device::commandNamespace() const {
  return command_namespace_ ? command_namespace_->fd() : -1;
}

standins::RunOptions Device::commandPlace() const {
  standins::RunOptions options;
  options.mount_namespace = commandNamespace();
  return options;
}

Outcome Device::run(const Command& command) const {
  if (description_.kernel != Kernel::Current && !command.emulator.empty())
    throw std::runtime_error(std::string("--kernel ") + kernelName(description_.kernel) +
                             " cannot run under an emulator: its filter would judge the "
                             "emulator's own system calls, not the command's");
  Outcome outcome;
  standins::RunOptions options = commandPlace();
  options.timeout_seconds = command.timeout_seconds;
  outcome.result = standins::run(commandLine(description_, command, inspected()), options);
  if (command.trace) outcome.trace = standins::readFile(kTrace);
  return outcome;
}

Outcome runOnDevice(const Description& description, const Command& command) {
  return Device(description).run(command);
}

}  // namespace device
