/*
 * Prepares the words and environment of a launch for another user. The constructor opens its
 * temporary folder to others and sends each word through copied(), which keeps the word or puts a
 * copy of its file in that folder. Copying the KitKat starter also copies its two file trees and
 * records where they went, and options() hands those places on as environment variables.
 */
#include "other_user.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "failure.h"

namespace {

constexpr char kStarter[] = "kitkat_start";

// Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is the name.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool isFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The regular files of `from` and of its folders, copied below `to` with their modes.
void copyTree(const std::string& from, const std::string& to) {
  standins::makeDirs(to);
  DIR* dir = opendir(from.c_str());
  if (dir == nullptr) standins::fail("opendir " + from);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // lstat does not follow links, so a symbolic link counts as neither folder nor file and is
    // left out.
    if (lstat((from + "/" + name).c_str(), &status) != 0) standins::fail("lstat " + from + "/" + name);
    if (S_ISDIR(status.st_mode)) copyTree(from + "/" + name, to + "/" + name);
    if (S_ISREG(status.st_mode))
      standins::writeFile(to + "/" + name, standins::readFile(from + "/" + name),
                          status.st_mode & 0777);
  }
  closedir(dir);
}

// Where KitKat's starter finds its files: its environment, else where the build put them.
std::string kitKatDir(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : built_in;
}

}  // namespace

bool othersReach(const std::string& path) {
  struct stat status {};
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &status) != 0) return false;
  // A folder or an owner-executable file needs read and execute for others (0750 fails, 0755
  // passes); a 0644 data file needs read alone.
  const mode_t wanted = S_ISDIR(status.st_mode) || (status.st_mode & S_IXUSR) ? S_IROTH | S_IXOTH
                                                                               : S_IROTH;
  if ((status.st_mode & wanted) != wanted) return false;
  // Checks each folder between the root and the last name: /a and /a/b for /a/b/c.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (stat(path.substr(0, slash).c_str(), &status) != 0 || !(status.st_mode & S_IXOTH))
      return false;
  }
  return true;
}

OtherUserLaunch::OtherUserLaunch(const std::vector<std::string>& words) {
  if (chmod(dir_.path().c_str(), 0755) != 0) standins::fail("chmod " + dir_.path());
  for (const std::string& word : words) words_.push_back(copied(word));
}

std::string OtherUserLaunch::copied(const std::string& word) {
  // Words that name no regular file, such as options, stay as they are. A relative file name is
  // copied, since othersReach refuses it.
  if (!isFile(word) || othersReach(word)) return word;
  const std::string copy = dir_.path() + "/" + baseName(word);
  // The copies lie side by side under their base names, so a second file of the same name would
  // overwrite the first.
  if (isFile(copy)) standins::fail("two files of the launch are named " + baseName(word));
  standins::writeFile(copy, standins::readFile(word), 0755);
  if (baseName(word) == kStarter) copyKitKatFiles();
  return copy;
}

void OtherUserLaunch::copyKitKatFiles() {
  const std::string system = dir_.path() + "/kitkat-system";
  const std::string test = dir_.path() + "/kitkat-test";
  copyTree(kitKatDir("KITKAT_SYSTEM_DIR", KITKAT_SYSTEM_DIR), system);
  copyTree(kitKatDir("KITKAT_TEST_DIR", KITKAT_TEST_DIR), test);
  environment_ = {{"KITKAT_SYSTEM_DIR", system}, {"KITKAT_TEST_DIR", test}};
}

standins::RunOptions OtherUserLaunch::options(uid_t uid, gid_t gid) const {
  standins::RunOptions options;
  options.uid = uid;
  options.gid = gid;
  // The callback captures this copy, so it holds no pointer into the object.
  const auto environment = environment_;
  options.prepare = [environment] {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  };
  return options;
}
