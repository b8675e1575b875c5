// Files in memory answer as the disk does: the same calls on both give the same results,
// errors and bytes. A test moved to memory then still shows what it showed on the disk.
#include "tests/support/mem_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::TempDir;

// Runs the same calls under `root` and writes down what each gave.
std::vector<std::string> Calls(Env& env, const std::string& root) {
  std::vector<std::string> log;
  // Results that fail also log errno's text, so the two logs match only when the errors match as
  // well.
  auto note = [&](const std::string& what, long r) {
    log.push_back(what + " = " + std::to_string(r) +
                  (r < 0 ? std::string(" ") + std::strerror(errno) : ""));
  };
  // Reads back through the same env; "(none)" stands for a file that would not open.
  auto bytes = [&](const std::string& name) {
    std::string out;
    int fd = env.Open(root + "/" + name, O_RDONLY);
    if (fd < 0) return std::string("(none)");
    char buf[64];
    for (ssize_t n; (n = env.Read(fd, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    env.Close(fd);
    return out;
  };
  const std::string a = root + "/a", b = root + "/b", c = root + "/c", d = root + "/d";
  errno = 0;
  // Descriptors differ between the two envs, so opens are logged only as success (0) or failure
  // (-1).
  note("open missing", env.Open(a, O_RDONLY) >= 0 ? 0 : -1);
  note("create in a missing directory", env.Open(root + "/no/a", O_WRONLY | O_CREAT) >= 0 ? 0 : -1);
  int fd = env.Open(a, O_RDWR | O_CREAT, 0644);
  note("create", fd >= 0 ? 0 : -1);
  note("write", env.Write(fd, "hello", 5));
  note("seek", env.Seek(fd, 1, SEEK_SET));
  char buf[8] = {};
  note("read", env.Read(fd, buf, 3));
  log.push_back(std::string(buf));
  note("size", env.FileSize(fd));
  // Seeking to 8 on a 5-byte file and writing one byte must leave bytes 5 to 7 as zeros:
  // "hello\0\0\0!" is 9 bytes.
  note("seek past the end", env.Seek(fd, 8, SEEK_SET));
  note("write past the end", env.Write(fd, "!", 1));
  log.push_back(bytes("a") == std::string("hello\0\0\0!", 9) ? "hole of zeros" : "no hole");
  note("truncate", env.Truncate(fd, 2));
  note("size after truncate", env.FileSize(fd));
  note("close", env.Close(fd));
  // The descriptor is already closed, so both envs must fail this the same way.
  note("close again", env.Close(fd));
  note("exclusive create of an existing name",
       env.Open(a, O_WRONLY | O_CREAT | O_EXCL) >= 0 ? 0 : -1);
  // After the truncate to 2, appending "y" makes the file "hey".
  fd = env.Open(a, O_WRONLY | O_APPEND);
  note("append", env.Write(fd, "y", 1));
  note("read of a file open for writing only", env.Read(fd, buf, 1));
  env.Close(fd);
  log.push_back("a: " + bytes("a"));
  note("link", env.Link(a, b));
  // Linking onto a name that exists must fail.
  note("link over an existing name", env.Link(a, b));
  fd = env.Open(b, O_RDONLY);
  FileInfo fa, fb;
  note("stat", env.Stat(fd, fb) ? 0 : -1);
  // The disk counts two names for the file, and MemEnv must report the same count.
  log.push_back("names " + std::to_string(fb.nlink));
  note("write of a file open for reading only", env.Write(fd, "z", 1));
  env.Close(fd);
  env.LStat(a, fa);
  log.push_back(fa.same(fb) ? "one file" : "two files");
  fd = env.Open(c, O_WRONLY | O_CREAT | O_TRUNC);
  env.Write(fd, "old", 3);
  env.Close(fd);
  // Renaming b onto c frees c's old bytes and leaves b missing, so this logs "b: (none), c: hey".
  note("rename over an existing file", env.Rename(b, c));
  log.push_back("b: " + bytes("b") + ", c: " + bytes("c"));
  note("remove", env.Remove(a));
  note("remove missing", env.Remove(a));
  note("rename missing", env.Rename(a, b));
  // Removing a leaves the file reachable as c.
  log.push_back("c after its other name went: " + bytes("c"));
  note("mkdir", env.Mkdir(d));
  note("mkdir again", env.Mkdir(d));
  note("mkdir in a missing directory", env.Mkdir(root + "/no/d"));
  note("open a directory for writing", env.Open(d, O_WRONLY) >= 0 ? 0 : -1);
  note("access", env.Access(c, R_OK | W_OK));
  note("access missing", env.Access(a, R_OK));
  log.push_back(std::string("exists ") + (env.Exists(c) ? "c " : "") + (env.Exists(a) ? "a" : ""));
  std::vector<DirEntry> entries;
  note("list", env.ListDir(root, entries) ? 0 : -1);
  // ListDir gives no fixed order, so entries are sorted before logging.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  for (const DirEntry& e : entries) log.push_back(e.name + (e.regular ? " file" : " other"));
  // `entries` is not cleared first; only the call's result is logged.
  note("list missing", env.ListDir(root + "/no", entries) ? 0 : -1);
  return log;
}

TEST(MemEnv, AnswersAsTheDiskDoes) {
  TempDir dir;
  PosixEnv disk;
  MemEnv mem;
  // The memory disk holds only "/", so the run's root must be made first.
  ASSERT_EQ(mem.Mkdir("/t"), 0);
  // No log line holds the root path, so the run in memory compares with the run in a temporary
  // directory on disk.
  EXPECT_EQ(Calls(mem, "/t"), Calls(disk, dir.path()));
}

TEST(MemEnv, TouchesNoDisk) {
  MemEnv mem;
  // The process id keeps the name from matching an existing directory; the check afterwards shows
  // that nothing was made on the real disk.
  const std::string name = "/orvek-mem-env-test-" + std::to_string(::getpid());
  mem.Put(name + "/sub/file", "bytes");
  EXPECT_EQ(mem.Get(name + "/sub/file"), "bytes");
  EXPECT_FALSE(testing::FileExists(name));
  EXPECT_EQ(mem.Get("/no/such/file"), "");
}

// Faults apply to the files in memory as to those on the disk.
TEST(FakeMemEnv, FaultsApplyToFilesInMemory) {
  FakeMemEnv env;
  env.Put("/hub/f", "");
  // Only the first Write of "/hub/f" fails; the next one succeeds.
  env.FailNth(FaultEnv::Op::Write, 1, ENOSPC, "/hub/f");
  int fd = env.Open("/hub/f", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(env.Write(fd, "x", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(env.Write(fd, "x", 1), 1);
  env.Close(fd);
  // With 3 bytes of room, a 4-byte write stores "abc" and the next write fails. The file then
  // reads "x" followed by "abc".
  env.FillDisk(3);
  fd = env.Open("/hub/f", O_WRONLY | O_APPEND);
  EXPECT_EQ(env.Write(fd, "abcd", 4), 3);  // what fits
  EXPECT_EQ(env.Write(fd, "e", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  env.Close(fd);
  EXPECT_EQ(env.Get("/hub/f"), "xabc");
}

}  // namespace
}  // namespace orvek
