#include "orvek/platform/overlay_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace orvek {

// A file of the overlay. Its bytes are the disk file's below disk_valid, zeros above, and
// the written extents over both; so appending to a large log costs the new lines only.
struct OverlayEnv::Inode {
  std::string disk_path;  // the disk file the unwritten bytes come from; empty for none
  off_t disk_valid = 0;
  int disk_fd = -1;                  // open on the disk file while handles use the inode
  std::map<off_t, std::string> ext;  // written bytes: apart, in order
  off_t size = 0;
  int users = 0;
  bool dirty = false;  // written or cut since it came from the disk
  int mode = -1;       // permission bits given or set here; -1: the disk file's
};

struct OverlayEnv::Handle {
  std::shared_ptr<Inode> inode;  // null for a directory
  off_t pos = 0;
  bool read = false;
  bool write = false;
  bool append = false;
};

namespace {

int Fail(int e) {
  errno = e;
  return -1;
}

// Puts n bytes at off into the extents, joining every extent they overlap or touch.
void PutBytes(std::map<off_t, std::string>& ext, off_t off, const char* p, size_t n) {
  off_t end = off + static_cast<off_t>(n);
  auto lo = ext.upper_bound(off);
  if (lo != ext.begin()) {
    auto prev = std::prev(lo);
    if (prev->first + static_cast<off_t>(prev->second.size()) >= off) lo = prev;
  }
  if (lo == ext.end() || lo->first > end) {
    ext.emplace(off, std::string(p, n));
    return;
  }
  // lo overlaps or touches [off, end]. Grow it in place when it starts at or before off,
  // so a file written front to back is one extent appended to.
  if (lo->first > off) {
    std::string s(p, n);
    off_t lo_end = lo->first + static_cast<off_t>(lo->second.size());
    if (lo_end > end) s.append(lo->second, static_cast<size_t>(end - lo->first), std::string::npos);
    ext.erase(lo);
    lo = ext.emplace(off, std::move(s)).first;
  } else {
    std::string& s = lo->second;
    size_t at = static_cast<size_t>(off - lo->first);
    if (s.size() < at + n) s.resize(at + n);
    std::memcpy(s.data() + at, p, n);
  }
  // Extents after lo that the new bytes reach are joined into it.
  std::string& s = lo->second;
  auto it = std::next(lo);
  while (it != ext.end() && it->first <= lo->first + static_cast<off_t>(s.size())) {
    off_t s_end = lo->first + static_cast<off_t>(s.size());
    off_t it_end = it->first + static_cast<off_t>(it->second.size());
    if (it_end > s_end)
      s.append(it->second, static_cast<size_t>(s_end - it->first), std::string::npos);
    it = ext.erase(it);
  }
}

void CutBytes(std::map<off_t, std::string>& ext, off_t len) {
  auto it = ext.lower_bound(len);
  ext.erase(it, ext.end());
  if (!ext.empty()) {
    auto last = std::prev(ext.end());
    if (last->first + static_cast<off_t>(last->second.size()) > len)
      last->second.resize(static_cast<size_t>(len - last->first));
  }
}

}  // namespace

OverlayEnv::OverlayEnv(Env& base) : base_(base) {
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) cwd_ = buf;
}

OverlayEnv::~OverlayEnv() {
  for (auto& [fd, h] : handles_)
    if (h->inode) Release(*h->inode);
}

// Names are made absolute and freed of empty and "." parts, so that "net/1.MSG",
// "./net/1.MSG" and "net//1.MSG" are one file. ".." is left to the disk to resolve.
std::string OverlayEnv::Key(const std::string& path) const {
  if (path.empty()) return std::string();
  std::string abs = path[0] == '/' || cwd_.empty() ? path : cwd_ + "/" + path;
  std::string key;
  size_t i = 0;
  while (i <= abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string part = abs.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!key.empty() || abs[0] == '/') key += '/';
      key += part;
    }
    i = j + 1;
  }
  if (key.empty()) key = abs[0] == '/' ? "/" : ".";
  return key;
}

