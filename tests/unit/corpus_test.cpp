// The mount table pass over real mount tables that people outside this
// project recorded (tests/corpus/mountinfo). Every table is held against a
// plain stream-extraction reading of the line rules, for every mount point it
// names; a table of answers worked out by hand pins down the known cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mount_readonly_proof.h"
#include "mount_table_model.h"
#include "state_print.h"

namespace {

using mount_readonly_proof::State;
namespace mrp = mount_readonly_proof;
namespace fs = std::filesystem;
namespace model = mount_table_model;

const std::string kMountinfoDir = std::string(CORPUS_DIR) + "/mountinfo";

// A file that cannot be opened is not reported: the insertion finds no characters and the result
// is an empty string, the same as for an empty file. A caller that needs content has to check for
// it, as the entry counter in EntriesOthersRejectAreUnavailable does.
std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The regular files directly in `dir`, by name; README.md is no table.
std::vector<fs::path> filesIn(const std::string& dir) {
  std::vector<fs::path> files;
  // The iterator does not descend, so tables in a subdirectory are reached only by naming that
  // subdirectory. It throws when `dir` does not exist.
  for (const fs::directory_entry& item : fs::directory_iterator(dir)) {
    if (item.is_regular_file() && item.path().filename() != "README.md") {
      files.push_back(item.path());
    }
  }
  // Directory order is unspecified; sorting makes the tests take the files in the same order on
  // each run.
  std::sort(files.begin(), files.end());
  return files;
}

// The edge-cases and proc-mounts subdirectories stay out: filesIn does not descend, and only
// android is added by name. Their files hold entries that need other expectations, and the tests
// further down read them on their own.
std::vector<fs::path> wholeTables() {
  std::vector<fs::path> files = filesIn(kMountinfoDir);
  const std::vector<fs::path> android = filesIn(kMountinfoDir + "/android");
  files.insert(files.end(), android.begin(), android.end());
  return files;
}

// Every fifth word of the table's lines, each also with a component below
// it, and the paths the command probes.
std::vector<std::string> targetsOf(const std::string& table) {
  // The set drops repeats, so a mount point stacked three times is tried once. "system" and ""
  // lack the leading slash and check that the pass and the model also agree on targets that are no
  // absolute path.
  std::set<std::string> targets = {"/",      "/system", "/system/bin", "/proc/1/root/system",
                                   "system", ""};
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    // The fifth word of a mountinfo line is the mount point, after mount ID, parent ID, device and
    // root. A line with fewer words adds no target. Escapes such as \040 stay as they are written
    // in the table.
    for (int i = 0; i < 5 && words >> word; ++i) {
      if (i == 4) {
        targets.insert(word);
        // "/" must become "/x" and not "//x"; "/system" becomes "/system/x".
        targets.insert(word + (word == "/" ? "x" : "/x"));
      }
    }
  }
  return {targets.begin(), targets.end()};
}

// Each call builds a new stream, because a pass reads the stream it is given and the next one has
// to start at the first line again.
State passOnText(const std::string& table, const std::string& target, bool coveringPath) {
  std::istringstream input(table);
  return mrp::fromMountinfoMatching(input, target, coveringPath);
}

State passOnFile(const fs::path& path, const std::string& target, bool coveringPath) {
  // FileInput serves as the stream's buffer, and the stream holds just a pointer to it, so it has
  // to be declared first and outlive `input`.
  mrp::FileInput file(path.c_str());
  std::istream input(&file);
  // Marks the stream as failed when the file did not open, so that the pass can tell this from a
  // table without lines.
  if (!file.isOpen()) input.setstate(std::ios_base::badbit);
  return mrp::fromMountinfoMatching(input, target, coveringPath);
}

// ----------------------------------------------------------------- tests

TEST(CorpusTables, EveryTableFollowsTheLineRules) {
  const std::vector<fs::path> files = wholeTables();
  // Without files the loop below would run no comparison and the test would pass, so an empty
  // directory has to fail here.
  ASSERT_FALSE(files.empty()) << kMountinfoDir;
  for (const fs::path& path : files) {
    const std::string table = readAll(path);
    // The model's reading does not depend on the target, so it is made once for each file; the
    // code under test reads the whole text again for each target and flag.
    const std::vector<model::Line> lines = model::readTable(table);
    for (const std::string& target : targetsOf(table)) {
      // The flag can change the answer for one and the same target: in the android9 table below,
      // /system is read-only with true and not mounted with false.
      for (bool coveringPath : {true, false}) {
        EXPECT_EQ(passOnText(table, target, coveringPath), model::pass(lines, target, coveringPath))
            << path.filename() << " target \"" << target << "\" covering " << coveringPath;
      }
    }
    // The same bytes through the reader of the kernel's file.
    for (const char* target : {"/", "/system", "/system/bin", "/proc/1/root/system"}) {
      // Only the way the bytes arrive differs from the loop above: FileInput instead of a string
      // stream. Four fixed targets with coveringPath set are compared here, against the same
      // parsed lines.
      EXPECT_EQ(passOnFile(path, target, true), model::pass(lines, target, true))
          << path.filename() << " read from the file, target \"" << target << "\"";
    }
  }
}

