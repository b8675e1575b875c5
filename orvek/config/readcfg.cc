#include "orvek/config/readcfg.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvek/config/lang.h"
#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/groups.h"
#include "orvek/core/log.h"
#include "orvek/core/queuefile.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

// Reports of limits the records cannot hold: the entry is refused, never written past.
constexpr const char* TOOMANY = "CFG Error: Line %ld - Too many entries, '%s %s' ignored";
constexpr const char* TAGTAKEN =
    "CFG Error: Line %ld - Tag '%s' is cut to the name of area '%s', line skipped";
constexpr const char* BADVALUE = "CFG Error: Line %ld - Bad value after '%s'";
constexpr const char* CLOSED =
    "CFG Error: Line %ld - Too many entries, '%s %s' ignored, area closed to every node";
constexpr const char* FWCLOSED =
    "CFG Error: Line %ld - Too many entries, '%s %s' ignored, its areas closed to every node";
constexpr const char* LDESCCUT = "CFG Error: Line %ld - Long description over %d bytes, '%s' cut";
// Words the reader cannot take as written; "CFG Error: Line %ld - " goes before them in the
// log, and the configuration check shows them as they are.
constexpr const char* NOTADDRESS = "'%s' is not an address";
constexpr const char* NOTNUMBER = "'%s' is not a number from 0 to %ld";
constexpr const char* TWICE = "link %s is given twice";

// A word of line `line` the reader cannot take. The configuration check gets every such
// report; a run logs those that change what the line means (`logged`): the others are read
// as they always were, and the check is where they are looked for.
void Problem(Orvek& o, long line, const std::string& text, bool logged) {
  if (o.cfg.cfgproblem) return o.cfg.cfgproblem(text);
  if (logged) outlog(o, strf("CFG Error: Line %ld - %s", line, text.c_str()), "?");
}

// Whether `w` is a decimal number from 0 to `max` as written (a sign, digits, nothing else).
bool IsNumber(std::string_view w, long max) {
  size_t i = !w.empty() && (w[0] == '+' || w[0] == '-') ? 1 : 0;
  if (i == w.size()) return false;
  for (size_t k = i; k < w.size(); ++k)
    if (w[k] < '0' || w[k] > '9') return false;
  const long v = atonum(w);
  return v >= 0 && v <= max;
}

// A line whose tag, cut to the length of an area name, is another area's: the records can
// hold only one of them, so the line is left to Squish alone (the rewrite copies it).
void TagTaken(Orvek& o, std::string_view tag, const echoarea& a, long line) {
  const std::string& own = a.tag.empty() ? a.name.str() : a.tag.str();
  outlog(o, strf(TAGTAKEN, line, std::string(tag).c_str(), own.c_str()), "?");
}

// The group of an area whose group word found no room in the table. No node can hold it:
// a node's groups are upper-cased letters or, with word groups, the codes 'A'..'Z' and
// '0'..'9', so a lower-case letter never occurs there and every link is refused as for a
// group the node lacks. getgroup shows it as the letter itself.
constexpr char kNoNodeGroup = 'z';

constexpr int kAllWords = INT_MAX / 2;
// What an area takes in a configuration file, at the least, in a hub of many areas: an
// EchoArea line with path and links and a description line.
constexpr size_t kBytesPerArea = 160;
constexpr int kMaxNets = 6;
constexpr int kMaxAddresses = 31;  // entry 31 of mynode stays the end mark
constexpr int kMaxNames = 9;       // entry 9 of areafix stays the end mark
constexpr size_t kMaxLinks = 64;
constexpr size_t kOwnSlots = LinkSlots<fidonode>::kInline;
constexpr size_t kMaxNodeGroups = 36;

enum Key {
  K_NETAREA,
  K_ADDRESS,
  K_ECHOAREA,
  K_ORIGIN,
  K_LOGFILE,
  K_AREASBBS,
  K_ORVEKLOG,
  K_SYSOP,
  K_ORVEKNAME,
  K_ORVEKHELP,
  K_ORVEKFOOTER,
  K_ORVEKLANG,
  K_FWRDQUE,
  K_RESCAN,
  K_LDESCMAX,
  K_AREAMAX,
  K_LISTNOAKAS,
  K_NOKILL,
  K_NOZONE,
  K_HIDEAREAS,
  K_SORTNODES,
  K_SORTAREAS,
  K_WORDGROUPS,
  K_LISTREQ,
  K_LISTFWRD,
  K_TOSSEDSENT,
  K_LOWERCASEMSG,
  K_NODE,
  K_NODEAKA,
  K_NODEPASS,
  K_NODELANG,
  K_NODELEVEL,
  K_NODEGRPS,
  K_NODEFLAG,
  K_NODEFWRD,
  K_NODEFWRDOPT,
  K_ECHOLDESC,
  K_ECHOSDESC,
  K_ECHOGRP,
  K_ECHOLEVEL,
};

enum Need { N_NONE, N_VALUE, N_NODE, N_AREA, N_AREA_VALUE };

constexpr size_t kLongestKey = 12;  // LOWERCASEMSG

struct KeyInfo {
  Key key;
  bool squish;  // Squish's own keyword: counts only without ';'
  Need need;
};

