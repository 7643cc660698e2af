// A reading as JSON (every field typed, null where the report did not say)
// and as a short text for a person.
#include <cstdio>
#include <cstring>
#include <string>

#include "gate_errors.h"
#include "report_reader.h"

namespace report_reader {
namespace {

using nlohmann::json;

// The JSON library throws when it dumps a string that is not valid UTF-8, so text from the phone
// has to pass through here before it goes into an object.
json safe(std::string_view text) { return safeText(text); }

json safeList(const std::vector<std::string>& texts) {
  // Started as an array so that an empty list is written as [] and not as null.
  json list = json::array();
  for (const std::string& text : texts) list.push_back(safe(text));
  return list;
}

json errnoJson(int number) {
  const char* name = errnoName(number);
  // The null pointer is turned into a JSON null here and must not reach the string conversion.
  return name != nullptr ? json(name) : json(nullptr);
}

// Keeps the raw number beside the split one, so nothing is lost when deviceFromStat() refuses it
// and both parts are null. 45824 (0xb300) gives major 179 and minor 0.
json deviceJson(uint64_t value) {
  const std::optional<DeviceNumber> device = deviceFromStat(value);
  return {{"value", value},
          {"major", device ? json(device->major) : json(nullptr)},
          {"minor", device ? json(device->minor) : json(nullptr)}};
}

json callJson(int result, int error) {
  // The library makes an object of a braced list when each element is a pair that starts with a
  // string; the other builders here rely on this too.
  return {{"return", result}, {"errno", error}, {"errno_name", errnoJson(error)}};
}

// Path and state go in without safe() because sorting only lets through the probed paths and the
// known states, all plain ASCII. read_only is bit 0x1 of the flag word and is given whatever
// statvfs returned, so it has to be read together with that return value.
json pathJson(const PathLine& line) {
  return {{"path", line.path},
          {"state", line.state},
          {"stat", callJson(line.stat_return, line.stat_errno)},
          {"dev", deviceJson(line.dev)},
          {"ino", line.ino},
          {"statvfs", callJson(line.statvfs_return, line.statvfs_errno)},
          {"flags",
           {{"value", line.flags},
            {"names", flagNames(line.flags)},
            {"read_only", (line.flags & 1) != 0}}}};
}

// The device comes from the line's own "major:minor" text, so it needs no decoding and has no raw
// value, unlike the one in deviceJson().
json mountJson(const MountLine& line) {
  return {{"mount_id", line.mount_id},
          {"parent_id", line.parent_id},
          {"device", {{"major", line.device.major}, {"minor", line.device.minor}}},
          {"root", safe(line.root)},
          {"mount_point", safe(line.mount_point)},
          {"mount_options", safeList(line.mount_options)},
          {"optional_fields", safeList(line.optional_fields)},
          {"fs_type", safe(line.fs_type)},
          {"source", safe(line.source)},
          {"super_options", safeList(line.super_options)}};
}

// The text is always given, so a line whose fields could not be read can still be looked at.
json echoJson(const EchoedMount& mount) {
  return {{"text", safe(mount.text)},
          {"fields", mount.fields ? mountJson(*mount.fields) : json(nullptr)}};
}

json gateErrorJson(const GateReadError& error) {
  // The row is null for a code the table does not know; meaning and look_first are then null while
  // the code itself is still shown.
  const GateErrorMeaning* row = gateErrorMeaning(error.code);
  return {{"code", safe(error.code)},
          {"errno", error.error_number},
          {"errno_name", errnoJson(error.error_number)},
          {"meaning", row ? json(row->meaning) : json(nullptr)},
          {"look_first", row ? json(row->look_first) : json(nullptr)}};
}

json gateJson(const Report& report) {
  // All four keys are set at once, with null for what is unknown, so a program reading the JSON
  // finds the same keys in each report. The id and the snapshot are replaced below when the report
  // has them.
  json gate = {{"present", report.gate_present ? json(*report.gate_present) : json(nullptr)},
               {"id", nullptr},
               {"snapshot", nullptr},
               {"error", report.gate_error ? gateErrorJson(*report.gate_error) : json(nullptr)}};
  if (const std::optional<GateId>& id = report.gate_id)
    gate["id"] = {{"device", deviceJson(id->device)},
                  {"inode", id->inode},
                  {"mode", {{"value", id->mode}, {"octal", octal(id->mode)}}},
                  {"value", id->value}};
  if (const std::optional<GateSnapshot>& snapshot = report.snapshot)
    gate["snapshot"] = {{"readonly", snapshot->readonly},
                        {"self_ro", snapshot->self_ro},
                        {"pid1_ro", snapshot->pid1_ro},
                        {"self_stat_ro", snapshot->self_stat_ro},
                        {"pid1_stat_ro", snapshot->pid1_stat_ro}};
  return gate;
}

json reportJson(const Report& report) {
  json paths = json::array(), mounts = json::array();
  for (const PathLine& line : report.paths) paths.push_back(pathJson(line));
  for (const EchoedMount& mount : report.mounts) mounts.push_back(echoJson(mount));
  return {{"opening", report.opening},
          {"handoff", report.handoff ? json(*report.handoff) : json(nullptr)},
          {"paths", paths},
          {"mountinfo", mounts},
          {"gate", gateJson(report)},
          {"closing", report.closing}};
}

const char* initTableName(InitTable table) {
  if (table == InitTable::Seen) return "seen";
  // A value other than Seen and NoMountLine falls to "not_collected", including one added to the
  // enum later.
  return table == InitTable::NoMountLine ? "no_mount_line" : "not_collected";
}

// Text -------------------------------------------------------------------

std::string shown(std::string_view text) { return safeText(text, true); }

std::string list(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  // The separator depends on whether text was written before, not on the item's position, so a
  // leading empty item leaves no trace: "" and "ro" give "ro".
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + shown(item);
  return text;
}

std::string padded(const std::string& text, size_t width) {
  // At least one space follows in either case, so columns never run together: "/system" at width
  // 21 gets 14 spaces, and a text of 21 or more gets one.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string deviceShown(uint64_t value) {
  const std::optional<DeviceNumber> device = deviceFromStat(value);
  // A number that cannot be split is shown raw, with a "dev=" label so that it is not taken for
  // major:minor.
  return device ? deviceText(*device) : "dev=" + std::to_string(value);
}

std::string errnoShown(int number) {
  const char* name = errnoName(number);
  // 13 becomes "13 (EACCES)"; a number without a name stands alone.
  return std::to_string(number) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

std::string pathText(const PathLine& line) {
  std::string text = "  " + padded(line.path, 21) + padded(line.state, 12);
  // After a failed stat the device and inode say nothing, so the line ends with the errno. A
  // failed statvfs below ends it the same way, before the flags.
  if (line.stat_return != 0) return text + "stat errno " + errnoShown(line.stat_errno) + "\n";
  text += "dev " + padded(deviceShown(line.dev), 8) + "ino " + padded(std::to_string(line.ino), 9);
  if (line.statvfs_return != 0)
    return text + "statvfs errno " + errnoShown(line.statvfs_errno) + "\n";
  return text + "flags " + std::to_string(line.flags) + " " + list(flagNames(line.flags), " ") +
         "\n";
}

// Both option lists are shown because Linux keeps them apart: a mount can be "ro" while its
// superblock is "rw".
std::string mountText(const MountLine& line) {
  return deviceText(line.device) + " " + shown(line.fs_type) + " " + shown(line.source) +
         ", per mount " + list(line.mount_options, ",") + ", superblock " +
         list(line.super_options, ",");
}

std::string gateText(const Report& report) {
  std::string text;
  // An unset optional does not equal false, so "absent" is printed only when the report said 0. A
  // present gate gets no line of its own here; its id or error below shows it.
  if (report.gate_present == false) text = "gate: absent\n";
  if (const std::optional<GateId>& id = report.gate_id)
    text += "gate: node " + deviceShown(id->device) + " inode " + std::to_string(id->inode) +
            " mode " + octal(id->mode) + ", value " + std::to_string(id->value) + "\n";
  if (const std::optional<GateSnapshot>& s = report.snapshot)
    text += "gate: snapshot " + std::to_string(s->readonly) + " (self_ro " +
            std::to_string(s->self_ro) + ", pid1_ro " + std::to_string(s->pid1_ro) +
            ", self_stat_ro " + std::to_string(s->self_stat_ro) + ", pid1_stat_ro " +
            std::to_string(s->pid1_stat_ro) + ")\n";
  if (const std::optional<GateReadError>& error = report.gate_error)
    text +=
        "gate: error " + shown(error->code) + ", errno " + errnoShown(error->error_number) + "\n";
  return text;
}

std::string reportText(const Reading& reading) {
  const Report& report = reading.report;
  std::string text;
  if (report.handoff)
    text += std::string("handoff: ") + (*report.handoff ? "yes" : "no") +
            " (OTA_HANDOFF_ARG=" + (*report.handoff ? "1" : "0") + ")\n";
  if (!report.paths.empty()) text += "paths:\n";
  for (const PathLine& line : report.paths) text += pathText(line);
  // The mount point is taken from the line's text instead of its fields, so a line that could not
  // be split is still named.
  for (const EchoedMount& mount : report.mounts)
    text += "mount " + shown(fifthWord(mount.text)) + ": " +
            (mount.fields ? mountText(*mount.fields) : "not in the kernel's form") + "\n";
  return text + gateText(report);
}

std::string evidenceText(const Reading& reading) {
  std::string text = "init's /system: ";
  // "not seen" and "none" are kept apart: the second means that init's table was read and holds no
  // entry for /system.
  if (reading.init_table != InitTable::Seen) text += "not seen\n";
  if (reading.init_table == InitTable::Seen && reading.init_system.empty()) text += "none\n";
  // The first entry continues the line of the label; further ones stand on lines of their own.
  for (const MountLine& line : reading.init_system) text += mountText(line) + "\n";
  text += "kernel: ";
  text += reading.kernel ? std::to_string(reading.kernel->major) + "." +
                               std::to_string(reading.kernel->minor) + " (" +
                               shown(reading.kernel->text) + ")\n"
                         : std::string("not known\n");
  return text;
}

std::string linesText(const Reading& reading) {
  std::string text =
      "status: " + (reading.status ? std::to_string(*reading.status) : std::string("none")) + "\n";
  // The reason is printed as it is, since Sorter builds it from fixed words and report keys; the
  // line itself may hold any byte and goes through shown().
  for (const ForeignLine& line : reading.foreign)
    text += "foreign line " + std::to_string(line.line) + " (" + line.why +
            "): " + shown(line.text) + "\n";
  if (reading.cut_line) text += "cut last line: " + shown(*reading.cut_line) + "\n";
  return text;
}

}  // namespace

nlohmann::json toJson(const Reading& reading) {
  // Explicit arrays, so that a reading without foreign lines or entries gives [] and not null.
  json foreign = json::array(), init_system = json::array();
  for (const ForeignLine& line : reading.foreign)
    foreign.push_back({{"line", line.line},
                       {"text", safe(line.text)},
                       {"why", line.why},
                       {"report_key", line.report_key}});
  for (const MountLine& line : reading.init_system) init_system.push_back(mountJson(line));
  json kernel = nullptr;
  if (reading.kernel)
    kernel = {{"text", safe(reading.kernel->text)},
              {"major", reading.kernel->major},
              {"minor", reading.kernel->minor}};
  // The missing list needs no safeList(), because addMissing() fills it with constants only, while
  // reasons and the cut line are made valid UTF-8 first.
  return {{"verdict", verdictName(reading.verdict)},
          {"proven_read_only", provenReadOnly(reading)},
          {"reasons", safeList(reading.reasons)},
          {"status", reading.status ? json(*reading.status) : json(nullptr)},
          {"line_count", reading.line_count},
          {"missing", reading.missing},
          {"cut_line", reading.cut_line ? safe(*reading.cut_line) : json(nullptr)},
          {"foreign", foreign},
          {"report", reportJson(reading.report)},
          {"kernel", kernel},
          {"init_table", initTableName(reading.init_table)},
          {"init_system", init_system}};
}

std::string toText(const Reading& reading) {
  std::string text = std::string("verdict: ") + verdictName(reading.verdict) + "\n";
  for (const std::string& reason : reading.reasons) text += "  - " + shown(reason) + "\n";
  // Each part ends its own lines with a newline or is empty, so they can be joined without
  // separators.
  return text + reportText(reading) + evidenceText(reading) + linesText(reading);
}

}  // namespace report_reader