OverlayEnv::Lookup OverlayEnv::Find(const std::string& key) {
  Lookup l;
  auto it = names_.find(key);
  if (it != names_.end()) {
    l.entry = &it->second;
    l.kind = it->second.kind == Kind::Removed ? Kind::None : it->second.kind;
    return l;
  }
  if (!base_.Exists(key)) return l;
  int d = base_.Open(key, O_RDONLY | O_DIRECTORY);
  if (d >= 0) {
    base_.Close(d);
    l.kind = Kind::Dir;
  } else {
    l.kind = Kind::File;
  }
  return l;
}

int OverlayEnv::ParentError(const std::string& key) {
  size_t cut = key.find_last_of('/');
  std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : key.substr(0, cut);
  switch (Find(parent).kind) {
    case Kind::Dir:
      return 0;
    case Kind::File:
      return ENOTDIR;
    default:
      return ENOENT;
  }
}

std::shared_ptr<OverlayEnv::Inode> OverlayEnv::Adopt(const std::string& key) {
  // A descriptor opened for reading before is to see what is written from now on.
  auto r = reading_.find(key);
  if (r != reading_.end())
    if (std::shared_ptr<Inode> live = r->second.lock()) return live;
  int fd = base_.Open(key, O_RDONLY);
  if (fd < 0) return nullptr;
  off_t size = base_.FileSize(fd);
  base_.Close(fd);
  auto node = std::make_shared<Inode>();
  node->disk_path = key;
  node->disk_valid = node->size = size < 0 ? 0 : size;
  return node;
}

void OverlayEnv::Set(const std::string& key, const std::string& shown, Kind kind,
                     std::shared_ptr<Inode> inode) {
  Entry& e = names_[key];
  if (e.shown.empty()) e.shown = shown;
  e.kind = kind;
  e.inode = std::move(inode);
  e.serial = ++serial_;
}

OverlayEnv::Handle* OverlayEnv::Get(int fd) {
  auto it = handles_.find(fd);
  return it == handles_.end() ? nullptr : it->second.get();
}

void OverlayEnv::Release(Inode& node) {
  if (--node.users == 0 && node.disk_fd >= 0) {
    base_.Close(node.disk_fd);
    node.disk_fd = -1;
  }
}

int OverlayEnv::Open(const std::string& path, int flags, mode_t mode) {
  std::string key = Key(path);
  if (key.empty()) return Fail(ENOENT);
  int acc = flags & O_ACCMODE;
  bool wr = acc == O_WRONLY || acc == O_RDWR;
  bool creat = (flags & O_CREAT) != 0;
  auto handle = std::make_unique<Handle>();
  handle->read = acc != O_WRONLY;
  handle->write = wr;
  handle->append = (flags & O_APPEND) != 0;

  std::shared_ptr<Inode> node;
  if (!wr && !creat && names_.find(key) == names_.end()) {
    // A name the overlay has not touched, opened for reading: straight from the disk.
    auto r = reading_.find(key);
    if (r != reading_.end() && !(flags & O_DIRECTORY)) node = r->second.lock();
    if (!node) {
      int fd = base_.Open(key, flags & ~O_TRUNC);
      if (fd < 0) return -1;
      node = std::make_shared<Inode>();
      node->disk_path = key;
      node->disk_fd = fd;
      off_t size = base_.FileSize(fd);
      node->disk_valid = node->size = size < 0 ? 0 : size;
      if (!(flags & O_DIRECTORY)) reading_[key] = node;
    }
  } else {
    Lookup l = Find(key);
    if (l.kind != Kind::None && creat && (flags & O_EXCL)) return Fail(EEXIST);
    if (l.kind == Kind::Dir) {
      if (wr || creat) return Fail(EISDIR);
      handle->read = false;  // reads of a directory fail as they do on the disk
    } else if (l.kind == Kind::File) {
      if (flags & O_DIRECTORY) return Fail(ENOTDIR);
      node = l.entry ? l.entry->inode : nullptr;
      if (!node) {
        // A file the run could not write is refused here too; the disk is only asked, since
        // even an open for writing without a write is an event for those who watch the file.
        if (wr && base_.Access(key, W_OK) != 0) return -1;
        node = Adopt(key);
        if (!node) return -1;
        Set(key, path, Kind::File, node);
      }
      if ((flags & O_TRUNC) && wr) {
        node->size = node->disk_valid = 0;
        node->ext.clear();
        node->dirty = true;
      }
    } else {
      if (!creat) return Fail(ENOENT);
      if (int e = ParentError(key)) return Fail(e);
      node = std::make_shared<Inode>();
      node->dirty = true;
      node->mode = static_cast<int>(mode & 07777);
      Set(key, path, Kind::File, node);
    }
  }
  handle->inode = node;
  if (node) ++node->users;
  int fd = next_fd_++;
  handles_[fd] = std::move(handle);
  return fd;
}

