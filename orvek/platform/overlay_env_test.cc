// The in-memory overlay over the disk: what a run on it sees, and that the disk keeps every
// byte it had.
#include "orvek/platform/overlay_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::ReadFile;
using testing::Snapshot;
using testing::TempDir;
using testing::WriteFile;

std::string Slurp(Env& env, const std::string& path) {
  int fd = env.Open(path, O_RDONLY);
  if (fd < 0) return "<none>";
  std::string s;
  char buf[7];  // small reads cross extent borders
  ssize_t r;
  while ((r = env.Read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(r));
  env.Close(fd);
  return s;
}

// A failed ASSERT here returns from this helper only, so the calling test goes on and later checks
// report the damage.
void Put(Env& env, const std::string& path, const std::string& bytes, int flags) {
  int fd = env.Open(path, O_WRONLY | flags, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_TRUE(WriteFull(env, fd, bytes.data(), bytes.size()));
  env.Close(fd);
}

// A trailing "/" marks every entry that is not a regular file. The names are sorted, so
// comparisons do not depend on the order ListDir gives.
std::vector<std::string> Names(Env& env, const std::string& dir) {
  std::vector<DirEntry> entries;
  EXPECT_TRUE(env.ListDir(dir, entries)) << dir;
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name + (e.regular ? "" : "/"));
  std::sort(out.begin(), out.end());
  return out;
}

// Each test runs on a small tree made on the disk before the overlay is used. TearDown then checks
// that the disk still holds exactly what the snapshot recorded.
class Overlay : public ::testing::Test {
 protected:
  Overlay() : ov(env) {
    WriteFile(dir / "cfg", "line 1\r\nline 2\r\n");
    WriteFile(dir / "log", "old log\r\n");
    ::mkdir((dir / "net").c_str(), 0755);
    WriteFile(dir / "net/1.MSG", "request");
    before = Snapshot(dir.path());
  }
  // Runs after every test, so each test also proves that nothing it did through `ov` reached the
  // disk.
  void TearDown() override { EXPECT_EQ(Snapshot(dir.path()), before) << "the disk changed"; }

  TempDir dir;
  FakeEnv env;
  OverlayEnv ov;
  std::map<std::string, std::string> before;
};

// Covers appending, creating, cutting, removing, making a directory, and creating inside the new
// directory. It then checks reads, existence, access, listings and the change list against all of
// them.
TEST_F(Overlay, WritesAreSeenByLaterCallsAndNeverReachTheDisk) {
  Put(ov, dir / "log", "new line\r\n", O_APPEND);
  Put(ov, dir / "net/3.MSG", "reply", O_CREAT | O_EXCL);
  Put(ov, dir / "cfg", "short", O_TRUNC);
  EXPECT_EQ(ov.Remove(dir / "net/1.MSG"), 0);
  ASSERT_EQ(ov.Mkdir(dir / "new"), 0);
  Put(ov, dir / "new/x", "in a new directory", O_CREAT);

  EXPECT_EQ(Slurp(ov, dir / "log"), "old log\r\nnew line\r\n");
  EXPECT_EQ(Slurp(ov, dir / "net/3.MSG"), "reply");
  EXPECT_EQ(Slurp(ov, dir / "cfg"), "short");
  // The removed disk file is gone for the overlay while the disk copy stays (checked in TearDown).
  EXPECT_EQ(Slurp(ov, dir / "net/1.MSG"), "<none>");
  EXPECT_EQ(Slurp(ov, dir / "new/x"), "in a new directory");
  EXPECT_TRUE(ov.Exists(dir / "net/3.MSG"));
  EXPECT_FALSE(ov.Exists(dir / "net/1.MSG"));
  EXPECT_EQ(ov.Access(dir / "net/3.MSG", W_OK), 0);
  EXPECT_EQ(ov.Access(dir / "cfg", R_OK | W_OK), 0);
  EXPECT_EQ(ov.Access(dir / "net/1.MSG", R_OK), -1);
  EXPECT_EQ(ov.Access(dir / "nope", R_OK), -1);
  EXPECT_EQ(Names(ov, dir / "net"), std::vector<std::string>{"3.MSG"});
  // The directory made only in the overlay is listed beside the disk's entries.
  EXPECT_EQ(Names(ov, dir.path()), (std::vector<std::string>{"cfg", "log", "net/", "new/"}));
  EXPECT_EQ(Names(ov, dir / "new"), std::vector<std::string>{"x"});
  // One file under three spellings of its name.
  EXPECT_EQ(Slurp(ov, dir.path() + "/./net//3.MSG"), "reply");

  using C = OverlayEnv::Change;
  // The expected order is the order of the calls above. "log" and "cfg" were opened without
  // O_CREAT, so they are Changed, not Created.
  std::vector<std::pair<std::string, C::Kind>> got;
  for (const C& c : ov.Changes()) got.emplace_back(c.path, c.kind);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, C::Kind>>{{dir / "log", C::Changed},
                                                               {dir / "net/3.MSG", C::Created},
                                                               {dir / "cfg", C::Changed},
                                                               {dir / "net/1.MSG", C::Removed},
                                                               {dir / "new", C::DirCreated},
                                                               {dir / "new/x", C::Created}}));
}

