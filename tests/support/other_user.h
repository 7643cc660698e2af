// A program of the build run as another user than root. The build's folders
// may be closed to other users (a checkout in root's home, in a folder made by
// mktemp -d, or one closed on purpose, as the test command does under CI), so
// that user runs copies of the files of the launch it could not reach: the
// program and the emulator's words that name files, and, for KitKat's starter
// (kitkat_start), KitKat's linker and libraries and the build's test folder,
// which the copied starter finds through its environment.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "standins.h"

class OtherUserLaunch {
 public:
  // words: the emulator's words, then the program.
  explicit OtherUserLaunch(const std::vector<std::string>& words);
  OtherUserLaunch(const OtherUserLaunch&) = delete;
  OtherUserLaunch& operator=(const OtherUserLaunch&) = delete;

  // The launch's words, with each file others could not reach replaced by its copy.
  const std::vector<std::string>& words() const { return words_; }
  // Options that run the launch as uid and gid, with the copies' environment.
  standins::RunOptions options(uid_t uid, gid_t gid) const;

 private:
  std::string copied(const std::string& word);
  void copyKitKatFiles();

  standins::TempDir dir_;
  std::vector<std::string> words_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

// Whether a user other than root and the owner may reach path: every
// directory above it searchable by others, and the file itself readable and,
// for a program, runnable by them.
bool othersReach(const std::string& path);
