// The readers' passes over mount tables held in memory, beside the kernel's
// own generation of tables of the same size.
//
// Tables:
//   generated:N  N lines of an Android device's table (ASEC containers, obb,
//                runtime and storage mounts), one valid /system line whose
//                source is a block node made here (/dev/block/loop0, 7:0);
//   kernel:N     the text /proc/self/mountinfo gave with N extra tmpfs mounts
//                made in this process's private mount namespace;
//   corpus:NAME  the largest real tables of tests/corpus/mountinfo.
// Families (each reports the table's bytes per second unless noted):
//   classifier   fromMountinfoMatching in covering mode for /system/bin, fed in
//                4096-byte pieces as the kernel hands a mount table out;
//   echo         the command's echo selection (getline, the first five words
//                by mountinfo_words::readWords, compared with "/",
//                "/system" and "/system/bin"), the same loop as the command's;
//   hasOption    hasOption "ro" and "rw" on every line's two option lists
//                (bytes of the option lists);
//   options      options on every line's two option lists (bytes of the lists);
//   systemView   systemView on the whole text, block proof included;
//   kernelRead   open, 4096-byte reads to the end and close of
//                /proc/self/mountinfo with the kernel:N mounts standing;
//   liveClassifier  fromMountinfoForPath on the live /proc/self/mountinfo, as
//                one classification of the command reads it (statvfs aside).
// Needs root: it unshares a mount namespace of its own first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "mount_readonly_proof.h"
#include "standins.h"
#include "vendor_remount_gate.h"

