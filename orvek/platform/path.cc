#include "orvek/platform/path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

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

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         EqualNoCase(std::string(s.substr(0, prefix.size())), std::string(prefix));
}

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = std::toupper(static_cast<unsigned char>(a[i]));
    int y = std::toupper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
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
