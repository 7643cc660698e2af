// uintText accepts exactly the plain decimal forms of 0 to 2^64 - 1 with at
// most one trailing newline and gives back their number, as strtoull reads a
// validated text; a refused text leaves the output untouched.
#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "property.h"
#include "vendor_remount_gate.h"

namespace {

bool reference(std::string text, uint64_t* value) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty() || text.size() > 20) return false;
  if (text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  *value = number;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzzing::bytesOf(data, size);
  uint64_t expected = 0;
  const bool valid = reference(text, &expected);
  const uint64_t untouched = 0x5a5a5a5a5a5a5a5aULL;
  uint64_t value = untouched;
  const bool accepted = vendor_remount_gate::detail::uintText(text, &value);
  fuzzing::require(accepted == valid, "uintText accepts exactly the plain decimal forms");
  fuzzing::require(accepted ? value == expected : value == untouched,
                   "the number given back is the text's, and a refusal writes nothing");
  return 0;
}
