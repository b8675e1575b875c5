// Helpers shared by the tests: temporary directories, whole-file reads and writes, and
// running a built program with its output captured.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "orvek/core/records.h"

namespace orvek::testing {

// The version as the programs write it, for the texts the tests expect.
inline const std::string kVersionText = kVersion;

// A fresh directory under the system's temporary directory, removed with its contents when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// A *.MSG file as a mail program stores it: the header, the text, the closing NUL.
std::string StoredMsg(const fidomsg& m, const std::string& text);
// The same for a message from `orig` to `dest` within one zone (no kludges), dated
// 04 Mar 93  22:00:00.
std::string StoredMsg(const char* from, const char* to, const char* subject, fidonode orig,
                      fidonode dest, const std::string& text);
std::string ReadFile(const std::string& path);  // empty when missing
// A record of `size` zero bytes with the given bytes at the given offsets: the expected
// bytes of a record written down field by field from its format description.
std::string BytesAt(size_t size, const std::vector<std::pair<size_t, std::string>>& parts);
// Bytes written as hexadecimal pairs, blanks between them ignored: Hex("53 44 ae af").
std::string Hex(const std::string& pairs);
bool FileExists(const std::string& path);
// Every name under a directory with its bytes, relative to it ("name/" for a directory).
std::map<std::string, std::string> Snapshot(const std::string& dir);

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;  // exit code, or -1 when the program did not exit normally
};

// Runs `program` (a path) with `args` in directory `cwd`, with the extra environment
// `env` ("NAME=value") added to a fixed one (TZ=UTC, ORVEK_FIXED_TIME=731322423), whose
// entries it may replace.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::string>& env = {});

// The same, started without waiting: several can run at once.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const std::vector<std::string>& env = {});
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for the end; code -1 when it did not exit normally (killed by a signal).
  RunResult Wait();

 private:
  TempDir io_;
  pid_t pid_ = -1;
};

// Applies a unified diff (as `diff -u` writes it, one or more files) to `old`, as `patch`
// would; false when a context or removed line does not match.
bool ApplyUdiff(const std::string& old, const std::string& diff, std::string* out);

// Path of a built program of this build tree.
std::string BinPath(const std::string& name);

// Another process holding an fcntl write lock on bytes [start, start + len) of `path`
// (len 0: to the end) until the object goes. A process of its own, since closing any
// descriptor of the file in this process would drop a lock this process held.
class LockHolder {
 public:
  LockHolder(const std::string& path, off_t start = 0, off_t len = 0);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool holding() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace orvek::testing
