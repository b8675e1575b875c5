// orvekview: shows netmail as text and checks Squish bases.
//
//   orvekview [-l] [-c] [-m <number>] <path>...
//
// A path is a stored message (*.MSG), a directory of them, or a Squish base (its path with
// or without the extension .SQD or .SQI). Exit code: 0 all sound, 1 a problem found in a
// base or a message, 2 a path that cannot be read or a wrong command line.
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "orvek/core/records.h"
#include "orvek/platform/env.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "tools/view.h"

namespace orvek::tools {
namespace {

// The codes rise with severity, and a Viewer keeps the highest one met, so one unreadable path
// gives 2 even after problems were found.
constexpr int kSound = 0;
constexpr int kProblem = 1;
constexpr int kCannot = 2;

const char kUsage[] =
    "Usage: orvekview [-l] [-c] [-m <number>] <path>...\n"
    "Shows netmail as text: header fields, kludges (0x01 shown as ^A) and text.\n"
    "A path is a stored message (*.MSG), a directory of them, or a Squish base\n"
    "(its path with or without .SQD or .SQI), whose structure is checked.\n"
    "  -l           one line per message: id, from, origin, to, destination,\n"
    "               subject, attribute, MSGID, REPLY, separated by tabs\n"
    "  -c           check only: print the check of each Squish base, no messages\n"
    "  -m <number>  of a Squish base, show only message <number> (repeatable)\n"
    "Exit code: 0 sound, 1 a problem found, 2 a path that cannot be read.\n";

struct Options {
  bool lines = false;
  bool check_only = false;
  std::set<size_t> numbers;  // empty: all
};

class Viewer {
 public:
  Viewer(Env& env, const Options& opt) : env_(env), opt_(opt) {}

  // The order of tries matters: a .SQD or .SQI name in any case, then a directory, then a readable
  // file, and last a base named without its extension; e.g. "sqmail/netmail" is neither a
  // directory nor a file, but netmail.SQD opens.
  void Path(const std::string& path) {
    std::string base;
    if (StripBaseExtension(path, base)) {
      Squish(base);
      return;
    }
    std::vector<DirEntry> entries;
    if (env_.ListDir(path, entries)) {
      Directory(path, entries);
      return;
    }
    std::string bytes;
    bool refused = false;
    // report is false because a path that cannot be read may still name a base without its
    // extension.
    if (Read(path, bytes, false, &refused)) {
      Stored(path, bytes);
      return;
    }
    if (refused) return;  // said so
    if (BaseFile(path, ".SQD", ".sqd").empty()) {
      Cannot(path);
      return;
    }
    Squish(path);
  }

  int code() const { return code_; }

 private:
  static bool StripBaseExtension(const std::string& path, std::string& base) {
    if (path.size() < 4) return false;
    std::string ext = Upper(path.substr(path.size() - 4));
    if (ext != ".SQD" && ext != ".SQI") return false;
    base = path.substr(0, path.size() - 4);
    return true;
  }

  void Cannot(const std::string& path, const std::string& why = "") {
    env_.Err("orvekview: cannot read " + path + (why.empty() ? "" : ": " + why) + "\n");
    code_ = std::max(code_, kCannot);
  }

  // A pipe or device named as a file is refused, not waited on.
  bool Read(const std::string& path, std::string& bytes, bool report, bool* refused = nullptr) {
    int fd = OpenRead(env_, path);
    // A non-regular file is reported at once even when report is false, and flagged so that Path
    // does not try it as a base.
    if (fd < 0 && errno == kNotRegularFile) {
      Cannot(path, OpenFailure(kNotRegularFile));
      if (refused) *refused = true;
      return false;
    }
    // A failed size lookup counts as a failed read.
    off_t len = fd < 0 ? -1 : env_.FileSize(fd);
    bool ok = len >= 0;
    if (ok) {
      bytes.resize(static_cast<size_t>(len));
      ok = ReadFull(env_, fd, bytes.data(), bytes.size());
    }
    if (fd >= 0) env_.Close(fd);
    if (!ok && report) Cannot(path);
    return ok;
  }

  // The base file in the case that exists (other Squish software names them in lower case).
  std::string BaseFile(const std::string& base, const char* upper, const char* lower) {
    // The upper-case name is tried first; the first one that opens wins.
    for (const char* ext : {upper, lower}) {
      int fd = OpenRead(env_, base + ext);
      if (fd >= 0) {
        env_.Close(fd);
        return base + ext;
      }
    }
    return "";
  }

