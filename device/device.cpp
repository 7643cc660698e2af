// Builds the simulated device and runs the command inside it.
#include "device.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace device {
namespace {

using support::GateKind;

constexpr char kImage[] = "/tmp/system.img";
constexpr char kCacheImage[] = "/tmp/cache.img";
constexpr char kSystemNode[] = "/dev/block/mmcblk0p12";
constexpr char kCacheNode[] = "/dev/block/mmcblk0p13";
constexpr char kSystemByName[] = "/dev/block/platform/msm_sdcc.1/by-name/system";
constexpr char kCacheByName[] = "/dev/block/platform/msm_sdcc.1/by-name/cache";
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
     [](Description& d) { d.command_remount = Remount::Full; }},
    {"command-bind-rw", "only the command's mount of /system is made writable",
     [](Description& d) { d.command_remount = Remount::PerMount; }},
    {"init-remount-rw", "init remounts /system writable; the command's mount stays read-only",
     [](Description& d) { d.init_remount = Remount::Full; }},
    {"init-bind-rw", "only init's mount of /system is made writable",
     [](Description& d) { d.init_remount = Remount::PerMount; }},
    {"command-other-image", "the command's namespace shows the cache partition at /system",
     [](Description& d) { d.command_other_image = true; }},
    {"init-namespace", "the command runs in init's mount namespace",
     [](Description& d) { d.command_own_namespace = false; }},
    {"no-handoff", "the inspected process was started without --ota-handoff",
     [](Description& d) { d.handoff = false; }},
};

// Makes an ext4 image for one partition and hands back its path.
std::string madeImage(const char* path, bool system) {
  support::ImageLayout layout;
  if (system) {
    layout.dirs = {"app", "bin", "etc", "framework", "lib", "xbin"};
    layout.files = {{"build.prop", "ro.build.version.release=4.4.2\nro.build.version.sdk=19\n"},
                    {"bin/ota_agent", "#!/system/bin/sh\n"}};
  }
  support::makeExt4Image(path, layout);
  return path;
}

// The partition node, root-owned, and its by-name link.
void addPartition(const char* node, const char* by_name, uint64_t rdev) {
  support::makeBlockNode(node, rdev);
  support::makeSymlink(node, by_name);
}

void remount(Remount how, bool read_only) {
  if (how == Remount::PerMount) support::remountPerMount("/system", read_only);
  if (how == Remount::Full) support::remountSuperblock("/system", read_only);
}

// Runs in the command's own mount namespace before it starts.
void prepareCommandNamespace(const Description& d) {
  if (d.init_remount != Remount::None) support::remountPerMount("/system", true);
  remount(d.command_remount, false);
  if (!d.command_other_image) return;
  if (umount2("/system", MNT_DETACH) != 0 ||
      mount(kCacheByName, "/system", "ext4", MS_RDONLY, nullptr) != 0)
    throw std::runtime_error(std::string("mount the cache partition at /system: ") +
                             std::strerror(errno));
}

// The device's parts; destroyed in reverse order, which takes it apart.
class Device {
 public:
  explicit Device(const Description& d)
      : system_loop_(madeImage(kImage, true)),
        dev_block_(support::mountTmpfs("/dev/block")),
        inspected_(support::nulJoined(d.handoff
                                          ? std::vector<std::string>{kInspected, "--ota-handoff"}
                                          : std::vector<std::string>{kInspected})) {
    addPartition(kSystemNode, kSystemByName, system_loop_.rdev());
    if (d.command_other_image) {
      cache_loop_.emplace(madeImage(kCacheImage, false));
      addPartition(kCacheNode, kCacheByName, cache_loop_->rdev());
    }
    mountSystem(d.system);
    gate_.emplace(d.gate, "1\n");
    remount(d.init_remount, false);
  }
  pid_t inspected() const { return inspected_.pid(); }

 private:
  void mountSystem(SystemMount how) {
    if (how == SystemMount::Missing) {
      if (rmdir("/system") != 0) throw std::runtime_error("remove /system");
      return;
    }
    const std::string source =
        how == SystemMount::OutsideDevBlock ? system_loop_.path() : kSystemByName;
    system_.push_back(support::mountExt4(source, "/system", how != SystemMount::Writable));
    if (how == SystemMount::Stacked) system_.push_back(support::stackBeneath("/system"));
  }

  support::LoopDevice system_loop_;
  std::optional<support::LoopDevice> cache_loop_;
  support::Mount dev_block_;
  std::vector<support::Mount> system_;
  std::optional<support::GateNode> gate_;
  support::StandIn inspected_;
};

std::vector<std::string> prefixed(std::vector<std::string> prefix,
                                  const std::vector<std::string>& argv) {
  prefix.insert(prefix.end(), argv.begin(), argv.end());
  return prefix;
}

std::vector<std::string> commandLine(const Description& d, const Command& c, pid_t inspected) {
  std::vector<std::string> argv =
      support::withEmulator(c.emulator, {c.probe, std::to_string(inspected)});
  if (d.gate_second_seek_fails)
    argv =
        prefixed({"strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null", "-P",
                  support::kGatePath, "-e", "trace=lseek", "-e", "inject=lseek:error=EIO:when=2"},
                 argv);
  if (c.trace)
    argv = prefixed(
        {"strace", "-f", "-qq", "-E", kNoLeakCheck, "-e", "signal=none", "-s", "256", "-o", kTrace},
        argv);
  return argv;
}

}  // namespace

const std::vector<Variant>& variants() { return kVariants; }

bool applyVariant(const std::string& name, Description& description) {
  for (const Variant& variant : kVariants) {
    if (name != variant.name) continue;
    variant.apply(description);
    return true;
  }
  return false;
}

std::string conflict(const Description& d) {
  const bool command_changes = d.command_remount != Remount::None || d.command_other_image;
  if (command_changes && !d.command_own_namespace)
    return "the command's /system can only differ in a mount namespace of its own";
  if (d.system == SystemMount::Missing && (command_changes || d.init_remount != Remount::None))
    return "a missing /system cannot be remounted or replaced";
  return "";
}

Outcome runOnDevice(const Description& description, const Command& command) {
  const std::string why = conflict(description);
  if (!why.empty()) throw std::runtime_error(why);
  Device phone(description);
  support::RunOptions options;
  options.own_mount_namespace = description.command_own_namespace;
  options.prepare = [&description] { prepareCommandNamespace(description); };
  Outcome outcome;
  outcome.result = support::run(commandLine(description, command, phone.inspected()), options);
  if (command.trace) outcome.trace = support::readFile(kTrace);
  return outcome;
}

}  // namespace device