// The keywords, as the manual writes them.
const std::vector<std::pair<cfgkey_t, KeyInfo>>& KeyTable() {
  static const std::vector<std::pair<cfgkey_t, KeyInfo>> table = [] {
    const std::pair<const char*, KeyInfo> rows[] = {
        {"NetArea", {K_NETAREA, true, N_VALUE}},
        {"Address", {K_ADDRESS, true, N_VALUE}},
        {"EchoArea", {K_ECHOAREA, true, N_VALUE}},
        {"Origin", {K_ORIGIN, true, N_VALUE}},
        {"LogFile", {K_LOGFILE, true, N_VALUE}},
        {"AreasBBS", {K_AREASBBS, true, N_VALUE}},
        {"OrvekLog", {K_ORVEKLOG, false, N_VALUE}},
        {"SysOp", {K_SYSOP, false, N_VALUE}},
        {"OrvekName", {K_ORVEKNAME, false, N_VALUE}},
        {"OrvekHelp", {K_ORVEKHELP, false, N_VALUE}},
        {"OrvekFooter", {K_ORVEKFOOTER, false, N_VALUE}},
        {"OrvekLang", {K_ORVEKLANG, false, N_VALUE}},
        {"FwrdQue", {K_FWRDQUE, false, N_VALUE}},
        {"Rescan", {K_RESCAN, false, N_VALUE}},
        {"LDescMax", {K_LDESCMAX, false, N_VALUE}},
        {"AreaMax", {K_AREAMAX, false, N_VALUE}},
        {"ListNoAkas", {K_LISTNOAKAS, false, N_NONE}},
        {"NoKill", {K_NOKILL, false, N_NONE}},
        {"NoZone", {K_NOZONE, false, N_NONE}},
        {"HideAreas", {K_HIDEAREAS, false, N_NONE}},
        {"SortNodes", {K_SORTNODES, false, N_NONE}},
        {"SortAreas", {K_SORTAREAS, false, N_NONE}},
        {"WordGroups", {K_WORDGROUPS, false, N_NONE}},
        {"ListReq", {K_LISTREQ, false, N_NONE}},
        {"ListFwrd", {K_LISTFWRD, false, N_NONE}},
        {"TossedSent", {K_TOSSEDSENT, false, N_NONE}},
        {"LowerCaseMsg", {K_LOWERCASEMSG, false, N_NONE}},
        {"Node", {K_NODE, false, N_VALUE}},
        {"NodeAka", {K_NODEAKA, false, N_NODE}},
        {"NodePass", {K_NODEPASS, false, N_NODE}},
        {"NodeLang", {K_NODELANG, false, N_NODE}},
        {"NodeLevel", {K_NODELEVEL, false, N_NODE}},
        {"NodeGrps", {K_NODEGRPS, false, N_NODE}},
        {"NodeFlag", {K_NODEFLAG, false, N_NODE}},
        {"NodeFwrd", {K_NODEFWRD, false, N_NODE}},
        {"NodeFwrdOpt", {K_NODEFWRDOPT, false, N_NODE}},
        {"EchoLDesc", {K_ECHOLDESC, false, N_AREA}},
        {"EchoSDesc", {K_ECHOSDESC, false, N_AREA_VALUE}},
        {"EchoGrp", {K_ECHOGRP, false, N_AREA_VALUE}},
        {"EchoLevel", {K_ECHOLEVEL, false, N_AREA_VALUE}},
    };
    std::vector<std::pair<cfgkey_t, KeyInfo>> t;
    for (const auto& [name, info] : rows) t.push_back({cfgkey_t{name, info.squish}, info});
    return t;
  }();
  return table;
}

// The table entry of a keyword in upper case; null for a word that is none.
const std::pair<cfgkey_t, KeyInfo>* LookupKey(const std::string& upper) {
  static const std::unordered_map<std::string, const std::pair<cfgkey_t, KeyInfo>*> index = [] {
    std::unordered_map<std::string, const std::pair<cfgkey_t, KeyInfo>*> m;
    for (const auto& row : KeyTable()) m.emplace(Upper(row.first.name), &row);
    return m;
  }();
  auto it = index.find(upper);
  return it == index.end() ? nullptr : it->second;
}

// What the reader takes a line's first word for: one leading ';' is dropped, and Squish's
// own keywords count only without it, so that a line Squish ignores is ignored here too.
const std::pair<cfgkey_t, KeyInfo>* KeyOfWord(const std::string& first) {
  bool semi = !first.empty() && first[0] == ';';
  const auto* k = LookupKey(Upper(semi ? first.substr(1) : first));
  if (k && k->second.squish && semi) return nullptr;
  return k;
}

// The same for a keyword as written (any case), without building a string: the reader
// looks up every line's first word. The word, upper-cased, is compared as two numbers with
// the one or two keywords of its length and last letter.
const KeyInfo* LookupKey(std::string_view key) {
  struct Entry {
    uint64_t lo = 0, hi = 0;  // the keyword in upper case, zeros after it
    KeyInfo info;
  };
  static_assert(kLongestKey <= 16);
  static const std::array<std::array<std::vector<Entry>, 26>, kLongestKey + 1> table = [] {
    std::array<std::array<std::vector<Entry>, 26>, kLongestKey + 1> t;
    for (const auto& row : KeyTable()) {
      std::string up = Upper(row.first.name);
      Entry e;
      e.info = row.second;
      char b[16] = {};
      std::memcpy(b, up.data(), up.size());
      std::memcpy(&e.lo, b, 8);
      std::memcpy(&e.hi, b + 8, 8);
      t[up.size()][static_cast<size_t>(up.back() - 'A')].push_back(e);
    }
    return t;
  }();
  if (key.empty() || key.size() > kLongestKey) return nullptr;
  const char last = UpperChar(key.back());
  if (last < 'A' || last > 'Z') return nullptr;
  const auto& entries = table[key.size()][static_cast<size_t>(last - 'A')];
  if (entries.empty()) return nullptr;
  char b[16] = {};
  std::memcpy(b, key.data(), key.size());
  uint64_t lo, hi;
  std::memcpy(&lo, b, 8);
  std::memcpy(&hi, b + 8, 8);
  lo = UpperEight(lo);
  hi = UpperEight(hi);
  for (const Entry& e : entries)
    if (e.lo == lo && e.hi == hi) return &e.info;
  return nullptr;
}