ssize_t OverlayEnv::ReadAt(Inode& node, off_t off, char* buf, size_t n) {
  if (off >= node.size) return 0;
  n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(n), node.size - off));
  off_t end = off + static_cast<off_t>(n);
  std::memset(buf, 0, n);
  if (off < node.disk_valid) {
    if (node.disk_fd < 0) node.disk_fd = base_.Open(node.disk_path, O_RDONLY);
    if (node.disk_fd < 0) return Fail(EIO);
    size_t dn = static_cast<size_t>(std::min(end, node.disk_valid) - off);
    if (base_.Seek(node.disk_fd, off, SEEK_SET) < 0) return -1;
    size_t got = 0;
    if (!ReadFull(base_, node.disk_fd, buf, dn, &got) && got == 0 && dn > 0) return Fail(EIO);
  }
  auto it = node.ext.upper_bound(off);
  if (it != node.ext.begin()) --it;
  for (; it != node.ext.end() && it->first < end; ++it) {
    off_t a = std::max(off, it->first);
    off_t b = std::min(end, it->first + static_cast<off_t>(it->second.size()));
    if (a < b)
      std::memcpy(buf + (a - off), it->second.data() + (a - it->first), static_cast<size_t>(b - a));
  }
  return static_cast<ssize_t>(n);
}

ssize_t OverlayEnv::Read(int fd, void* buf, size_t n) {
  Handle* h = Get(fd);
  if (!h) return Fail(EBADF);
  if (!h->inode) return Fail(EISDIR);
  if (!h->read) return Fail(EBADF);
  ssize_t r = ReadAt(*h->inode, h->pos, static_cast<char*>(buf), n);
  if (r > 0) h->pos += r;
  return r;
}

ssize_t OverlayEnv::Write(int fd, const void* buf, size_t n) {
  Handle* h = Get(fd);
  if (!h || !h->write || !h->inode) return Fail(EBADF);
  Inode& node = *h->inode;
  if (h->append) h->pos = node.size;
  if (n == 0) return 0;
  PutBytes(node.ext, h->pos, static_cast<const char*>(buf), n);
  h->pos += static_cast<off_t>(n);
  node.size = std::max(node.size, h->pos);
  node.dirty = true;
  return static_cast<ssize_t>(n);
}

off_t OverlayEnv::Seek(int fd, off_t off, int whence) {
  Handle* h = Get(fd);
  if (!h) return Fail(EBADF);
  off_t size = h->inode ? h->inode->size : 0;
  off_t at;
  switch (whence) {
    case SEEK_SET:
      at = off;
      break;
    case SEEK_CUR:
      at = h->pos + off;
      break;
    case SEEK_END:
      at = size + off;
      break;
    default:
      return Fail(EINVAL);
  }
  if (at < 0) return Fail(EINVAL);
  h->pos = at;
  return at;
}

int OverlayEnv::Close(int fd) {
  auto it = handles_.find(fd);
  if (it == handles_.end()) return Fail(EBADF);
  std::shared_ptr<Inode> node = it->second->inode;
  handles_.erase(it);
  if (node) {
    Release(*node);
    auto r = reading_.find(node->disk_path);
    if (node->users == 0 && r != reading_.end() && r->second.lock() == node) reading_.erase(r);
  }
  return 0;
}

