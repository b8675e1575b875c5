/*
 * Test support routines: a temporary directory removed with its contents, byte-level file helpers,
 * a child process run with a fixed environment and its output captured, a separate process holding
 * an fcntl lock, and a unified-diff applier. Process sends the child's stdout and stderr to files
 * in its own TempDir, and Wait reads them back after reaping the child, so Run is a Process
 * followed at once by Wait. LockHolder learns over a pipe whether its child got the lock before
 * the constructor returns, so a test finds the lock already in place or holding() false.
 */
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvek::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six trailing X's in place, so it needs a writable, NUL-terminated copy
  // rather than the string's own buffer.
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/orvek-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a directory that cannot be removed
  // is left behind silently.
  std::filesystem::remove_all(path_, ec);
}

std::string StoredMsg(const fidomsg& m, const std::string& text) {
  unsigned char b[kFidoMsgSize];
  EncodeFidoMsg(m, b);
  // The text goes in unchanged (no CR is added), followed by exactly one NUL after the encoded
  // header and the text.
  return std::string(reinterpret_cast<char*>(b), sizeof b) + text + std::string(1, '\0');
}

std::string StoredMsg(const char* from, const char* to, const char* subject, fidonode orig,
                      fidonode dest, const std::string& text) {
  fidomsg m;
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.date = "04 Mar 93  22:00:00";
  m.orignet = orig.net;
  m.orignode = orig.node;
  m.destnet = dest.net;
  m.destnode = dest.node;
  return StoredMsg(m, text);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string BytesAt(size_t size, const std::vector<std::pair<size_t, std::string>>& parts) {
  // Later parts overwrite earlier ones where they overlap; e.g. BytesAt(6, {{1, "ab"}}) gives
  // "\0ab\0\0\0".
  std::string out(size, '\0');
  for (const auto& [at, bytes] : parts) {
    if (at + bytes.size() > size) std::abort();  // a case written beyond its record
    out.replace(at, bytes.size(), bytes);
  }
  return out;
}

std::string Hex(const std::string& pairs) {
  std::string out, digits;
  for (char c : pairs)
    if (c != ' ') digits += c;
  // An odd count of digits aborts, and a non-hex pair makes stoi throw; e.g. Hex("0a ff") gives
  // the two bytes 0x0a and 0xff.
  if (digits.size() % 2) std::abort();
  for (size_t i = 0; i < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // dir must be given without a trailing slash, since dir.size() + 1 skips exactly one separator
    // before the relative name.
    std::string rel = e.path().string().substr(dir.size() + 1);
    if (e.is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = ReadFile(e.path().string());
  }
  return out;
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const std::vector<std::string>& env) {
  // Output goes to files so that a large output cannot block the child.
  std::string out_path = io_ / "out", err_path = io_ / "err";
  // The parent only records the pid and returns; everything up to execve below runs in the child.
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // stdin comes from /dev/null, so a program that reads input sees end of file instead of
    // waiting.
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Both a failed chdir and a failed execve end the child with code 127, which is what Wait then
    // reports.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // The environment is built from scratch: apart from ASAN_OPTIONS, nothing of this process's
    // environment reaches the child.
    std::vector<std::string> envs = {"TZ=UTC", "ORVEK_FIXED_TIME=731322423", "PATH=/usr/bin:/bin"};
    for (const auto& e : env) {
      // One given by the test takes the place of a fixed one of the same name.
      const std::string name = e.substr(0, e.find('=') + 1);
      auto same = std::find_if(envs.begin(), envs.end(),
                               [&](const std::string& f) { return f.rfind(name, 0) == 0; });
      if (same != envs.end())
        *same = e;
      else
        envs.push_back(e);
    }
    if (const char* a = std::getenv("ASAN_OPTIONS"))
      envs.push_back(std::string("ASAN_OPTIONS=") + a);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // envs lives until execve, so the pointers taken from its strings stay valid.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

RunResult Process::Wait() {
  RunResult r;
  int status = 0;
  if (pid_ > 0) ::waitpid(pid_, &status, 0);
  // Resetting pid_ means a second Wait does not call waitpid for the same child again.
  pid_ = -1;
  // A child ended by a signal has no exit status and gives -1.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(io_ / "out");
  r.err = ReadFile(io_ / "err");
  return r;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::string>& env) {
  return Process(program, args, cwd, env).Wait();
}

std::string BinPath(const std::string& name) { return std::string(ORVEK_BIN_DIR) + "/" + name; }

LockHolder::LockHolder(const std::string& path, off_t start, off_t len) {
  int ready[2];
  // Without a pipe no child is started, pid_ stays -1 and holding() is false.
  if (::pipe(ready) != 0) return;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    // F_SETLK does not wait: if another process holds a conflicting lock, the call fails at once
    // and the child reports 0.
    char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1 || !ok) ::_exit(1);
    // The lock lives as long as this process, which only a signal ends.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  if (pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok) {
    pid_ = pid;
  } else if (pid > 0) {
    ::waitpid(pid, nullptr, 0);
  }
  ::close(ready[0]);
}

LockHolder::~LockHolder() {
  // SIGKILL ends the child and with it its lock; waiting for its exit means the lock is gone
  // before the destructor returns.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool ApplyUdiff(const std::string& old, const std::string& diff, std::string* out) {
  std::vector<std::string> a, d;
  // Each line keeps its '\n'; only a last line without one comes out shorter, and no empty entries
  // are produced.
  auto split = [](const std::string& s, std::vector<std::string>& v) {
    size_t i = 0;
    while (i < s.size()) {
      size_t lf = s.find('\n', i);
      size_t end = lf == std::string::npos ? s.size() : lf + 1;
      v.push_back(s.substr(i, end - i));
      i = end;
    }
  };
  split(old, a);
  split(diff, d);
  out->clear();
  size_t ai = 0;
  for (size_t k = 0; k < d.size(); ++k) {
    const std::string& l = d[k];
    // File headers ("---", "+++") and any other text outside hunks are skipped by this test.
    if (l.rfind("@@ -", 0) != 0) continue;
    // "@@ -start[,count] +start[,count] @@": copy the old lines before the hunk.
    auto range = [&](size_t at, size_t* count) {
      size_t sp = l.find(' ', at);
      std::string r = l.substr(at, sp - at);
      size_t comma = r.find(',');
      *count = comma == std::string::npos ? 1 : std::stoul(r.substr(comma + 1));
      return std::stoul(r);
    };
    size_t ca, cb;
    size_t start = range(4, &ca);
    range(l.find(" +") + 2, &cb);
    // Starts are 1-based, but a count of 0 means an insertion after line start; "-5,2" gives first
    // 4, "-0,0" gives first 0.
    size_t first = ca == 0 ? start : start - 1;
    // Hunks must come in order without overlapping, and must not start past the end of old.
    if (first < ai || first > a.size()) return false;
    while (ai < first) *out += a[ai++];
    while (ca > 0 || cb > 0) {
      // Running out of diff lines before both counts reach zero fails.
      if (++k >= d.size() || d[k].empty()) return false;
      char mark = d[k][0];
      std::string text = d[k].substr(1);
      if (k + 1 < d.size() && d[k + 1].rfind("\\ No newline", 0) == 0) {
        if (!text.empty() && text.back() == '\n') text.pop_back();
        ++k;
      }
      if (mark == '+' && cb > 0) {
        *out += text;
        --cb;
        continue;
      }
      // Anything else, or a line beyond the counts given in the hunk header, makes the diff
      // invalid.
      if ((mark != ' ' && mark != '-') || ca == 0 || (mark == ' ' && cb == 0)) return false;
      // A context or removed line must equal the old line exactly, including its newline.
      if (ai >= a.size() || a[ai] != text) return false;
      if (mark == ' ') {
        *out += text;
        --cb;
      }
      --ca;
      ++ai;
    }
  }
  while (ai < a.size()) *out += a[ai++];
  return true;
}

}  // namespace orvek::testing