namespace {

namespace gate = vendor_remount_gate::detail;
using mount_readonly_proof::State;

constexpr size_t kTableSizes[] = {100, 1000, 10000, 20000, 30000};
const char* const kCorpusTables[] = {"moby-sys_gentooMountinfo", "moby-sys_ubuntuMountinfo",
                                     "moby-sys_fedoraMountinfo",
                                     "android/android9-sar-magisk_uac-kotlin-test.mountinfo"};
constexpr size_t kPiece = 4096;

struct Table {
  std::string name;
  std::string text;
  size_t lines = 0;
  size_t kernelMounts = 0;  // extra tmpfs mounts behind a kernel table, else 0
  bool kernel = false;
  std::vector<std::string> optionLists;  // every line's two option lists
  size_t optionBytes = 0;
};

// Hands a text out in pieces of `kPiece` bytes, the most one read of a
// kernel mount table gives, as the command's file stream buffer gets it.
class PieceInput : public std::streambuf {
 public:
  explicit PieceInput(std::string_view text) : rest_(text) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (rest_.empty()) return traits_type::eof();
    const size_t size = std::min(rest_.size(), kPiece);
    char* begin = const_cast<char*>(rest_.data());
    setg(begin, begin, begin + size);
    rest_.remove_prefix(size);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string_view rest_;
};

// ------------------------------------------------------------------ tables

struct DeviceMount {
  const char* device;
  const char* root;
  const char* point;
  const char* mountOptions;
  const char* optional;
  const char* filesystem;
  const char* source;
  const char* superOptions;
};

const DeviceMount kDeviceMounts[] = {
    {"0:1", "/", "/", "ro,relatime", "", "rootfs", "rootfs", "ro,seclabel"},
    {"0:12", "/", "/dev", "rw,nosuid,relatime", "shared:2", "tmpfs", "tmpfs", "rw,seclabel,mode=755"},
    {"0:13", "/", "/dev/pts", "rw,relatime", "shared:3", "devpts", "devpts", "rw,seclabel,mode=600"},
    {"0:3", "/", "/proc", "rw,relatime", "shared:4", "proc", "proc", "rw"},
    {"0:14", "/", "/sys", "rw,relatime", "shared:5", "sysfs", "sysfs", "rw,seclabel"},
    {"0:15", "/", "/sys/fs/selinux", "rw,relatime", "shared:6", "selinuxfs", "selinuxfs", "rw"},
    {"0:16", "/", "/acct", "rw,relatime", "shared:7", "cgroup", "none", "rw,cpuacct"},
    {"0:17", "/", "/sys/fs/cgroup", "rw,relatime", "shared:8", "tmpfs", "none",
     "rw,seclabel,mode=750,gid=1000"},
    {"0:18", "/", "/mnt/secure", "rw,relatime", "shared:9", "tmpfs", "tmpfs", "rw,seclabel,mode=700"},
    {"0:19", "/", "/mnt/asec", "rw,relatime", "shared:10", "tmpfs", "tmpfs",
     "rw,seclabel,mode=755,gid=1000"},
    {"0:20", "/", "/mnt/obb", "rw,relatime", "shared:11", "tmpfs", "tmpfs",
     "rw,seclabel,mode=755,gid=1000"},
    {"0:21", "/", "/dev/cpuctl", "rw,relatime", "shared:12", "cgroup", "none", "rw,cpu"},
    {"7:0", "/", "/system", "ro,relatime", "shared:13", "ext4", "/dev/block/loop0",
     "ro,seclabel,data=ordered"},
    {"179:27", "/", "/data", "rw,nosuid,nodev,noatime", "shared:14", "ext4",
     "/dev/block/platform/msm_sdcc.1/by-name/userdata",
     "rw,seclabel,nomblk_io_submit,noauto_da_alloc,errors=panic,data=ordered"},
    {"179:26", "/", "/cache", "rw,nosuid,nodev,noatime", "shared:15", "ext4",
     "/dev/block/platform/msm_sdcc.1/by-name/cache", "rw,seclabel,noauto_da_alloc,data=ordered"},
    {"179:12", "/", "/persist", "rw,nosuid,nodev,relatime", "shared:16", "ext4",
     "/dev/block/platform/msm_sdcc.1/by-name/persist", "rw,seclabel,data=ordered"},
    {"179:1", "/", "/firmware", "ro,relatime", "shared:17", "vfat",
     "/dev/block/platform/msm_sdcc.1/by-name/modem",
     "ro,uid=1000,gid=1000,fmask=0337,dmask=0227,codepage=cp437,iocharset=iso8859-1,"
     "shortname=lower,errors=remount-ro"},
    {"0:22", "/", "/mnt/shell/emulated", "rw,nosuid,nodev,relatime", "shared:18", "fuse",
     "/dev/fuse", "rw,user_id=1023,group_id=1023,default_permissions,allow_other"},
    {"0:22", "/0", "/storage/emulated/0", "rw,nosuid,nodev,relatime", "master:18", "fuse",
     "/dev/fuse", "rw,user_id=1023,group_id=1023,default_permissions,allow_other"},
    {"0:22", "/0", "/storage/emulated/legacy", "rw,nosuid,nodev,relatime", "master:18", "fuse",
     "/dev/fuse", "rw,user_id=1023,group_id=1023,default_permissions,allow_other"},
    {"0:23", "/", "/system_ext", "ro,relatime", "", "tmpfs", "tmpfs", "ro,seclabel"},
};

// An Android device's table of `count` lines: the device's own mounts, then
// per-app and per-user mounts as a device with many apps and users shows them.
std::string generatedTable(size_t count) {
  std::string text;
  char line[512];
  const size_t fixed = sizeof kDeviceMounts / sizeof kDeviceMounts[0];
  for (size_t i = 0; i < count; ++i) {
    const unsigned id = static_cast<unsigned>(i) + 14;
    if (i < fixed) {
      const DeviceMount& m = kDeviceMounts[i];
      snprintf(line, sizeof line, "%u %u %s %s %s %s%s%s - %s %s %s\n", id, i == 0 ? 1u : 14u,
               m.device, m.root, m.point, m.mountOptions, *m.optional ? " " : "", m.optional,
               m.filesystem, m.source, m.superOptions);
    } else {
      const unsigned n = static_cast<unsigned>(i - fixed);
      switch (n % 4) {
        case 0:
          snprintf(line, sizeof line,
                   "%u 23 253:%u / /mnt/asec/app%u ro,nosuid,nodev,relatime - ext4 /dev/block/dm-%u "
                   "ro,seclabel\n",
                   id, n / 4, n, n / 4);
          break;
        case 1:
          snprintf(line, sizeof line, "%u 24 0:%u / /mnt/obb/%u rw,relatime master:11 - tmpfs tmpfs rw\n",
                   id, 30 + n, n);
          break;
        case 2:
          snprintf(line, sizeof line,
                   "%u 31 0:22 /%u /storage/emulated/%u rw,nosuid,nodev shared:18 - fuse /dev/fuse "
                   "rw,user_id=1023\n",
                   id, n, n);
          break;
        default:
          snprintf(line, sizeof line,
                   "%u 27 179:27 /user/%u /data/user/%u rw,nosuid,nodev,noatime - ext4 "
                   "/dev/block/mmcblk0p27 rw,seclabel\n",
                   id, n, n);
          break;
      }
    }
    text += line;
  }
  return text;
}

std::string readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Counts the lines and collects every well-formed line's two option lists.
void indexTable(Table& table) {
  std::string_view rest(table.text);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    ++table.lines;
    mountinfo_words::LineWords words;
    if (mountinfo_words::splitLine(line, words) != mountinfo_words::Split::Done) continue;
    table.optionLists.emplace_back(words.before[5]);
    table.optionLists.emplace_back(words.after[2]);
    table.optionBytes += words.before[5].size() + words.after[2].size();
  }
}