// The rewrite's way of replacing a file: a new temporary file, the backup as a hard link,
// then a rename over the old name.
TEST_F(Overlay, ReplacingAFileKeepsTheBackupAndLeavesNoTemporaryName) {
  // The snapshot is taken again so that TearDown also guards the older backup.
  WriteFile(dir / "cfg.OLD", "older backup");
  before = Snapshot(dir.path());
  Put(ov, dir / "tmp", "new content\r\n", O_CREAT | O_EXCL);
  // The old backup name must be free first: Link onto an existing name fails with EEXIST.
  EXPECT_EQ(ov.Remove(dir / "cfg.OLD"), 0);
  EXPECT_EQ(ov.Link(dir / "cfg", dir / "cfg.OLD"), 0);
  // "cfg.OLD" still holds the inode "cfg" had, so renaming "tmp" over "cfg" leaves the old content
  // under the backup name.
  EXPECT_EQ(ov.Rename(dir / "tmp", dir / "cfg"), 0);

  EXPECT_EQ(Slurp(ov, dir / "cfg"), "new content\r\n");
  EXPECT_EQ(Slurp(ov, dir / "cfg.OLD"), "line 1\r\nline 2\r\n");
  EXPECT_FALSE(ov.Exists(dir / "tmp"));
  std::vector<std::string> changed;
  for (const auto& c : ov.Changes()) changed.push_back(c.path);
  std::sort(changed.begin(), changed.end());
  // "tmp" is absent from the list because it was created and renamed away, so it neither differs
  // from the disk nor exists. "cfg.OLD" is listed because its content now differs from the disk's.
  EXPECT_EQ(changed, (std::vector<std::string>{dir / "cfg", dir / "cfg.OLD"}));
}

TEST_F(Overlay, HardLinkedNamesShareLaterWrites) {
  // Both names must reach one inode: the append through "log2" shows up under "log".
  ASSERT_EQ(ov.Link(dir / "log", dir / "log2"), 0);
  Put(ov, dir / "log2", "more\r\n", O_APPEND);
  EXPECT_EQ(Slurp(ov, dir / "log"), "old log\r\nmore\r\n");
}

// As on the disk, a descriptor opened for reading before a write sees the write.
TEST_F(Overlay, AReaderSeesWhatIsWrittenAfterItOpened) {
  int rd = ov.Open(dir / "log", O_RDONLY);
  // The second reader is not checked for a valid descriptor. The loop still expects it to read the
  // full new content.
  int rd2 = ov.Open(dir / "log", O_RDONLY);
  ASSERT_GE(rd, 0);
  Put(ov, dir / "log", "more\r\n", O_APPEND);
  for (int fd : {rd, rd2}) {
    char b[32];
    ssize_t n = ov.Read(fd, b, sizeof b);
    // Both readers start at offset 0 and read the whole file, including the bytes appended after
    // they opened.
    EXPECT_EQ(std::string(b, n > 0 ? static_cast<size_t>(n) : 0), "old log\r\nmore\r\n");
    ov.Close(fd);
  }
}

// Reading, locking, unlocking and syncing through a read-write descriptor must leave Changes
// empty. Only a write makes a change.
TEST_F(Overlay, OpeningForWritingWithoutWritingChangesNothing) {
  int fd = ov.Open(dir / "cfg", O_RDWR);
  ASSERT_GE(fd, 0);
  char b[4];
  EXPECT_EQ(ov.Read(fd, b, sizeof b), 4);
  EXPECT_EQ(ov.Lock(fd, 0, 1, 5), 0);  // granted at once, on nothing but the overlay
  EXPECT_EQ(ov.Unlock(fd, 0, 1), 0);
  EXPECT_EQ(ov.Sync(fd), 0);
  ov.Close(fd);
  EXPECT_TRUE(ov.Changes().empty());
}

