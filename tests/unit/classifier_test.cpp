// The mount state classifier on mount tables held in memory: the option and
// covering tests, the decision table of the mount table pass in both modes,
// how a failing or pre-failed stream is judged, and the statvfs combination.
#include <gtest/gtest.h>

#include <algorithm>
#include <ios>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "mount_readonly_proof.h"
#include "state_print.h"

namespace {

using mount_readonly_proof::State;
namespace mrp = mount_readonly_proof;

// One mountinfo line as the kernel writes it, with `extra` as optional fields.
std::string entry(const std::string& mountpoint, const std::string& mountOptions,
                  const std::string& superOptions, const std::string& extra = "shared:1") {
  // The ids, device, root, filesystem and source are the same in every line, so only the mount
  // point and the two option lists tell lines apart. An empty `extra` drops its leading space too,
  // which leaves exactly one space before the separator.
  return "36 25 179:3 / " + mountpoint + " " + mountOptions + (extra.empty() ? "" : " ") + extra +
         " - ext4 /dev/block/mmcblk0p3 " + superOptions + "\n";
}

// "ro" stands in both option lists, which a line needs to count as read-only.
std::string ro(const std::string& mountpoint) {
  return entry(mountpoint, "ro,relatime", "ro,seclabel");
}
std::string rw(const std::string& mountpoint) {
  return entry(mountpoint, "rw,relatime", "rw,seclabel");
}
// Read-only per mount over a writable superblock: neither kind of line.
std::string roOverRw(const std::string& mountpoint) {
  return entry(mountpoint, "ro,relatime", "rw,seclabel");
}

// Each call reads the table through a stream of its own, so no result depends on where an earlier
// pass stopped. The last argument selects covering mode: the longest mount point at or above the
// target decides.
State covering(const std::string& table, const std::string& target) {
  std::istringstream input(table);
  return mrp::fromMountinfoMatching(input, target, true);
}

// Exact mode: only lines whose mount point equals the target byte for byte count.
State exact(const std::string& table, const std::string& target) {
  std::istringstream input(table);
  return mrp::fromMountinfoMatching(input, target, false);
}

// --------------------------------------------------------------- hasOption

TEST(HasOption, ItemsAreWholeCommaSeparatedWords) {
  struct Case {
    const char* options;
    const char* requested;
    bool expected;
  };
  // An item must equal the request in full and in case, so "errors=remount-ro" does not hold "ro",
  // and a space beside a word makes it another word. "ro,rw" does hold "rw": that the other option
  // is present as well is for the table pass to judge, not for this test.
  const Case cases[] = {
      {"rw,relatime", "rw", true},
      {"rw,relatime", "relatime", true},
      {"rw,relatime", "ro", false},
      {"ro", "ro", true},
      {"nosuid,ro", "ro", true},
      {"rwx", "rw", false},
      {"xrw", "rw", false},
      {"errors=remount-ro", "ro", false},
      {"r", "ro", false},
      {"ro,", "ro", true},
      {",ro", "ro", true},
      {"", "ro", false},
      {"RO", "ro", false},
      {"Rw,relatime", "rw", false},
      {" ro", "ro", false},
      {"ro ,x", "ro", false},
      {"ro,rw", "rw", true},
      // Empty items: one ended by a comma counts, a trailing one does not.
      {"a,,b", "", true},
      {",", "", true},
      {",a", "", true},
      {"a,", "", false},
      {"a", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mrp::hasOption(c.options, c.requested), c.expected)
        << "options \"" << c.options << "\" requested \"" << c.requested << "\"";
  }
}

// --------------------------------------------------------------- coversPath

TEST(CoversPath, ComparesBytesWithoutNormalising) {
  struct Case {
    const char* mountpoint;
    const char* path;
    bool expected;
  };
  // A mount point covers a path that equals it or goes on with a slash right after it; "/" alone
  // covers whatever starts with a slash. So "/system" covers "/system/bin" but not "/systemx", and
  // "/system/" does not cover "/system/bin", because the byte after its eight characters is 'b'.
  // Dots, doubled slashes and the \040 escape are compared as plain bytes.
  const Case cases[] = {
      {"/system", "/system", true},
      {"/", "/system/bin", true},
      {"/", "/", true},
      {"/", "", false},
      {"/", "system", false},
      {"/", "//", true},
      {"/system", "/system/bin", true},
      {"/system", "/system/", true},
      {"/system", "/system//bin", true},
      {"/system", "/systemx", false},
      {"/system", "/sys", false},
      {"/system", "/system-x/bin", false},
      {"/system/", "/system/bin", false},
      {"/system/", "/system", false},
      {"/system/bin", "/system", false},
      {"/system", "/System/bin", false},
      {"/system", "/system/../data", true},
      {"/system", "/./system", false},
      {"/system", "system/bin", false},
      {"system", "system/bin", true},
      {"/proc", "/proc/1/root/system", true},
      {"/mnt/my\\040disk", "/mnt/my disk/a", false},
      {"/mnt/my\\040disk", "/mnt/my\\040disk/a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mrp::coversPath(c.mountpoint, c.path), c.expected)
        << "mount point \"" << c.mountpoint << "\" path \"" << c.path << "\"";
  }
}

// ---------------------------------------------------- the mount table pass

struct PassCase {
  const char* name;
  // Whole text of the table, newlines included; some cases leave out the last newline on purpose.
  std::string table;
  std::string target;
  // Also the result expected of fromMountinfoForPath.
  State whenCovering;
  // Differs from whenCovering where only a mount point above the target is listed: covering mode
  // takes that one, exact mode finds nothing.
  State whenExact;
};

// Runs one table through three calls: both modes of the matching pass and the path form, which
// must agree with covering mode. The case name in each message tells which row and which call
// failed.
void checkPass(const PassCase& c) {
  EXPECT_EQ(covering(c.table, c.target), c.whenCovering) << c.name << " (covering)";
  std::istringstream input(c.table);
  EXPECT_EQ(mrp::fromMountinfoForPath(input, c.target), c.whenCovering) << c.name << " (path form)";
  EXPECT_EQ(exact(c.table, c.target), c.whenExact) << c.name << " (exact)";
}

TEST(MountTablePass, OptionListsOfOneLine) {
  const State N = State::NotMounted, M = State::Mixed, RW = State::ReadWrite, RO = State::ReadOnly;
  // A line is read-only when both lists hold "ro" and neither holds "rw", and read-write the other
  // way round; any other matching line gives Mixed. For "ro,rw" with "ro", the first list holds
  // both words, so the line is neither kind. NotMounted is kept for tables in which no line
  // matches the target at all.
  const PassCase cases[] = {
      {"empty table", "", "/system", N, N},
      {"read-write line", rw("/system"), "/system", RW, RW},
      {"read-only line", ro("/system"), "/system", RO, RO},
      {"ro per mount over rw superblock", roOverRw("/system"), "/system", M, M},
      {"rw per mount over ro superblock", entry("/system", "rw,relatime", "ro,seclabel"), "/system",
       M, M},
      {"neither ro nor rw", entry("/system", "relatime", "seclabel"), "/system", M, M},
      {"both ro and rw per mount", entry("/system", "ro,rw", "ro"), "/system", M, M},
      {"both ro and rw per superblock", entry("/system", "ro", "rw,ro"), "/system", M, M},
      {"remount-ro is not ro", entry("/system", "rw", "rw,errors=remount-ro"), "/system", RW, RW},
      {"capital RO is not ro", entry("/system", "RO", "RO"), "/system", M, M},
      {"ro at the end of both lists", entry("/system", "nodev,ro", "seclabel,ro"), "/system", RO,
       RO},
      {"no line for the target", rw("/data") + ro("/vendor"), "/system", N, N},
      {"/system does not cover /systemx", ro("/system"), "/systemx", N, N},
      {"/systemx does not cover /system", ro("/systemx"), "/system", N, N},
      {"/system/ covers neither", ro("/system/"), "/system", N, N},
      {"relative path is covered by nothing", rw("/") + ro("/system"), "system", N, N},
      {"/ covers every absolute path", ro("/"), "/proc/1/root/system", RO, N},
  };
  for (const PassCase& c : cases) checkPass(c);
}

TEST(MountTablePass, StackedMountsAndLongestCoveringMountPoint) {
  const State N = State::NotMounted, M = State::Mixed, RW = State::ReadWrite, RO = State::ReadOnly;
  // In covering mode only the lines of the longest covering mount point count, in whatever order
  // they stand, and they must all be of one kind, else the result is Mixed. In "longer drops a
  // shorter stack", ro and rw on "/system" (7 characters) would give Mixed, but "/system/bin" (11)
  // starts the judgement afresh and its single ro line gives ReadOnly. In "stack apart", the line
  // for "/" is shorter than "/system" and leaves the two ro lines around it as one stack.
  const PassCase cases[] = {
      {"stacked ro then rw", ro("/system") + rw("/system"), "/system", M, M},
      {"stacked rw then ro", rw("/system") + ro("/system"), "/system", M, M},
      {"stacked ro twice", ro("/system") + ro("/system"), "/system", RO, RO},
      {"stacked rw twice", rw("/system") + rw("/system"), "/system", RW, RW},
      {"stacked mixed line and ro", roOverRw("/system") + ro("/system"), "/system", M, M},
      {"stack apart, / between", ro("/system") + rw("/") + ro("/system"), "/system", RO, RO},
      {"longest first", ro("/system/bin") + rw("/system") + rw("/"), "/system/bin", RO, RO},
      {"longest between", rw("/") + ro("/system/bin") + rw("/system"), "/system/bin", RO, RO},
      {"longest last", rw("/") + rw("/system") + ro("/system/bin"), "/system/bin", RO, RO},
      {"longer drops a shorter mixed", roOverRw("/") + rw("/system/bin"), "/system/bin", RW, RW},
      {"longer drops a shorter stack", ro("/system") + rw("/system") + ro("/system/bin"),
       "/system/bin", RO, RO},
      {"shorter after longer changes nothing", rw("/system/bin") + ro("/") + roOverRw("/system"),
       "/system/bin", RW, RW},
      {"without the longest, /system decides", rw("/") + ro("/system"), "/system/bin", RO, N},
      {"without /system, / decides", rw("/") + ro("/system/bin"), "/system", RW, N},
      {"stack on / for a deep path", ro("/") + rw("/"), "/proc/1/root/system", M, N},
      {"/system/binx is no candidate", rw("/system") + ro("/system/binx"), "/system/bin", RW, N},
  };
  for (const PassCase& c : cases) checkPass(c);
}

TEST(MountTablePass, LayoutOfLines) {
  const State U = State::Unavailable, N = State::NotMounted, RW = State::ReadWrite,
              RO = State::ReadOnly;
  // By itself this table gives ReadOnly for /system, so an Unavailable from a table built on it
  // shows that the malformed line overrode an answer already found.
  const std::string good = rw("/") + ro("/system");
  // A well-formed line has at least six words before the first " - " and three after it. "The
  // first separator counts" has only five words before its first one, so it is malformed although
  // a later separator would fit. With a carriage return before the newline the last word is
  // "ro\r", which is not "ro": the line is well formed, but the result is Mixed. In the last row
  // the malformed line is about /data, yet it still takes away the answer for /vendor.
  const PassCase cases[] = {
      {"no optional fields", entry("/system", "ro", "ro", ""), "/system", RO, RO},
      {"two optional fields", entry("/system", "ro", "ro", "shared:1 master:2"), "/system", RO, RO},
      {"unknown optional fields", entry("/system", "ro", "ro", "extra:tag what:ever"), "/system",
       RO, RO},
      {"two spaces before the separator", "1 2 3:4 / /system ro  - ext4 src ro\n", "/system", RO,
       RO},
      {"runs of tabs and spaces",
       "20\t\t1  179:3 \t/\t/system   ro,relatime \t shared:1 - ext4\t\t/dev/x \t ro,seclabel  \n",
       "/system", RO, RO},
      // The kernel escapes only space, tab, newline and backslash in a path:
      // any other byte, a carriage return among them, is part of its word.
      {"carriage return in another mount's root",
       rw("/") + "30 20 0:5 /mnt/X\r/system /mnt/t rw - tmpfs tmpfs rw\n" + ro("/system"),
       "/system", RO, RO},
      {"vertical tab and form feed in a mount point",
       "20 1 179:3 / /sys\vtem\f ro - ext4 /dev/x ro\n", "/system", N, N},
      {"carriage return before the newline", "20 1 179:3 / /system ro - ext4 /dev/x ro\r\n",
       "/system", State::Mixed, State::Mixed},
      {"words after the super options", "1 2 3:4 / /system ro - cifs //a/b ro,unc=x y z\n",
       "/system", RO, RO},
      {"hyphen as the mount source", "1 2 3:4 / /system ro - ext4 - ro\n", "/system", RO, RO},
      // The kernel writes a mount point that ends in a hyphen as it is.
      {"another mount point ending in a hyphen",
       rw("/") + "21 1 0:5 / /mnt/a- rw - tmpfs tmpfs rw\n" + ro("/system"), "/system", RO, RO},
      {"the first separator counts", "1 2 3:4 / /system - ro - ext4 src ro\n", "/system", U, U},
      {"last line without newline", rw("/") + "21 1 179:3 / /system ro - ext4 /dev/x ro", "/system",
       RO, RO},
      {"single line without newline", "21 1 179:3 / /system rw - ext4 /dev/x rw", "/system", RW,
       RW},
      {"escaped mount point, target with a real space", ro("/mnt/my\\040disk"), "/mnt/my disk/a", N,
       N},
      {"escaped mount point, target spelled as written", ro("/mnt/my\\040disk"),
       "/mnt/my\\040disk/a", RO, N},
      {"escaped mount point, exact", ro("/mnt/my\\040disk"), "/mnt/my\\040disk", RO, RO},
      // Malformed lines end the pass, wherever they stand.
      {"empty line first", "\n" + good, "/system", U, U},
      {"empty line after the match", good + "\n" + rw("/data"), "/system", U, U},
      {"empty line at the end", good + "\n", "/system", U, U},
      {"only a newline", "\n", "/system", U, U},
      {"no separator", good + "44 44\n", "/system", U, U},
      {"garbage between lines", rw("/") + "asdf asdf\n" + ro("/system"), "/system", U, U},
      {"separator made of tabs", "1 2 3:4 / /system ro\t-\text4 src ro\n", "/system", U, U},
      {"short line", "-\n", "/system", U, U},
      {"bare separator", " - \n", "/system", U, U},
      {"separator at the start of a line", good + " - 1 2 3:4 / /data rw - ext4 src rw\n", "/system",
       U, U},
      {"five words on the left", good + "1 2 3:4 /data rw - ext4 src rw\n", "/system", U, U},
      {"two words on the right", good + "1 2 3:4 / /data rw - ext4 rw\n", "/system", U, U},
      {"empty source collapses", good + "21 20 0:53 / /mnt/test rw,relatime - tmpfs  rw\n",
       "/system", U, U},
      {"malformed line without newline at the end", good + "1 2 3", "/system", U, U},
      {"malformed line for an unrelated path", good + "1 2 3:4 / /data - ext4 src rw\n", "/vendor",
       U, U},
  };
  for (const PassCase& c : cases) checkPass(c);
}

// ------------------------------------------------- how the stream is left

// Serves `text` in chunks of `chunk` bytes and fails, as a read error of the
// kernel file does, once `failAt` bytes were served (never if failAt is npos).
class FailingBuffer : public std::streambuf {
 public:
  // The text is taken by value because the get area points into the buffer's own copy. `chunk`
  // must be at least 1, since underflow returns the first byte of the piece it has just set up.
  FailingBuffer(std::string text, size_t failAt, size_t chunk)
      : text_(std::move(text)), failAt_(failAt), chunk_(chunk) {}

 protected:
  // The stream calls this when the get area is used up, so each call after the first check hands
  // out the next piece of the text.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Tested before the end of the text, so a failAt equal to the text's size gives a read error
    // where the end would have been. The input stream catches the exception and sets badbit.
    if (served_ >= failAt_) throw std::ios_base::failure("read failed");
    if (served_ >= text_.size()) return traits_type::eof();
    // The piece stops at the chunk size, the end of the text or the failure point, whichever comes
    // first. With chunk 7 and failAt 10 in a longer text, the calls serve 7 bytes, then 3, then
    // throw. Neither difference can be zero or wrap around, because the two checks above have
    // ruled that out.
    const size_t count = std::min({chunk_, text_.size() - served_, failAt_ - served_});
    char* begin = &text_[served_];
    setg(begin, begin, begin + count);
    served_ += count;
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  size_t failAt_;
  size_t chunk_;
  // Bytes handed out so far, which may be ahead of what the stream has read from the current
  // piece.
  size_t served_ = 0;
};

TEST(MountTableStream, ReadFailureAnywhereGivesUnavailable) {
  const std::string table = rw("/") + ro("/system") + rw("/data");
  const size_t firstLine = rw("/").size();
  // Before the first byte, inside the first line, just before its newline, on the line boundary,
  // inside the second line, just before the final newline, and after the last byte. The last two
  // come after the /system line was read whole, so a pass that answered without reading to a
  // proper end would be caught there.
  const size_t failPoints[] = {
      0, 1, firstLine - 1, firstLine, firstLine + 5, table.size() - 1, table.size()};
  // One byte at a time, pieces that cut lines in the middle, and a piece larger than the whole
  // table.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    {
      // The same table without a failure gives ReadOnly, so the Unavailable results below come
      // from the failure and not from the chunking.
      FailingBuffer buffer(table, std::string::npos, chunk);
      std::istream input(&buffer);
      EXPECT_EQ(mrp::fromMountinfoMatching(input, "/system", true), State::ReadOnly)
          << "no failure, chunk " << chunk;
    }
    for (size_t failAt : failPoints) {
      for (bool coveringPath : {true, false}) {
        FailingBuffer buffer(table, failAt, chunk);
        std::istream input(&buffer);
        EXPECT_EQ(mrp::fromMountinfoMatching(input, "/system", coveringPath), State::Unavailable)
            << "failure after " << failAt << " bytes, chunk " << chunk << ", covering "
            << coveringPath;
        // badbit must remain set for the caller, which tells a read error from a malformed line or
        // a plain end of input.
        EXPECT_TRUE(input.bad()) << "failure after " << failAt << " bytes";
      }
    }
  }
}

