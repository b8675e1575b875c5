// Text files for orvektag: read whole, split into lines, replace safely.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvektag {

enum class ReadResult { kOk, kCannotOpen, kCannotRead };

struct FileContent {
  std::string bytes;
  mode_t mode = 0644;
};

ReadResult readwhole(const std::string& path, FileContent& out);

// One line: its text without the line end, and the line end as it stands in
// the file ("\r\n", "\n", or empty for a last line without one).  A CR counts
// as part of the line end only right before the LF.  Lines have no length
// limit: a long line is never taken for several.
struct Line {
  std::string_view text;
  std::string_view end;
};

std::vector<Line> splitlines(std::string_view bytes);

// The line end a file already uses (its first one); CR LF for a file
// without any.
std::string_view lineendof(std::string_view bytes);

// The backup name: the path with the last three characters of its file name
// replaced by "OLD" (squish.cfg gives squish.OLD; a name shorter than three
// characters is replaced as a whole).
std::string backupname(const std::string& path);
// The file a symbolic link leads to; the path itself for any other file.
std::string resolvelink(const std::string& path);

enum class ReplaceResult { kOk, kSameName, kCannotWrite, kCannotBackup, kCannotRename };

// Replaces the file at `path`, whose current content is `old`, by `content`.
// The new content goes into a temporary file in the same directory and is
// synced; the old file becomes `backup` by a hard link (a copy where links
// are refused), and the temporary file is renamed over `path`.  At no moment
// is `path` missing or partly written; on any failure it is left as it was
// and the temporary file is removed.
ReplaceResult replacefile(const std::string& path, const FileContent& old,
                          const std::string& backup, std::string_view content);

}  // namespace orvektag
