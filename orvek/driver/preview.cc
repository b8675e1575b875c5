/*
 * Previews a run: the whole run executes on an OverlayEnv over the real environment, and its
 * changes are then reported against the disk. Gather first reads the configuration on a separate,
 * silent overlay to learn which files the run works on. The run then goes through the caller's
 * function on a second overlay, filling RunNotes. Report compares each changed file with the disk
 * and prints sections in a fixed order. Each section records the files it showed in `covered_`, so
 * the final section lists only the remaining changes, minus the run lock and its serial file.
 */
#include "orvek/driver/preview.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "orvek/config/readcfg.h"
#include "orvek/core/address.h"
#include "orvek/core/queuefile.h"
#include "orvek/core/records.h"
#include "orvek/driver/cmdline.h"
#include "orvek/driver/runctl.h"
#include "orvek/driver/udiff.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/overlay_env.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/squish/squish.h"

namespace orvek {

namespace {

// The files a run works on, as its configuration names them.
struct Where {
  std::string squishcfg, orvekcfg, areasbbs, logfile, fwrdque;
  // Kept only so that the final section of the report leaves it out.
  std::string runlock;  // the run lock's file: how one run keeps another out, no output
                        // (nor the MSGID serials kept beside it)
  std::vector<std::string> nets;
};

// Reads the configuration as the run will (before the run, so the names are the ones the
// run starts from), on an overlay of its own that shows and keeps nothing. False when the
// command line ends the run before the configuration is read.
bool Gather(Env& env, int argc, char** argv, Where& w) {
  // The console tap and log tap both discard their text, so reading the configuration here prints
  // nothing and writes no log line.
  OverlayEnv quiet(env);
  quiet.SetConsoleTap([](bool, const std::string&) {});
  auto state = std::make_unique<Orvek>(quiet);
  Orvek& o = *state;
  o.log.logtap = [](const std::string&, const char*) {};
  BatchArgs b;
  // When ParseArgs ends early there are no names to gather, and the caller prints no report.
  if (ParseArgs(o, argc, argv, b) != Parse::Run) return false;
  readconfig(o);
  w.squishcfg = *o.cfg.squishcfg;
  w.orvekcfg = o.cfg.orvekcfg.value_or("");
  w.areasbbs = o.cfg.areasbbs;
  w.logfile = o.log.logfile;
  w.fwrdque = o.cfg.fwrdque;
  w.runlock = runlockpath(quiet, w.squishcfg);
  // Only the first `maxnets` entries are filled, so only those are copied.
  for (int i = 0; i < o.rec.maxnets; ++i)
    w.nets.push_back(o.rec.nets[static_cast<size_t>(i)].netmail);
  return true;
}

// The whole content of a file; false when it cannot be read.
bool Slurp(Env& env, const std::string& path, std::string* out) {
  // Reads in 64 KiB pieces and keeps what was read. It returns true only when the loop ended at
  // end of file (r == 0), not on a read error.
  out->clear();
  int fd = env.Open(path, O_RDONLY);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t r;
  while ((r = env.Read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(r));
  env.Close(fd);
  return r == 0;
}

// For example, 0x0009 gives "0x0009 (Pvt Sent)". Bit 10 has no name, so 0x0400 shows as "0x0400"
// alone.
std::string Attributes(uint16_t a) {
  static const char* const kNames[16] = {"Pvt",    "Crash", "Recd",  "Sent", "File", "Transit",
                                         "Orphan", "Kill",  "Local", "Hold", "",     "Freq",
                                         "Rrq",    "Cpt",   "Arq",   "Urq"};
  std::string s = strf("0x%04x", a);
  std::string names;
  for (int i = 0; i < 16; ++i)
    if ((a & (1u << i)) && kNames[i][0]) names += std::string(names.empty() ? "" : " ") + kNames[i];
  return names.empty() ? s : s + " (" + names + ")";
}

// Message text for reading: each line (ended by CR) behind "| ", a kludge on a line of its
// own with its 0x01 shown as "^A", other control characters as ^ and a letter.
std::string ShowText(const std::string& text) {
  std::string out, line;
  bool any = false;
  auto flush = [&] {
    out += "| " + line + "\n";
    line.clear();
    any = false;
  };
  // The text ends at its first NUL even if bytes follow.
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // CR ends a line, and a LF right after it is swallowed, so CR LF does not give an empty line.
    if (c == '\r') {
      flush();
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    // A 0x01 in mid-line starts a new line: "AB\x01MSGID: x\r" gives "| AB" and "| ^AMSGID: x". At
    // the start of a line no empty line is made.
    if (c == 0x01 && any) flush();
    // Tab is kept as it is; 0x01 becomes "^A" because '@' + 1 is 'A'.
    if (c < 0x20 && c != '\t') {
      line += '^';
      line += static_cast<char>('@' + c);
    } else if (c == 0x7F) {
      line += "^?";
    } else {
      line += static_cast<char>(c);
    }
    any = true;
  }
  // A last line without a CR is still shown.
  if (any) flush();
  return out;
}

std::string Node(const fidonode& n) { return pfnode(n.zone, n.net, n.node, n.point); }

// An empty `areafix` name is shown as "the robot".
std::string ShowQueueRecord(const std::string& label, const areafwrd_t& r) {
  std::string s = "-- " + label + "\n";
  s += "Area:      " + Visible(r.name.str()) +
       (r.desc.empty() ? "" : "  " + Visible(r.desc.str())) + "\n";
  s += "Uplink:    " + Node(r.uplink) + ", asked from " + Node(r.mynode) + "\n";
  s += "Requested: by " + Visible(r.user.str()) + " at " + Node(r.downlink) + ", to " +
       (r.areafix.empty() ? std::string("the robot") : Visible(r.areafix.str())) + " at " +
       Node(r.callednode) + "\n";
  s += std::string("State:     ") + (r.deleted ? "done" : "pending") + "\n";
  return s;
}

class Report {
 public:
  // The change list is taken once here; `changed_` holds its keys for the lookups in Changed.
  Report(Env& disk, OverlayEnv& ov, const Where& w, const RunNotes& notes)
      : disk_(disk), ov_(ov), w_(w), notes_(notes), changes_(ov.Changes()) {
    for (const auto& c : changes_) changed_.insert(c.key);
  }

  // The sections always come in this order, and each prints its count even when it is 0. Others
  // must come last because it relies on `covered_`, which the sections before it fill.
  std::string Build(int code) {
    std::string out = "\n== Preview: nothing was written, created, renamed, removed or run\n";
    Messages(out);
    LeftAlone(out);
    Queue(out);
    out += Section("Rescan commands the run would run", ov_.commands().size());
    for (const std::string& c : ov_.commands()) out += c + "\n";
    Log(out);
    Configuration(out);
    Others(out);
    out += strf("== The run would end with exit code %d\n", code);
    return out;
  }

 private:
  // For example, "== Log lines the run would write: 3".
  static std::string Section(const std::string& title, size_t n) {
    return strf("== %s: %zu\n", title.c_str(), n);
  }
  // Paths are compared by the overlay's key, not as written; an empty path never counts as
  // changed.
  bool Changed(const std::string& path) { return !path.empty() && changed_.count(ov_.Key(path)); }

  void Messages(std::string& out) {
    std::vector<std::string> shown;
    std::set<std::string> nets;
    for (const std::string& net : w_.nets) {
      std::string dir = ov_.Key(net);
      // Two netmail areas with one directory are shown once.
      if (!nets.insert(dir).second) continue;
      // *.MSG files made in the area's directory (also where a Squish base that could not
      // be opened is worked as a directory), in number order as the run numbered them.
      std::vector<std::pair<unsigned long, const OverlayEnv::Change*>> made;
      for (const auto& c : changes_) {
        if (c.kind != OverlayEnv::Change::Created) continue;
        size_t cut = c.key.find_last_of('/');
        // The directory part must equal `dir` exactly. With dir "a/net", neither "a/net2/1.MSG"
        // nor "a/net/sub/1.MSG" matches.
        if (cut == std::string::npos || c.key.compare(0, cut, dir) != 0 || cut != dir.size() ||
            !IsMsgName(c.key.substr(cut + 1)))
          continue;
        // The number is read from the file name, and the sort is by number, so 10.MSG comes after
        // 9.MSG rather than after 1.MSG.
        made.emplace_back(std::strtoul(c.key.c_str() + cut + 1, nullptr, 10), &c);
      }
      std::stable_sort(made.begin(), made.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [num, c] : made) {
        std::string bytes;
        // A file shorter than a message header is skipped.
        if (!Slurp(ov_, c->path, &bytes) || bytes.size() < kFidoMsgSize) continue;
        fidomsg m;
        DecodeFidoMsg(reinterpret_cast<const unsigned char*>(bytes.data()), m);
        shown.push_back(showmsg(c->path, m, bytes.substr(kFidoMsgSize)));
        covered_.insert(c->key);
      }
      SquishMessages(net, shown);
    }
    out += Section("Messages the run would write", shown.size());
    for (const std::string& s : shown) out += s;
  }

  // Messages added to a Squish base: those numbered from the base's next number before the
  // run on, in the order of the index.
  void SquishMessages(const std::string& net, std::vector<std::string>& shown) {
    // Both spellings of the data file are checked.
    const char* kData[] = {".SQD", ".sqd"};
    bool changed = false;
    uint32_t first_new = 0;
    for (const char* ext : kData) {
      if (!Changed(net + ext)) continue;
      changed = true;
      std::string before;
      Slurp(disk_, net + ext, &before);
      if (before.size() >= kSqHdrSize) {
        sqhdr h;
        DecodeSqHdr(reinterpret_cast<const unsigned char*>(before.data()), h);
        // `first_new` is the header's uid on disk from before the run. When there was no readable
        // header, it stays 0 and every message in the base is shown.
        first_new = h.uid;
      }
    }
    if (!changed) return;
    // The base is opened on the overlay, as the run left it, with its log lines discarded.
    auto state = std::make_unique<Orvek>(ov_);
    Orvek& o = *state;
    o.log.logtap = [](const std::string&, const char*) {};
    if (OpenSquish(o, net) != 0) return;
    int32_t max = SquishMaxMsg(o);
    for (int32_t i = 0; i < max; ++i) {
      unsigned char b[kNdxSize];
      if (ov_.Seek(o.sq.SQNDX, static_cast<off_t>(i) * static_cast<off_t>(kNdxSize), SEEK_SET) <
              0 ||
          !ReadFull(ov_, o.sq.SQNDX, b, sizeof b))
        break;
      sqndx n;
      DecodeNdx(b, n);
      // Empty index slots (offset 0) and messages numbered before the run are skipped.
      if (n.offset == 0 || n.umsgid < first_new) continue;
      fidomsg m;
      std::optional<std::string> text = SquishReadMsg(o, nullptr, m, i);
      if (text)
        shown.push_back(showmsg(strf("%s (Squish base), message %d", net.c_str(), i), m, *text));
    }
    CloseSquish(o);
  }

  // The messages to the robot that the run leaves where they are, and why: a request the
  // run does not see is otherwise a request nobody answers.
  void LeftAlone(std::string& out) {
    out += Section("Messages to the robot the run leaves alone", notes_.leftalone.size());
    for (const leftalone_t& l : notes_.leftalone)
      out += Visible(l.where) + ": from " + Visible(l.from) + ", " + Node(l.orig) + " to " + Visible(l.to) +
             ", " + Node(l.dest) + ": " + l.why + "\n";
  }

  // Compares record by record, only over the records present after the run. A record past the old
  // end is "added". One that goes from pending to done is "marked done". One that goes from done
  // back to pending also stays "added", and every other difference is "changed".
  void Queue(std::string& out) {
    std::vector<std::string> shown;
    if (Changed(w_.fwrdque)) {
      covered_.insert(ov_.Key(w_.fwrdque));
      std::string before, after;
      Slurp(disk_, w_.fwrdque, &before);
      Slurp(ov_, w_.fwrdque, &after);
      for (size_t at = 0; at + kQueRecLen <= after.size(); at += kQueRecLen) {
        std::string a = at + kQueRecLen <= before.size() ? before.substr(at, kQueRecLen) : "";
        std::string b = after.substr(at, kQueRecLen);
        if (a == b) continue;
        areafwrd_t ra, rb;
        rb.Decode(reinterpret_cast<const unsigned char*>(b.data()));
        const char* kind = "added";
        if (!a.empty()) {
          ra.Decode(reinterpret_cast<const unsigned char*>(a.data()));
          if (!ra.deleted && rb.deleted)
            kind = "marked done";
          else if (!ra.deleted || rb.deleted)
            kind = "changed";
        }
        shown.push_back(ShowQueueRecord(
            strf("%s, record %zu: %s", w_.fwrdque.c_str(), at / kQueRecLen + 1, kind), rb));
      }
    }
    out += Section("Forward-queue records the run would add or change", shown.size());
    for (const std::string& s : shown) out += s;
  }

  // Splits the new part at LF and drops a trailing CR. "a\r\nb\r\n" gives "a" and "b" with no
  // empty third line.
  void Log(std::string& out) {
    std::vector<std::string> lines;
    if (Changed(w_.logfile)) {
      covered_.insert(ov_.Key(w_.logfile));
      std::string before, after;
      Slurp(disk_, w_.logfile, &before);
      Slurp(ov_, w_.logfile, &after);
      // The log is only appended to: what follows the old content is new.
      std::string added =
          after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : after;
      size_t i = 0;
      while (i < added.size()) {
        size_t lf = added.find('\n', i);
        size_t end = lf == std::string::npos ? added.size() : lf;
        std::string line = added.substr(i, end - i);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        i = end + 1;
      }
    }
    out += Section("Log lines the run would write" +
                       (w_.logfile.empty() ? std::string() : " to " + w_.logfile),
                   lines.size());
    if (w_.logfile.empty()) out += "(no log file: the run shows its log lines on the console)\n";
    for (const std::string& l : lines) out += l + "\n";
  }

  void Configuration(std::string& out) {
    std::vector<std::string> diffs;
    std::set<std::string> seen;
    for (const std::string& f : {w_.squishcfg, w_.orvekcfg, w_.areasbbs}) {
      // `seen` keeps a file that is both the -c file and squish.cfg, for example, from being
      // diffed twice; an empty name (no -c file) is skipped.
      if (f.empty() || !seen.insert(ov_.Key(f)).second || !Changed(f)) continue;
      covered_.insert(ov_.Key(f));
      std::string before, after;
      Slurp(disk_, f, &before);
      Slurp(ov_, f, &after);
      std::string d = udiff(f, f, before, after);
      if (!d.empty()) diffs.push_back(d);
    }
    out += Section("Configuration files the run would rewrite", diffs.size());
    for (const std::string& d : diffs) out += d;
  }

  void Others(std::string& out) {
    std::vector<std::string> lines;
    for (const auto& c : changes_) {
      // The run lock and the serial file beside it change in every run, so they are left out.
      if (covered_.count(c.key) || c.key == ov_.Key(w_.runlock) ||
          c.key == ov_.Key(serialpath(w_.runlock)))
        continue;
      switch (c.kind) {
        case OverlayEnv::Change::Created:
          lines.push_back("created  " + Visible(c.path));
          break;
        case OverlayEnv::Change::Changed:
          lines.push_back("changed  " + Visible(c.path));
          break;
        case OverlayEnv::Change::Removed:
          lines.push_back("removed  " + Visible(c.path));
          break;
        case OverlayEnv::Change::DirCreated:
          lines.push_back("made     " + Visible(c.path) + "/");
          break;
      }
    }
    out += Section("Other files the run would create, change or remove", lines.size());
    for (const std::string& l : lines) out += l + "\n";
  }

  Env& disk_;
  OverlayEnv& ov_;
  const Where& w_;
  const RunNotes& notes_;
  std::vector<OverlayEnv::Change> changes_;
  std::set<std::string> changed_;
  // Filled by every section before Others, so no change is listed twice.
  std::set<std::string> covered_;  // shown by a section of its own
};

}  // namespace

// Message header lines first, then the body as ShowText lays it out.
std::string showmsg(const std::string& label, const fidomsg& m, const std::string& text) {
  std::string s = "-- " + label + "\n";
  s += "From:    " + Visible(m.from.str()) + ", " +
       pfnode(m.origzone, m.orignet, m.orignode, m.origpoint) + "\n";
  s += "To:      " + Visible(m.to.str()) + ", " +
       pfnode(m.destzone, m.destnet, m.destnode, m.destpoint) + "\n";
  s += "Subject: " + Visible(m.subject.str()) + "\n";
  s += "Date:    " + Visible(m.date.str()) + "\n";
  s += "Attr:    " + Attributes(static_cast<uint16_t>(m.attribute)) + "\n";
  return s + ShowText(text);
}

int preview(Env& env, int argc, char** argv, int (*run)(Env&, int, char**, RunNotes*)) {
  Where w;
  // Gather runs before the run, so it reads the configuration as it stands on disk.
  bool runs = Gather(env, argc, argv, w);
  OverlayEnv ov(env);
  RunNotes notes;
  // The run is made even when Gather found an early exit, so the code returned is the run's own.
  int code = run(ov, argc, argv, &notes);
  // A command line that ends the run early (usage) has nothing to show.
  if (runs) env.Out(Report(env, ov, w, notes).Build(code));
  return code;
}

}  // namespace orvek