std::string Underscores(std::string_view v) {
  std::string s(v);
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

// Inserting areas in tag order. The plain way walks the list for every new area, which is
// quadratic for a large sorted configuration; while the list is in tag order (always so
// when SORTAREAS stands before the areas), an ordered index finds the same place.
class SortedInsert {
 public:
  explicit SortedInsert(Orvek& o) : o_(o) {}

  // The area after which a new area named `name` (stored form) goes.
  echoarea* After(std::string_view name) {
    if (!built_) Build();
    if (!ordered_) return nullptr;  // let newarea walk
    if (index_.empty()) return &o_.rec.areas;
    // Most files list their areas in order: a tag not below the last goes at the end.
    auto last = std::prev(index_.end());
    if (last->first <= name) return last->second;
    auto it = index_.upper_bound(name);
    if (it == index_.begin()) return &o_.rec.areas;
    return std::prev(it)->second;
  }
  void Added(echoarea* a) {
    if (built_ && ordered_) Enter(a);
  }

 private:
  void Build() {
    built_ = true;
    ordered_ = true;
    const echoarea* prev = nullptr;
    for (echoarea* a = o_.rec.areas.next; a; a = a->next) {
      if (prev && CompareNoCase(prev->name.str(), a->name.str()) > 0) {
        ordered_ = false;
        index_.clear();
        return;
      }
      Enter(a);
      prev = a;
    }
  }

  // Keyed by the stored tag itself (upper case, in a record that never moves); of equal
  // tags the last one counts.
  void Enter(echoarea* a) {
    std::string_view key = a->name.str();
    if (!index_.empty() && std::prev(index_.end())->first <= key)
      index_.insert_or_assign(index_.end(), key, a);
    else
      index_.insert_or_assign(key, a);
  }

  Orvek& o_;
  bool built_ = false;
  bool ordered_ = false;
  std::map<std::string_view, echoarea*> index_;
};

// The lines the rewrite looks at, noted while a file it writes back is read (CfgLines).
class LineMarks {
 public:
  // Starts noting the lines of `path`, open as `fd`, in `marks`; nothing is noted (and the
  // rewrite reads the file line by line) for a file read a second time in the run, or too
  // large for the offsets.
  LineMarks(Orvek& o, CfgLines& marks, const std::string& path, int fd) : o_(o) {
    FileInfo info;
    const bool again = !marks.path.empty();
    marks = CfgLines{};
    marks.path = path;
    const off_t size = o.env.FileSize(fd);
    if (again || size < 0 || static_cast<uint64_t>(size) >= kNoLine || !o.env.Stat(fd, info))
      return;
    marks.file = info;
    marks_ = &marks;
  }

  // Hands the bytes read to the hash.
  void Watch(LineReader& in) {
    in_ = &in;
    if (marks_) in.HashInto(&hash_);
  }
  // The line read is looked at whatever changed.
  void Line() {
    if (!marks_) return;
    const auto at = static_cast<uint32_t>(in_->line_offset());
    if (marks_->lines.empty() || marks_->lines.back() != at) marks_->lines.push_back(at);
  }
  // The line read is a line of area `a`; `first` is where the record keeps its first one.
  void Area(const echoarea* a, uint32_t& first) {
    if (!marks_) return;
    const auto at = static_cast<uint32_t>(in_->line_offset());
    if (first == kNoLine)
      first = at;
    else if (first != at)
      marks_->more.emplace_back(a, at);
  }
  // The reading ended; `whole`: at the file's end, every line read.
  void Done(bool whole) {
    if (!marks_) return;
    in_->HashInto(nullptr);
    marks_->whole = whole && in_->error() == 0;
    marks_->size = hash_.size();
    marks_->hash = hash_.Value();
    marks_->remaps = o_.rec.areaindex.remaps();
  }

 private:
  Orvek& o_;
  CfgLines* marks_ = nullptr;
  LineReader* in_ = nullptr;
  ContentHash hash_;
};

// Link words of the usual forms (linkscan) at the start of [p, e) into own[slot, limit),
// each address completed from the one before (`ref`, which ends as the last one read);
// returns where the first word that is none begins, or the end. A function of its own so
// that the address parts stay in registers: a large hub has a million links.
[[gnu::noinline]] const char* QuickLinks(const char* p, const char* const e, fidonode* own,
                                         size_t& slot, const size_t limit, fidonode& ref) {
  size_t i = slot;
  fidonode last = ref;
  while (i < limit) {
    while (p < e && IsBlank(*p)) ++p;
    // Most links are a node number alone with a blank after it: the net and zone of the
    // link before, no point.
    if (e - p > 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const int n = leadingdigits(w);
      if (n > 0 && n < 8 && IsBlank(p[n])) {
        const uint32_t v = digitsvalue(w, n);
        last = fidonode{last.zone, last.net, v == 0xFFFE ? last.node : static_cast<uint16_t>(v), 0};
        own[i++] = last;
        p += n + 1;
        continue;
      }
    }
    fidonode quick;
    const char* end = linkscan(p, e, quick, last);
    if (!end || (end < e && *end != ' ' && *end != '\t')) break;
    p = end;
    own[i++] = quick;
    last = quick;
  }
  slot = i;
  ref = last;
  return p;
}

// Shared by the configuration reader and the AREAS.BBS-format reader.
class AreaBuilder {
 public:
  explicit AreaBuilder(Orvek& o) : o_(o), sorted_(o) {}

  echoarea* Create(std::string_view tag, echoarea* after) {
    if (!o_.cfg.SORTAREAS) return newarea(o_, tag, after, false);
    Field<32> name(Upper(std::string(tag)));
    echoarea* place = sorted_.After(name.str());
    echoarea* a = place ? newarea(o_, tag, place, false) : newarea(o_, tag, after, true);
    sorted_.Added(a);
    return a;
  }

  static size_t FirstFree(const echoarea* a) {
    size_t i = 0;
    while (i < kMaxLinks && a->nodes[i].zone != 0) ++i;
    return i;
  }

  // Links (and -p/-x/-$/-0 options), the rest of `words`, into `a`, starting at `slot`.
  // A word that is neither an option nor an address is no link: it is reported, and kept
  // for the rewrite in `strays` (when given) under the area.
  void Links(echoarea* a, size_t slot, std::string_view tag, Words& words, bool bbs,
             std::unordered_map<const echoarea*, std::string>* strays) {
    std::string_view word;
    const size_t line_start = slot;
    // The words that are no addresses since the last word that is one (or an option): they
    // are reported and kept together, as written, blanks between them included.
    const char* run = nullptr;
    const char* run_end = nullptr;
    auto flush = [&] {
      const std::string_view text(run, static_cast<size_t>(run_end - run));
      Problem(o_, o_.cfg.cfgline, strf(NOTADDRESS, std::string(text).c_str()), true);
      if (strays) {
        std::string& kept = (*strays)[a];
        if (!kept.empty()) kept += ' ';
        kept += text;
      }
      run = nullptr;
    };
    for (;;) {
      // The usual link words are read as addresses at once, in a loop that keeps its place
      // and the address before in registers (a large hub has a million); getnode below
      // reads the rest.
      if (!bbs && slot < kMaxLinks) {
        const std::string_view rest = words.rest();
        const char* p = rest.data();
        const char* const e = p + rest.size();
        fidonode ref = slot == 0 ? o_.cfg.mynode[0] : o_.cur.NODE;
        const size_t from = slot;
        const bool check = static_cast<bool>(o_.cfg.cfgproblem);
        // The record's own slots first, in a loop of their own; the check compares each
        // link with those before it as it comes.
        if (!check && slot < kOwnSlots) {
          p = QuickLinks(p, e, a->nodes.own_slots(), slot, kOwnSlots, ref);
          if (slot != from && run) flush();
        }
        for (;;) {
          while (p < e && IsBlank(*p)) ++p;
          fidonode quick;
          const char* end = linkscan(p, e, quick, ref);
          if (!end || (end < e && *end != ' ' && *end != '\t')) break;
          if (slot == from && run) flush();
          p = end;
          a->nodes[slot] = quick;
          ref = quick;
          if (check) Twice(a, slot);
          if (++slot == kMaxLinks) break;
        }
        words.take_to(p);
        if (slot != from) {
          a->nodeopt.reset(from, slot);
          o_.cur.NODE = ref;
        }
        if (slot == kMaxLinks) return Full(tag);
      }
      if (!words.next(word)) break;
      bool readonly = false;
      std::string_view text = word;
      if (word[0] == '-') {
        char c = word.size() > 1 ? word[1] : '\0';
        if (!bbs && (c == 'x' || c == 'X') && word.size() > 2) {
          readonly = true;
          text = word.substr(2);
        } else {
          if (run) flush();
          if (c == 'p' || c == 'P') {
            if (!isaddress(word.substr(2)))
              Problem(o_, o_.cfg.cfgline, strf(NOTADDRESS, std::string(word).c_str()), true);
            fidonode t;
            getnode(o_, word.substr(2), t, bbs ? o_.cur.NODE : o_.cfg.mynode[0]);
          } else if (!bbs && c == '$') {
            a->xopts |= XO_SQUISH;
          } else if (!bbs && c == '0') {
            a->xopts |= XO_PASSTHRU;
          }
          continue;  // other options are Squish's
        }
      }
      if (!isaddress(text)) {
        if (!run) run = word.data();
        run_end = word.data() + word.size();
        continue;
      }
      if (run) flush();
      const fidonode ref = slot == 0 ? o_.cfg.mynode[0] : o_.cur.NODE;
      // A link of the AREAS.BBS-format file that the area holds already (a read-only one of
      // its EchoArea line, which the rewrite writes into both files) is not stored twice: the
      // copy would take the slot of another link.
      if (bbs && slot > 0) {
        fidonode t;
        getnode(o_, text, t, ref);
        const size_t held = std::min(slot, kMaxLinks);
        size_t i = 0;
        while (i < held && !(std::as_const(a->nodes)[i] == t)) ++i;
        if (i < held) {
          // Twice on this line is the sysop's doing; a link of the EchoArea line is the
          // rewrite's, or does no harm (it is written into this file alone).
          if (o_.cfg.cfgproblem && i >= line_start)
            Problem(o_, o_.cfg.cfgline, strf(TWICE, pnode(t).c_str()), false);
          continue;
        }
      }
      if (slot >= kMaxLinks) return Full(tag);
      getnode(o_, text, a->nodes[slot], ref);
      a->nodeopt[slot] = readonly ? 0x01 : 0x00;
      if (o_.cfg.cfgproblem && !bbs) Twice(a, slot);
      if (++slot == kMaxLinks) return Full(tag);
    }
    if (run) flush();
    // The end mark; a slot past the record's own that holds nothing needs none.
    if (slot < kMaxLinks && std::as_const(a->nodes)[slot].zone != 0) a->nodes[slot].zone = 0;
  }

 private:
  // A link that an earlier one of the area holds already: the area would list the node
  // twice (the rewrite writes it once).
  void Twice(const echoarea* a, size_t slot) {
    const auto& nodes = std::as_const(a->nodes);
    for (size_t i = 0; i < slot; ++i)
      if (nodes[i] == nodes[slot]) {
        Problem(o_, o_.cfg.cfgline, strf(TWICE, pnode(nodes[slot]).c_str()), false);
        return;
      }
  }

  void Full(std::string_view tag) {
    outlog(o_, strf(MAXNODE, std::string(tag).c_str(), "Squish.cfg"), "?");
  }

  Orvek& o_;
  SortedInsert sorted_;
};

// One call of readcfg: the state that starts afresh with every file.
class CfgReader {
 public:
  // keep_strays: the file is the one the rewrite writes back, which keeps the words of its
  // EchoArea lines that are no links.
  // marks: null, or where the lines of the file that the rewrite looks at are noted.
  CfgReader(Orvek& o, bool keep_strays, LineMarks* marks)
      : o_(o),
        areas_(o),
        curnode_(&o.rec.nodes),
        curarea_(&o.rec.areas),
        keep_strays_(keep_strays),
        marks_(marks) {}

  void Run(LineReader& in) {
    in_ = &in;
    std::string_view piece;
    if (marks_) marks_->Watch(in);
    while (!stop_ && in.Next(piece)) {
      ++line_;
      o_.cfg.LINE = static_cast<int16_t>(line_);
      o_.cfg.cfgline = line_;
      std::string_view l = UpToNul(in, piece);
      if (l.empty() || l == ";") continue;
      try {
        Line(l);
      } catch (const std::bad_alloc&) {
        stop_ = true;
      }
    }
    if (!stop_) Attach();
    if (marks_) marks_->Done(!stop_);
  }

  echoarea* current_area() const { return curarea_; }

 private:
  // When an EchoArea line is read, the place in the area index of the next one's tag (a few
  // lines on, in what the reader holds already) is loaded while this area and its lines are
  // read: in a large hub every new tag's lookup would otherwise wait for memory.
  void Ahead(std::string_view next) {
    for (int lines = 0; lines < kAheadLines && !next.empty(); ++lines) {
      const std::string_view tag = echoareatag(next);
      if (!tag.empty()) return o_.rec.areaindex.prefetch(tag);
      const size_t lf = FindByte(next.substr(0, kAheadLine), '\n');
      if (lf == std::string_view::npos) return;
      next.remove_prefix(lf + 1);
    }
  }
  // How far the next EchoArea line is looked for: past the description and group lines of
  // an area.
  static constexpr int kAheadLines = 8;
  static constexpr size_t kAheadLine = 128;  // a longer line is not looked past

  void Err(const char* prob) { errcfg(o_, std::string(key_), prob, line_); }
  // Checks that only the configuration check makes: the reader takes these words as it
  // always did.
  void CheckAddress(std::string_view w) {
    if (o_.cfg.cfgproblem && !isaddress(w))
      Problem(o_, line_, strf(NOTADDRESS, std::string(w).c_str()), false);
  }
  void CheckNumber(std::string_view value, long max) {
    if (!o_.cfg.cfgproblem) return;
    const std::string_view w = FirstWord(value);
    if (!IsNumber(w, max)) Problem(o_, line_, strf(NOTNUMBER, std::string(w).c_str(), max), false);
  }
  void TooMany(std::string_view what) {
    outlog(o_, strf(TOOMANY, line_, std::string(key_).c_str(), std::string(what).c_str()), "?");
  }

  // The long description collected so far goes to the current area.
  void Attach() {
    if (ldesc_.empty()) return;
    if (curarea_ != &o_.rec.areas) curarea_->longdesc = ldesc_;
    ldesc_.clear();
    ldesc_cut_ = false;
  }

  // The words of a line point into the reader's copy of it, valid while the line is read.
  void Line(std::string_view l) {
    // The first word and the rest, as getopt(l, words, 1) splits them, without a list (the
    // line holds no NUL: it is cut at the first).
    size_t i = 0;
    while (i < l.size() && IsBlank(l[i])) ++i;
    size_t j = i;
    while (j < l.size() && !IsBlank(l[j])) ++j;
    std::string_view key = l.substr(i, j - i);
    while (j < l.size() && IsBlank(l[j])) ++j;
    std::string_view value = l.substr(j);
    bool has_value = !value.empty();
    key_ = key;

    bool semi = !key.empty() && key[0] == ';';
    const KeyInfo* k = LookupKey(semi ? key.substr(1) : key);
    if (k && k->squish && semi) k = nullptr;  // a line Squish ignores is ignored here too
    // The lines that tell the rewrite which node the lines below belong to.
    if (marks_ && k && (k->key == K_NODE || k->key == K_ADDRESS)) marks_->Line();

    if (!k || k->key != K_ECHOLDESC) Attach();
    if (!k) return;

    if (k->need == N_NODE && curnode_ == &o_.rec.nodes) return Err(NONODE);
    if ((k->need == N_AREA || k->need == N_AREA_VALUE) && curarea_ == &o_.rec.areas)
      return Err(NOAREA);
    if (k->need != N_NONE && k->need != N_AREA && !has_value) return Err(NOVALUE);

    switch (k->key) {
      case K_NETAREA:
        return NetArea(value);
      case K_ADDRESS:
        return Address(value);
      case K_ECHOAREA:
        return EchoArea(value);
      case K_ORIGIN:
        o_.cfg.origin = value;
        return;
      case K_LOGFILE:
        if (!o_.cfg.SQLOG) o_.log.logfile = FirstWord(value);
        return;
      case K_AREASBBS:
        o_.cfg.areasbbs = value;
        return;
      case K_ORVEKLOG:
        o_.cfg.SQLOG = 1;
        o_.log.logfile = FirstWord(value);
        return;
      case K_SYSOP:
        o_.cfg.sysop = value;
        return;
      case K_ORVEKNAME:
        return OrvekName(value);
      case K_ORVEKHELP:
        o_.cfg.sqhelp = value;
        return;
      case K_ORVEKFOOTER:
        o_.cfg.sqfoot = value;
        return;
      case K_ORVEKLANG:
        return OrvekLang(value);
      case K_FWRDQUE:
        o_.cfg.fwrdque = value;
        return;
      case K_RESCAN:
        o_.cfg.rescan = value;
        getopt(value, words_, kAllWords);
        o_.cfg.ET_LOG = words_.size() >= 3 ? words_[2] : std::string_view();
        return;
      case K_LDESCMAX: {
        // A size below 1 would be a buffer that cannot even hold its terminator.
        int16_t v = static_cast<int16_t>(atonum(value));
        if (v < 1) return Err(BADVALUE);
        o_.cfg.MAXTEXT = v;
        return;
      }
      case K_AREAMAX:
        CheckNumber(value, INT16_MAX);
        o_.cfg.AREALEN = static_cast<int16_t>(atonum(value));
        return;
      case K_LISTNOAKAS:
        o_.cfg.LISTAKAS = 0;
        return;
      case K_NOKILL:
        o_.cfg.NOKILL = 1;
        return;
      case K_NOZONE:
        o_.cfg.NOZONE = 1;
        return;
      case K_HIDEAREAS:
        o_.cfg.HIDE = 1;
        return;
      case K_SORTNODES:
        o_.cfg.SORTNODES = 1;
        return;
      case K_SORTAREAS:
        o_.cfg.SORTAREAS = 1;
        return;
      case K_WORDGROUPS:
        o_.cfg.WORDGROUPS = 1;
        return;
      case K_LISTREQ:
        o_.cfg.listreq = 1;
        return;
      case K_LISTFWRD:
        o_.cfg.listfwrd = 1;
        return;
      case K_TOSSEDSENT:
        o_.cfg.TOSSEDSENT = 1;
        return;
      case K_LOWERCASEMSG:
        o_.cfg.LOWERMSG = 1;
        return;
      case K_NODE:
        return Node(value);
      case K_NODEAKA:
        return NodeAka(value);
      case K_NODEPASS: {
        std::string v(value);
        trim(v);
        curnode_->password = FirstWord(v);
        return;
      }
      case K_NODELANG:
        if (lang_t* lang = findlang(o_, std::string(value))) curnode_->lang = lang;
        return;
      case K_NODELEVEL:
        CheckNumber(value, UINT16_MAX);
        curnode_->level = static_cast<uint16_t>(atonum(value));
        return;
      case K_NODEGRPS:
        return NodeGrps(value);
      case K_NODEFLAG:
        return NodeFlag(value);
      case K_NODEFWRD:
        return NodeFwrd(value);
      case K_NODEFWRDOPT: {
        aforward_t* f = curnode_->afwrd;
        while (f && f->next) f = f->next;
        if (f) f->opt = value;
        return;
      }
      case K_ECHOLDESC:
        return EchoLDesc(value);
      case K_ECHOSDESC:
        curarea_->shortdesc = value;
        return;
      case K_ECHOGRP:
        return EchoGrp(value);
      case K_ECHOLEVEL:
        CheckNumber(value, UINT16_MAX);
        curarea_->level = static_cast<uint16_t>(atonum(value));
        return;
    }
  }

  std::string_view FirstWord(std::string_view value) {
    getopt(value, words_, 1);
    return words_.empty() ? std::string_view() : words_[0];
  }

  void NetArea(std::string_view value) {
    getopt(value, words_, kAllWords);
    if (words_.size() < 2) return Err(NOVALUE);  // a name without a path
    if (o_.rec.maxnets < 0 || o_.rec.maxnets >= kMaxNets) return TooMany(words_[0]);
    nets_t& n = o_.rec.nets[static_cast<size_t>(o_.rec.maxnets)];
    n = nets_t{};
    n.name = words_[0];
    n.netmail = words_[1];
    for (size_t i = 2; i < words_.size(); ++i)
      if (words_[i].size() > 1 && words_[i][1] == '$') n.SQUISH = 1;
    n.MSGNUM = n.SQUISH ? 0 : FirstMsgNum(n.netmail.str(), n.msgtop);
    ++o_.rec.maxnets;
  }

  // One more than the highest *.MSG number in the directory (either case), at least 3.
  // When no number is left above it, `top` gets that file's name.
  uint32_t FirstMsgNum(const std::string& dir, std::string& top) {
    uint64_t high = 2;
    std::vector<DirEntry> entries;
    if (o_.env.ListDir(DirForListing(dir), entries)) {
      for (const DirEntry& e : entries) {
        if (!e.regular || !IsMsgName(e.name)) continue;
        uint64_t v = 0;
        for (size_t i = 0; i < e.name.size() && e.name[i] >= '0' && e.name[i] <= '9'; ++i)
          if (v < UINT32_MAX) v = v * 10 + static_cast<uint64_t>(e.name[i] - '0');
        if (v > high || (v == high && v >= UINT32_MAX && e.name < top)) {
          high = v;
          if (v >= UINT32_MAX) top = e.name;
        }
      }
    }
    if (high >= UINT32_MAX) return UINT32_MAX;  // none left: `top` says so
    return static_cast<uint32_t>(high + 1);
  }

  void Address(std::string_view value) {
    getopt(value, words_, kAllWords);
    for (std::string_view w : words_) {
      CheckAddress(w);
      if (!first_address_) {
        first_address_ = true;
        getnode(o_, w, o_.cfg.mynode[0], o_.cfg.mynode[0]);
        continue;
      }
      if (o_.cfg.maxnodes < 1 || o_.cfg.maxnodes >= kMaxAddresses) {
        TooMany(w);
        continue;
      }
      size_t i = static_cast<size_t>(o_.cfg.maxnodes);
      getnode(o_, w, o_.cfg.mynode[i], o_.cfg.mynode[i - 1]);
      ++o_.cfg.maxnodes;
      o_.cfg.mynode[i + 1].zone = 0;
    }
  }

  void EchoArea(std::string_view value) {
    Ahead(in_->ahead());
    Words words(value);
    std::string_view tag, path;
    // A path in double quotes may hold blanks.
    if (!words.next(tag) || !words.nextquoted(path)) return Err(NOVALUE);  // a tag without a path
    echoarea* a = findtag(o_, tag);
    if (a && !tagof(*a, tag)) return TagTaken(o_, tag, *a, line_);
    size_t slot;
    if (!a) {
      a = areas_.Create(tag, curarea_);
      a->xopts = XO_ECHOAREA;
      curarea_ = a;
      slot = 0;
    } else {
      slot = AreaBuilder::FirstFree(a);
    }
    if (marks_) marks_->Area(a, a->cfgat);
    areas_.Links(a, slot, tag, words, false, keep_strays_ ? &o_.rec.strays.cfg : nullptr);
  }

  void OrvekName(std::string_view v) {
    std::string value(v);
    trim(value);
    if (o_.cfg.areafixmax < 1 || o_.cfg.areafixmax >= kMaxNames) return TooMany(value);
    size_t i = static_cast<size_t>(o_.cfg.areafixmax);
    o_.cfg.areafix[i] = value;
    ++o_.cfg.areafixmax;
    o_.cfg.areafix[i + 1] = "";
  }

  void OrvekLang(std::string_view value) {
    getopt(value, words_, 2);
    if (words_.size() < 2) return Err(NOVALUE);
    bool deflt = words_.size() > 2 && words_[2][0] == '!';
    loadlang(o_, std::string(words_[0]), std::string(words_[1]), deflt);
  }

  void Node(std::string_view value) {
    std::string_view first = FirstWord(value);
    node* n = newnode(o_, curnode_);
    curnode_ = n;
    if (!first.empty() && first[0] == '*') {
      n->node[0] = fidonode{kDefaultZone, 0, 0, 0};
    } else {
      CheckAddress(first);
      getnode(o_, first, n->node[0], o_.cfg.mynode[0]);
    }
    n->node[1].zone = 0;
    n->flags = 0x0001;
    n->level = 0;
    n->groups = "";
    n->password = "";
    n->akagroup[0] = 0;
    n->afwrd = nullptr;
    n->lang = &o_.rec.LANGS;
    n->newpass = n->newlang = false;
  }

  void NodeAka(std::string_view value) {
    node* n = curnode_;
    if (n->is_default()) return;  // the default entry stands for everyone: no AKAs
    getopt(value, words_, 3);
    size_t i = 1;
    while (i < n->node.size() && n->node[i].zone != 0) ++i;
    if (i >= n->node.size()) return TooMany(words_[0]);
    CheckAddress(words_[0]);
    getnode(o_, words_[0], n->node[i], n->node[i - 1]);
    n->akagroup[i] = words_.size() > 1 ? UpperChar(words_[1][0]) : '\0';
    if (i + 1 < n->node.size()) n->node[i + 1].zone = 0;
  }

  void NodeGrps(std::string_view value) {
    getopt(value, words_, kAllWords);
    if (!o_.cfg.WORDGROUPS) {
      std::string g = Upper(std::string(words_[0]));
      if (g.size() > kMaxNodeGroups) TooMany(std::string_view(g).substr(kMaxNodeGroups));
      curnode_->groups = g;
      return;
    }
    std::string codes;
    for (size_t i = 0; i < words_.size(); ++i) {
      // The first word is put in upper case; findgroup compares the others case-blind.
      std::string w = i == 0 ? Upper(std::string(words_[i])) : std::string(words_[i]);
      if (codes.size() >= kMaxNodeGroups) {
        TooMany(w);
        continue;
      }
      char c = findgroup(o_, w);
      if (c == '\0') {  // the table of group words is full
        TooMany(w);
        continue;
      }
      codes += c;
    }
    curnode_->groups = codes;
  }

  void NodeFlag(std::string_view value) {
    getopt(value, words_, kAllWords);
    curnode_->flags |= 0x0001;
    for (std::string_view w : words_)
      for (const flags_t& f : kFlags)
        if (f.value && EqualNoCase(std::string(w), f.name)) curnode_->flags |= f.value;
  }

  void NodeFwrd(std::string_view value) {
    getopt(value, words_, kAllWords);
    aforward_t* f;
    try {
      f = newafwrd(o_, curnode_);
    } catch (const std::bad_alloc&) {
      nomem(o_, "Node Area Forward");
      stop_ = true;
      return;
    }
    f->fn = words_[0];
    f->password = words_.size() > 1 ? words_[1] : std::string_view();
    for (size_t i = 2; i < words_.size(); ++i) {
      std::string_view w = words_[i];
      if (w.size() < 2) continue;
      std::string v(w.substr(2));
      switch (UpperChar(w[1])) {
        case 'A':
          f->areafix = Underscores(v);
          break;
        case 'D':
          f->xopts |= 0x01;
          break;
        case 'G':
          f->group = findgroup(o_, v);
          if (f->group == '\0' && o_.cfg.WORDGROUPS && !v.empty()) {
            // As on an EchoGrp line: group 0 would open the uplink's areas to every node.
            outlog(o_, strf(FWCLOSED, line_, std::string(key_).c_str(), std::string(w).c_str()),
                   "?");
            f->group = kNoNodeGroup;
          }
          break;
        case 'L':
          f->added = Upper(v);
          break;
        case 'N':
          CheckAddress(v);
          getnode(o_, v, f->node, o_.cfg.mynode[0]);
          break;
        case 'R':
          f->retname = Underscores(v);
          break;
        case 'V':
          if (o_.cfg.cfgproblem && !IsNumber(v, UINT16_MAX))
            Problem(o_, line_, strf(NOTNUMBER, std::string(w).c_str(), long{UINT16_MAX}), false);
          f->level = static_cast<uint16_t>(atonum(v));
          break;
        default:
          break;
      }
    }
  }

  void EchoLDesc(std::string_view value) {
    size_t cap = o_.cfg.MAXTEXT > 1 ? static_cast<size_t>(o_.cfg.MAXTEXT - 1) : 0;
    size_t room = cap > ldesc_.size() ? cap - ldesc_.size() : 0;
    if (value.size() + 1 <= room) {
      ldesc_ += value;
      ldesc_ += '\n';
      return;
    }
    // Too long for the buffer: keep what fits, still as a whole line ended by its line feed.
    if (room > 0) {
      ldesc_.append(value.substr(0, room - 1));
      ldesc_ += '\n';
    }
    if (!ldesc_cut_)
      outlog(o_, strf(LDESCCUT, line_, static_cast<int>(cap), std::string(key_).c_str()), "?");
    ldesc_cut_ = true;
  }

  void EchoGrp(std::string_view value) {
    getopt(value, words_, 2);
    echoarea* a = curarea_;
    for (size_t i = 0; i < words_.size() && i < 2; ++i) {
      std::string_view w = words_[i];
      if (w[0] == '-') {
        a->xopts |= XO_AUTOREMOVE;
        continue;
      }
      std::string up = Upper(std::string(w));
      char c = findgroup(o_, up);
      if (c == '\0' && o_.cfg.WORDGROUPS) {
        // The table of group words is full. Group 0 would open the area to every node; the
        // operator meant a group, so the area is closed to every node instead.
        outlog(o_, strf(CLOSED, line_, std::string(key_).c_str(), up.c_str()), "?");
        c = kNoNodeGroup;
      }
      a->group = c;
      if (!o_.cfg.WORDGROUPS && up.size() > 1 && up[1] == '-') a->xopts |= XO_AUTOREMOVE;
    }
  }

  Orvek& o_;
  AreaBuilder areas_;
  node* curnode_;
  echoarea* curarea_;
  std::string ldesc_;
  bool ldesc_cut_ = false;
  bool keep_strays_;
  LineMarks* marks_;
  LineReader* in_ = nullptr;  // while Run reads
  bool first_address_ = false;
  bool stop_ = false;
  long line_ = 0;
  std::string_view key_;  // the first word of the line being read, as written
  std::vector<std::string_view> words_;
};

// The area index and the area records are sized once from the size of the file about to
// be read, so reading a large configuration does not grow them step by step. With `nodes`
// the node records too (a Node line and its lines take at least as much as an area): room
// that is not used costs no memory, while records in chunks that double from a few on
// would each take a page fault per 4 KB.
void ReserveAreas(Orvek& o, int fd, bool nodes = false) {
  off_t size = o.env.FileSize(fd);
  if (size <= 0) return;
  const size_t areas = static_cast<size_t>(size) / kBytesPerArea;
  o.rec.areaindex.reserve(o.rec.areaindex.size() + areas);
  o.rec.area_store.reserve(areas);
  if (nodes) o.rec.node_store.reserve(areas);
}

}  // namespace

