// orvektag: copies short area descriptions from a fidonet.na echo list into
// a Squish configuration file, as ";EchoSDesc" lines after the EchoArea lines.
//
//   orvektag <fidonet.na> <squish.cfg> [-A]
//
// Without -A only areas that have no ;EchoSDesc line yet are candidates;
// with -A every area the echo list names gets its description replaced.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runlock.h"
#include "textfile.h"
#include "words.h"

namespace orvektag {
namespace {

constexpr size_t kSdescLen = 79;

// One area that may receive a description, in EchoArea line order.
struct areas_t {
  std::string name;
  std::string sdesc;
};

struct Run {
  bool ALL = false;
  std::vector<areas_t> areas;
  // First entry of each tag, keyed in lower case: every lookup wants the
  // first entry in list order whose name matches without regard to case.
  std::unordered_map<std::string, size_t> first;
  // Tag of the last EchoArea line still without a description.
  std::string area;

  void append(const std::string& name) {
    first.emplace(lowercase(name), areas.size());
    areas.push_back({name, {}});
  }
  areas_t* find(const std::string& tag) {
    auto it = first.find(lowercase(tag));
    return it == first.end() ? nullptr : &areas[it->second];
  }
};

void out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void err(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); }

const char kTitleLine[] =
    "Orvek Get Description                   Part of the Orvek area manager\n";
const char kVersionLine[] =
    "ORVEKTAG v1.0  Copyright (c) The Orvek Developers. All rights reserved.\n";
const std::string kRule = std::string(73, '-') + "\n";

void banner() {
  err(kTitleLine);
  err(kVersionLine);
  err(kRule);
}

void usage() {
  out("Syntax: ORVEKTAG <fidonet.na> <squish.cfg> [options]\n");
  out("Options:   -A     Searches and changes all areas, regardless if it\n");
  out("                  already has a shorst description.\n");
  out("Purpose: Inserts short descriptions of an area from the fidonet.na file\n");
}

int fail(const char* what, const std::string& name) {
  err(std::string(what) + " '" + name + "'!\n");
  return 1;
}

bool isechoarea(std::string_view line) { return beginsnocase(line, "ECHOAREA"); }
bool issdesc(std::string_view line) { return beginsnocase(line, ";ECHOSDESC"); }

// The area tag of an EchoArea line: its second word, empty when it has none.
std::string tagof(std::string_view line) {
  std::vector<std::string> w = splitwords(std::string(line), 2);
  return w.size() > 1 ? w[1] : std::string();
}

void collect(Run& run, const std::vector<Line>& cfg) {
  for (const Line& l : cfg) {
    if (isechoarea(l.text)) {
      if (!run.area.empty()) run.append(run.area);
      run.area = tagof(l.text);
    } else if (issdesc(l.text) && !run.ALL) {
      run.area.clear();
    }
  }
  if (!run.area.empty()) run.append(run.area);
}

// A description as it goes into the configuration: each control byte but the tab (a
// blank of the configuration file) becomes a blank, so that a bare CR or a 0x01 cannot
// split the line or carry a kludge into the replies that show it.
std::string description(std::string_view rest) {
  std::string d(rest.substr(0, kSdescLen));
  for (char& ch : d) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) ch = ' ';
  }
  return d;
}

// Gives the candidates their descriptions; false when none was named.
bool lookup(Run& run, const std::vector<Line>& list) {
  bool found = false;
  for (const Line& l : list) {
    std::vector<std::string> w = splitwords(std::string(l.text), 1);
    if (w.empty()) continue;
    areas_t* a = run.find(w[0]);
    if (a == nullptr) continue;
    if (!found) out("Found:\n");
    found = true;
    std::string shown = a->name;
    if (shown.size() < 40) shown.resize(40, ' ');
    out(shown);
    a->sdesc = w.size() > 1 ? description(w[1]) : std::string();
  }
  return found;
}

std::string rewrite(Run& run, std::string_view bytes) {
  const std::string_view eol = lineendof(bytes);
  std::string out;
  out.reserve(bytes.size() + run.areas.size() * 48);
  bool skip = false;
  for (const Line& l : splitlines(bytes)) {
    if (skip && issdesc(l.text)) continue;
    out.append(l.text).append(l.end);
    if (!isechoarea(l.text)) continue;
    skip = false;
    const areas_t* a = run.find(tagof(l.text));
    if (a == nullptr || a->sdesc.empty()) continue;
    // A last EchoArea line without a line end must not run into ours.
    if (l.end.empty()) out.append(eol);
    out.append(";EchoSDesc ").append(a->sdesc).append(eol);
    skip = true;
  }
  return out;
}

int run(int argc, char** argv) {
  // Asked for, help and version go to standard output, banner included.
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    out(kTitleLine);
    out(kVersionLine);
    out(kRule);
    usage();
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    // The banner's own version, then the version of Orvek it came with.
    out("ORVEKTAG v1.0 (Orvek v" ORVEK_VERSION
        ")  Copyright (c) The Orvek Developers. All rights reserved.\n");
    return 0;
  }
  if (argc < 3) {
    banner();
    usage();
    return 0;
  }
  Run run;
  run.ALL = argc > 3 && argv[3][0] != '\0' && (argv[3][1] == 'A' || argv[3][1] == 'a');
  const std::string listpath = argv[1];
  const std::string cfgpath = argv[2];

  // One writer of the configuration at a time: orvek rewrites it at the end of a run from
  // what it read at the start, so the file is read here only once no run holds the lock.
  // A configuration that is a symbolic link: the file it leads to is locked, replaced and
  // backed up.
  const std::string target = resolvelink(cfgpath);
  RunLock lock;
  const LockResult locked = lock.take(target);
  FileContent cfg;
  ReadResult rr = locked == LockResult::kHeld ? ReadResult::kOk : readwhole(cfgpath, cfg);
  banner();
  if (locked == LockResult::kHeld) {
    err("Orvek is already running (lock file '" + lock.path() + "' is held): nothing done\n");
    return 1;
  }
  if (rr == ReadResult::kCannotOpen) return fail("Could not open", cfgpath);
  if (rr == ReadResult::kCannotRead) return fail("Could not read", cfgpath);
  if (locked == LockResult::kUnusable)
    err("Could not lock '" + lock.path() + "': not protected against a run of orvek\n");
  collect(run, splitlines(cfg.bytes));

  FileContent list;
  rr = readwhole(listpath, list);
  if (rr == ReadResult::kCannotOpen) return fail("Could not open", listpath);
  if (rr == ReadResult::kCannotRead) return fail("Could not read", listpath);
  if (!lookup(run, splitlines(list.bytes))) {
    out("Nothing found!\n");
    return 0;
  }

  const std::string backup = backupname(target);
  switch (replacefile(target, cfg, backup, rewrite(run, cfg.bytes))) {
    case ReplaceResult::kOk:
      return 0;
    case ReplaceResult::kSameName:
      return fail("Backup would overwrite", cfgpath);
    case ReplaceResult::kCannotWrite:
      return fail("Could not write a new", cfgpath);
    case ReplaceResult::kCannotBackup:
      return fail("Could not make backup", backup);
    case ReplaceResult::kCannotRename:
      return fail("Could not replace", cfgpath);
  }
  return 1;
}

}  // namespace
}  // namespace orvektag

int main(int argc, char** argv) {
  int rc;
  try {
    rc = orvektag::run(argc, argv);
  } catch (const std::exception&) {
    std::fputs("Out of memory\n", stderr);
    rc = 1;
  }
  std::fflush(stdout);
  return rc;
}