TEST_F(Overlay, CommandsAreRecordedNotRun) {
  std::string marker = dir / "ran";
  // Reports success without running anything. The base env's own command list and the missing
  // marker file show this.
  EXPECT_EQ(ov.RunCommand("touch " + marker), 0);
  EXPECT_EQ(ov.commands(), std::vector<std::string>{"touch " + marker});
  EXPECT_TRUE(env.commands.empty());
  EXPECT_FALSE(testing::FileExists(marker));
}

TEST_F(Overlay, ConsoleGoesThroughOrToTheTap) {
  ov.Out("a");
  ov.Err("b");
  std::string tapped;
  ov.SetConsoleTap([&](bool err, const std::string& t) { tapped += (err ? "E:" : "O:") + t; });
  ov.Out("c");
  ov.Err("d");
  // Output from before the tap was set went to the base; output after it went to the tap only.
  EXPECT_EQ(env.out, "a");
  EXPECT_EQ(env.err, "b");
  EXPECT_EQ(tapped, "O:cE:d");
}

// Each case must fail with a negative result and exactly the errno the disk would give. A final
// check confirms that none of the failures left a change behind.
TEST_F(Overlay, FailuresAreTheOnesTheDiskWouldGive) {
  int rd = ov.Open(dir / "cfg", O_RDONLY);
  int wr = ov.Open(dir / "log", O_WRONLY | O_APPEND);
  ASSERT_GE(rd, 0);
  ASSERT_GE(wr, 0);
  char b[4] = {};
  const struct {
    const char* what;
    std::function<long()> call;
    int err;
  } cases[] = {
      {"open missing", [&] { return ov.Open(dir / "nope", O_RDONLY); }, ENOENT},
      {"create in missing dir", [&] { return ov.Open(dir / "no/x", O_WRONLY | O_CREAT); }, ENOENT},
      {"create under a file", [&] { return ov.Open(dir / "cfg/x", O_WRONLY | O_CREAT); }, ENOTDIR},
      {"exclusive on existing", [&] { return ov.Open(dir / "cfg", O_WRONLY | O_CREAT | O_EXCL); },
       EEXIST},
      {"directory for writing", [&] { return ov.Open(dir / "net", O_WRONLY); }, EISDIR},
      {"file as directory", [&] { return ov.Open(dir / "cfg", O_RDONLY | O_DIRECTORY); }, ENOTDIR},
      {"empty name", [&] { return ov.Open("", O_RDONLY); }, ENOENT},
      {"read a write handle", [&] { return ov.Read(wr, b, 1); }, EBADF},
      {"write a read handle", [&] { return ov.Write(rd, b, 1); }, EBADF},
      {"cut a read handle", [&] { return ov.Truncate(rd, 0); }, EINVAL},
      {"seek before the start", [&] { return ov.Seek(rd, -1, SEEK_SET); }, EINVAL},
      {"bad descriptor", [&] { return ov.Read(12345, b, 1); }, EBADF},
      {"close a bad descriptor", [&] { return ov.Close(12345); }, EBADF},
      {"lock a bad descriptor", [&] { return ov.Lock(-5, 0, 1, 0); }, EBADF},
      {"size of a bad descriptor", [&] { return ov.FileSize(-5); }, EBADF},
      {"rename missing", [&] { return ov.Rename(dir / "nope", dir / "x"); }, ENOENT},
      {"rename a directory", [&] { return ov.Rename(dir / "net", dir / "net2"); }, EXDEV},
      {"rename onto a directory", [&] { return ov.Rename(dir / "cfg", dir / "net"); }, EISDIR},
      {"rename into missing dir", [&] { return ov.Rename(dir / "cfg", dir / "no/cfg"); }, ENOENT},
      {"remove missing", [&] { return ov.Remove(dir / "nope"); }, ENOENT},
      {"remove a directory", [&] { return ov.Remove(dir / "net"); }, EISDIR},
      {"link onto existing", [&] { return ov.Link(dir / "cfg", dir / "log"); }, EEXIST},
      {"link a directory", [&] { return ov.Link(dir / "net", dir / "n2"); }, EPERM},
      {"mkdir existing", [&] { return ov.Mkdir(dir / "net"); }, EEXIST},
      {"mkdir in missing dir", [&] { return ov.Mkdir(dir / "a/b"); }, ENOENT},
  };
  for (const auto& c : cases) {
    // Cleared before each call so that an errno left by an earlier case cannot make a later case
    // pass.
    errno = 0;
    EXPECT_LT(c.call(), 0) << c.what;
    EXPECT_EQ(errno, c.err) << c.what;
  }
  std::vector<DirEntry> entries;
  // Listing fails both for a missing name and for a file.
  EXPECT_FALSE(ov.ListDir(dir / "nope", entries));
  EXPECT_FALSE(ov.ListDir(dir / "cfg", entries));
  ov.Close(rd);
  ov.Close(wr);
  EXPECT_TRUE(ov.Changes().empty());
}

