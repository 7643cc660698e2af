// coversPath on a mount point and a path (the input split at its first NUL),
// both ways round, against a reference by prefix comparison.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mount_readonly_proof.h"
#include "property.h"

namespace {

bool reference(const std::string& point, const std::string& path) {
  if (point == path) return true;
  if (point == "/") return path.rfind('/', 0) == 0;
  return path.rfind(point + "/", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string point;
  std::string path;
  fuzzing::splitAtNul(fuzzing::bytesOf(data, size), &point, &path);
  fuzzing::require(mount_readonly_proof::coversPath(point, path) == reference(point, path),
                   "coversPath(point, path) matches the prefix reference");
  fuzzing::require(mount_readonly_proof::coversPath(path, point) == reference(path, point),
                   "coversPath(path, point) matches the prefix reference");
  fuzzing::require(mount_readonly_proof::coversPath(point, point), "a mount point covers itself");
  return 0;
}