TEST(MountTableStream, StreamHandedOverFailedGivesUnavailable) {
  // The failed states a caller may hand over, with and without the end of input reached. The text
  // itself is a good read-only line, so a pass that ignored the state would answer ReadOnly.
  for (std::ios_base::iostate state : {std::ios_base::failbit, std::ios_base::badbit,
                                       std::ios_base::failbit | std::ios_base::eofbit}) {
    for (bool coveringPath : {true, false}) {
      std::istringstream input(ro("/system"));
      input.setstate(state);
      EXPECT_EQ(mrp::fromMountinfoMatching(input, "/system", coveringPath), State::Unavailable)
          << "state " << state << ", covering " << coveringPath;
    }
  }
}

TEST(MountTableStream, MalformedLineStopsReadingRightAfterIt) {
  // The line after the malformed one, which the pass must leave unread.
  const std::string rest = rw("/data");
  std::istringstream input(ro("/system") + "garbage\n" + rest);
  EXPECT_EQ(mrp::fromMountinfoMatching(input, "/system", true), State::Unavailable);
  std::string next;
  // Succeeds only if the pass left the stream usable: a failbit set for the malformed line would
  // make this getline fail.
  ASSERT_TRUE(std::getline(input, next));
  // getline drops the newline, so it is put back before comparing.
  EXPECT_EQ(next + "\n", rest);
}

