#include "orvek/platform/path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "orvek/platform/text.h"

namespace orvek {

char PathSeparator(const std::string& dir) {
  bool back = dir.find('\\') != std::string::npos;
  bool fwd = dir.find('/') != std::string::npos;
  return back && !fwd ? '\\' : '/';
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == '\\' || last == ':') return dir + name;
  return dir + PathSeparator(dir) + name;
}

void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  size_t cut = path.find_last_of("/\\:");
  if (cut == std::string::npos) {
    if (dir) dir->clear();
    if (name) *name = path;
    return;
  }
  if (dir) *dir = path.substr(0, cut + 1);
  if (name) *name = path.substr(cut + 1);
}

std::string DirForListing(const std::string& dir) { return dir.empty() ? "." : dir; }

bool IsMsgName(const std::string& name) {
  if (name.size() < 5) return false;
  return EqualNoCase(name.substr(name.size() - 4), ".MSG");
}

int CreateTemp(Env& env, const std::string& dir, std::string* path) {
  static unsigned counter = 0;
  static const unsigned pid = static_cast<unsigned>(getpid());  // asked once: a call per reply
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[32];
    // The counter is not cut to three digits: a run holds thousands of replies in
    // temporary files at once, and the names must not come round to one still in use.
    std::snprintf(name, sizeof name, "ORVK%04x%03x.TMP", pid & 0xFFFF, counter++);
    std::string p = JoinPath(dir, name);
    int fd = env.Open(p, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      *path = p;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace orvek
