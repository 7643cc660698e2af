/*
 * Maps error codes of the gate to an explanation and a first place to look, for people who read a
 * report. The rows live in one constant table: gateErrorMeaning searches it by code, and
 * markdownRow turns a row into a line of a Markdown table, so both draw on the same text. The
 * table does not change once it is built, which is why rows can be handed out by pointer.
 */
#include "gate_errors.h"

namespace report_reader {

// Returns the table itself, not a copy. A row may carry several codes that share one explanation,
// as the two mountinfo codes do. A code belongs in a single row, since the search stops at the
// first match.
const std::vector<GateErrorMeaning>& gateErrorMeanings() {
  // Built on the first call; the language makes this happen once even when several threads arrive
  // together.
  static const std::vector<GateErrorMeaning> kRows = {
      {{"vendor_gate_namespace_stat_failed"},
       "`stat` of `/proc/self/ns/mnt` or `/proc/1/ns/mnt` failed. With errno 2 on a kernel before "
       "3.8 (`/proc/version` says 3.4, 3.0): those files do not exist there, and this is the "
       "expected end of a 3.4 phone's report",
       "`/proc/version`; on 3.8 or later, errno 13: SELinux"},
      {{"vendor_gate_open_failed"},
       "the node exists but cannot be opened read-write: errno 13 for a read-only attribute or an "
       "SELinux denial, 40 for a symbolic link at the path",
       "`ls -lZ /sys/class/remount/need_remount`, `getenforce`, the `avc` lines of `dmesg`"},
      {{"vendor_gate_sysfs_identity_invalid"},
       "the node is not a plain sysfs attribute owned by root:root with one link and no special "
       "bits, or the path changed between the open and the check",
       "`ls -l`, `stat` and `mount` of the node: something was bound or copied over it"},
      {{"vendor_gate_seek_failed"},
       "the driver refused to seek back to the start",
       "the driver (kernel log)"},
      {{"vendor_gate_value_invalid"},
       "the node holds no plain unsigned decimal number (text, a sign, a leading zero, more than "
       "20 "
       "digits)",
       "`cat /sys/class/remount/need_remount`"},
      {{"vendor_gate_read_failed"},
       "reading the node or a `/proc` file failed",
       "errno; the kernel log"},
      {{"vendor_gate_read_limit"},
       "the node holds more than 32 bytes, the boot ID more than 128, or a mount table more than 2 "
       "MiB",
       "`wc -c` of that file; a table that large means mounts pile up"},
      {{"vendor_gate_source_open_failed"},
       "`/proc/sys/kernel/random/boot_id`, `/proc/self/mountinfo` or `/proc/1/mountinfo` cannot be "
       "opened",
       "errno 13: SELinux; errno 2: `/proc` is not mounted or the kernel lacks the file"},
      {{"vendor_gate_source_metadata_invalid"},
       "one of those files is not a regular file owned by root",
       "`ls -l` of it: something is bound over it"},
      {{"vendor_gate_boot_id_invalid"},
       "the boot ID is empty or holds a blank or a colon",
       "`cat /proc/sys/kernel/random/boot_id`"},
      {{"vendor_gate_mountinfo_invalid", "vendor_gate_mountinfo_fields_invalid"},
       "a line of a mount table has no ` - ` separator or too few fields",
       "the table (`cat /proc/self/mountinfo`, `/proc/1/mountinfo`)"},
      {{"vendor_gate_system_mount_missing"},
       "a mount table has no `/system` mount",
       "`mount`; a phone in recovery, or `/system` not yet mounted"},
      {{"vendor_gate_system_mount_not_unique"},
       "two mounts on `/system`, or one whose root is not the filesystem's root (a bind of a "
       "folder)",
       "`cat /proc/self/mountinfo`: something was mounted over `/system` (a root tool's overlay)"},
      {{"vendor_gate_mount_options_invalid"},
       "the option lists of the `/system` line could not be read",
       "the `/system` line"},
      {{"vendor_gate_block_realpath_failed"},
       "the mount's source (such as `/dev/block/platform/.../by-name/system`) does not resolve",
       "`ls -l` of the source and its links"},
      {{"vendor_gate_block_identity_invalid"},
       "the source is not under `/dev/block/`, or not a root-owned block node there",
       "`ls -l` of the source: `/system` mounted from a loop file or an image"},
      {{"vendor_gate_mount_device_mismatch"},
       "the block node is another device than the one the mount table names",
       "`ls -l` of the node and the `/system` line's `major:minor`"},
      {{"vendor_gate_statvfs_failed"},
       "statvfs of `/system` or `/proc/1/root/system` failed",
       "errno 13: SELinux"},
  };
  return kRows;
}

// The whole code must match, case included. An unknown code, a mere prefix or an empty text gives
// a null pointer, which the caller has to test for.
const GateErrorMeaning* gateErrorMeaning(std::string_view code) {
  for (const GateErrorMeaning& row : gateErrorMeanings()) {
    for (const std::string_view known : row.codes) {
      // The loop takes rows by reference, so this is the address of the static row and stays valid
      // after the return.
      if (known == code) return &row;
    }
  }
  return nullptr;
}

// The texts go in unescaped: a vertical bar inside a meaning or hint would split its cell, and a
// line break would end the row, so the table's texts must hold neither.
std::string markdownRow(const GateErrorMeaning& row) {
  std::string codes;
  for (const std::string_view code : row.codes) {
    // An empty string marks the first code, which gets no comma; codes a and b share one cell,
    // each in its own backticks, with a comma and a space between them.
    codes += (codes.empty() ? "`" : ", `") + std::string(code) + "`";
  }
  return "| " + codes + " | " + std::string(row.meaning) + " | " + std::string(row.look_first) +
         " |";
}

}  // namespace report_reader