// Counts the flushes of an output stream tied to the input.
class FlushCounter : public std::streambuf {
 public:
  int flushes = 0;

 protected:
  // Flushing an output stream ends up here. An input stream flushes the stream tied to it before
  // it reads, so the count shows how often the pass began an input operation of that kind.
  int sync() override {
    ++flushes;
    return 0;
  }
};

// What the caller can see of an input stream: its state, the count of the
// last extraction, the flushes of the stream tied to it, and what is left.
struct StreamView {
  std::ios_base::iostate state;
  std::streamsize count;
  int flushes;
  // What a caller could still read after the pass, byte for byte.
  std::string rest;
};

// Uses the stream up: it clears the state, unties the output stream and reads to the end, so it
// must be the last use of `input`.
StreamView viewOf(std::istream& input, const FlushCounter& tied) {
  // State, count and flushes are copied first, because the steps below change the stream.
  StreamView view{input.rdstate(), input.gcount(), tied.flushes, ""};
  input.clear();
  input.tie(nullptr);
  // These iterators take characters straight from the buffer, so spaces and newlines are kept.
  view.rest.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
  return view;
}

// The pass leaves the stream exactly as a loop of getline calls that stops
// after the line it stopped at: on a malformed line, or at the end of the
// input, whether the buffer holds the lines whole or hands them out in
// pieces, and with or without an output stream tied to the input.
TEST(MountTableStream, LeavesTheStreamAsGetlineDoes) {
  const std::string good = ro("/system") + rw("/data");
  struct Case {
    const char* name;
    std::string table;
    // A malformed line counts as read. A table read to its end needs one call more than it has
    // lines, the one that finds nothing left.
    int getlines;  // the getline calls of the loop the pass must match
  };
  // `good` has two lines, so a malformed third line makes three calls. Reading `good` to its end
  // also takes three, the third of which fails. With a well-formed third line that lacks its
  // newline, the third call already meets the end but still yields the line, and only the fourth
  // fails. A malformed line without a newline stops the pass after that third call, with the end
  // reached and no failure.
  const Case cases[] = {
      {"malformed line in the middle", good + "garbage\n" + rw("/cache"), 3},
      {"malformed first line", "1 2 3\n" + good, 1},
      {"malformed last line without newline", good + "1 2 - a b c", 3},
      {"empty line", good + "\n" + rw("/cache"), 3},
      {"read to the end", good, 3},
      {"read to the end, no final newline", good + "1 2 3:4 / /x rw - ext4 src rw", 4},
  };
  for (const Case& c : cases) {
    // Each chunk size is tried with and without a tied stream, since a pass that takes lines
    // straight from the buffer and one that gathers them from pieces must leave the same traces.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      for (bool tie : {false, true}) {
        const std::string context = std::string(c.name) + ", chunk " + std::to_string(chunk) +
                                    (tie ? ", tied" : "");
        FlushCounter passFlushes;
        std::ostream passTied(&passFlushes);
        FailingBuffer passBuffer(c.table, std::string::npos, chunk);
        std::istream input(&passBuffer);
        if (tie) input.tie(&passTied);
        // The returned state is dropped: this test looks only at how the stream is left.
        mrp::fromMountinfoMatching(input, "/system", true);
        const StreamView pass = viewOf(input, passFlushes);

        FlushCounter loopFlushes;
        std::ostream loopTied(&loopFlushes);
        // A second buffer over the same text with the same chunk size, so that the pass and the
        // loop start from equal conditions.
        FailingBuffer loopBuffer(c.table, std::string::npos, chunk);
        std::istream reference(&loopBuffer);
        if (tie) reference.tie(&loopTied);
        std::string line;
        // Runs the full count without testing the stream, because in the cases read to the end the
        // last call is meant to fail.
        for (int i = 0; i < c.getlines; ++i) std::getline(reference, line);
        const StreamView loop = viewOf(reference, loopFlushes);

        EXPECT_EQ(pass.state, loop.state) << context;
        EXPECT_EQ(pass.count, loop.count) << context;
        // Compared with the loop's own count and not with a fixed number, so the test needs no
        // knowledge of how often the library flushes.
        EXPECT_EQ(pass.flushes, loop.flushes) << context;
        EXPECT_EQ(pass.rest, loop.rest) << context;
      }
    }
  }
}

