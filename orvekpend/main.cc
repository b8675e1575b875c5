// orvekpend: lists, adds, deletes and prunes forward-queue records by hand.
//
//   orvekpend <queue file> DEL <entry>
//   orvekpend <queue file> LIST [N]
//   orvekpend <queue file> ADD <area> <desc> <uplink> <downlink> <user>
//                              <own address> <own called address>
//   orvekpend <queue file> PRUNE
//
// Exit codes: 1 usage shown, 2 queue file could not be opened, locked or
// written, 0 otherwise.

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "address.h"
#include "queue_file.h"
#include "queue_record.h"

namespace orvekpend {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFile = 2;

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

const char kVersionLine[] =
    "OrvekPend v1.00  Copyright (c) The Orvek Developers. All rights reserved.\n";

void banner() {
  out("Orvek Queue Manager                     Part of the Orvek area manager\n");
  out(kVersionLine);
  out(std::string(73, '-') + "\n");
}

void usage() {
  out("Syntax: OrvekPend <orvekpend> <command>\n");
  out("Commands:  DEL <entry>\n");
  out("           LIST [N]       (N=dont show deleted entries)\n");
  out("           ADD <area> \"<description>\" <uplink> <downlink> \"<User>\"\n\n");
  out("               <YourNode> <YourCalledNode>\n\n");
  out("           PRUNE\n");
}

bool sameword(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Arguments each command needs after the command word; a command given
// fewer is answered with the usage text before anything is touched.
int needed(const char* cmd) {
  if (sameword(cmd, "DEL")) return 1;
  if (sameword(cmd, "ADD")) return 7;
  return 0;
}

// The entry number as atol would read it, saturating instead of overflowing.
long long entrynumber(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (v < 1000000000000LL) v = v * 10 + (*s - '0');
  }
  return neg ? -v : v;
}

// Seconds to wait for the queue file's lock: ORVEK_LOCK_WAIT (0 to 3600), else 5.
int lockwait() {
  const char* w = std::getenv("ORVEK_LOCK_WAIT");
  if (w == nullptr || *w == '\0') return 5;
  char* end = nullptr;
  long v = std::strtol(w, &end, 10);
  return *end == '\0' && v >= 0 && v <= 3600 ? static_cast<int>(v) : 5;
}

int writefailed(const std::string& path) {
  out(format("Could not write '%s'!\n", path.c_str()));
  return kExitFile;
}

int readfailed(const std::string& path) {
  out(format("Could not read '%s'!\n", path.c_str()));
  return kExitFile;
}

int cmd_del(QueueFile& q, const std::string& path, const char* arg) {
  long long n = entrynumber(arg);
  off_t count = q.records();
  if (count < 0) return readfailed(path);
  if (n < 1 || n > static_cast<long long>(count)) {
    out("No such entry!\n");
    return kExitOk;
  }
  if (!q.markdeleted(static_cast<off_t>((n - 1) * kRecordSize))) {
    return writefailed(path);
  }
  out(format("Entry #%u deleted!\n", static_cast<unsigned>(n)));
  return kExitOk;
}

int cmd_list(QueueFile& q, bool hidedeleted) {
  out("Queue Listing:\n");
  RecordBytes bytes;
  off_t at = 0;
  for (int number = 1; q.read(at, bytes) == QueueFile::Read::kRecord; ++number, at += kRecordSize) {
    areafwrd_t r = decode(bytes);
    if (r.deleted != 0 && hidedeleted) continue;
    std::string s;
    // Names and descriptions come from requests and uplinks' lists: their control bytes
    // are made visible, after the description is cut to its 73 characters.
    s += format("# %-3d  Area: %s   To: %s  ", number, Visible(fieldtext(r.name)).c_str(),
                pnode(r.uplink).c_str());
    s += format("From: %s  ", pnode(r.callednode).c_str());
    s += r.deleted != 0 ? "    ***DELETED!\n" : "\n";
    s += format("Req.From: %s (%s)", Visible(fieldtext(r.user)).c_str(), pnode(r.downlink).c_str());
    s += format("  MyNode: %s\n", pnode(r.mynode).c_str());
    s += format("Desc: %s\n\n", Visible(fieldtext(r.desc).substr(0, 73)).c_str());
    out(s);
  }
  return kExitOk;
}

int cmd_add(QueueFile& q, const std::string& path, char** arg) {
  areafwrd_t r;
  setfield(r.name, arg[0]);
  setfield(r.desc, arg[1]);
  getnode(arg[2], r.uplink);
  getnode(arg[3], r.downlink);
  setfield(r.user, arg[4]);
  getnode(arg[5], r.mynode);
  getnode(arg[6], r.callednode);
  r.deleted = 0;

  // New records go after the last whole record: an incomplete record left
  // at the end of the file would otherwise put every later record off its
  // 256-byte boundary.
  off_t count = q.records();
  if (count < 0) return readfailed(path);
  if (!q.write(count * static_cast<off_t>(kRecordSize), encode(r))) {
    return writefailed(path);
  }
  out(format("Area '%s' added to the Orvek Queue.\n", arg[0]));
  return kExitOk;
}

// Moves the pending records forward over the deleted ones in one pass,
// keeping their order, then cuts the file after the last of them.  Each
// record is written into its new place before its old place is marked
// deleted, so a run stopped half-way leaves at worst a duplicate, never a
// lost record.
int cmd_prune(QueueFile& q, const std::string& path) {
  RecordBytes bytes;
  off_t at = 0;
  off_t hole = -1;
  for (;; at += kRecordSize) {
    QueueFile::Read got = q.read(at, bytes);
    if (got == QueueFile::Read::kError) return readfailed(path);
    if (got == QueueFile::Read::kEnd) break;
    if (bytes[0] != 0) {
      if (hole < 0) hole = at;
    } else if (hole >= 0) {
      if (!q.write(hole, bytes) || !q.markdeleted(at)) return writefailed(path);
      // Every place from the hole up to here is free now.
      hole += kRecordSize;
    }
  }
  if (hole >= 0 && !q.truncate(hole)) return writefailed(path);
  out("Orvek Queue Pruned!\n");
  return kExitOk;
}

int run(int argc, char** argv) {
  // Asked for, help and version are answers, not usage errors.
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    banner();
    usage();
    return kExitOk;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    // The banner's own version, then the version of Orvek it came with.
    out("OrvekPend v1.00 (Orvek v" ORVEK_VERSION
        ")  Copyright (c) The Orvek Developers. All rights reserved.\n");
    return kExitOk;
  }
  if (argc < 3 || std::strcmp(argv[1], "-?") == 0 || argc - 3 < needed(argv[2])) {
    banner();
    usage();
    return kExitUsage;
  }
  const std::string path = argv[1];
  const char* cmd = argv[2];
  banner();