int OverlayEnv::Truncate(int fd, off_t len) {
  Handle* h = Get(fd);
  if (!h) return Fail(EBADF);
  if (!h->write || !h->inode || len < 0) return Fail(EINVAL);
  Inode& node = *h->inode;
  CutBytes(node.ext, len);
  node.disk_valid = std::min(node.disk_valid, len);
  node.size = len;
  node.dirty = true;
  return 0;
}

int OverlayEnv::Sync(int fd) { return Get(fd) ? 0 : Fail(EBADF); }

off_t OverlayEnv::FileSize(int fd) {
  Handle* h = Get(fd);
  if (!h) return Fail(EBADF);
  return h->inode ? h->inode->size : 0;
}

int OverlayEnv::Rename(const std::string& from, const std::string& to) {
  std::string kf = Key(from), kt = Key(to);
  if (kf.empty() || kt.empty()) return Fail(ENOENT);
  Lookup lf = Find(kf);
  if (lf.kind == Kind::None) return Fail(ENOENT);
  // The run renames files only; moving a whole tree is beyond the overlay.
  if (lf.kind == Kind::Dir) return Fail(EXDEV);
  if (kf == kt) return 0;
  if (Find(kt).kind == Kind::Dir) return Fail(EISDIR);
  if (int e = ParentError(kt)) return Fail(e);
  std::shared_ptr<Inode> node = lf.entry ? lf.entry->inode : Adopt(kf);
  if (!node) return -1;
  Set(kt, to, Kind::File, node);
  Set(kf, from, Kind::Removed, nullptr);
  return 0;
}

int OverlayEnv::Remove(const std::string& path) {
  std::string key = Key(path);
  Lookup l = Find(key);
  if (l.kind == Kind::None) return Fail(ENOENT);
  if (l.kind == Kind::Dir) return Fail(EISDIR);
  Set(key, path, Kind::Removed, nullptr);
  return 0;
}

int OverlayEnv::Link(const std::string& from, const std::string& to) {
  std::string kf = Key(from), kt = Key(to);
  if (kf.empty() || kt.empty()) return Fail(ENOENT);
  Lookup lf = Find(kf);
  if (lf.kind == Kind::None) return Fail(ENOENT);
  if (lf.kind == Kind::Dir) return Fail(EPERM);
  if (Find(kt).kind != Kind::None) return Fail(EEXIST);
  if (int e = ParentError(kt)) return Fail(e);
  std::shared_ptr<Inode> node = lf.entry ? lf.entry->inode : nullptr;
  if (!node) {
    // Both names must share what either is given later, as a hard link does.
    node = Adopt(kf);
    if (!node) return -1;
    Set(kf, from, Kind::File, node);
  }
  Set(kt, to, Kind::File, node);
  return 0;
}

int OverlayEnv::Mkdir(const std::string& path) {
  std::string key = Key(path);
  if (key.empty()) return Fail(ENOENT);
  if (Find(key).kind != Kind::None) return Fail(EEXIST);
  if (int e = ParentError(key)) return Fail(e);
  Set(key, path, Kind::Dir, nullptr);
  return 0;
}

int OverlayEnv::Access(const std::string& path, int mode) {
  std::string key = Key(path);
  auto it = names_.find(key);
  if (it == names_.end()) return base_.Access(key, mode);
  // What the overlay made is the run's own: it may read and write it.
  return it->second.kind == Kind::Removed ? Fail(ENOENT) : 0;
}

bool OverlayEnv::Exists(const std::string& path) {
  std::string key = Key(path);
  return !key.empty() && Find(key).kind != Kind::None;
}

bool OverlayEnv::ListDir(const std::string& dir, std::vector<DirEntry>& out) {
  std::string key = Key(dir.empty() ? "." : dir);
  Lookup l = Find(key);
  if (l.kind != Kind::Dir) {
    Fail(l.kind == Kind::File ? ENOTDIR : ENOENT);
    return false;
  }
  std::vector<DirEntry> disk;
  if (!l.entry && !base_.ListDir(key, disk)) return false;
  std::string prefix = key == "/" ? "/" : key + "/";
  std::set<std::string> seen;
  for (DirEntry& e : disk) {
    seen.insert(e.name);
    auto it = names_.find(prefix + e.name);
    if (it == names_.end()) {
      out.push_back(std::move(e));
      continue;
    }
    if (it->second.kind == Kind::Removed) continue;
    out.push_back(DirEntry{e.name, it->second.kind == Kind::File});
  }
  for (auto it = names_.lower_bound(prefix);
       it != names_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    std::string name = it->first.substr(prefix.size());
    if (name.find('/') != std::string::npos || seen.count(name)) continue;
    if (it->second.kind == Kind::File || it->second.kind == Kind::Dir)
      out.push_back(DirEntry{name, it->second.kind == Kind::File});
  }
  return true;
}