  void Stored(const std::string& id, const std::string& bytes) {
    ShownMsg m;
    std::string why;
    if (!ReadStored(id, bytes, m, why)) {
      // This message goes to stdout, not stderr, and raises the code to 1.
      env_.Out(id + ": not a stored message: " + why + "\n");
      code_ = std::max(code_, kProblem);
      return;
    }
    if (opt_.check_only) return;
    // The full form gets a blank line after it; the one-line form is printed as it is.
    env_.Out(opt_.lines ? FormatLine(m) : FormatFull(m) + "\n");
  }

  void Directory(const std::string& dir, std::vector<DirEntry>& entries) {
    // The pairs sort by the leading number, then by name, so "2.MSG" comes before "10.MSG";
    // strtoul stops at the '.'.
    std::vector<std::pair<unsigned long, std::string>> names;
    for (const DirEntry& e : entries)
      if (e.regular && IsMsgName(e.name))
        names.emplace_back(std::strtoul(e.name.c_str(), nullptr, 10), e.name);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      std::string path = JoinPath(dir, n.second);
      std::string bytes;
      // An unreadable file raises the code to 2, but the rest of the directory is still shown.
      if (Read(path, bytes, true)) Stored(path, bytes);
    }
  }

  void Squish(const std::string& base) {
    std::string sqd_path = BaseFile(base, ".SQD", ".sqd");
    std::string sqi_path = BaseFile(base, ".SQI", ".sqi");
    std::string sqd, sqi;
    if (sqd_path.empty() || sqi_path.empty()) {
      // The report names the missing file in upper case, whichever case was looked for.
      Cannot(base + (sqd_path.empty() ? ".SQD" : ".SQI"));
      return;
    }
    // The .SQI file is not read when the .SQD file could not be read.
    if (!Read(sqd_path, sqd, true) || !Read(sqi_path, sqi, true)) return;
    SquishView v = ReadSquish(sqd, sqi);
    std::string report = strf("Squish base %s: %u messages, %u free frames, %u index records\n",
                              base.c_str(), v.num_msg, v.free_frames, v.index_records);
    if (v.problems.empty()) {
      report += "Structure: sound\n";
    } else {
      report +=
          strf("Structure: %zu problem%s\n", v.problems.size(), v.problems.size() == 1 ? "" : "s");
      for (const std::string& p : v.problems) report += "  - " + p + "\n";
      code_ = std::max(code_, kProblem);
    }
    // Scripts read the message lines; the check goes where they do not look, unless wrong.
    if (!opt_.lines) {
      // The blank line separating the report from the messages appears only when messages follow.
      env_.Out(report + (opt_.check_only ? "" : "\n"));
    } else if (!v.problems.empty()) {
      env_.Err(report);
    }
    if (opt_.check_only) return;
    for (ShownMsg& m : v.msgs) {
      // The first character of the id is skipped and the number after it is compared with the -m
      // numbers, before the base path is put in front of the id.
      size_t n = std::strtoul(m.id.c_str() + 1, nullptr, 10);
      if (!opt_.numbers.empty() && !opt_.numbers.count(n)) continue;
      m.id = base + m.id;
      env_.Out(opt_.lines ? FormatLine(m) : FormatFull(m) + "\n");
    }
  }

  Env& env_;
  const Options& opt_;
  int code_ = kSound;
};

int Main(int argc, char** argv) {
  PosixEnv env;
  Options opt;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      env.Out(kUsage);
      return kSound;
    }
    if (a == "--version") {
      env.Out(std::string("orvekview (Orvek v") + kVersion +
              ")  Copyright (c) The Orvek Developers. All rights reserved.\n");
      return kSound;
    }
    if (a == "-l") {
      opt.lines = true;
    } else if (a == "-c") {
      opt.check_only = true;
    } else if (a == "-m" && i + 1 < argc && std::atol(argv[i + 1]) > 0) {
      opt.numbers.insert(static_cast<size_t>(std::atol(argv[++i])));
    } else if (!a.empty() && a[0] == '-') {
      env.Err("orvekview: unknown option " + a + "\n" + kUsage);
      return kCannot;
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) {
    env.Err(kUsage);
    return kCannot;
  }
  Viewer v(env, opt);
  for (const std::string& p : paths) v.Path(p);
  return v.code();
}

}  // namespace
}  // namespace orvek::tools

int main(int argc, char** argv) {
  try {
    return orvek::tools::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvekview: %s\n", e.what());
    // An exception counts like a path that cannot be read and gives exit code 2.
    return 2;
  }
}