int OpenCfgText(Env& env, const std::string& path) { return OpenRead(env, path); }

const std::vector<cfgkey_t>& cfgkeys() {
  static const std::vector<cfgkey_t> keys = [] {
    std::vector<cfgkey_t> v;
    for (const auto& row : KeyTable()) v.push_back(row.first);
    return v;
  }();
  return keys;
}

const cfgkey_t* cfgkeyword(const std::string& first) {
  const auto* row = KeyOfWord(first);
  return row ? &row->first : nullptr;
}

void errcfg(Orvek& o, const std::string& key, const char* prob, long line) {
  // The formats take an int line number; a long file is counted on, not wrapped.
  std::string fmt = prob;
  size_t d = fmt.find("%d");
  if (d != std::string::npos) fmt.replace(d, 2, "%ld");
  outlog(o, strf(fmt.c_str(), line, key.c_str()), "?");
}

void errcfg(Orvek& o, const std::string& key, const char* prob) {
  errcfg(o, key, prob, static_cast<long>(o.cfg.LINE));
}

namespace {

// Whether a file that could not be opened is there all the same (unreadable): a file that
// is not there holds nothing the run could miss, one that is there may.
bool There(int err) { return err != ENOENT && err != ENOTDIR && err != EISDIR; }

// A file that opened but could not be read to its end: what was read of it is not the
// configuration, and nothing is to be done with it (o.outcome.cfgbroken).
void unread(Orvek& o, const std::string& path, int err) {
  o.outcome.cfgbroken = true;
  std::string text = strf("Could not read %s (%s)!", path.c_str(), std::strerror(err));
  o.env.Err(text + "\n");
  outlog(o, text, "?");
}

}  // namespace