TEST(MountTableStream, PassStartsAtTheCurrentPosition) {
  // The first line is malformed and would give Unavailable if the pass went back to the start of
  // the stream.
  std::istringstream input("garbage\n" + ro("/system"));
  std::string skipped;
  ASSERT_TRUE(std::getline(input, skipped));
  EXPECT_EQ(mrp::fromMountinfoMatching(input, "/system", true), State::ReadOnly);
  // ReadOnly was reached by reading the table to its end, not by stopping at the matching line.
  EXPECT_TRUE(input.eof());
  EXPECT_FALSE(input.bad());
}

// ------------------------------------------------------------- withStatvfs

TEST(WithStatvfs, StatvfsMustAgreeWithTheTable) {
  struct Case {
    // What the mount table said, limited here to the three states of a mount that was found.
    State mounted;
    bool statvfsReadonly;
    State expected;
  };
  // When both sources agree the state stays, and when they contradict each other it becomes Mixed:
  // a ReadOnly table with a writable statvfs, or the reverse. Mixed stays Mixed whatever statvfs
  // says, so the flag cannot settle a table that is itself undecided.
  const Case cases[] = {
      {State::ReadOnly, true, State::ReadOnly},    {State::ReadOnly, false, State::Mixed},
      {State::ReadWrite, false, State::ReadWrite}, {State::ReadWrite, true, State::Mixed},
      {State::Mixed, true, State::Mixed},          {State::Mixed, false, State::Mixed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mrp::withStatvfs(c.mounted, c.statvfsReadonly), c.expected)
        << ::testing::PrintToString(c.mounted) << " with statvfs read-only " << c.statvfsReadonly;
  }
}

}  // namespace
