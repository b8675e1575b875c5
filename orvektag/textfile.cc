/*
 * Reads a file whole along with its permission bits, splits bytes into lines that keep their own
 * line ends, derives a backup name, resolves a symbolic link and replaces a file through a
 * temporary file. replacefile writes and syncs the temporary file with the old mode, then makes
 * the backup by hard link or else by copy, then renames the temporary file over the path and syncs
 * the directory. Each failing step removes the temporary file before returning.
 */
#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvektag {

namespace {

bool writeall(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string dirof(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes `data` into a new file `path` (which must not exist) and syncs it.
bool writenew(const std::string& path, mode_t mode, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = writeall(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // A partial copy is removed, so a backup made this way exists whole or not at all.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

void syncdir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ReadResult readwhole(const std::string& path, FileContent& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::kCannotOpen;
  struct stat st;
  // If fstat fails, out.mode keeps whatever it held (0644 for a new FileContent).
  if (::fstat(fd, &st) == 0) out.mode = st.st_mode & 07777;
  out.bytes.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadResult::kCannotRead;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::kOk;
}

std::vector<Line> splitlines(std::string_view bytes) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back({bytes.substr(start), {}});
      break;
    }
    size_t textend = lf > start && bytes[lf - 1] == '\r' ? lf - 1 : lf;
    // "a\r\nb" gives {"a","\r\n"} then {"b",""}; "\r\n" alone gives empty text with the end
    // "\r\n".
    lines.push_back(
        {bytes.substr(start, textend - start), bytes.substr(textend, lf + 1 - textend)});
    start = lf + 1;
  }
  return lines;
}

std::string_view lineendof(std::string_view bytes) {
  size_t lf = bytes.find('\n');
  // Only the first LF decides; an LF at offset 0 has no CR before it, so it gives LF.
  if (lf != std::string_view::npos && (lf == 0 || bytes[lf - 1] != '\r')) return "\n";
  return "\r\n";
}

std::string resolvelink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  std::free(real);
  return out;
}

std::string backupname(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t namestart = slash == std::string::npos ? 0 : slash + 1;
  // For "sub/ab", namestart is 4 and two characters are left, so the cut stays at 4 and the result
  // is "sub/OLD"; for "squish.cfg" the cut is at 7, giving "squish.OLD".
  size_t cut = path.size() - namestart >= 3 ? path.size() - 3 : namestart;
  return path.substr(0, cut) + "OLD";
}

ReplaceResult replacefile(const std::string& path, const FileContent& old,
                          const std::string& backup, std::string_view content) {
  // Deleting "the old backup" would delete the file itself.
  if (backup == path) return ReplaceResult::kSameName;

  // Same directory as path, so the rename does not cross file systems.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return ReplaceResult::kCannotWrite;
  // fchmod gives the new file the old mode instead of mkstemp's 0600.
  bool ok = writeall(fd, content) && ::fchmod(fd, old.mode) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return ReplaceResult::kCannotWrite;
  }

  ::unlink(backup.c_str());
  if (::link(path.c_str(), backup.c_str()) != 0 && !writenew(backup, old.mode, old.bytes)) {
    ::unlink(tmp.c_str());
    return ReplaceResult::kCannotBackup;
  }

  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return ReplaceResult::kCannotRename;
  }
  syncdir(dirof(path));
  return ReplaceResult::kOk;
}

}  // namespace orvektag
