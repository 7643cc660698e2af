// hasOption against the items a stream reads with "," as delimiter, for
// fixed options and for every item and item prefix of the list itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mount_readonly_proof.h"
#include "property.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string options = fuzzing::bytesOf(data, size);
  std::vector<std::string> requested = {"ro", "rw", "", "relatime", "r", "ro,", "RO"};
  const std::vector<std::string> items = fuzzing::items(options);
  for (size_t i = 0; i < items.size() && i < 8; ++i) {
    requested.push_back(items[i]);
    if (!items[i].empty()) requested.push_back(items[i].substr(0, items[i].size() - 1));
  }
  for (const std::string& each : requested) {
    // The option is a C string: it ends at its first NUL.
    const char* const wanted = each.c_str();
    fuzzing::require(mount_readonly_proof::hasOption(options, wanted) ==
                         fuzzing::holds(options, std::string(wanted)),
                     "hasOption matches the stream reading of the list");
  }
  return 0;
}