TEST_F(Overlay, AFileTheRunCouldNotWriteIsRefusedToo) {
  // Root can write a 0444 file, so the refusal cannot be observed when running as root.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ::chmod((dir / "cfg").c_str(), 0444);
  errno = 0;
  // The overlay writes nothing to the disk, yet it still refuses a write the disk's permissions
  // forbid.
  EXPECT_LT(ov.Open(dir / "cfg", O_WRONLY | O_APPEND), 0);
  EXPECT_EQ(errno, EACCES);
  ::chmod((dir / "cfg").c_str(), 0644);
}

// Random writes, seeks, cuts and appends on a disk file and on the overlay over a copy of
// it give the same reads and the same bytes, whichever extents they cross.
TEST_F(Overlay, RandomEditsMatchTheRealFile) {
  // The fixed seed makes every round reproducible; failures print round and step.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    // The start length is 0 to 299, so some rounds begin with an empty file.
    std::string start(rng() % 300, 'd');
    for (char& c : start) c = static_cast<char>('a' + rng() % 26);
    WriteFile(dir / "real", start);
    WriteFile(dir / "base", start);
    // A fresh PosixEnv and overlay each round, so the overlay reads the real disk and starts with
    // no state. The file "real" is edited on disk directly, while "base" is edited only through
    // the overlay.
    PosixEnv posix;
    OverlayEnv o(posix);
    int rf = posix.Open(dir / "real", O_RDWR);
    int of = o.Open(dir / "base", O_RDWR);
    ASSERT_GE(rf, 0);
    ASSERT_GE(of, 0);
    for (int step = 0; step < 60; ++step) {
      int op = static_cast<int>(rng() % 5);
      // Offsets go up to 399, past the end of most files. Seeks and writes beyond the end make
      // gaps, and Truncate can grow the file as well as cut it.
      off_t at = static_cast<off_t>(rng() % 400);
      size_t n = rng() % 40;
      std::string bytes(n, '\0');
      for (char& c : bytes) c = static_cast<char>('A' + rng() % 26);
      // Ops 0 and 1 both write at a random offset, so that case comes up twice as often as each
      // other op.
      if (op == 0 || op == 1) {
        EXPECT_EQ(posix.Seek(rf, at, SEEK_SET), o.Seek(of, at, SEEK_SET));
        EXPECT_EQ(posix.Write(rf, bytes.data(), n), o.Write(of, bytes.data(), n));
      } else if (op == 2) {
        EXPECT_EQ(posix.Truncate(rf, at), o.Truncate(of, at));
      } else if (op == 3) {
        EXPECT_EQ(posix.Seek(rf, 0, SEEK_END), o.Seek(of, 0, SEEK_END));
        EXPECT_EQ(posix.Write(rf, bytes.data(), n), o.Write(of, bytes.data(), n));
      } else {
        // 64 bytes is more than the largest n (39), so a read never overruns.
        char a[64] = {}, b[64] = {};
        EXPECT_EQ(posix.Seek(rf, at, SEEK_SET), o.Seek(of, at, SEEK_SET));
        ssize_t ra = posix.Read(rf, a, n), rb = o.Read(of, b, n);
        ASSERT_EQ(ra, rb) << round << "/" << step;
        EXPECT_EQ(std::string(a, ra > 0 ? ra : 0), std::string(b, rb > 0 ? rb : 0));
      }
      // Sizes are compared after every step, not only at the end.
      ASSERT_EQ(posix.FileSize(rf), o.FileSize(of)) << round << "/" << step;
    }
    posix.Close(rf);
    o.Close(of);
    EXPECT_EQ(Slurp(o, dir / "base"), ReadFile(dir / "real")) << round;
    // The disk copy under the overlay must keep its starting bytes after all the edits.
    EXPECT_EQ(ReadFile(dir / "base"), start);
  }
  ::unlink((dir / "real").c_str());
  ::unlink((dir / "base").c_str());
}

}  // namespace
}  // namespace orvek
