#include "orvek/driver/cfgcheck.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "orvek/config/lang.h"
#include "orvek/config/readcfg.h"
#include "orvek/core/address.h"
#include "orvek/core/nodeindex.h"
#include "orvek/core/records.h"
#include "orvek/driver/areapath.h"
#include "orvek/driver/cmdline.h"
#include "orvek/driver/scan.h"
#include "orvek/platform/overlay_env.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

// Pieces in which the readers take the lines of the files named by the configuration.
constexpr size_t kListPiece = 126;  // forward lists and the help file

struct Place {
  size_t file = 0;  // order of the file
  long line = 0;    // physical line, 0 for the file as a whole
  bool operator<(const Place& o) const { return file != o.file ? file < o.file : line < o.line; }
};

struct Note {
  Place at;
  std::string text;
  bool info;
  size_t seq;
};

// Optimal string alignment distance, letters compared without regard to case.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = UpperChar(a[i - 1]) == UpperChar(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && UpperChar(a[i - 1]) == UpperChar(b[j - 2]) &&
          UpperChar(a[i - 2]) == UpperChar(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

bool AllBlank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// The key of an area tag as the area list holds it: cut to the field, upper case.
std::string TagKey(const std::string& tag) { return Upper(Field<32>(tag).str()); }

uint64_t AddrKey(const fidonode& n, bool nozone) {
  return (static_cast<uint64_t>(nozone ? 0 : n.zone) << 48) | (static_cast<uint64_t>(n.net) << 32) |
         (static_cast<uint64_t>(n.node) << 16) | n.point;
}

class Checker {
 public:
  explicit Checker(Env& env) : env_(env), ov_(env) {}

  int Run(int argc, char** argv) {
    auto state = std::make_unique<Orvek>(ov_);
    Orvek& o = *state;
    BatchArgs batch;
    if (int code = earlyexit(ParseArgs(o, argc, argv, batch)); code >= 0) return code;
    hdr(env_);
    // From here on every report of the reader is collected with the place it was made.
    ov_.SetConsoleTap([this, &o](bool, const std::string& t) { Reader(o, t); });
    o.log.logtap = [this, &o](const std::string& t, const char*) { Reader(o, t); };
    // Words the reader cannot take come bare, and switch on the checks of the reader that
    // only this check wants (numbers, addresses of other keywords, links given twice).
    o.cfg.cfgproblem = [this, &o](const std::string& t) { Reader(o, t); };

    std::vector<std::string> cfgs = {*o.cfg.squishcfg};
    if (o.cfg.orvekcfg) cfgs.push_back(*o.cfg.orvekcfg);
    for (const std::string& f : cfgs) FileIndex(f);
    for (size_t i = 0; i < cfgs.size(); ++i) {
      reading_ = FileIndex(cfgs[i]);
      size_t nodes_before = o.rec.node_store.size();
      readcfg(o, cfgs[i]);
      std::vector<long> cont;
      ConfigFile(cfgs[i], i == 1, &cont);
      Settle(cont);
      Nodes(o, nodes_before);
    }
    if (!o.cfg.areasbbs.empty()) {
      reading_ = FileIndex(o.cfg.areasbbs);
      readareasbbs(o);
      std::vector<long> cont;
      AreasFile(o.cfg.areasbbs, &cont);
      // A file that cannot be opened is the fault of the line that names it.
      Settle(cont, areasbbs_named_ ? &areasbbs_at_ : nullptr);
    }
    reading_ = kNone;
    Links(o);
    TossedRequests(o);
    for (const Content& c : contents_)
      Walk(FileIndex(c.path), c.path, c.piece, c.strict, nullptr, nullptr);
    return Print();
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  using LineFn = std::function<void(const std::string& piece, long line)>;

  size_t FileIndex(const std::string& name) {
    auto it = std::find(files_.begin(), files_.end(), name);
    if (it != files_.end()) return static_cast<size_t>(it - files_.begin());
    files_.push_back(name);
    return files_.size() - 1;
  }
  std::string Where(const Place& p) const { return files_[p.file] + ":" + std::to_string(p.line); }

  void Add(const Place& at, const std::string& text, bool info = false) {
    notes_.push_back(Note{at, text, info, notes_.size()});
  }
  void Contents(const std::string& path, size_t piece, bool strict) {
    for (const Content& c : contents_)
      if (c.path == path) return;
    contents_.push_back(Content{path, piece, strict});
  }

  // A report of the reader (log line or console text) while file `reading_` is read. Its
  // line is the reader's piece count, made a line number once the file has been walked.
  void Reader(const Orvek& o, const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
      size_t lf = text.find('\n', i);
      size_t end = lf == std::string::npos ? text.size() : lf;
      std::string line = text.substr(i, end - i);
      // An indented line gives the reason of the report above it.
      if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && !pending_.empty())
        pending_.back().text += " (" + line.substr(line.find_first_not_of(' ')) + ")";
      else if (!line.empty())
        pending_.push_back(
            Note{Place{reading_ == kNone ? 0 : reading_, o.cfg.cfgline}, line, false, 0});
      i = end + 1;
    }
  }
  // The reader's reports of the file just walked, with their line numbers; those about the
  // file as a whole go to `whole` when given.
  void Settle(const std::vector<long>& cont, const Place* whole = nullptr) {
    for (Note& n : pending_) {
      auto past = std::upper_bound(cont.begin(), cont.end(), n.at.line);
      n.at.line -= static_cast<long>(past - cont.begin());
      if (n.at.line == 0 && whole) n.at = *whole;
      // The same text twice at one place (on the console and in the log) is one report.
      if (reported_.emplace(n.at.file, n.at.line, n.text).second) Add(n.at, n.text);
    }
    pending_.clear();
  }

  // Walks a file in the pieces its reader takes: fn gets every piece with its physical
  // line; the numbers of the pieces that continue a line go to *cont. A line longer than
  // a piece is a problem when the reader would take the rest as text of its own (`strict`:
  // any rest; otherwise a rest that is not just blanks, which readers pass over).
  void Walk(size_t file, const std::string& path, size_t piece, bool strict,
            std::vector<long>* cont, const LineFn& fn) {
    int fd = OpenCfgText(ov_, path);
    if (fd < 0) return;
    LineReader in(ov_, fd, piece);
    std::string p;
    long pieces = 0, line = 0;
    bool starts = true, rest_counts = false;
    while (in.Next(p)) {
      ++pieces;
      if (starts) {
        ++line;
        rest_counts = false;
      } else {
        if (cont) cont->push_back(pieces);
        rest_counts = rest_counts || strict || !AllBlank(UpToNul(p));
      }
      starts = in.at_line_end();
      if (starts && rest_counts)
        Add(Place{file, line}, strf("line longer than %zu characters: read in pieces", piece));
      if (fn) fn(p, line);
    }
    ov_.Close(fd);
  }

  // A file the configuration names, as the run would open it: "" when it can be read, else
  // why not.
  // A pipe or device is refused without being waited on, as the run refuses it.
  std::string Unreadable(const std::string& path, bool dir) {
    if (dir) {
      int d = ov_.Open(path, O_RDONLY | O_DIRECTORY);
      if (d >= 0) {
        ov_.Close(d);
        return "";
      }
      const int err = errno;
      if (err == ENOTDIR) return "not a directory";
      return std::strerror(err);
    }
    int fd = OpenRead(ov_, path);
    if (fd < 0) {
      const int err = errno;
      return err == EISDIR ? "a directory" : OpenFailure(err);
    }
    ov_.Close(fd);
    return "";
  }
  void NeedFile(const Place& at, const char* what, const std::string& path, bool dir = false) {
    std::string why = Unreadable(path, dir);
    if (!why.empty()) Add(at, strf("%s '%s' cannot be read: %s", what, path.c_str(), why.c_str()));
  }
  // Name of a Squish base file: the extension in whichever case exists.
  std::string BaseFile(const std::string& base, const char* upper, const char* lower) {
    return ov_.Exists(base + upper) || !ov_.Exists(base + lower) ? base + upper : base + lower;
  }

  void ConfigFile(const std::string& path, bool extra, std::vector<long>* cont) {
    size_t file = FileIndex(path);
    std::string prev_tag;  // tag of the line before, when it was an EchoArea line
    std::vector<std::string> w;
    nodelines_.clear();
    Walk(file, path, kCfgPiece, false, cont, [&](const std::string& piece, long line) {
      Place at{file, line};
      std::string l = UpToNul(piece);
      std::string tag;
      prev_tag_ = prev_tag;
      if (!l.empty() && l != ";") {
        getopt(l, w, 1);
        std::string key = w.empty() ? std::string() : w[0];
        std::string value = w.size() > 1 ? w[1] : std::string();
        if (const cfgkey_t* k = cfgkeyword(key)) {
          if (!value.empty()) tag = Keyword(at, k->name, value);
        } else {
          Typo(at, key, extra);
        }
      }
      prev_tag = tag;
    });
  }

  // One line whose keyword counts and has a value; returns the area key of an EchoArea
  // line, else "". An EchoArea line right after one of the same tag continues its area (the
  // rewrite writes long link lists so) and defines nothing.
  std::string Keyword(const Place& at, const std::string& name, const std::string& value) {
    std::vector<std::string> w;
    auto is = [&](const char* k) { return EqualNoCase(name, k); };
    if (is("EchoArea")) {
      getopt(value, w, 2);
      if (w.size() < 2) return "";
      std::string tag = TagKey(w[0]);
      if (tag != prev_tag_) {
        auto [it, added] = areas_.emplace(tag, at);
        if (!added)
          Add(at, strf("area %s is defined twice (first at %s)", tag.c_str(),
                       Where(it->second).c_str()));
        std::vector<std::string> tp;
        getopt(value, tp, 1);  // the tag, then the rest from the path on
        std::string_view more, opt;
        const std::string_view path = pathword(tp[1], &more);  // a quoted path is one word
        bool passthru = false;
        for (Words opts(more); opts.next(opt);) passthru = passthru || opt == "-0";
        SharedPath(at, w[0], std::string(path), passthru);
      }
      return tag;
    }
    if (is("Node")) {
      nodelines_.push_back(NodeLines{at, {}});
    } else if (is("NodeAka")) {
      if (!nodelines_.empty()) nodelines_.back().akas.push_back(at);
    } else if (is("NodeFwrd")) {
      getopt(value, w, 1);
      std::string fn = Field<60>(w[0]).str();
      NeedFile(at, "forward list", fn);
      Contents(fn, kListPiece, false);
    } else if (is("OrvekLang")) {
      getopt(value, w, 2);
      // The reader reports a file it cannot open; its lines are looked at below.
      if (w.size() >= 2) Contents(w[0], kLangPiece, true);
    } else if (is("OrvekHelp")) {
      std::string f = Field<80>(value).str();
      NeedFile(at, "help file", f);
      Contents(f, kListPiece, false);
    } else if (is("OrvekFooter")) {
      std::string f = Field<80>(value).str();
      if (f[0] != '@') NeedFile(at, "footer file", f);
    } else if (is("AreasBBS")) {
      areasbbs_at_ = at;  // the last line counts, as in the reader
      areasbbs_named_ = true;
    } else if (is("FwrdQue")) {
      std::string f = Field<80>(value).str();
      std::string dir;
      SplitPath(f, &dir, nullptr);
      std::string why = Unreadable(DirForListing(dir), true);
      if (!why.empty())
        Add(at, strf("queue directory '%s' cannot be read: %s", DirForListing(dir).c_str(),
                     why.c_str()));
      else if (ov_.Exists(f))
        NeedFile(at, "forward queue", f);
    } else if (is("NetArea")) {
      getopt(value, w, 1 << 20);
      if (w.size() < 2) return "";
      netareas_.push_back(at);
      std::string path = Field<60>(w[1]).str();
      bool squish = false;
      for (size_t i = 2; i < w.size(); ++i) squish = squish || (w[i].size() > 1 && w[i][1] == '$');
      if (!squish) {
        NeedFile(at, "netmail directory", DirForListing(path), true);
      } else {
        for (const std::string& f :
             {BaseFile(path, ".SQD", ".sqd"), BaseFile(path, ".SQI", ".sqi")}) {
          std::string why = Unreadable(f, false);
          if (!why.empty()) {
            Add(at, strf("Squish netmail area '%s' cannot be read: %s: %s", path.c_str(), f.c_str(),
                         why.c_str()));
            break;
          }
        }
      }
    }
    return "";
  }

  // A word on a line that looks like one of the robot's keywords but is none: on a ';'
  // line of any configuration file, and on any line of the extra file, where the robot's
  // keywords need no ';'.
  void Typo(const Place& at, const std::string& key, bool extra) {
    bool semi = !key.empty() && key[0] == ';';
    if (!semi && !extra) return;
    std::string word = semi ? key.substr(1) : key;
    if (word.size() < 4 || cfgkeyword(word)) return;  // a Squish keyword behind ';'
    for (char c : word)
      if (!std::isalpha(static_cast<unsigned char>(c))) return;
    const cfgkey_t* best = nullptr;
    size_t best_d = 0;
    for (const cfgkey_t& k : cfgkeys()) {
      size_t len = std::strlen(k.name);
      if (k.squish || len < 5 || word.size() > len + 2 || len > word.size() + 2) continue;
      size_t d = Distance(word, k.name);
      if (d <= (len >= 8 ? 2u : 1u) && (!best || d < best_d)) {
        best = &k;
        best_d = d;
      }
    }
    if (best)
      Add(at, strf("unknown keyword '%s': did you mean '%s%s'?", key.c_str(), semi ? ";" : "",
                   best->name));
  }

  // The nodes the file just read made, one per NODE line of it, in order.
  void Nodes(Orvek& o, size_t before) {
    size_t made = o.rec.node_store.size() - before;
    std::map<uint64_t, Place> seen;
    for (size_t k = 0; k < made && k < nodelines_.size(); ++k) {
      const node& n = o.rec.node_store[before + k];
      const NodeLines& nl = nodelines_[k];
      if (n.is_default()) {
        if (n.password.empty())
          Add(nl.node, "default entry without a password: any sender no Node entry names is served",
              true);
        continue;
      }
      if (n.password.empty())
        Add(nl.node, strf("node %s has no password: any subject passes as its password",
                          pnode(n.node[0]).c_str()));
      for (size_t i = 0; i < n.node.size() && n.node[i].zone != 0; ++i) {
        Place at = i == 0 || i > nl.akas.size() ? nl.node : nl.akas[i - 1];
        auto [it, added] = seen.emplace(AddrKey(n.node[i], o.cfg.NOZONE), at);
        if (!added)
          Add(at, strf("address %s is given twice (first at %s)", pnode(n.node[i]).c_str(),
                       Where(it->second).c_str()));
      }
    }
  }

  void AreasFile(const std::string& path, std::vector<long>* cont) {
    size_t file = FileIndex(path);
    bool origin = false;
    std::string prev_tag;
    std::map<std::string, Place> listed;
    std::vector<std::string> w;
    Walk(file, path, kCfgPiece, false, cont, [&](const std::string& piece, long line) {
      std::string l = UpToNul(piece);
      std::string tag;
      if (!l.empty() && l[0] != ';') {
        if (!origin) {
          origin = true;
        } else {
          getopt(l, w, 2);
          if (w.size() >= 2) tag = TagKey(w[1]);
        }
      }
      if (!tag.empty() && tag != prev_tag) {
        Place at{file, line};
        auto [it, added] = listed.emplace(tag, at);
        if (!added)
          Add(at, strf("area %s is listed twice (first at %s)", tag.c_str(),
                       Where(it->second).c_str()));
        areas_.emplace(tag, at);
        std::string_view more;
        const std::string_view where = pathword(l, &more);  // a quoted path is one word
        std::vector<std::string> t;
        getopt(more, t, 1);
        const bool passthru = where.substr(0, 2).find('#') != std::string_view::npos;
        if (!t.empty()) SharedPath(at, t[0], std::string(bbspath(where)), passthru);
      }
      prev_tag = tag;
    });
  }

  // Two areas that keep their mail in one place: the tosser mixes their messages, or
  // refuses the configuration. A passthru area stores none. An area listed in both files
  // under one path is one area.
  void SharedPath(const Place& at, const std::string& tag, const std::string& path, bool passthru) {
    if (passthru || path.empty()) return;
    auto [it, added] = paths_.emplace(pathkey(path), PathUse{at, tag});
    if (!added && !EqualNoCase(it->second.tag, tag))
      Add(at, strf("area %s has the same path '%s' as area %s (first at %s)", tag.c_str(),
                   path.c_str(), it->second.tag.c_str(), Where(it->second.at).c_str()));
  }

  // Links to addresses that no Node entry names: one line per address, at the first area
  // that links it.
  void Links(Orvek& o) {
    struct Unnamed {
      Place at;
      std::string first;
      size_t areas = 0;
      fidonode addr;
    };
    std::map<uint64_t, Unnamed> unnamed;
    for (const echoarea* a = o.rec.areas.next; a; a = a->next) {
      auto pos = areas_.find(TagKey(a->name));
      Place at = pos == areas_.end() ? Place{} : pos->second;
      std::set<uint64_t> here;
      for (const fidonode& n : a->nodes) {
        if (n.zone == 0 || nodebyaddr(o, n)) continue;
        uint64_t key = AddrKey(n, o.cfg.NOZONE);
        if (!here.insert(key).second) continue;
        auto [it, added] = unnamed.emplace(key, Unnamed{at, a->name, 0, n});
        if (!added && at < it->second.at) {
          it->second.at = at;
          it->second.first = a->name;
        }
        ++it->second.areas;
      }
    }
    for (const auto& [key, u] : unnamed)
      Add(u.at,
          strf("%s is linked to %s%s but named by no Node entry", pnode(u.addr).c_str(),
               u.first.c_str(),
               u.areas > 1
                   ? strf(" and %zu more area%s", u.areas - 1, u.areas > 2 ? "s" : "").c_str()
                   : ""),
          true);
  }

  // Requests a run would not see: messages to the robot at an own address marked Sent but
  // not written on this system, as a tosser that marks what it tosses Sent leaves them.
  // The netmail areas are scanned as a run scans them, on the overlay, answering nothing.
  void TossedRequests(Orvek& o) {
    if (o.cfg.TOSSEDSENT || o.rec.maxnets <= 0) return;
    ov_.SetConsoleTap([](bool, const std::string&) {});
    o.log.logtap = [](const std::string&, const char*) {};
    o.outcome.noteleft = true;
    scanhooks h;
    h.request = [](Orvek&, fidomsg&, std::string&, std::string) { return -1; };
    h.uplink = [](Orvek&, fidomsg&, std::string&, const killmsg_t&) {};
    fidomsg msg;
    scan(o, msg, h);
    o.cur.MSG = nullptr;
    std::map<int16_t, size_t> tossed;
    for (const leftalone_t& l : o.outcome.leftalone)
      if (l.tossed) ++tossed[l.net];
    for (const auto& [net, n] : tossed) {
      const size_t i = static_cast<size_t>(net);
      Add(i < netareas_.size() ? netareas_[i] : Place{},
          strf("netmail area %s holds %zu message%s to the robot marked Sent but not written on "
               "this system, which runs leave alone: if the tosser marks tossed netmail Sent "
               "(CrashMail does), add ;TossedSent",
               o.rec.nets[i].name.c_str(), n, n == 1 ? "" : "s"));
    }
  }

  int Print() {
    std::stable_sort(notes_.begin(), notes_.end(), [](const Note& a, const Note& b) {
      return a.at < b.at || (!(b.at < a.at) && a.seq < b.seq);
    });
    std::string out;
    size_t problems = 0, info = 0;
    for (const Note& n : notes_) {
      out += Where(n.at) + ": " + (n.info ? "information: " : "") + n.text + "\n";
      ++(n.info ? info : problems);
    }
    out += strf("%zu problem%s, %zu line%s for information\n", problems, problems == 1 ? "" : "s",
                info, info == 1 ? "" : "s");
    env_.Out(out);
    return problems ? 1 : 0;
  }

  struct NodeLines {
    Place node;
    std::vector<Place> akas;
  };

  Env& env_;
  OverlayEnv ov_;
  std::vector<std::string> files_;
  std::vector<Note> notes_;
  std::vector<Note> pending_;
  size_t reading_ = kNone;
  std::map<std::string, Place> areas_;  // first EchoArea (else AREAS.BBS) line of each tag
  struct PathUse {
    Place at;
    std::string tag;
  };
  std::map<std::string, PathUse> paths_;  // the first area of each path (pathkey) that stores mail
  std::string prev_tag_;
  Place areasbbs_at_;
  bool areasbbs_named_ = false;
  std::vector<NodeLines> nodelines_;
  std::vector<Place> netareas_;  // the NetArea lines, in the order of the netmail areas
  // Other files whose lines are looked at, in the order the configuration names them.
  struct Content {
    std::string path;
    size_t piece;
    bool strict;
  };
  std::vector<Content> contents_;
  std::set<std::tuple<size_t, long, std::string>> reported_;
};

}  // namespace

int cfgcheck(Env& env, int argc, char** argv) { return Checker(env).Run(argc, argv); }

}  // namespace orvek
