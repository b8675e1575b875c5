// Replacing a file whole. The new content is written into a temporary file in the file's
// own directory, flushed and synced; the previous content is kept under a backup name (a
// hard link, or a copy where links fail); then one rename puts the new file in place. There
// is never a moment without the file, and a crash leaves the old or the new content whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvek/platform/env.h"

namespace orvek {

// The new content of `target`, written through a buffer into a temporary file beside it.
// The first failure is kept (as an errno) and makes Finish fail. The temporary file is
// removed when the object goes, unless Finish succeeded: a finished file is the caller's.
class NewFile {
 public:
  NewFile(Env& env, std::string target);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Creates the temporary file with the permission bits `mode` (-1: the default ones).
  bool Create(int mode);
  void Put(std::string_view s);
  // Writes what is buffered, syncs and closes. False when anything failed so far.
  bool Finish();

  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  int error() const { return err_; }

 private:
  void Flush();
  void Fail();

  Env& env_;
  std::string target_;
  std::string path_;
  int fd_ = -1;
  int err_ = 0;
  bool finished_ = false;
  std::string buf_;
};

enum class Swap {
  kDone,      // the new content has the file's name; the backup holds the old content
  kNoBackup,  // no backup could be made: the file is untouched, the new file stays
  kNoRename,  // the backup is made but the new file could not take the name; it stays
};

// Makes `backup` hold the content of `target` (an older backup is deleted first), then moves
// `temp` over `target` with one rename. A backup name equal to the target's is no backup.
Swap SwapIn(Env& env, const std::string& temp, const std::string& target,
            const std::string& backup);

// The backup name of a file: its directory and name without the extension, then ".OLD"
// (squish.cfg gives squish.OLD; a name without an extension gets ".OLD" added).
std::string BackupName(const std::string& path);

// The backup name of `path` when other files are replaced in the same run: BackupName(path)
// unless that names one of `others` (the other files and the backup names already given
// out), else the whole name of the file followed by ".OLD" (squish.bbs.OLD beside
// squish.cfg's squish.OLD), with ".OLD" added again for as long as that names one too.
// Two names are the same when their file names are and their directories are one.
std::string BackupNameBeside(Env& env, const std::string& path,
                             const std::vector<std::string>& others);

}  // namespace orvek