// ------------------------------------------------------------------ set-up

void check(bool okay, const std::string& step) {
  if (!okay) throw std::runtime_error(step + ": " + strerror(errno));
}

// A private mount namespace with a root-owned block node /dev/block/loop0
// that carries /dev/loop0's numbers (7:0), for the /system lines' proof.
void enterPrivateNamespace() {
  check(::unshare(CLONE_NEWNS) == 0, "unshare");
  check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make / private");
  check(::mount("dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") == 0, "mount /dev");
  check(::mkdir("/dev/block", 0755) == 0, "mkdir /dev/block");
  check(::mknod("/dev/block/loop0", S_IFBLK | 0600, makedev(7, 0)) == 0, "mknod loop0");
  check(::mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) == 0, "mknod null");
}

std::string kernelTable() {
  return gate::readPath("/proc/self/mountinfo", 64u << 20);
}

// ----------------------------------------------------------------- benches

const char* stateName(State value) {
  static const char* const names[] = {"unavailable", "not_mounted", "mixed", "rw", "ro"};
  return names[static_cast<int>(value)];
}

void finish(benchmark::State& state, const Table& table, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["lines"] = static_cast<double>(table.lines);
}

void classifierBench(benchmark::State& state, const Table& table) {
  const std::string target = "/system/bin";
  State result = State::Unavailable;
  for (auto _ : state) {
    PieceInput pieces(table.text);
    std::istream input(&pieces);
    result = mount_readonly_proof::fromMountinfoMatching(input, target, true);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(stateName(result));
  finish(state, table, table.text.size());
}

// The command's echo: every line whose fifth word is an echoed mount point
// (counted here instead of printed).
size_t echoPass(std::istream& mounts) {
  static constexpr std::string_view points[] = {"/", "/system", "/system/bin"};
  size_t echoed = 0;
  std::string line;
  while (std::getline(mounts, line)) {
    std::string_view fields[5];
    if (!mountinfo_words::readWords(line, fields, 5)) continue;
    for (const std::string_view point : points) {
      if (fields[4] == point) {
        ++echoed;
        break;
      }
    }
  }
  return echoed;
}

void echoBench(benchmark::State& state, const Table& table) {
  size_t echoed = 0;
  for (auto _ : state) {
    PieceInput pieces(table.text);
    std::istream input(&pieces);
    echoed = echoPass(input);
    benchmark::DoNotOptimize(echoed);
  }
  state.SetLabel(std::to_string(echoed) + " echoed");
  finish(state, table, table.text.size());
}

void hasOptionBench(benchmark::State& state, const Table& table) {
  for (auto _ : state) {
    size_t held = 0;
    for (const std::string& list : table.optionLists) {
      held += mount_readonly_proof::hasOption(list, "ro") ? 1 : 0;
      held += mount_readonly_proof::hasOption(list, "rw") ? 1 : 0;
    }
    benchmark::DoNotOptimize(held);
  }
  finish(state, table, table.optionBytes);
}

void optionsBench(benchmark::State& state, const Table& table) {
  std::string other;
  for (auto _ : state) {
    size_t accepted = 0;
    for (const std::string& list : table.optionLists) {
      bool ro = false;
      accepted += gate::options(list, &ro, &other) ? 1 : 0;
    }
    benchmark::DoNotOptimize(accepted);
  }
  finish(state, table, table.optionBytes);
}

void systemViewBench(benchmark::State& state, const std::string& text, const Table& table) {
  std::string outcome;
  for (auto _ : state) {
    try {
      const gate::View view = gate::systemView(text);
      benchmark::DoNotOptimize(view.rdev);
      outcome = "view " + view.device;
    } catch (const std::runtime_error& error) {
      outcome = error.what();
    }
  }
  state.SetLabel(outcome);
  finish(state, table, text.size());
}

void kernelReadBench(benchmark::State& state, const Table& table, standins::TmpfsMounts& mounts) {
  mounts.resize(table.kernelMounts);
  size_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    char buffer[kPiece];
    bytes = 0;
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;) bytes += count;
    ::close(fd);
    benchmark::DoNotOptimize(bytes);
  }
  finish(state, table, bytes);
}