// In a whole table one bad line can decide the result and hide how its neighbours are read. Here
// each line of the edge-case files is a table of its own, so each one has to agree with the model
// by itself.
TEST(CorpusTables, EveryEntryAloneFollowsTheLineRules) {
  const std::vector<fs::path> files = filesIn(kMountinfoDir + "/edge-cases");
  ASSERT_FALSE(files.empty());
  for (const fs::path& path : files) {
    std::istringstream lines(readAll(path));
    std::string line;
    while (std::getline(lines, line)) {
      // The second form ends at the end of input instead of a newline. For an empty line the two
      // differ in kind: "\n" is a table with one empty line, "" is a table without lines.
      for (const std::string& table : {line + "\n", line}) {
        for (const std::string& target : targetsOf(table)) {
          for (bool coveringPath : {true, false}) {
            EXPECT_EQ(passOnText(table, target, coveringPath),
                      model::pass(model::readTable(table), target, coveringPath))
                << path.filename() << " entry \"" << line << "\" target \"" << target
                << "\" covering " << coveringPath;
          }
        }
      }
    }
  }
}

TEST(CorpusTables, EntriesOthersRejectAreUnavailable) {
  std::istringstream lines(
      readAll(kMountinfoDir + "/edge-cases/invalid-entries_from-various-tests.lines"));
  std::string line;
  // Counts the entries because readAll returns an empty string for a missing file; the loop would
  // then check nothing, and the final expectation on the count turns that into a failure.
  int entries = 0;
  while (std::getline(lines, line)) {
    ++entries;
    // Each entry is the only line of its table, so no good neighbour can account for the answer.
    EXPECT_EQ(passOnText(line + "\n", "/mnt/point", true), State::Unavailable) << line;
  }
  EXPECT_GT(entries, 0);
}

// Lines in the style of /proc/mounts begin with the mounted device, not with a numeric mount ID.
// They have to come out as Unavailable, and not as NotMounted, which would claim that the table
// was understood.
TEST(CorpusTables, ProcMountsTablesAreNoMountinfo) {
  const std::vector<fs::path> files = filesIn(kMountinfoDir + "/proc-mounts");
  ASSERT_FALSE(files.empty());
  for (const fs::path& path : files) {
    EXPECT_EQ(passOnFile(path, "/system", true), State::Unavailable) << path.filename();
  }
}