  if (cmd[0] == 'D' || cmd[0] == 'd') {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
  }

  QueueFile q(path);
  if (!q.ok()) {
    out(format("Could not open '%s'!\n", path.c_str()));
    return kExitFile;
  }

  // Commands that write wait for orvek (or another orvekpend) to finish adding a record.
  const bool writes = sameword(cmd, "DEL") || sameword(cmd, "ADD") || sameword(cmd, "PRUNE");
  if (writes && !q.lock(lockwait())) {
    out(format("Could not lock '%s'!\n", path.c_str()));
    return kExitFile;
  }

  int rc = kExitOk;
  if (sameword(cmd, "DEL")) {
    rc = cmd_del(q, path, argv[3]);
  } else if (sameword(cmd, "LIST")) {
    bool hidedeleted = argc > 3 && (argv[3][0] == 'N' || argv[3][0] == 'n');
    rc = cmd_list(q, hidedeleted);
  } else if (sameword(cmd, "ADD")) {
    rc = cmd_add(q, path, argv + 3);
  } else if (sameword(cmd, "PRUNE")) {
    rc = cmd_prune(q, path);
  } else {
    out(format("Unknown command '%s'\n", cmd));
  }
  if (!q.close() && rc == kExitOk) rc = writefailed(path);
  return rc;
}

}  // namespace
}  // namespace orvekpend

int main(int argc, char** argv) {
  int rc;
  try {
    rc = orvekpend::run(argc, argv);
  } catch (const std::exception&) {
    std::fputs("Out of memory\n", stdout);
    rc = 2;
  }
  if (std::fflush(stdout) != 0) rc = rc == 0 ? 2 : rc;
  return rc;
}