void liveClassifierBench(benchmark::State& state, const Table& table, standins::TmpfsMounts& mounts) {
  mounts.resize(table.kernelMounts);
  const std::string target = "/system/bin";
  State result = State::Unavailable;
  for (auto _ : state) {
    mount_readonly_proof::FileInput file("/proc/self/mountinfo");
    std::istream input(&file);
    result = mount_readonly_proof::fromMountinfoForPath(input, target);
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(stateName(result));
  finish(state, table, table.text.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    enterPrivateNamespace();
    // Built before any benchmark runs; the benchmarks only read them.
    std::vector<Table> tables;
    for (const size_t size : kTableSizes) {
      Table table;
      table.name = "generated:" + std::to_string(size);
      table.text = generatedTable(size);
      tables.push_back(std::move(table));
    }
    standins::TmpfsMounts mounts("/tmp");
    for (const size_t size : kTableSizes) {
      mounts.resize(size);
      Table table;
      table.name = "kernel:" + std::to_string(size);
      table.text = kernelTable();
      table.kernel = true;
      table.kernelMounts = size;
      tables.push_back(std::move(table));
    }
    for (const char* name : kCorpusTables) {
      Table table;
      table.name = std::string("corpus:") + (strrchr(name, '/') ? strrchr(name, '/') + 1 : name);
      table.text = readWhole(std::string(CORPUS_DIR) + "/mountinfo/" + name);
      tables.push_back(std::move(table));
    }
    // The kernel gives no /system line here: one is added at the end so
    // that systemView scans the whole text and proves a block device.
    std::vector<std::string> viewTexts;
    for (Table& table : tables) {
      indexTable(table);
      viewTexts.push_back(table.text);
      if (table.kernel) {
        viewTexts.back() +=
            "99999 1 7:0 / /system ro,relatime - ext4 /dev/block/loop0 ro,seclabel\n";
      }
    }
    for (size_t i = 0; i < tables.size(); ++i) {
      const Table& table = tables[i];
      const std::string& viewText = viewTexts[i];
      if (table.kernel) {
        benchmark::RegisterBenchmark(("kernelRead/" + table.name).c_str(), [&table, &mounts](benchmark::State& s) {
          kernelReadBench(s, table, mounts);
        });
        benchmark::RegisterBenchmark(("liveClassifier/" + table.name).c_str(),
                                     [&table, &mounts](benchmark::State& s) {
                                       liveClassifierBench(s, table, mounts);
                                     });
      }
      benchmark::RegisterBenchmark(("classifier/" + table.name).c_str(),
                                   [&table](benchmark::State& s) { classifierBench(s, table); });
      benchmark::RegisterBenchmark(("echo/" + table.name).c_str(),
                                   [&table](benchmark::State& s) { echoBench(s, table); });
      benchmark::RegisterBenchmark(("hasOption/" + table.name).c_str(),
                                   [&table](benchmark::State& s) { hasOptionBench(s, table); });
      benchmark::RegisterBenchmark(("options/" + table.name).c_str(),
                                   [&table](benchmark::State& s) { optionsBench(s, table); });
      benchmark::RegisterBenchmark(("systemView/" + table.name).c_str(),
                                   [&table, &viewText](benchmark::State& s) {
                                     systemViewBench(s, viewText, table);
                                   });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    fprintf(stderr, "table_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
