// The values inside a report's lines, as a person or a program wants them:
// plain decimal numbers read strictly, device numbers as major:minor, the
// statvfs flag word as names, a mode in octal, a mount table line as its
// fields, and any text made safe to show or to put into JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report_reader {

// A number as the command prints it: plain decimal, no sign, no leading zero,
// no blank; nullopt for anything else or a value beyond 64 bits.
std::optional<uint64_t> plainDecimal(std::string_view text);
// The same with an optional minus sign, within int.
std::optional<int> plainInt(std::string_view text);

struct DeviceNumber {
  uint64_t major = 0;
  uint64_t minor = 0;
};

// st_dev as the phone's kernel hands it to a 32-bit ARM program: stat64's
// st_dev holds new_encode_dev(), 12 bits of major at bits 8-19 and 20 bits of
// minor split around it (bits 0-7 and 20-31), as Bionic's major() and
// minor() take it apart. A 64-bit Linux machine (the simulated phone) fills a
// 64-bit st_dev with the same 32-bit value. nullopt above 32 bits, which no
// kernel writes.
std::optional<DeviceNumber> deviceFromStat(uint64_t value);
// "major:minor" as a mount table line writes it; nullopt for anything else.
std::optional<DeviceNumber> deviceFromText(std::string_view text);
std::string deviceText(DeviceNumber device);
bool operator==(DeviceNumber a, DeviceNumber b);

// The names of the bits of a statvfs flag word, lowest first; a bit without
// a name as "0x...".
std::vector<std::string> flagNames(uint64_t flags);
// "0644": the value in octal with a leading zero.
std::string octal(uint64_t value);
// An errno value's name ("ENOENT"), or nullptr for 0, a negative value or one
// this machine's C library does not name.
const char* errnoName(int number);

// What an option list says of writing: "ro" without "rw", "rw" without "ro",
// or neither (both, or none).
enum class Access { ReadOnly, Writable, Neither };
Access accessOf(const std::vector<std::string>& options);

// One mount table line, read as the kernel writes it: words split at spaces
// and tabs, six before the " - " separator plus the optional fields, three
// after it. Paths stay as written (octal escapes are not undone).
struct MountLine {
  uint64_t mount_id = 0;
  uint64_t parent_id = 0;
  DeviceNumber device;
  std::string root;
  std::string mount_point;
  std::vector<std::string> mount_options;
  std::vector<std::string> optional_fields;
  std::string fs_type;
  std::string source;
  std::vector<std::string> super_options;
};
std::optional<MountLine> mountLine(std::string_view text);
// The fifth word of a line, the mount point, as the command selects lines
// to echo; empty when the line has fewer than five words.
std::string_view fifthWord(std::string_view text);

// Text from the phone, which may hold any byte, made valid UTF-8: a byte that
// is not part of a well-formed character becomes the four characters "\xNN".
// For a terminal (`for_terminal`), control characters (C0, DEL, C1) become
// "\xNN" too, so that no escape sequence reaches it.
std::string safeText(std::string_view text, bool for_terminal = false);

}  // namespace report_reader
