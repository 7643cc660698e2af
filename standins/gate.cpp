// The remount gate node, made from attributes of the sandbox's own loopback.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "failure.h"
#include "standins.h"

namespace standins {
namespace {

// Covers /sys/class with a tmpfs and places the gate node in it as the kind asks: a loopback
// attribute bound over an empty file, a link to one, a plain file, or no node. The attributes lie
// under /sys/devices, outside the cover, so they stay reachable, and setting the mtu changes what
// a node bound or linked to that attribute shows.
const char* attributeOf(GateKind kind) {
  switch (kind) {
    case GateKind::Operstate:
      return "operstate";
    case GateKind::Address:
      return "address";
    case GateKind::Flags:
      return "flags";
    default:
      return "mtu";
  }
}

bool boundKind(GateKind kind) {
  return kind == GateKind::Mtu || kind == GateKind::Operstate || kind == GateKind::Address ||
         kind == GateKind::Flags;
}

}  // namespace

GateNode::GateNode(GateKind kind, const std::string& plain_text)
    : class_(mountTmpfs("/sys/class", "mode=0755")) {
  makeDirs("/sys/class/remount");
  const std::string attribute = std::string(kLoopbackDir) + "/" + attributeOf(kind);
  if (boundKind(kind)) {
    // A file can only be bound over an existing file, so an empty one is made first.
    writeFile(kGatePath, "", 0644);
    bind_.emplace(attribute, kGatePath, "", MS_BIND);
  } else if (kind == GateKind::Symlink) {
    makeSymlink(attribute, kGatePath);
  } else if (kind == GateKind::PlainFile) {
    writeFile(kGatePath, plain_text, 0644);
  }
}

void setLoopbackMtu(unsigned mtu) {
  const std::string path = std::string(kLoopbackDir) + "/mtu";
  const std::string text = std::to_string(mtu) + "\n";
  const int fd = static_cast<int>(check(open(path.c_str(), O_WRONLY | O_CLOEXEC), "open " + path));
  const ssize_t put = write(fd, text.data(), text.size());
  // close may overwrite the errno that fail is to report.
  const int error = errno;
  close(fd);
  errno = error;
  if (put != static_cast<ssize_t>(text.size())) fail("set the loopback mtu to " + text);
}

}  // namespace standins