int OverlayEnv::Lock(int fd, off_t, off_t, int) { return Get(fd) ? 0 : Fail(EBADF); }
int OverlayEnv::Unlock(int fd, off_t, off_t) { return Get(fd) ? 0 : Fail(EBADF); }

int OverlayEnv::RunCommand(const std::string& cmd) {
  commands_.push_back(cmd);
  return 0;
}

void OverlayEnv::Out(const std::string& text) {
  if (console_tap_)
    console_tap_(false, text);
  else
    base_.Out(text);
}

void OverlayEnv::Err(const std::string& text) {
  if (console_tap_)
    console_tap_(true, text);
  else
    base_.Err(text);
}

std::vector<OverlayEnv::Change> OverlayEnv::Changes() const {
  std::vector<Change> out;
  for (const auto& [key, e] : names_) {
    uint64_t serial = e.serial;
    bool on_disk = base_.Exists(key);
    switch (e.kind) {
      case Kind::File:
        if (!on_disk)
          out.push_back({e.shown, key, Change::Created, serial});
        else if (e.inode->dirty || e.inode->disk_path != key)
          out.push_back({e.shown, key, Change::Changed, serial});
        break;
      case Kind::Dir:
        out.push_back({e.shown, key, Change::DirCreated, serial});
        break;
      case Kind::Removed:
        if (on_disk) out.push_back({e.shown, key, Change::Removed, serial});
        break;
      case Kind::None:
        break;
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Change& a, const Change& b) { return a.serial < b.serial; });
  return out;
}

int OverlayEnv::FileMode(int fd) {
  Handle* h = Get(fd);
  if (!h || !h->inode) return Fail(EBADF);
  if (h->inode->mode >= 0) return h->inode->mode;
  if (h->inode->disk_fd >= 0) return base_.FileMode(h->inode->disk_fd);
  return 0644;
}

int OverlayEnv::Chmod(int fd, mode_t mode) {
  Handle* h = Get(fd);
  if (!h || !h->inode) return Fail(EBADF);
  h->inode->mode = static_cast<int>(mode & 07777);
  return 0;
}

std::string OverlayEnv::ResolveLink(const std::string& path) {
  // A name the overlay made or changed is its own file; one it has not touched may be a
  // link on the disk.
  return names_.count(Key(path)) ? path : base_.ResolveLink(path);
}

void OverlayEnv::Identify(const Inode& node, FileInfo& info) {
  info.regular = true;
  info.link = false;
  // A file of the disk is what the disk says it is (a pipe opened for reading stays one).
  if ((node.disk_fd >= 0 && base_.Stat(node.disk_fd, info)) ||
      (!node.disk_path.empty() && base_.LStat(node.disk_path, info))) {
    info.link = false;
    return;
  }
  info.dev = ~uint64_t{0};  // no disk device has this number
  info.ino = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&node));
}

bool OverlayEnv::Stat(int fd, FileInfo& info) {
  Handle* h = Get(fd);
  if (!h) {
    errno = EBADF;
    return false;
  }
  info = FileInfo{};
  if (!h->inode) return true;  // a directory
  Identify(*h->inode, info);
  return true;
}

bool OverlayEnv::LStat(const std::string& path, FileInfo& info) {
  std::string key = Key(path);
  auto it = names_.find(key);
  if (it == names_.end()) return base_.LStat(key, info);
  info = FileInfo{};
  switch (it->second.kind) {
    case Kind::File:
      Identify(*it->second.inode, info);
      return true;
    case Kind::Dir:
      return true;
    default:
      errno = ENOENT;
      return false;
  }
}

}  // namespace orvek