TEST(CorpusTables, AnswersWorkedOutByHand) {
  // One row is one call of passOnFile: the file relative to kMountinfoDir, the target as the table
  // would spell it, the flag, and the state worked out by hand.
  struct Case {
    const char* file;
    const char* target;
    bool coveringPath;
    State expected;
  };
  const State U = State::Unavailable, N = State::NotMounted, M = State::Mixed,
              RW = State::ReadWrite, RO = State::ReadOnly;
  // Targets are held against the escaped spelling in the table: /mnt/foo\040bar/file finds its
  // mount, while /mnt/foo bar with a real blank finds none. These rows do not go through the
  // model, so a mistake shared by the model and the code under test still shows.
  const Case cases[] = {
      // Garbage lines after a good one, an empty first line, an empty source.
      {"systemd_test-umount_garbled.mountinfo", "/one-good-entry", true, U},
      {"systemd_test-umount_garbled.mountinfo", "/sys", false, U},
      {"k8s-mount-utils_mount_linux_test_TestSearchMountPoints_base", "/proc", true, U},
      {"util-linux_libmount_mountinfo_nosrc", "/proc", true, U},
      // Three stacked read-write nfs mounts; errors=remount-ro holds no "ro".
      {"prometheus-procfs_fixtures_proc_26231_mountinfo", "/mnt/nfs/test/data", true, RW},
      {"prometheus-procfs_fixtures_proc_26231_mountinfo", "/mnt/nfs/test", false, RW},
      {"prometheus-procfs_fixtures_proc_26231_mountinfo", "/", false, RW},
      {"prometheus-procfs_fixtures_proc_26231_mountinfo", "/root", false, RW},
      // Read-only per mount over a writable superblock, and the reverse.
      {"util-linux_libmount_mountinfo_re", "/home/kzak/docs", true, M},
      {"util-linux_libmount_mountinfo_re", "/home/kzak/.gvfs/share", true, RW},
      {"util-linux_libmount_mountinfo_re", "/mnt/sounds", true, M},
      {"util-linux_libmount_mountinfo", "/dev/hugepages", false, RW},
      {"util-linux_findmnt_mountinfo-messy", "/proc/sys/kernel/random/boot_id", true, M},
      {"util-linux_findmnt_mountinfo-nonroot", "/srv/www", true, N},
      {"k8s-mount-utils_mount_helper_unix_test_TestParseMountInfo",
       "/var/lib/kubelet/pods/2345/volumes/kubernetes.io~gce-pd/vol1", true, RW},
      // WSL: a read-only root over a writable superblock, stacked mounts.
      {"denevieirazz-kali-web_mountinfo.txt", "/system/bin", true, M},
      {"denevieirazz-kali-web_mountinfo.txt", "/init", false, M},
      {"denevieirazz-kali-web_mountinfo.txt", "/tmp/.X11-unix", false, M},
      {"denevieirazz-kali-web_mountinfo.txt", "/proc/1/root/system", true, RW},
      {"denevieirazz-kali-web_mountinfo.txt", "/mnt/wslg/x", true, RW},
      {"denevieirazz-kali-web_mountinfo.txt", "/mnt/wslg/distro/etc", true, M},
      {"denevieirazz-kali-web_mountinfo.txt", "/snap/core24/1643/usr/bin", true, RO},
      {"denevieirazz-kali-web_mountinfo.txt", "/run/credentials/getty@tty1.service", true, M},
      // Escaped mount points, and last lines without a newline.
      {"moby-sys_mountInfoWithSpaces", "/mnt/foo bar", true, N},
      {"moby-sys_mountInfoWithSpaces", "/mnt/foo\\040bar/file", true, RW},
      {"moby-sys_mountInfoWithSpaces", "/DATA/foo_bla_bla", true, RW},
      {"moby-sys_mountInfoWithSpaces",
       "/tmp/newline\\012tab\\011space\\040backslash\\134quote1'quote2\"", false, RW},
      {"moby-sys_gentooMountinfo", "/media/REMOVE\\040ME", false, RW},
      // Android.
      {"android/android9-sar-magisk_uac-kotlin-test.mountinfo", "/system", true, RO},
      {"android/android9-sar-magisk_uac-kotlin-test.mountinfo", "/system/bin", true, RO},
      {"android/android9-sar-magisk_uac-kotlin-test.mountinfo", "/system", false, N},
      {"android/android9-sar-magisk_uac-kotlin-test.mountinfo", "/proc/1/root/system", true, RW},
      {"android/android9-sar-magisk_uac-kotlin-test.mountinfo", "/data/local/tmp", true, RW},
      {"android/android9-sar-magisk_uac-kotlin-test.mountinfo", "/system/vendor/dsp/lib", true, RO},
      {"android/android-rootfs-root_kiwix-android-1663_partial.mountinfo", "/system", true, RO},
      {"android/android-rootfs-root_kiwix-android-1663_partial.mountinfo", "/proc/1/root/system",
       true, RW},
      {"android/android-erofs-dm_motorola-rust-fixture.mountinfo", "/system/bin", true, RO},
      {"android/android-erofs-dm_motorola-rust-fixture.mountinfo",
       "/data/data/com.google.android.gms/files", true, RW},
      {"android/android12L-magisk-debug_ramdisk_magisk-8601_grep-excerpt.mountinfo",
       "/debug_ramdisk/magisk", true, RO},
      {"android/android12L-magisk-debug_ramdisk_magisk-8601_grep-excerpt.mountinfo", "/system",
       true, N},
  };
  for (const Case& c : cases) {
    const fs::path path = kMountinfoDir + "/" + c.file;
    // A renamed or missing file ends the test here with its path. Otherwise passOnFile would just
    // mark the stream bad, and the row would be judged on a table that was not read.
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(passOnFile(path, c.target, c.coveringPath), c.expected)
        << c.file << " target \"" << c.target << "\" covering " << c.coveringPath;
  }
}

}  // namespace