std::string_view echoareatag(std::string_view text) {
  constexpr std::string_view kEcho = "ECHOAREA";
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (text.size() - i <= kEcho.size()) return {};
  for (size_t k = 0; k < kEcho.size(); ++k)
    if (UpperChar(text[i + k]) != kEcho[k]) return {};
  i += kEcho.size();
  if (!IsBlank(text[i])) return {};
  while (i < text.size() && IsBlank(text[i])) ++i;
  const size_t cut = std::min(text.size(), i + decltype(echoarea::name)::kSize - 1);
  size_t j = i;
  while (j < cut && !IsBlank(text[j]) && text[j] != '\r' && text[j] != '\n' && text[j] != '\0') ++j;
  return text.substr(i, j - i);
}

int readcfg(Orvek& o, const std::string& path) {
  o.cfg.cfgline = 0;
  int fd = OpenCfgText(o.env, path);
  if (fd < 0) {
    const int err = errno;
    // The system's reason on a line of its own, under the line scripts look for.
    o.env.Err(strf("Could not open %s!\n  %s\n", path.c_str(), OpenFailure(err).c_str()));
    if (There(err)) o.outcome.cfgbroken = true;
    return 1;
  }
  ReserveAreas(o, fd, true);
  int err = 0;
  {
    const bool rewritten = o.cfg.squishcfg && path == *o.cfg.squishcfg;
    std::optional<LineMarks> marks;
    if (rewritten) marks.emplace(o, o.rec.cfglines, path, fd);
    CfgReader reader(o, !o.cfg.squishcfg || rewritten, marks ? &*marks : nullptr);
    LineReader in(o.env, fd, kCfgPiece);
    reader.Run(in);
    err = in.error();
    if (!o.cfg.areasbbs.empty() && !o.cfg.areasbbs_after)
      o.cfg.areasbbs_after = reader.current_area();
  }
  o.env.Close(fd);
  if (err != 0) unread(o, path, err);
  try {
    loadque(o);
  } catch (const std::bad_alloc&) {
    // What was loaded stays; the rest of the queue is not known in this run.
  }
  return 0;
}

