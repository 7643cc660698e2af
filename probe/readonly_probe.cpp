// readonly_probe PID: reports whether process PID was started with
// "--ota-handoff", how "/", "/system", "/system/bin" and init's "/system" are
// mounted, and what the vendor remount gate shows. Root only; changes nothing.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <exception>
#include <istream>
#include <string>
#include <string_view>

#include "mount_readonly_proof.h"
#include "vendor_remount_gate.h"

namespace {

using mount_readonly_proof::State;

constexpr int kRefused = 64;
// The report could not be written whole (a full disk, a reader that went
// away): the caller must not take it for a report.
constexpr int kNotWritten = 74;

const char* const kProbedPaths[] = {"/", "/system", "/system/bin", "/proc/1/root/system"};
constexpr std::string_view kEchoedMountPoints[] = {"/", "/system", "/system/bin"};

const char* state(State value) {
  static const char* const names[] = {"unavailable", "not_mounted", "mixed", "rw", "ro"};
  return names[static_cast<int>(value)];
}

// The process ID at the start of `text` as atoi reads it (leading blanks, a
// sign, the digits up to the first other character; 0 without digits), or
// -1 where that number does not fit an int.
int processId(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (end == text) return 0;
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

// Whether the NUL-separated command line in `args` holds the handoff word.
bool holdsHandoff(std::istream& args) {
  bool handoff = false;
  std::string word;
  while (std::getline(args, word, '\0')) {
    if (word == "--ota-handoff") handoff = true;
  }
  return handoff;
}

void printPathLine(const char* path) {
  struct stat st;
  struct statvfs fs;
  memset(&st, 0, sizeof st);
  memset(&fs, 0, sizeof fs);
  errno = 0;
  const int sr = stat(path, &st);
  const int se = errno;
  errno = 0;
  const int fr = statvfs(path, &fs);
  const int fe = errno;
  const char* name = state(mount_readonly_proof::pathState(std::string(path)));
  printf("PATH=%s state=%s stat=%d/%d dev=%llu ino=%llu statvfs=%d/%d flags=%lu\n", path, name, sr,
         se, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
         fr, fe, static_cast<unsigned long>(fs.f_flag));
}

// Whether the fifth word of a mountinfo line is one of the echoed mount points.
bool isEchoed(std::string_view line) {
  std::string_view fields[5];
  if (!mountinfo_words::readWords(line, fields, 5)) return false;
  for (const std::string_view point : kEchoedMountPoints) {
    if (fields[4] == point) return true;
  }
  return false;
}

void echoMountinfo(std::istream& mounts) {
  std::string line;
  while (std::getline(mounts, line)) {
    if (isEchoed(line)) printf("MOUNTINFO=%s\n", line.c_str());
  }
}

// The gate section's error line, with errno as it stands.
void printReadError(const char* what) {
  const int number = errno;
  printf("GATE_READ_ERROR=%s errno=%d\n", what, number);
}

void reportGate() {
  namespace gate_reader = vendor_remount_gate::detail;
  try {
    gate_reader::NativeOps native;
    const bool present = native.openGate();
    printf("GATE_PRESENT=%d\n", present ? 1 : 0);
    if (present) {
      const gate_reader::GateIdentity gate = native.gate();
      printf("GATE_ID=%llu:%llu:%llu value=%llu\n", static_cast<unsigned long long>(gate.device),
             static_cast<unsigned long long>(gate.inode), static_cast<unsigned long long>(gate.mode),
             static_cast<unsigned long long>(gate.value));
      const gate_reader::Snapshot snapshot = native.snapshot();
      printf("GATE_SNAPSHOT_RO=%d self_ro=%d pid1_ro=%d self_stat_ro=%d pid1_stat_ro=%d\n",
             gate_reader::readonly(snapshot) ? 1 : 0, snapshot.self.readonly ? 1 : 0,
             snapshot.pid1.readonly ? 1 : 0, snapshot.self_stat_ro ? 1 : 0,
             snapshot.pid1_stat_ro ? 1 : 0);
    }
  } catch (const gate_reader::Error& error) {
    const char* what = error.what();
    // errno as the failed call left it: making the exception allocates, and
    // an allocator may change errno even when it succeeds.
    errno = error.number();
    printReadError(what);
  } catch (const std::exception& error) {
    printReadError(error.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return kRefused;
  if (getuid() != 0) return kRefused;
  const int pid = processId(argv[1]);
  if (pid < 2) return kRefused;

  puts("PROBE=TRV52_READONLY_API19");

  // An interrupted read is repeated whatever the C++ library; a failed read
  // ends the words as the end of the file does, so a last word read whole
  // before it counts, NUL or not.
  const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  mount_readonly_proof::FileInput file(cmdline.c_str(),
                                       mount_readonly_proof::FileInput::OnReadError::End);
  std::istream args(&file);
  printf("OTA_HANDOFF_ARG=%d\n", file.isOpen() && holdsHandoff(args) ? 1 : 0);

  for (const char* path : kProbedPaths) printPathLine(path);

  mount_readonly_proof::FileInput table("/proc/self/mountinfo");
  std::istream mounts(&table);
  if (table.isOpen()) echoMountinfo(mounts);

  reportGate();

  puts("DONE=TRV52_READONLY_API19");
  // The report leaves the buffer here rather than at exit, where a failed
  // write would go unnoticed; an earlier failed write has marked the stream.
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : kNotWritten;
}
