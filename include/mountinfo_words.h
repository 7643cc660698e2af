// Words of one mountinfo line, as the kernel writes them. The kernel puts a
// single space between the words of a line and escapes a space, tab,
// newline or backslash inside a path (\040, \011, \012, \134); every other
// byte of a path, a carriage return, vertical tab or form feed among them,
// stands raw. So words are split at spaces and tabs only (runs of them are
// taken as one break, as hand-written tables have them), never at a byte
// that can belong to a path.
#ifndef MOUNTINFO_WORDS_H
#define MOUNTINFO_WORDS_H

#include <cstddef>
#include <string_view>

namespace mountinfo_words {

inline bool isBreak(char c) { return c == ' ' || c == '\t'; }

// Where the first " - " of `line` begins, or npos.
inline size_t separatorOf(std::string_view line) {
  return line.find(" - ");
}

// Fills `words[0..count)` with the words of `text`; false when it holds fewer.
// The words are views into `text`.
inline bool readWords(std::string_view text, std::string_view* words, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    while (at < text.size() && isBreak(text[at])) ++at;
    if (at == text.size()) return false;
    const size_t start = at;
    while (at < text.size() && !isBreak(text[at])) ++at;
    words[i] = text.substr(start, at - start);
  }
  return true;
}

}  // namespace mountinfo_words

#endif  // MOUNTINFO_WORDS_H