void readconfig(Orvek& o) {
  if (o.cfg.squishcfg) readcfg(o, *o.cfg.squishcfg);
  if (o.cfg.orvekcfg) readcfg(o, *o.cfg.orvekcfg);
  // Read once per run, after both files: a second reading would link its nodes twice.
  readareasbbs(o);
}

bool bbscomment(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t");
  return line.empty() || (first != std::string_view::npos && line[first] == ';');
}

int readareasbbs(Orvek& o) {
  if (o.cfg.areasbbs.empty()) return 0;
  o.cfg.cfgline = 0;
  int fd = OpenCfgText(o.env, o.cfg.areasbbs);
  if (fd < 0) {
    const int err = errno;
    std::string text = strf("Could not open %s!", o.cfg.areasbbs.c_str());
    o.env.Err(text + "\n");
    outlog(o, text, "?");
    if (There(err)) o.outcome.cfgbroken = true;
    return 0;
  }
  AreaBuilder areas(o);
  echoarea* cur = o.cfg.areasbbs_after;
  if (!cur) cur = o.rec.area_store.empty() ? &o.rec.areas : &o.rec.area_store.back();
  ReserveAreas(o, fd);
  bool first_line = false;
  long line = 0;
  std::string_view piece;
  std::vector<std::string_view> w;
  LineReader in(o.env, fd, kCfgPiece);
  LineMarks marks(o, o.rec.bbslines, o.cfg.areasbbs, fd);
  marks.Watch(in);
  bool whole = false;
  try {
    while (in.Next(piece)) {
      ++line;
      o.cfg.cfgline = line;
      std::string_view l = UpToNul(in, piece);
      if (bbscomment(l)) continue;
      if (!first_line) {
        first_line = true;
        marks.Line();
        size_t bang = l.find('!');
        if (bang == std::string_view::npos) {
          o.cfg.origin = l;
        } else {
          size_t s = bang + 1;
          while (s < l.size() && l[s] == ' ') ++s;
          o.cfg.sysop = l.substr(s);
          o.cfg.origin = l.substr(0, bang);
        }
        continue;
      }
      getopt(l, w, kAllWords);
      if (w.empty()) continue;
      if (w.size() < 2) {  // a path without a tag
        errcfg(o, std::string(w[0]), NOVALUE, line);
        continue;
      }
      std::string_view p = w[0];
      echoarea* a = findtag(o, w[1]);
      if (a && !tagof(*a, w[1])) {
        TagTaken(o, w[1], *a, line);
        continue;
      }
      size_t slot;
      if (!a) {
        a = areas.Create(w[1], cur);
        a->xopts = 0;
        cur = a;
        slot = 0;
      } else {
        slot = AreaBuilder::FirstFree(a);
      }
      a->xopts |= XO_AREASBBS;
      marks.Area(a, a->bbsat);
      for (size_t i = 0; i < 2 && i < p.size(); ++i) {
        if (p[i] == '#') a->xopts |= XO_PASSTHRU;
        if (p[i] == '$') a->xopts |= XO_SQUISH;
      }
      Words links(l);  // the words after path and tag
      std::string_view skip;
      links.next(skip);
      links.next(skip);
      areas.Links(a, slot, w[1], links, true, &o.rec.strays.bbs);
    }
    whole = true;
  } catch (const std::bad_alloc&) {
    // Out of memory: the rest of the file is not read.
  }
  marks.Done(whole);
  o.env.Close(fd);
  if (in.error() != 0) unread(o, o.cfg.areasbbs, in.error());
  return 0;
}

}  // namespace orvek
