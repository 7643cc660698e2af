/*
 * Reads the small values inside a report line into typed form and turns such values back into
 * names or showable text. The strict number reader is the base: the signed reader and the device
 * reader call it, and the mount line reader builds on it and the device reader after splitting the
 * line into words. A reader answers nullopt for input out of form instead of a partial value, so
 * callers can refuse a whole line on one bad field. Nothing is kept between calls, so the
 * functions can be used in any order.
 */
#include "report_fields.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <limits>

#include "mountinfo_words.h"

namespace report_reader {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The mask limits the value to two hex digits, so the result is four characters long: 0x1b gives
// "\x1b".
std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", value & 0xffu);
  return text;
}

// The words of `text`, split at spaces and tabs as the kernel writes them.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  const char* at = text.data();
  const char* const end = at + text.size();
  // Breaks are skipped before the end test, so runs of blanks and trailing blanks give no empty
  // words. The words are views into `text` and must not outlive it.
  while (true) {
    while (at < end && mountinfo_words::isBreak(*at)) ++at;
    if (at == end) return words;
    const char* const stop = mountinfo_words::breakFrom(at, end);
    words.emplace_back(at, static_cast<size_t>(stop - at));
    at = stop;
  }
}

std::vector<std::string> optionsOf(std::string_view list) {
  std::vector<std::string> options;
  size_t start = 0;
  // The test is <= so that the text after the last comma counts even when empty: "rw," gives "rw"
  // and "", and an empty list gives one empty option.
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    options.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return options;
}

// The length of the well-formed UTF-8 character at the start of `text`, or 0.
size_t characterLength(std::string_view text) {
  // Byte 0 is read without a size check, so `text` must not be empty.
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80, high = 0xbf;  // the bounds of the second byte
  if (lead >= 0xc2 && lead <= 0xdf)
    length = 2;
  else if (lead >= 0xe0 && lead <= 0xef)
    length = 3;
  else if (lead >= 0xf0 && lead <= 0xf4)
    length = 4;
  else
    return 0;
  // The raised lower bounds for 0xe0 and 0xf0 refuse overlong forms, such as e0 80 80 for U+0000.
  if (lead == 0xe0) low = 0xa0;
  if (lead == 0xed) high = 0x9f;  // no surrogates
  if (lead == 0xf0) low = 0x90;
  if (lead == 0xf4) high = 0x8f;  // nothing beyond U+10FFFF
  // The size is tested first, since byte(1) would otherwise read past the end of a cut character.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t at = 2; at < length; ++at) {
    if (byte(at) < 0x80 || byte(at) > 0xbf) return 0;
  }
  return length;
}

// Whether the character (of `length` bytes at the start of `text`) is a
// control character: C0, DEL, or C1 (U+0080 to U+009F).
bool isControl(std::string_view text, size_t length) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (length == 1) return lead < 0x20 || lead == 0x7f;
  // Only the upper bound is tested here, because characterLength() has already refused a second
  // byte below 0x80.
  return length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[1]) <= 0x9f;
}

}  // namespace

std::optional<uint64_t> plainDecimal(std::string_view text) {
  // The largest 64-bit value has 20 digits. "0" alone passes, "007" does not.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since the product would wrap silently. After 1844674407370955161
    // a digit 5 still fits and a digit 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int> plainInt(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::optional<uint64_t> magnitude = plainDecimal(negative ? text.substr(1) : text);
  // "-0" is refused, so zero has one spelling.
  if (!magnitude || (negative && *magnitude == 0)) return std::nullopt;
  // The negative side reaches one further: with a 32-bit int, -2147483648 passes and 2147483648
  // does not. The negation below is done in 64 bits because that magnitude does not fit an int.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
  if (*magnitude > limit) return std::nullopt;
  return negative ? static_cast<int>(-static_cast<int64_t>(*magnitude))
                  : static_cast<int>(*magnitude);
}

std::optional<DeviceNumber> deviceFromStat(uint64_t value) {
  if (value > 0xffffffffu) return std::nullopt;
  // For 0x10fd01 the major is 0xfd and the minor is 0x01 joined with 0x100, giving 253:257.
  return DeviceNumber{(value >> 8) & 0xfff, (value & 0xff) | ((value >> 12) & 0xfff00)};
}

