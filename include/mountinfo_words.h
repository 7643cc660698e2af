// Words of one mountinfo line, as the kernel writes them, shared by both
// readers. The kernel puts a single space between the words of a line and
// escapes a space, tab, newline or backslash inside a path (\040, \011,
// \012, \134); every other byte of a path, a carriage return, vertical tab
// or form feed among them, stands raw. So words are split at spaces and tabs
// only (a run of them is taken as one break between words, as hand-written
// tables have them), never at a byte that can belong to a path. The
// separator before a line's last words is exactly space, hyphen, space, as
// the kernel writes it: a tab on either side of the hyphen makes none, while
// further blanks around those spaces (as in "ro  - ext4") are breaks between
// words.
#ifndef MOUNTINFO_WORDS_H
#define MOUNTINFO_WORDS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A 32-bit glibc has 32-bit off_t and ino_t unless _FILE_OFFSET_BITS is 64,
// and then stat and statvfs fail with EOVERFLOW on large inode numbers and
// filesystems. Bionic's stat holds a 64-bit inode number whatever their
// width, and at API 19 the define would hide calls the readers make.
#if !defined(__BIONIC__)
static_assert(sizeof(off_t) >= 8 && sizeof(ino_t) >= 8,
              "the mount table readers need 64-bit off_t and ino_t: define _FILE_OFFSET_BITS=64 "
              "before any include (the CMake target readers carries it)");
#endif

namespace mountinfo_words {

inline bool isBreak(char c) { return c == ' ' || c == '\t'; }

// Where the first " - " of `line` begins, or npos. The hyphen must have a
// space on both sides: one that ends a word ("/mnt/a- rw") is no separator.
inline size_t separatorOf(std::string_view line) {
  for (size_t at = 1; at + 1 < line.size(); ++at) {
    if (line[at] == '-' && line[at - 1] == ' ' && line[at + 1] == ' ') return at - 1;
  }
  return std::string_view::npos;
}

// The first break in [at, end), or end. Eight bytes at a time are tested for
// a byte below 0x21, where both breaks lie, and only such a byte is looked
// at. Against a plain byte loop it saved 1.6 % of the command's processor
// time with 20,000 mounts (0.7 % and 2.4 % in two paired runs of the whole
// command, 1.6 % by its passes over the tables in memory; the kernel's
// formatting of the tables is nearly all of that time), a third of its
// instructions there and a seventh of them with 40 mounts.
inline const char* breakFrom(const char* at, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  while (end - at >= 8) {
    uint64_t chunk;
    memcpy(&chunk, at, sizeof chunk);
    // The lowest flagged byte is the first one below 0x21; flags above it
    // may be false.
    const uint64_t low = (chunk - kOnes * 0x21) & ~chunk & (kOnes * 0x80);
    if (low == 0) {
      at += 8;
      continue;
    }
    at += __builtin_ctzll(low) / 8;
    if (isBreak(*at)) return at;
    ++at;
  }
#endif
  while (at < end && !isBreak(*at)) ++at;
  return at;
}

// Fills `words[0..count)` with the words of `text`; false when it holds fewer.
// The words are views into `text`.
inline bool readWords(std::string_view text, std::string_view* words, size_t count) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (size_t i = 0; i < count; ++i) {
    while (at < end && isBreak(*at)) ++at;
    if (at == end) return false;
    const char* const stop = breakFrom(at, end);
    words[i] = std::string_view(at, static_cast<size_t>(stop - at));
    at = stop;
  }
  return true;
}

// The words a reader takes from one line: the six before the separator (mount
// ID, parent ID, major:minor, root, mount point, per-mount options) and the
// first three after it (type, source, superblock options). Views into the line.
struct LineWords {
  std::string_view before[6];
  std::string_view after[3];
};

enum class Split { Done, NoSeparator, TooFewWords };

// Splits `line` at its first separator into `words`; more words on either
// side are left unread.
inline Split splitLine(std::string_view line, LineWords& words) {
  const size_t separator = separatorOf(line);
  if (separator == std::string_view::npos) return Split::NoSeparator;
  if (!readWords(line.substr(0, separator), words.before, 6) ||
      !readWords(line.substr(separator + 3), words.after, 3))
    return Split::TooFewWords;
  return Split::Done;
}

}  // namespace mountinfo_words

#endif  // MOUNTINFO_WORDS_H
