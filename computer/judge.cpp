// The verdict on a sorted report and what was collected beside it. The
// precedence, the weightiest first (the README's list):
//   1. not_read_only when any line read shows /system writable, in any view;
//   2. refused or not_a_report when no line of the report came (by the status);
//   3. not_written_whole when the report came in part, or with a status but 0;
//   4. no_gate; 5. gate_error (the pre-3.8 namespace error aside);
//   6. not_read_only when the proof or the checklist fails;
//   7. proven_read_only (with the snapshot) or read_only_as_far_as_shown
//      (before 3.8, by the checklist).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gate_errors.h"
#include "report_reader.h"

namespace report_reader {
namespace {

// Turns a raw report and the evidence collected beside it into one verdict with its reasons.
// Sorted lines and evidence fill a Reading. A first pass over it gathers every sign that /system
// is writable, and a second pass, run only on a whole report with no such sign, gathers whatever
// is not shown read-only. Helpers append text to a shared list of findings, and the verdict
// functions take an empty list as success. The second pass leaves out what the first has already
// reported, so the two must run in that order.
constexpr char kNamespaceError[] = "vendor_gate_namespace_stat_failed";

// "errno 2 (ENOENT)"
std::string errnoText(int number) {
  // A number without a known name gives a null pointer here, and the text is then the bare "errno
  // N" with no parentheses.
  const char* name = errnoName(number);
  return "errno " + std::to_string(number) +
         (name != nullptr ? std::string(" (") + name + ")" : "");
}

// The separator goes in only once some text exists, so an empty list gives an empty string and
// empty items at the front leave no separator behind: "", "ro" gives "ro".
std::string joined(const std::vector<std::string>& items, const char* separator = ",") {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// The number comes first, so a word whose bits have no known names still shows its value, without
// empty parentheses.
std::string flagsText(uint64_t flags) {
  const std::string names = joined(flagNames(flags), " ");
  return std::to_string(flags) + (names.empty() ? "" : " (" + names + ")");
}

// Returns the first line with exactly this path, so a later duplicate is not looked at. The
// pointer leads into report.paths and holds only while that vector is unchanged; callers must
// expect nullptr for an absent line.
const PathLine* pathOf(const Report& report, const std::string& path) {
  for (const PathLine& line : report.paths) {
    if (line.path == path) return &line;
  }
  return nullptr;
}

// Matches on the fifth word of the raw text, which is the mount point in mountinfo, and not on the
// parsed fields. A /system line that does not parse is therefore still found and can be reported
// by checkEchoes. The pointers lead into report.mounts.
std::vector<const EchoedMount*> echoesAt(const Report& report, const std::string& point) {
  std::vector<const EchoedMount*> found;
  for (const EchoedMount& mount : report.mounts) {
    if (fifthWord(mount.text) == point) found.push_back(&mount);
  }
  return found;
}

// The device of a path line whose stat succeeded, or nullopt.
std::optional<DeviceNumber> deviceOf(const PathLine* line) {
  // The device number means something only after a successful stat. A number that deviceFromStat
  // rejects also ends as nullopt, and checkDevices reports that case by itself.
  if (line == nullptr || line->stat_return != 0) return std::nullopt;
  return deviceFromStat(line->dev);
}

// ST_RDONLY is the lowest bit of the flag word, so an even word means writable: 1024 is even and
// counts, 1025 does not. After a failed statvfs the flags say nothing, so the answer is false and
// checkPath reports the failure.
bool evenFlags(const PathLine& line) { return line.statvfs_return == 0 && (line.flags & 1) == 0; }

// What lines show: /system writable (the first pass), or not shown read-only
// (the second); each names its line.
using Findings = std::vector<std::string>;

// What one mount line's two option lists say of writing, as `who` sees it.
void mountWritable(const MountLine& line, const std::string& who, Findings& found) {
  // The two option lists are judged apart because either can be writable alone: a mount that is ro
  // over a superblock that is rw adds only the second finding, and rw in both adds two.
  if (accessOf(line.mount_options) == Access::Writable)
    found.push_back(who + ": per-mount options " + joined(line.mount_options) + ": that mount of " +
                    line.mount_point + " is writable");
  if (accessOf(line.super_options) == Access::Writable)
    found.push_back(who + ": superblock options " + joined(line.super_options) +
                    ": the filesystem itself is writable, in every namespace");
}

// Whether one mount line is the system partition read-only, as the gate
// requires it; what fails goes to `found` under `who`.
void checkSystemMount(const MountLine& line, const std::string& who, Findings& found) {
  // Only Neither is tested here, because mountWritable has already reported Writable in the first
  // pass and judge() does not come this far after such a finding.
  if (accessOf(line.mount_options) == Access::Neither)
    found.push_back(who + ": per-mount options " + joined(line.mount_options) +
                    " hold neither ro nor rw alone");
  if (accessOf(line.super_options) == Access::Neither)
    found.push_back(who + ": superblock options " + joined(line.super_options) +
                    " hold neither ro nor rw alone");
  if (line.fs_type != "ext4") found.push_back(who + ": type " + line.fs_type + ", not ext4");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: "/dev/block/x" passes and "/data/dev/block/x" does not.
  if (line.source.rfind("/dev/block/", 0) != 0)
    found.push_back(who + ": source " + line.source +
                    " is not under /dev/block/ (a loop file or an image?)");
  // The root field names the directory of the filesystem that is mounted. Anything but "/" means
  // that only a subfolder was bound to this place.
  if (line.root != "/")
    found.push_back(who + ": root " + line.root +
                    ": a folder bound over /system, not the partition");
}

// Adds up to two findings for one path, one from its state and one from its flag word. An absent
// line is no evidence of writing, so it adds nothing.
void pathWritable(const PathLine* line, Findings& found) {
  if (line == nullptr) return;
  const std::string name = "PATH=" + line->path;
  // The state of init's view is that of the command's /proc (the README):
  // only its flag word tells.
  const bool own_view = line->path != "/proc/1/root/system";
  if (own_view && line->state == "rw")
    found.push_back(name + " state=rw: its mount lines and statvfs say writable");
  // A mixed state counts as writable already in this first pass, so it gives not_read_only even
  // when the rest of the report is missing.
  if (own_view && line->state == "mixed")
    found.push_back(name +
                    " state=mixed: its mount's options, its superblock's and "
                    "statvfs do not all say read-only");
  if (evenFlags(*line))
    found.push_back(name + " flags=" + flagsText(line->flags) +
                    ": statvfs says writable (no ST_RDONLY)" +
                    (line->path == "/proc/1/root/system" ? ", in init's namespace" : ""));
}

// Each of the four facts that is 0 adds a finding of its own. The snapshot's overall result is not
// looked at here; checkSnapshot handles a failed snapshot whose four facts are all 1.
void snapshotWritable(const GateSnapshot& snapshot, Findings& found) {
  const std::string name = "GATE_SNAPSHOT_RO ";
  if (!snapshot.self_ro)
    found.push_back(name +
                    "self_ro=0: the command's /system is not read-only in its "
                    "mount and superblock options");
  if (!snapshot.pid1_ro)
    found.push_back(name +
                    "pid1_ro=0: init's /system is not read-only in its mount "
                    "and superblock options");
  if (!snapshot.self_stat_ro)
    found.push_back(name +
                    "self_stat_ro=0: statvfs says the command's /system is "
                    "writable");
  if (!snapshot.pid1_stat_ro)
    found.push_back(name + "pid1_stat_ro=0: statvfs says init's /system is writable");
}

// Collects from every source without stopping at the first hit, so the reasons name all the
// evidence. It needs no whole report: absent paths, unparsed mount lines and a missing snapshot
// are passed over.
Findings writableShown(const Reading& reading) {
  Findings found;
  const Report& report = reading.report;
  for (const char* path : {"/system", "/system/bin", "/proc/1/root/system"})
    pathWritable(pathOf(report, path), found);
  for (const EchoedMount& mount : report.mounts) {
    // A writable root mount does not make /system writable, so the line of "/" is left out. Lines
    // that did not parse have no option lists to judge.
    if (mount.fields && mount.fields->mount_point != "/")
      mountWritable(*mount.fields, "MOUNTINFO " + mount.fields->mount_point, found);
  }
  if (report.snapshot) snapshotWritable(*report.snapshot, found);
  for (const MountLine& line : reading.init_system)
    mountWritable(line, "init's /system line (/proc/1/mountinfo)", found);
  return found;
}

// Gathers all problems of one path into a single finding. The states rw and mixed count as judged,
// since pathWritable has reported them for the command's own paths; any other state but ro is a
// problem.
void checkPath(const PathLine* line, Findings& found) {
  if (line == nullptr) return;
  std::vector<std::string> problems;
  const bool judged = line->state == "rw" || line->state == "mixed" || line->state == "ro";
  // The state of init's path is not held against it, for the reason given in pathWritable; its
  // stat and statvfs results still are.
  if (!judged && line->path != "/proc/1/root/system") problems.push_back("state=" + line->state);
  if (line->stat_return != 0) problems.push_back("stat failed with " + errnoText(line->stat_errno));
  if (line->statvfs_return != 0)
    problems.push_back("statvfs failed with " + errnoText(line->statvfs_errno));
  if (!problems.empty())
    found.push_back("PATH=" + line->path + ": not shown read-only: " + joined(problems, ", "));
}

// The command's own /system and /system/bin mounts.
void checkEchoes(const Report& report, Findings& found) {
  const std::vector<const EchoedMount*> system = echoesAt(report, "/system");
  if (system.empty())
    found.push_back(
        "no MOUNTINFO line of /system: the command's namespace shows no "
        "/system mount");
  // With stacked mounts the count itself is a finding, and each line is still checked below, so
  // one report can give several findings here.
  if (system.size() > 1)
    found.push_back(std::to_string(system.size()) +
                    " MOUNTINFO lines of /system: mounts stacked on /system");
  for (const EchoedMount* mount : system) {
    if (!mount->fields)
      found.push_back("the MOUNTINFO line of /system is not in the kernel's form");
    else
      checkSystemMount(*mount->fields, "MOUNTINFO /system", found);
  }
  // A separate mount on /system/bin is a finding even when it is read-only, because the checks of
  // /system then say nothing about the files under it.
  for (const EchoedMount* mount : echoesAt(report, "/system/bin"))
    found.push_back("MOUNTINFO /system/bin: a mount of its own on /system/bin (" +
                    (mount->fields ? mount->fields->fs_type + " from " + mount->fields->source
                                   : std::string("not in the kernel's form")) +
                    "), not the system partition");
}

// The device of the command's one /system mount line, or nullopt.
std::optional<DeviceNumber> systemMountDevice(const Report& report) {
  const std::vector<const EchoedMount*> system = echoesAt(report, "/system");
  // With no line, several lines or an unparsed one there is no single device to compare with.
  // checkEchoes reports each of these cases, so nullopt hides nothing.
  if (system.size() != 1 || !system[0]->fields) return std::nullopt;
  return system[0]->fields->device;
}

void sameDevice(const std::string& what, std::optional<DeviceNumber> device,
                const std::string& other, std::optional<DeviceNumber> expected, Findings& found) {
  // Adds a finding only when both devices are known and differ. An unknown device passes silently
  // here, so the caller must have its cause reported elsewhere, as checkPath, checkEchoes and the
  // range check in checkDevices do.
  if (device && expected && !(*device == *expected))
    found.push_back(what + " is on device " + deviceText(*device) + ", " + other + " on " +
                    deviceText(*expected) + ": not one partition");
}

// Ties the views together by device number: the stat of /system against its mount line, then
// /system/bin and init's /system against the stat of /system. If all agree, the read-only facts
// speak of one partition.
void checkDevices(const Report& report, Findings& found) {
  const PathLine* system = pathOf(report, "/system");
  for (const PathLine& line : report.paths) {
    // Without this finding a device number out of range would become nullopt in deviceOf, and
    // every comparison with it would pass unnoticed.
    if (line.stat_return == 0 && !deviceFromStat(line.dev))
      found.push_back("PATH=" + line.path + " dev=" + std::to_string(line.dev) +
                      " is beyond the kernel's 32-bit device numbers");
  }
  sameDevice("PATH=/system", deviceOf(system), "its MOUNTINFO line", systemMountDevice(report),
             found);
  // When /system/bin has a mount of its own, checkEchoes has already reported it, and a device
  // mismatch would only repeat that.
  if (echoesAt(report, "/system/bin").empty())
    sameDevice("PATH=/system/bin", deviceOf(pathOf(report, "/system/bin")), "PATH=/system",
               deviceOf(system), found);
  sameDevice("PATH=/proc/1/root/system (init's /system)",
             deviceOf(pathOf(report, "/proc/1/root/system")), "PATH=/system", deviceOf(system),
             found);
}

// Holds init's own table to the same rules as the command's mount line. A table that was not
// collected, or that holds no mount line, is no finding; initSeen tells the reader of that gap
// instead.
void checkInit(const Reading& reading, Findings& found) {
  if (reading.init_table != InitTable::Seen) return;
  const std::vector<MountLine>& lines = reading.init_system;
  if (lines.empty()) found.push_back("init's table, as collected, has no /system mount");
  if (lines.size() > 1)
    found.push_back("init's table has " + std::to_string(lines.size()) +
                    " mounts on /system: mounts stacked on /system");
  // Only a single line can be compared. For none or several, a finding has been added above.
  if (lines.size() != 1) return;
  checkSystemMount(lines[0], "init's /system", found);
  sameDevice("init's /system", lines[0].device, "the command's", systemMountDevice(reading.report),
             found);
}

// Explains a failed snapshot that no single fact accounts for. If one of the four is 0,
// snapshotWritable has named it in the first pass, so a failed snapshot has a reason either way.
void checkSnapshot(const Report& report, Findings& found) {
  const std::optional<GateSnapshot>& snapshot = report.snapshot;
  if (!snapshot || snapshot->readonly) return;
  if (snapshot->self_ro && snapshot->pid1_ro && snapshot->self_stat_ro && snapshot->pid1_stat_ro)
    found.push_back(
        "GATE_SNAPSHOT_RO=0 with its four facts 1: the boot ID, a mount "
        "namespace's identity, or one ext4 block device in both namespaces "
        "failed");
}

// The second pass, meant for a whole report in which writableShown found nothing. An empty result
// is what withSnapshot and oldKernel need for a favourable verdict, so a new check takes effect by
// adding to this list.
Findings notShownReadOnly(const Reading& reading) {
  Findings found;
  const Report& report = reading.report;
  checkPath(pathOf(report, "/system"), found);
  checkPath(pathOf(report, "/system/bin"), found);
  checkPath(pathOf(report, "/proc/1/root/system"), found);
  checkEchoes(report, found);
  checkDevices(report, found);
  checkInit(reading, found);
  checkSnapshot(report, found);
  return found;
}

// Tells whether a gate error is merely the expected lack of namespace files. It needs the exact
// code, errno 2 and a gate ID that was read.
bool oldKernelNamespaceError(const Reading& reading) {
  const Report& report = reading.report;
  // An unknown kernel counts as old. Otherwise major and minor are compared as numbers: 3.4 is
  // old, while 3.10 is not, since 10 is not below 8, and neither is 4.1.
  const bool old_kernel = !reading.kernel || reading.kernel->major < 3 ||
                          (reading.kernel->major == 3 && reading.kernel->minor < 8);
  return report.gate_error && report.gate_error->code == kNamespaceError &&
         report.gate_error->error_number == 2 && report.gate_id && old_kernel;
}

std::string statusMeaning(int status) {
  if (status == 64) return "the command's refusal, which prints nothing";
  if (status == 74)
    return "the command could not write its report whole (a full disk, or a "
           "reader that went away)";
  if (status == 126)
    return "the shell found the command but could not run it (no execute "
           "permission, or a binary for another machine)";
  if (status == 127) return "the shell or su did not find the command";
  // Shells report death by a signal as 128 plus its number, so 137 reads as signal 9. 126 and 127
  // lie below this range and are handled above.
  if (status > 128) return "ended by signal " + std::to_string(status - 128);
  return "none of the command's own (0, 64, 74): su or the shell failed";
}

struct Judgement {
  Verdict verdict;
  std::vector<std::string> reasons;
};

// Chooses among refusal, a failed write and foreign output when no report line was read. The
// status is tested first, because 64 and 74 settle the matter whatever else was printed.
Judgement noReport(const Reading& reading) {
  const std::optional<int>& status = reading.status;
  // An empty optional never equals a number, so an unknown status falls through both tests.
  if (status == 64)
    return {Verdict::Refused,
            {"status=64 and no report line: the command refused the invocation (not exactly one "
             "argument, not root, or not a process ID of 2 or more); with su -c, give the phone's "
             "shell the whole command line as one word"}};
  if (status == 74)
    return {Verdict::NotWrittenWhole, {"status=74 and no report line: " + statusMeaning(74)}};
  // Lines that carry a report key show that the command did run and that its beginning was lost,
  // so this is a partial report and not unrelated output.
  for (const ForeignLine& line : reading.foreign) {
    if (line.report_key)
      return {Verdict::NotWrittenWhole,
              {"lines in the report's form, but not from its opening line on (line " +
               std::to_string(line.line) + " is the first): none was read"}};
  }
  std::string why = "no line of the report";
  if (status) why += "; status=" + std::to_string(*status) + ": " + statusMeaning(*status);
  // Replaces the general reason only when there is no status, no foreign line and no cut line,
  // that is, when there is truly nothing to go by.
  if (!status && reading.foreign.empty() && !reading.cut_line)
    why =
        "nothing at all: a refused command prints nothing, and adb passes back no status; "
        "run it with \"; echo status=$?\"";
  Judgement judgement{Verdict::NotAReport, {why}};
  if (!reading.foreign.empty())
    judgement.reasons.push_back("its first line: " + reading.foreign.front().text);
  return judgement;
}

// Why the report is not whole; empty when it is.
std::vector<std::string> notWhole(const Reading& reading) {
  std::vector<std::string> why;
  if (reading.status && *reading.status != 0)
    why.push_back("status=" + std::to_string(*reading.status) + ": " +
                  statusMeaning(*reading.status));
  if (!reading.missing.empty()) why.push_back("lines missing: " + joined(reading.missing, ", "));
  if (reading.cut_line)
    why.push_back("the last line stops before its end (not read): " + *reading.cut_line);
  return why;
}

// Must be called only when a gate error is present, since it is dereferenced at once; wholeReport
// tests that first.
Judgement gateError(const Reading& reading) {
  const GateReadError& error = *reading.report.gate_error;
  Judgement judgement{Verdict::GateError,
                      {"GATE_READ_ERROR=" + error.code + ": " + errnoText(error.error_number)}};
  const GateErrorMeaning* row = gateErrorMeaning(error.code);
  // A code outside the table has no meaning or advice to quote, so the reasons end here. Going on
  // would dereference a null row.
  if (row == nullptr) {
    judgement.reasons.push_back(
        "not a code of the gate reader: a failure of the C++ library "
        "(such as memory exhausted)");
    return judgement;
  }
  judgement.reasons.push_back("means: " + std::string(row->meaning));
  judgement.reasons.push_back("look first at: " + std::string(row->look_first));
  if (reading.kernel && error.code == kNamespaceError)
    judgement.reasons.push_back("the kernel is " + std::to_string(reading.kernel->major) + "." +
                                std::to_string(reading.kernel->minor) +
                                ", which has the namespace files");
  return judgement;
}

std::string initSeen(const Reading& reading) {
  if (reading.init_table == InitTable::NotCollected)
    return "init's table was not seen: when the command ran in a namespace of its own, a "
           "/system made writable in init's mount alone (a bind remount) does not show in this "
           "report; collect /proc/1/mountinfo beside it";
  if (reading.init_table == InitTable::NoMountLine)
    return "init's table was not seen: what was collected as /proc/1/mountinfo holds no mount "
           "table line";
  // Taking the first line relies on the callers: they come here only with no findings, and
  // checkInit adds one whenever a seen table has no /system line or more than one.
  const MountLine& line = reading.init_system.front();
  return "init's /system line agrees: ro in its mount and superblock options, " +
         deviceText(line.device) + " from " + line.source;
}

Judgement oldKernel(const Reading& reading, const Findings& found) {
  // Without a snapshot the checklist is the whole case, so a single finding is enough for
  // not_read_only. Even a clear checklist gives only read_only_as_far_as_shown, never the proven
  // verdict.
  if (!found.empty()) return {Verdict::NotReadOnly, found};
  Judgement judgement{Verdict::ReadOnlyAsFarAsShown, {}};
  judgement.reasons.push_back(
      reading.kernel ? "Linux " + std::to_string(reading.kernel->major) + "." +
                           std::to_string(reading.kernel->minor) +
                           " has no mount namespace files, so the gate's snapshot cannot be taken "
                           "(the namespace error is expected); judged by the checklist"
                     : "the kernel's version is not known (/proc/version not collected, or not "
                       "read); errno 2 on the namespace files is what a kernel before 3.8 gives: "
                       "judged by the checklist");
  judgement.reasons.push_back(
      "the checklist holds: /system and /system/bin ro with ST_RDONLY, /system one ext4 mount "
      "from /dev/block/ read-only in its mount and superblock options, init's /system "
      "(PATH=/proc/1/root/system) with ST_RDONLY on the same device, the gate node read");
  judgement.reasons.push_back(initSeen(reading));
  return judgement;
}

Judgement withSnapshot(const Reading& reading, const Findings& found) {
  // The proof needs both a snapshot that says read-only and no findings. If the snapshot alone
  // fails, the list is still not empty, because checkSnapshot or the first pass has given the
  // reason.
  if (!found.empty() || !reading.report.snapshot->readonly) return {Verdict::NotReadOnly, found};
  Judgement judgement{Verdict::ProvenReadOnly,
                      {"GATE_SNAPSHOT_RO=1: the gate's snapshot proves /system read-only on one "
                       "ext4 block device in the command's and init's mount namespaces",
                       "PATH=/system and /system/bin ro with ST_RDONLY, init's view "
                       "(PATH=/proc/1/root/system) with ST_RDONLY, all on one device"}};
  // Init's table is extra support here, since the snapshot covers init's namespace itself. Its
  // absence is therefore not mentioned, unlike in oldKernel.
  if (reading.init_table == InitTable::Seen) judgement.reasons.push_back(initSeen(reading));
  return judgement;
}

Judgement wholeReport(const Reading& reading) {
  const Report& report = reading.report;
  // Worked out before any verdict is chosen, because a missing gate lists the findings as further
  // reasons while the snapshot and checklist verdicts depend on them.
  const Findings found = notShownReadOnly(reading);
  if (report.gate_present == false) {
    Judgement judgement{Verdict::NoGate,
                        {"GATE_PRESENT=0: no gate node at /sys/class/remount/need_remount (the "
                         "vendor driver is not there), so nothing proves /system read-only"}};
    for (const std::string& why : found) judgement.reasons.push_back("also: " + why);
    return judgement;
  }
  // The error is tested before the snapshot, so a gate error other than the expected one outranks
  // both the proof and the checklist, and any findings are then left out of its reasons.
  if (report.gate_error && !oldKernelNamespaceError(reading)) return gateError(reading);
  if (report.snapshot) return withSnapshot(reading, found);
  return oldKernel(reading, found);
}

Judgement judge(const Reading& reading) {
  const Findings writable = writableShown(reading);
  const std::vector<std::string> not_whole = notWhole(reading);
  // Evidence of writing holds even in a partial report, so it comes before every question of
  // completeness. What makes the report incomplete is then added only as a further reason.
  if (!writable.empty()) {
    Judgement judgement{Verdict::NotReadOnly, writable};
    for (const std::string& why : not_whole) judgement.reasons.push_back("also: " + why);
    return judgement;
  }
  // Must come before the completeness test: with status 64 and no lines, notWhole has a reason
  // too, and a refusal would be called not_written_whole.
  if (!hasReportLine(reading.report)) return noReport(reading);
  if (!not_whole.empty()) return {Verdict::NotWrittenWhole, not_whole};
  return wholeReport(reading);
}

void readEvidence(const Evidence& evidence, Reading& reading) {
  if (evidence.kernel_version) reading.kernel = kernelVersion(*evidence.kernel_version);
  if (!evidence.init_mountinfo) return;
  // Text was collected, so the state is no longer NotCollected. The first line that parses raises
  // it to Seen, even if no line is of /system; checkInit reports that case.
  reading.init_table = InitTable::NoMountLine;
  for (const std::string_view line : linesOf(*evidence.init_mountinfo)) {
    const std::optional<MountLine> mount = mountLine(line);
    if (!mount) continue;
    reading.init_table = InitTable::Seen;
    if (mount->mount_point == "/system") reading.init_system.push_back(*mount);
  }
}

}  // namespace

const char* verdictName(Verdict verdict) {
  // The names are picked by the enumerator's numeric value, so they must stand in the order in
  // which Verdict declares its values. A new verdict needs its name at the matching place, or the
  // index picks a wrong name or runs past the end.
  static const char* const kNames[] = {
      "proven_read_only", "read_only_as_far_as_shown", "not_read_only", "no_gate", "gate_error",
      "refused",          "not_written_whole",         "not_a_report"};
  return kNames[static_cast<int>(verdict)];
}

Reading readReport(std::string_view raw, const Evidence& evidence) {
  // The order is fixed: judge() reads the kernel version and init's table that readEvidence fills
  // in. The remarks added after it change the reasons but never the verdict.
  Reading reading = sortLines(raw);
  readEvidence(evidence, reading);
  Judgement judgement = judge(reading);
  reading.verdict = judgement.verdict;
  reading.reasons = std::move(judgement.reasons);
  if (reading.report.handoff == false)
    reading.reasons.push_back(
        "OTA_HANDOFF_ARG=0: the inspected process was not started with "
        "--ota-handoff, so it is not the handoff process; the mounts are "
        "judged all the same");
  if (!reading.foreign.empty() && hasReportLine(reading.report))
    reading.reasons.push_back(std::to_string(reading.foreign.size()) +
                              " line(s) not the report's own, named and not read");
  return reading;
}

// A favourable checklist without a snapshot gives false here: read_only_as_far_as_shown is not
// proof.
bool provenReadOnly(const Reading& reading) { return reading.verdict == Verdict::ProvenReadOnly; }

}  // namespace report_reader