std::optional<DeviceNumber> deviceFromText(std::string_view text) {
  // Only the first colon splits; a second one ends up in the minor part, where plainDecimal()
  // refuses it.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> major = plainDecimal(text.substr(0, colon));
  const std::optional<uint64_t> minor = plainDecimal(text.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return DeviceNumber{*major, *minor};
}

std::string deviceText(DeviceNumber device) {
  return std::to_string(device.major) + ":" + std::to_string(device.minor);
}

bool operator==(DeviceNumber a, DeviceNumber b) { return a.major == b.major && a.minor == b.minor; }

std::vector<std::string> flagNames(uint64_t flags) {
  struct Name {
    uint64_t bit;
    const char* name;
  };
  // Linux's statfs flags (include/linux/statfs.h); ST_VALID marks a flag
  // word the kernel filled, which some C libraries pass on.
  static const Name kNames[] = {
      {0x0001, "ST_RDONLY"},   {0x0002, "ST_NOSUID"},      {0x0004, "ST_NODEV"},
      {0x0008, "ST_NOEXEC"},   {0x0010, "ST_SYNCHRONOUS"}, {0x0020, "ST_VALID"},
      {0x0040, "ST_MANDLOCK"}, {0x0400, "ST_NOATIME"},     {0x0800, "ST_NODIRATIME"},
      {0x1000, "ST_RELATIME"}, {0x2000, "ST_NOSYMFOLLOW"}};
  std::vector<std::string> names;
  // The loop ends past the highest set bit; the test for 0 ends it when bit 63 is set and the
  // shift runs out. 4129 (0x1021) gives ST_RDONLY, ST_VALID, ST_RELATIME.
  for (uint64_t bit = 1; bit != 0 && bit <= flags; bit <<= 1) {
    if ((flags & bit) == 0) continue;
    std::string name;
    for (const Name& known : kNames) {
      if (known.bit == bit) name = known.name;
    }
    if (name.empty()) {
      char text[24];
      std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(bit));
      name = text;
    }
    names.push_back(name);
  }
  return names;
}

std::string octal(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0%llo", static_cast<unsigned long long>(value));
  return text;
}

// Zero is kept out because the GNU function has a name for it too, "0".
const char* errnoName(int number) { return number > 0 ? strerrorname_np(number) : nullptr; }

Access accessOf(const std::vector<std::string>& options) {
  bool ro = false, rw = false;
  // Whole options are compared, so "errors=remount-ro" does not count as "ro".
  for (const std::string& option : options) {
    ro = ro || option == "ro";
    rw = rw || option == "rw";
  }
  if (ro && !rw) return Access::ReadOnly;
  if (rw && !ro) return Access::Writable;
  return Access::Neither;
}

std::optional<MountLine> mountLine(std::string_view text) {
  const size_t separator = mountinfo_words::separatorOf(text);
  if (separator == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> left = wordsOf(text.substr(0, separator));
  const std::vector<std::string_view> right = wordsOf(text.substr(separator + 3));
  // The optional fields may be absent, so six words on the left are enough, and the indexes below
  // rely on this check.
  if (left.size() < 6 || right.size() != 3) return std::nullopt;
  const std::optional<uint64_t> id = plainDecimal(left[0]);
  const std::optional<uint64_t> parent = plainDecimal(left[1]);
  const std::optional<DeviceNumber> device = deviceFromText(left[2]);
  if (!id || !parent || !device) return std::nullopt;
  MountLine line;
  line.mount_id = *id;
  line.parent_id = *parent;
  line.device = *device;
  line.root = left[3];
  line.mount_point = left[4];
  line.mount_options = optionsOf(left[5]);
  line.optional_fields.assign(left.begin() + 6, left.end());
  line.fs_type = right[0];
  line.source = right[1];
  line.super_options = optionsOf(right[2]);
  return line;
}

std::string_view fifthWord(std::string_view text) {
  std::string_view words[5];
  return mountinfo_words::readWords(text, words, 5) ? words[4] : std::string_view();
}

std::string safeText(std::string_view text, bool for_terminal) {
  std::string safe;
  safe.reserve(text.size());
  while (!text.empty()) {
    const size_t length = characterLength(text);
    if (length == 0) {
      safe += hexByte(static_cast<unsigned char>(text[0]));
      // Only one byte is dropped, so reading resumes at the very next one: ff 41 gives "\xffA".
      text.remove_prefix(1);
      continue;
    }
    if (for_terminal && isControl(text, length)) {
      // The last byte equals the code point in both cases: a one-byte control is its own value,
      // and c2 9b is U+009B, shown as "\x9b". Newlines and tabs are escaped too.
      safe += hexByte(static_cast<unsigned char>(text[length - 1]));
    } else {
      safe.append(text.data(), length);
    }
    text.remove_prefix(length);
  }
  return safe;
}

}  // namespace report_reader
