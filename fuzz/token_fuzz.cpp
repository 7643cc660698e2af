// token against a reference over its alphabet: 1 to 128 bytes, each one of
// the 65 characters [A-Za-z0-9_.-].
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "property.h"
#include "vendor_remount_gate.h"

namespace {

bool reference(const std::string& text) {
  constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-";
  // 26 + 26 + 10 + 3 = 65, so a character dropped from or added to the literal stops the build.
  static_assert(alphabet.size() == 65);
  // Without the empty check, an empty text would pass the loop below and be accepted.
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    // The view's length leaves out the literal's terminator, so a NUL byte is refused.
    if (alphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzzing::bytesOf(data, size);
  fuzzing::require(vendor_remount_gate::detail::token(text) == reference(text),
                   "token accepts exactly 1 to 128 characters of its alphabet");
  return 0;
}
