// The reader on the README's own reports and on what adb makes of them:
// CRLF, the status line, foreign lines, a report cut at each line, nothing.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gate_errors.h"
#include "report_reader.h"

namespace report_reader {
namespace {

using Lines = std::vector<std::string>;

// A file that can't be opened gives an empty string here, not an error. For the README that
// surfaces later, as the failure readmeReport adds when it finds no matching block.
std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A newline at the end of the text adds no empty last line, and a last line without one is still
// returned. A carriage return stays part of its line. For text that ends in a newline, textOf
// undoes this exactly, which the tests that insert or cut lines rely on.
Lines linesOf(const std::string& text) {
  Lines lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string textOf(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The reports the README prints, each the indented block from the opening
// line to the closing line; chosen by what they hold and lack.
std::string readmeReport(const std::string& holding, const std::string& lacking = "\n\n") {
  // Indented lines outside a report are gathered here too, but the next opening line clears them,
  // so at a closing line the block holds just the text since the last opening line. The default
  // for lacking matches only a block with an empty line in it, so it rules out no ordinary report.
  std::string block;
  for (const std::string& line : linesOf(fileText(README_PATH))) {
    if (line == "    PROBE=TRV52_READONLY_API19") block.clear();
    if (line.rfind("    ", 0) == 0) block += line.substr(4) + "\n";
    if (line == "    DONE=TRV52_READONLY_API19" && block.find(holding) != std::string::npos &&
        block.find(lacking) == std::string::npos)
      return block;
  }
  // This failure does not end the test: the caller goes on with an empty report, so expectations
  // that fail after this message may merely follow from it.
  ADD_FAILURE() << "the README prints no report holding " << holding;
  return {};
}

std::string healthy310() { return readmeReport("GATE_SNAPSHOT_RO=1"); }
// The README prints more than one report with this gate error, so the second argument does the
// choosing: it spans a line end and rejects the block whose mixed line is directly followed by the
// /system/bin line.
std::string healthy34() {
  return readmeReport(
      "namespace_stat_failed",
      "state=mixed stat=0/0 dev=1792 ino=2 statvfs=0/0 flags=4097\nPATH=/system/bin");
}
std::string initRemountRw34() { return readmeReport("PATH=/system state=mixed"); }

// init's /system line as /proc/1/mountinfo holds it, writable per mount or not.
std::string initTable(const std::string& mount_options) {
  // The argument lands in the per-mount options, before the separating dash, while the superblock
  // options at the end of the /system line stay ro. With "rw,relatime" the filesystem is therefore
  // read-only and this one mount of it is not. The /data line is writable in both places and must
  // not sway the verdict on /system.
  return "66 45 0:40 / / ro,relatime shared:1 - tmpfs rootfs ro,mode=755\n"
         "55 66 7:0 / /system " +
         mount_options +
         " shared:20 - ext4 /dev/block/platform/msm_sdcc.1/by-name/system ro\n"
         "56 66 7:1 / /data rw,nosuid,nodev,noatime shared:21 - ext4 "
         "/dev/block/platform/msm_sdcc.1/by-name/userdata rw\n";
}

bool mentions(const Reading& reading, const std::string& text) {
  for (const std::string& reason : reading.reasons) {
    if (reason.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string verdictOf(const std::string& raw, const Evidence& evidence = {}) {
  return verdictName(readReport(raw, evidence).verdict);
}

// The encoding keeps the minor's low 8 bits at the bottom, the major above them and the rest of
// the minor from bit 20 on. So 259:0x12345 becomes 0x12310345, and 0xfff:0xfffff fills all 32 bits
// as 0xffffffff.
TEST(Fields, DeviceNumbersAsThePhonesKernelEncodesThem) {
  // glibc's makedev is the same 32-bit encoding for these, and an independent one.
  const std::pair<unsigned, unsigned> devices[] = {
      {7, 0}, {0, 40}, {179, 12}, {259, 0x12345}, {0xfff, 0xfffff}};
  for (const auto& [major, minor] : devices) {
    const std::optional<DeviceNumber> device = deviceFromStat(makedev(major, minor));
    ASSERT_TRUE(device) << major << ":" << minor;
    EXPECT_EQ(deviceText(*device), std::to_string(major) + ":" + std::to_string(minor));
  }
  // One more than the largest 32-bit value: it must be refused, since cutting it to 32 bits would
  // turn it into device 0:0.
  EXPECT_FALSE(deviceFromStat(0x100000000ull));
  EXPECT_EQ(deviceText(*deviceFromText("179:12")), "179:12");
  for (const char* bad : {"7", ":0", "7:", "07:0", "7:0:1", "7:-1"})
    EXPECT_FALSE(deviceFromText(bad));
}

// The parsers accept only the one spelling a number has when printed, so a damaged field is
// refused and not read as some other value. The limits are tested from both sides:
// 18446744073709551615 is the largest 64-bit value and one more must fail, not wrap round to 0.
TEST(Fields, NumbersAsTheCommandPrintsThem) {
  EXPECT_EQ(plainDecimal("0"), 0u);
  EXPECT_EQ(plainDecimal("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "007", "18446744073709551616", "+1", "-1", "1 ", " 1", "1a"})
    EXPECT_FALSE(plainDecimal(bad)) << bad;
  EXPECT_EQ(plainInt("-1"), -1);
  EXPECT_EQ(plainInt("-2147483648"), INT32_MIN);
  // "-0" is refused because a printed integer never looks like that; the next two lie one step
  // outside the 32-bit range at either end.
  for (const char* bad : {"-0", "2147483648", "-2147483649", "--1", "-"})
    EXPECT_FALSE(plainInt(bad));
}

// Names come lowest bit first: 4097 is 1 + 4096, hence ST_RDONLY and then ST_RELATIME. A bit
// without a name is shown as its own hex value, so nothing set in the word is lost from the
// output.
TEST(Fields, FlagWordModeAndText) {
  EXPECT_EQ(flagNames(4097), (Lines{"ST_RDONLY", "ST_RELATIME"}));
  EXPECT_EQ(flagNames(1 | 2 | 4 | 8 | 0x20 | 0x400 | 0x800),
            (Lines{"ST_RDONLY", "ST_NOSUID", "ST_NODEV", "ST_NOEXEC", "ST_VALID", "ST_NOATIME",
                   "ST_NODIRATIME"}));
  EXPECT_EQ(flagNames(0x10 | 0x40 | 0x80 | (1ull << 63)),
            (Lines{"ST_SYNCHRONOUS", "ST_MANDLOCK", "0x80", "0x8000000000000000"}));
  EXPECT_TRUE(flagNames(0).empty());
  // The mode arrives in decimal: 420 is 6*64 + 4*8 + 4, so 0644. The leading zero is put before
  // the digits whatever they are, which is why 0 gives "00".
  EXPECT_EQ(octal(420), "0644");
  EXPECT_EQ(octal(0), "00");
  // Valid UTF-8 such as the accented letter passes unchanged. Escaped byte by byte are a lone
  // 0xff, a 0xc3 whose second byte never comes, and the three bytes that would encode a surrogate,
  // which UTF-8 forbids.
  EXPECT_EQ(safeText("caf\xc3\xa9 \xff\xc3(\xed\xa0\x80"),
            "caf\xc3\xa9 \\xff\\xc3(\\xed\\xa0\\x80");
  // With the second argument true, control characters are escaped as well, the tab among them. The
  // two bytes c2 9b are one character, U+009B, which some terminals take as the start of a control
  // sequence, so it comes out as the single escape \x9b.
  EXPECT_EQ(safeText("a\x1b[2Jb\xc2\x9b\tc", true), "a\\x1b[2Jb\\x9b\\x09c");
  // The literal is split because a hex escape takes in as many hex digits as follow it, and the
  // letter b is one: written together it would be a different character.
  EXPECT_EQ(safeText("a\x1b"
                     "b"),
            "a\x1b"
            "b");  // JSON escapes it itself
}

TEST(Fields, MountTableLines) {
  const std::optional<MountLine> line = mountLine(
      "89 61 7:0 / /system ro,relatime master:20 - ext4 /dev/block/platform/x/by-name/system ro");
  ASSERT_TRUE(line);
  EXPECT_EQ(deviceText(line->device), "7:0");
  EXPECT_EQ(line->mount_point, "/system");
  EXPECT_EQ(line->optional_fields, Lines{"master:20"});
  EXPECT_EQ(accessOf(line->mount_options), Access::ReadOnly);
  EXPECT_EQ(line->source, "/dev/block/platform/x/by-name/system");
  // Each line breaks one rule of the form: the superblock options are absent, the dash is absent,
  // the device is no pair of numbers, the mount options are absent, or a field follows the last
  // one.
  for (const char* bad :
       {"89 61 7:0 / /system ro - ext4 /dev/x", "89 61 7:0 / /system ro ext4 a b",
        "89 61 x / /system ro - ext4 /dev/x ro", "89 61 7:0 / /system - ext4 a ro",
        "89 61 7:0 / /system ro - ext4 /dev/x ro extra"})
    EXPECT_FALSE(mountLine(bad)) << bad;
  // Options are compared whole, so "rox" does not count as ro. A list with both ro and rw settles
  // nothing and gives Neither, so callers must not treat "not writable" as meaning read-only.
  EXPECT_EQ(accessOf({"rw", "relatime"}), Access::Writable);
  EXPECT_EQ(accessOf({"ro", "rw"}), Access::Neither);
  EXPECT_EQ(accessOf({"rox"}), Access::Neither);
}

TEST(ReadmeReports, HealthyPhonesAndTheWritableOne) {
  EXPECT_EQ(verdictOf(healthy310()), "proven_read_only");
  const Reading old = readReport(healthy34());
  EXPECT_EQ(verdictName(old.verdict), std::string("read_only_as_far_as_shown"));
  EXPECT_TRUE(mentions(old, "init's table was not seen"));
  const Reading writable = readReport(initRemountRw34());
  EXPECT_EQ(verdictName(writable.verdict), std::string("not_read_only"));
  EXPECT_TRUE(mentions(writable, "PATH=/system state=mixed"));
  EXPECT_TRUE(mentions(writable, "MOUNTINFO /system: superblock options rw"));
  EXPECT_TRUE(mentions(writable, "PATH=/proc/1/root/system flags=4096 (ST_RELATIME)"));
}

// The report stays the same throughout and only the evidence beside it changes. A writable line
// for init's /system turns the verdict to not_read_only, but an agreeing one does not raise it to
// proven_read_only, as the gate's own proof is still lacking.
TEST(ReadmeReports, InitsLineDecidesOnAnOldKernel) {
  const Evidence bind_rw{initTable("rw,relatime"), "Linux version 3.4.0-perf (gcc) #1 SMP\n"};
  const Reading writable = readReport(healthy34(), bind_rw);
  EXPECT_EQ(verdictName(writable.verdict), std::string("not_read_only"));
  EXPECT_TRUE(mentions(writable,
                       "init's /system line (/proc/1/mountinfo): per-mount options "
                       "rw,relatime"));
  const Reading healthy = readReport(healthy34(), {initTable("ro,relatime"), std::nullopt});
  EXPECT_EQ(verdictName(healthy.verdict), std::string("read_only_as_far_as_shown"));
  EXPECT_TRUE(mentions(healthy, "init's /system line agrees"));
  // Another partition at init's /system, or none, or no table at all.
  std::string other = initTable("ro,relatime");
  // The first "7:0" in the table is the device of the /system line, so this changes that mount's
  // partition and nothing else.
  other.replace(other.find("7:0"), 3, "7:3");
  EXPECT_EQ(verdictOf(healthy34(), {other, std::nullopt}), "not_read_only");
  EXPECT_EQ(verdictOf(healthy34(), {"66 45 0:40 / / ro - tmpfs rootfs ro\n", std::nullopt}),
            "not_read_only");
  // Unlike the table just above, which has a mount line but none for /system, this text has no
  // mount line at all. It counts as a table that was not seen, so the verdict is the one given
  // without evidence.
  const Reading denied =
      readReport(healthy34(), {"cat: /proc/1/mountinfo: Permission denied\n", std::nullopt});
  EXPECT_EQ(verdictName(denied.verdict), std::string("read_only_as_far_as_shown"));
  EXPECT_EQ(denied.init_table, InitTable::NoMountLine);
  // The namespace files exist from 3.8 on: there, their error is the gate's.
  EXPECT_EQ(verdictOf(healthy34(), {std::nullopt, "Linux version 4.4.21 (x@y) #1\n"}),
            "gate_error");
  // Version parts have to be compared as numbers: 3.10 is later than 3.8, though as text it would
  // sort before it.
  EXPECT_EQ(verdictOf(healthy34(), {std::nullopt, "Linux version 3.10.49 (x@y) #1\n"}),
            "gate_error");
  EXPECT_EQ(verdictOf(healthy34(), {std::nullopt, "Linux version 3.0.31 (x@y) #1\n"}),
            "read_only_as_far_as_shown");
}

// The same report in the shapes adb gives it reads the same.
TEST(AdbDamage, LineEndsStatusAndForeignLinesChangeNothing) {
  for (const std::string& report : {healthy310(), healthy34(), initRemountRw34()}) {
    const Reading plain = readReport(report);
    std::string crlf, crcrlf;
    for (const char c : report) {
      crlf += c == '\n' ? "\r\n" : std::string(1, c);
      crcrlf += c == '\n' ? "\r\r\n" : std::string(1, c);
    }
    Lines noisy = linesOf(report);
    noisy.insert(noisy.begin(),
                 "WARNING: linker: /data/local/tmp/readonly_probe has text relocations.");
    noisy.insert(noisy.begin() + 4, "");
    noisy.push_back("su: using uid 0");
    noisy.push_back("status=0");
    for (const std::string& damaged :
         {crlf, crcrlf, report + "status=0\n", textOf(noisy), report + "status=0"}) {
      const Reading reading = readReport(damaged);
      // Only the report part is compared, because the status and the foreign lines rightly differ
      // between the plain and the damaged text.
      EXPECT_EQ(toJson(reading)["report"], toJson(plain)["report"]) << damaged;
      EXPECT_EQ(reading.verdict, plain.verdict) << damaged;
    }
    const Reading reading = readReport(textOf(noisy));
    EXPECT_EQ(reading.status, 0);
    // The status line is not among the three: as the last line it is taken as the shell's exit
    // status. The foreign ones are the linker warning, the empty line and the message from su.
    ASSERT_EQ(reading.foreign.size(), 3u);
    EXPECT_EQ(reading.foreign[0].line, 1u);
    EXPECT_EQ(reading.foreign[0].why, "not a line of the report");
    EXPECT_EQ(reading.foreign[1].why, "an empty line");
    EXPECT_EQ(reading.foreign[2].why, "not a line of the report");
  }
}

// Lines in a report's form, but where the command never prints them, are
// named and never read: the verdict stays the healthy one.
TEST(AdbDamage, LinesOutOfPlaceAreNeverRead) {
  // The flags are 4096, which is 4097 without ST_RDONLY. If the reader took this line in, the
  // verdict would become not_read_only, so an unchanged verdict shows that it was ignored.
  const std::string writable_path =
      "PATH=/system state=rw stat=0/0 dev=1792 ino=2 statvfs=0/0 flags=4096";
  const std::string writable_mount =
      "MOUNTINFO=89 61 7:0 / /system rw,relatime - ext4 /dev/block/mmcblk0p12 rw";
  struct Case {
    long at;  // inserted before this line of the healthy report (from 0)
    std::string line;
    std::string why;
  };
  // The healthy report has 12 lines: the opening line, the handoff line, four PATH lines (2 to 5),
  // two MOUNTINFO lines (6 and 7), three gate lines (8 to 10) and the closing line. An "after" in
  // the reason names the last report line accepted before the stray one, and index 12 appends at
  // the very end.
  const Case cases[] = {
      {0, writable_path, "out of place: before the opening line"},
      {1, writable_path, "out of place: after PROBE"},
      {8, writable_path, "out of place: after MOUNTINFO"},
      {9, writable_mount, "out of place: after GATE_PRESENT"},
      {12, writable_mount, "after the closing line"},
      {12, "GATE_SNAPSHOT_RO=0 self_ro=0 pid1_ro=0 self_stat_ro=0 pid1_stat_ro=0",
       "after the closing line"},
      {3, writable_path + " extra", "a PATH line not in the command's form"},
      {3, "PATH=/data state=rw stat=0/0 dev=1792 ino=2 statvfs=0/0 flags=4096",
       "a PATH line not in the command's form"},
      {7, "MOUNTINFO=90 61 7:1 / /data rw - ext4 /dev/block/mmcblk0p14 rw",
       "a MOUNTINFO line not in the command's form"},
      {10, "GATE_ID=1:2:3 value=4", "out of place: after GATE_ID"},
  };
  for (const Case& c : cases) {
    Lines lines = linesOf(healthy310());
    lines.insert(lines.begin() + c.at, c.line);
    const Reading reading = readReport(textOf(lines));
    EXPECT_EQ(verdictName(reading.verdict), std::string("proven_read_only")) << c.line;
    // Exactly one foreign line also shows that the stray line did not make the reader lose its
    // place and reject the genuine lines after it.
    ASSERT_EQ(reading.foreign.size(), 1u) << c.line;
    EXPECT_EQ(reading.foreign[0].text, c.line);
    EXPECT_EQ(reading.foreign[0].why, c.why);
  }
}

TEST(AdbDamage, AReportCutAtEachLine) {
  const Lines whole = linesOf(initRemountRw34());
  for (size_t kept = 0; kept < whole.size(); ++kept) {
    const Lines lines(whole.begin(), whole.begin() + static_cast<long>(kept));
    const std::string next = whole[kept];
    // Each cut is tried twice: cleanly at a line end, and inside the next line with its last
    // character gone. Only the second leaves a cut_line.
    for (const std::string& raw :
         {textOf(lines), textOf(lines) + next.substr(0, next.size() - 1)}) {
      const Reading reading = readReport(raw);
      // Once PATH=/system (the fourth line) came, it shows /system writable.
      const char* expected = kept == 0  ? "not_a_report"
                             : kept < 4 ? "not_written_whole"
                                        : "not_read_only";
      EXPECT_EQ(verdictName(reading.verdict), std::string(expected)) << raw;
      EXPECT_FALSE(reading.missing.empty() && kept > 0);
      // Two lines come before the first PATH line and there are four of them: 3 kept lines give 1
      // path, 6 give 4, and from there on the count stays 4.
      EXPECT_EQ(reading.report.paths.size(), std::min<size_t>(kept > 2 ? kept - 2 : 0, 4));
      EXPECT_EQ(reading.cut_line.has_value(), raw.size() > textOf(lines).size()) << raw;
    }
  }
  // A healthy report cut is never more than not written whole.
  const Lines healthy = linesOf(healthy310());
  // The last round keeps everything but the closing line. Even then, with the gate's good result
  // already read, the report is not accepted as whole.
  for (size_t kept = 1; kept < healthy.size(); ++kept) {
    const std::string raw =
        textOf(Lines(healthy.begin(), healthy.begin() + static_cast<long>(kept)));
    EXPECT_EQ(verdictOf(raw), "not_written_whole") << raw;
  }
  // The cut lands inside the last number: the line is not read.
  const Reading cut =
      readReport(textOf(Lines(healthy.begin(), healthy.begin() + 3)) +
                 "PATH=/system state=ro stat=0/0 dev=1792 ino=2 statvfs=0/0 flags=409");
  // "flags=409" is a well-formed number, so the missing line end is the only sign that a digit was
  // lost. The /system line is therefore kept as the cut line, and the one path read is the line
  // before it.
  EXPECT_EQ(cut.report.paths.size(), 1u);
  EXPECT_EQ(*cut.cut_line, "PATH=/system state=ro stat=0/0 dev=1792 ino=2 statvfs=0/0 flags=409");
}

TEST(AdbDamage, StatusAndNothing) {
  struct Case {
    std::string raw;
    const char* verdict;
    const char* reason;
  };
  // The same status means different things with and without a report: 64 alone is a refusal, but
  // after a whole healthy report it lowers the verdict to not_written_whole. A status above 128 is
  // the shell's way of giving a signal, so 141 is 128 + 13. Unlike a report line, a status line is
  // read even without its line end.
  const Case cases[] = {
      {"", "not_a_report", "nothing at all"},
      {"\r\n", "not_a_report", "no line of the report"},
      {"status=64\n", "refused", "refused the invocation"},
      {"status=64", "refused", "refused the invocation"},
      {"\r\nstatus=64\r\n", "refused", "refused the invocation"},
      {"/system/bin/sh: su: not found\nstatus=127\n", "not_a_report", "did not find the command"},
      {"Permission denied\nstatus=1\n", "not_a_report", "su or the shell failed"},
      {"status=0\n", "not_a_report", "status=0"},
      {"status=74\n", "not_written_whole", "status=74 and no report line"},
      {healthy310() + "status=74\n", "not_written_whole", "status=74"},
      {healthy310() + "status=1\n", "not_written_whole", "su or the shell failed"},
      {healthy310() + "status=64\n", "not_written_whole", "the command's refusal"},
      {healthy310() + "status=141\n", "not_written_whole", "signal 13"},
      // A status line before the report is not the shell's: foreign.
      {"status=64\n" + healthy310(), "proven_read_only", "GATE_SNAPSHOT_RO=1"},
      // Two reports: the first is judged, the second is foreign.
      {healthy310() + initRemountRw34(), "proven_read_only", "not the report's own"},
      {textOf({linesOf(healthy310())[0]}) + initRemountRw34(), "not_written_whole",
       "lines missing"},
      // A report whose opening line was lost is read no further.
      {healthy310().substr(healthy310().find('\n') + 1), "not_written_whole",
       "not from its opening line on (line 1 is the first)"},
  };
  for (const Case& c : cases) {
    const Reading reading = readReport(c.raw);
    EXPECT_EQ(verdictName(reading.verdict), std::string(c.verdict)) << c.raw;
    EXPECT_TRUE(mentions(reading, c.reason)) << c.raw << "\n" << toText(reading);
  }
}

TEST(GateSection, ShapesAndPrecedence) {
  const Lines healthy = linesOf(healthy310());
  const Lines head(healthy.begin(), healthy.begin() + 8);  // up to the MOUNTINFO lines
  const std::string done = "DONE=TRV52_READONLY_API19";
  struct Case {
    Lines gate;
    const char* verdict;
    const char* reason;
  };
  // The gate's lines build on each other: GATE_ID counts only after GATE_PRESENT=1, so after
  // GATE_PRESENT=0 it is foreign and the verdict stays no_gate. A read error may stand in place of
  // GATE_PRESENT or follow it. A snapshot of 0 is believed even when its four facts are all 1, as
  // the worse reading wins.
  const Case cases[] = {
      {{"GATE_PRESENT=0"}, "no_gate", "GATE_PRESENT=0"},
      {{"GATE_READ_ERROR=vendor_gate_open_failed errno=13"}, "gate_error", "SELinux denial"},
      {{"GATE_PRESENT=1", "GATE_READ_ERROR=vendor_gate_read_failed errno=5"},
       "gate_error",
       "errno 5 (EIO)"},
      {{"GATE_PRESENT=1", "GATE_READ_ERROR=std::bad_alloc errno=12"},
       "gate_error",
       "not a code of the gate reader"},
      {{"GATE_PRESENT=1", "GATE_READ_ERROR=vendor_gate_mountinfo_invalid errno=0"},
       "gate_error",
       "look first at: the table"},
      {{"GATE_PRESENT=1"}, "not_written_whole", "lines missing: GATE_ID"},
      {{"GATE_ID=42:1:420 value=1"}, "not_written_whole", "lines missing: GATE_PRESENT"},
      {{"GATE_PRESENT=0", "GATE_ID=42:1:420 value=1"}, "no_gate", "not the report's own"},
      {{}, "not_written_whole", "lines missing: GATE_PRESENT"},
      {{"GATE_PRESENT=1", "GATE_ID=42:1:420 value=1",
        "GATE_SNAPSHOT_RO=0 self_ro=1 pid1_ro=1 self_stat_ro=1 pid1_stat_ro=1"},
       "not_read_only",
       "GATE_SNAPSHOT_RO=0 with its four facts 1"},
      {{"GATE_PRESENT=1", "GATE_ID=42:1:420 value=1",
        "GATE_SNAPSHOT_RO=0 self_ro=1 pid1_ro=0 self_stat_ro=1 pid1_stat_ro=1"},
       "not_read_only",
       "pid1_ro=0"},
  };
  for (const Case& c : cases) {
    Lines lines = head;
    lines.insert(lines.end(), c.gate.begin(), c.gate.end());
    // The closing line is added in each case, so a verdict of not_written_whole here comes from
    // the gate lines and not from a missing end.
    lines.push_back(done);
    const Reading reading = readReport(textOf(lines));
    EXPECT_EQ(verdictName(reading.verdict), std::string(c.verdict)) << textOf(c.gate);
    EXPECT_TRUE(mentions(reading, c.reason)) << toText(reading);
  }
  // A writable /system outweighs a gate error, a missing gate and a cut.
  Lines writable = linesOf(initRemountRw34());
  // This takes out the three gate lines at 8 to 10 and leaves the closing line, so that the loop
  // can put a single gate line in their place.
  writable.erase(writable.begin() + 8, writable.begin() + 11);
  for (const std::string gate :
       {"GATE_PRESENT=0", "GATE_READ_ERROR=vendor_gate_open_failed errno=13"}) {
    Lines lines = writable;
    lines.insert(lines.begin() + 8, gate);
    EXPECT_EQ(verdictOf(textOf(lines)), "not_read_only") << gate;
    EXPECT_EQ(verdictOf(textOf(lines) + "status=74\n"), "not_read_only") << gate;
  }
}

TEST(GateSection, NotTheHandoffProcessIsSaidAndTheMountsStillJudged) {
  std::string raw = healthy310();
  // Both strings are 17 characters long, so only the digit changes and the line keeps its form. If
  // the text were not found, replace would throw.
  raw.replace(raw.find("OTA_HANDOFF_ARG=1"), 17, "OTA_HANDOFF_ARG=0");
  const Reading reading = readReport(raw);
  EXPECT_EQ(verdictName(reading.verdict), std::string("proven_read_only"));
  EXPECT_TRUE(mentions(reading, "not the handoff process"));
  EXPECT_EQ(reading.report.handoff, false);
}

TEST(Output, JsonIsTypedAndTextIsSafe) {
  const nlohmann::json json = toJson(readReport(healthy310()));
  EXPECT_EQ(json["verdict"], "proven_read_only");
  EXPECT_EQ(json["status"], nullptr);
  // Index 1 is the /system line, the second PATH line. Its dev of 1792 is 7*256 + 0, hence major 7
  // and minor 0. errno_name is null because a stat of 0/0 has no error to name, just as status is
  // null when no status line came.
  const nlohmann::json& system = json["report"]["paths"][1];
  EXPECT_EQ(system["dev"], (nlohmann::json{{"value", 1792}, {"major", 7}, {"minor", 0}}));
  EXPECT_EQ(system["flags"]["names"], (nlohmann::json{"ST_RDONLY", "ST_RELATIME"}));
  EXPECT_EQ(system["stat"]["errno_name"], nullptr);
  EXPECT_EQ(json["report"]["gate"]["id"]["mode"]["octal"], "0644");
  EXPECT_EQ(json["report"]["gate"]["id"]["device"]["minor"], 42);
  EXPECT_EQ(json["report"]["mountinfo"][1]["fields"]["device"]["major"], 7);
  EXPECT_EQ(json["report"]["gate"]["snapshot"]["pid1_ro"], true);
  // Bytes that are no text, and a terminal's escape sequence, from a foreign line.
  const Reading noisy = readReport("\xff\xfe\x1b]0;owned\x07\n" + healthy310());
  // The JSON library throws when it dumps a string that is not valid UTF-8, so the bytes ff and fe
  // must have been escaped before they got there.
  EXPECT_NO_THROW(toJson(noisy).dump());
  const std::string text = toText(noisy);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("\\xff\\xfe\\x1b]0;owned\\x07"), std::string::npos) << text;
  EXPECT_NE(toText(readReport(healthy310())).find("flags 4097 ST_RDONLY ST_RELATIME"),
            std::string::npos);
}

// One source for the README's table of gate error codes and the reader.
TEST(GateErrors, TheReadmeTableIsTheReadersTable) {
  const Lines readme = linesOf(fileText(README_PATH));
  Lines rows;
  bool in_table = false;
  // The header row switches collecting on. The separator row under it starts with a bar but not
  // with a code in backticks, so it is passed over without ending the table; the first line
  // without a bar ends it.
  for (const std::string& line : readme) {
    if (line.rfind("| `GATE_READ_ERROR=` |", 0) == 0) {
      in_table = true;
    } else if (in_table && line.rfind("| `", 0) == 0) {
      rows.push_back(line);
    } else if (in_table && line.rfind("|", 0) != 0) {
      break;
    }
  }
  Lines expected;
  for (const GateErrorMeaning& row : gateErrorMeanings()) expected.push_back(markdownRow(row));
  // Text and order must both match, so a change to a meaning in the reader needs the same change
  // to its README row. A renamed header in the README leaves rows empty and fails here too.
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace report_reader
