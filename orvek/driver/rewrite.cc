#include "orvek/driver/rewrite.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvek/config/readcfg.h"
#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/groups.h"
#include "orvek/core/log.h"
#include "orvek/core/nodeindex.h"
#include "orvek/driver/areapath.h"
#include "orvek/platform/env.h"
#include "orvek/platform/replace.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "orvek/request/links.h"

namespace orvek {

namespace {

// A regenerated line holds at most this many characters before its line end, the blank
// after its last address included; read back in pieces of kCfgPiece, the character beyond
// the first piece can only be that blank.
constexpr size_t kLineMax = 511;

bool AllBlank(std::string_view s) {
  for (char c : s)
    if (!IsBlank(c)) return false;
  return true;
}

// The next word of `s` (blanks and tabs separate words, as the word splitter has it); `s`
// keeps what follows. Empty when no word is left.
std::string_view NextWord(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !IsBlank(s[j])) ++j;
  std::string_view w = s.substr(i, j - i);
  s.remove_prefix(j);
  return w;
}

// The path word of an EchoArea line: a quoted path holds blanks.
std::string_view NextPath(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  const size_t j = i < s.size() ? quotedend(s, i) : i;
  std::string_view w = s.substr(i, j - i);
  s.remove_prefix(j);
  return w;
}

// A text file's own line end, as found after its first line: what a DOS text-mode "\n"
// became in it. A file without any gets CR LF.
std::string LineEndOf(std::string_view raw_line, size_t text_len) {
  std::string_view end = raw_line.substr(text_len);
  return end.empty() ? std::string("\r\n") : std::string(end);
}

std::string FileLineEnd(Env& env, const std::string& path) {
  std::string line;
  int fd = OpenRead(env, path);
  if (fd < 0) return "\r\n";
  LineReader in(env, fd, 0);
  std::string eol = in.Next(line) ? LineEndOf(in.raw(), line.size()) : std::string("\r\n");
  env.Close(fd);
  return eol;
}

std::string SysError(int e) { return std::strerror(e ? e : EIO); }

// Writes the prefix and the links of `a`, wrapping before an address that would take the
// line past kLineMax characters: the continuation line repeats the prefix and starts with
// the address in full. In the Squish configuration file an area that the AREAS.BBS-format
// file lists too gets only its read-only links, which carry the "-x" mark. A node the area
// lists twice is written once, where it stands first. The words of the area's lines that
// are no links (`strays`) follow the links as written, on a line of their own when the
// last one has no room for them.
void PutLinks(std::string& out, const std::string& prefix, const echoarea& a, bool squish,
              const std::string& eol, const std::string* strays) {
  out += prefix;
  size_t len = prefix.size();
  bool holds = false;
  fidonode prev;
  auto written = [&](size_t i) {
    return a.nodes[i].zone != 0 && (!squish || !(a.xopts & XO_AREASBBS) || a.nodeopt[i] != 0);
  };
  for (size_t i = 0; i < a.nodes.size(); ++i) {
    const fidonode& n = a.nodes[i];
    if (!written(i)) continue;
    const bool readonly = squish && a.nodeopt[i] != 0;
    bool again = false;
    for (size_t k = 0; k < i && !again; ++k) again = written(k) && a.nodes[k] == n;
    if (again) continue;
    std::string text = holds ? psnode(n, prev) : pnode(n);
    const size_t mark = readonly ? 2 : 0;
    if (holds && len + text.size() + mark + 1 > kLineMax) {
      out += eol;
      out += prefix;
      len = prefix.size();
      text = pnode(n);
    }
    if (readonly) out += "-x";
    out += text;
    out += ' ';
    len += text.size() + mark + 1;
    holds = true;
    prev = n;
  }
  if (strays && !strays->empty()) {
    // Read back in pieces of kCfgPiece, they must end within the first.
    if (holds && len + strays->size() > kCfgPiece) {
      out += eol;
      out += prefix;
    }
    out += *strays;
  }
  out += eol;
}

enum class Act { kCopy, kDrop, kPut };

// One configuration file streamed into its replacement. Lines longer than the reader takes
// arrive in pieces, each handled as a line of its own, as the reader took them; whatever is
// not dropped or generated anew is copied byte for byte with its own line end. The new
// content is made complete first (Prepare) and put in place after (Commit), so that two
// files that describe the areas together are replaced both or neither.
class Rewriter {
 public:
  struct Outcome {
    bool streamed = false;  // the new content is complete (in its temporary file)
    bool changed = false;   // the new content differs from the file's
    bool replaced = false;  // the new content has the file's name
    // The file holds what the run changed: replaced, or the same as it would be.
    bool saved() const { return replaced || (streamed && !changed); }
  };

  Rewriter(Orvek& o, const std::string& path)
      : o_(o), path_(path), target_(o.env.ResolveLink(path)) {}

  // Line end of the file being rewritten, for the lines generated into it.
  const std::string& eol() const { return eol_; }
  // The file that is replaced: a configuration that is a symbolic link has the file it leads
  // to replaced (and backed up beside it), and the link keeps leading to the new content.
  const std::string& target() const { return target_; }
  const Outcome& outcome() const { return out_; }

  // decide(line, gen): what becomes of a line (its text up to any NUL, without its line
  // end); for Act::kPut, `gen` holds the text written instead, line ends included. A new
  // content equal to the file's is not kept: the file stays as it is, and so does its
  // backup. Every line of the file is read and decided.
  template <typename Decide>
  void Prepare(Decide& decide) {
    Env& env = o_.env;
    const int fd = Open();
    if (fd < 0) return;
    LineReader in(env, fd, 0);
    std::string_view raw;
    // Copied lines that lie back to back in the reader's buffer, not yet written: they go
    // out in one piece before anything else is written and before the reader reads again.
    std::string_view copied;
    auto put_copied = [&] {
      if (!copied.empty()) nf_->Put(copied);
      copied = {};
    };
    for (;;) {
      if (!in.NextHeld(raw)) {
        put_copied();
        if (!in.NextRaw(raw)) break;
      }
      if (!Take(raw, decide, put_copied)) continue;
      if (!copied.empty() && copied.data() + copied.size() == raw.data()) {
        copied = std::string_view(copied.data(), copied.size() + raw.size());
      } else {
        put_copied();
        copied = raw;
      }
    }
    put_copied();
    Finish(fd, in.error());
  }

  // The same, deciding only the lines that begin at `visits` (sorted) and those that follow
  // them while decide.busy(), and copying the stretches between as they are: the reader
  // noted where the lines are that can change (`marks`). False, with nothing logged or left
  // behind, when the file no longer holds the bytes that were read: the caller then calls
  // Prepare, which reads it line by line as it is now.
  // Without `changes` (no line it looks at can be written anew) the file's new content is
  // the file itself: it is only opened, to make sure it is the one that was read.
  template <typename Decide>
  bool PrepareAt(Decide& decide, const CfgLines& marks, const std::vector<uint32_t>& visits,
                 bool changes) {
    Env& env = o_.env;
    const int fd = Open(&marks, changes);
    if (fd == kNotAsRead) return false;
    if (fd < 0) return true;
    if (!changes) {
      env.Close(fd);
      out_.streamed = true;
      return true;
    }
    LineReader in(env, fd, 0);
    ContentHash hash;
    in.HashInto(&hash);
    auto nothing = [] {};
    size_t next = 0;
    for (;;) {
      const uint64_t at = in.offset();
      while (next < visits.size() && visits[next] < at) ++next;
      std::string_view bytes;
      if (decide.busy() || (next < visits.size() && visits[next] == at)) {
        if (!in.NextRaw(bytes)) break;
        if (Take(bytes, decide, nothing)) nf_->Put(bytes);
        continue;
      }
      if (!in.NextBytes(next < visits.size() ? visits[next] - at : UINT64_MAX, bytes)) break;
      nf_->Put(bytes);
    }
    if (in.error() == 0 && (hash.size() != marks.size || hash.Value() != marks.hash)) {
      // Changed since it was read (by the sysop, say): what was made here is not the new
      // content of the file as it is.
      env.Close(fd);
      nf_.reset();
      changed_ = false;
      first_ = true;
      return false;
    }
    Finish(fd, in.error());
    return true;
  }

  // Puts the new content in place, the old one kept under `backup`; nothing when there is
  // none to put.
  void Commit(const std::string& backup) {
    if (!out_.streamed || !out_.changed || !nf_) return;
    switch (SwapIn(o_.env, nf_->path(), target_, backup)) {
      case Swap::kDone:
        out_.replaced = true;
        break;
      case Swap::kNoBackup:
        // The new content cannot take the name while the old one has no other: both stay.
        Log("Could not rename " + path_);
        Log("Could not rename " + nf_->path());
        break;
      case Swap::kNoRename:
        Log("Could not rename " + nf_->path());
        break;
    }
    nf_.reset();
  }

  // Gives up a new content that is not to be put in place: its temporary file goes.
  void Discard() {
    if (nf_ && out_.changed) o_.env.Remove(nf_->path());
    nf_.reset();
  }

 private:
  static constexpr int kNotAsRead = -2;

  // Opens the file and (with `create`) creates the temporary file for its new content; -1
  // when either fails (logged). With `marks`, kNotAsRead (nothing logged) when the file is
  // not the one that was read: another file under its name, or one of another size or time.
  int Open(const CfgLines* marks = nullptr, bool create = true) {
    Env& env = o_.env;
    int fd = OpenRead(env, path_);
    if (fd < 0) {
      Log(strf("Could not read %s (%s), not rewritten", path_.c_str(), SysError(errno).c_str()));
      return -1;
    }
    if (marks) {
      FileInfo now;
      const off_t size = env.FileSize(fd);
      if (!env.Stat(fd, now) || !now.same(marks->file) || size < 0 ||
          static_cast<uint64_t>(size) != marks->size) {
        env.Close(fd);
        return kNotAsRead;
      }
    }
    if (!create) return fd;
    nf_ = std::make_unique<NewFile>(env, target_);
    if (!nf_->Create(env.FileMode(fd))) {
      env.Close(fd);
      Log(strf("Could not create a temporary file for %s (%s), not rewritten", path_.c_str(),
               SysError(nf_->error()).c_str()));
      nf_.reset();
      return -1;
    }
    return fd;
  }

  // One line of the file, its line end included: decided, and written anew or dropped; true
  // when it is to be copied as it is, which the caller does. `flush` is called before
  // anything is written.
  template <typename Decide, typename Flush>
  bool Take(std::string_view raw, Decide& decide, Flush& flush) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (first_) eol_ = LineEndOf(raw, line.size());
    first_ = false;
    if (line.size() <= kCfgPiece) {
      switch (decide(line.substr(0, line.find('\0')), gen_)) {
        case Act::kCopy:
          return true;
        case Act::kDrop:
          flush();
          changed_ = true;
          return false;
        case Act::kPut:
          flush();
          nf_->Put(gen_);
          changed_ = changed_ || gen_ != raw;
          return false;
      }
    }
    flush();
    whole_.clear();
    Pieces(line, raw.substr(line.size()), whole_, gen_, decide);
    nf_->Put(whole_);
    changed_ = changed_ || whole_ != raw;
    return false;
  }

  // The file is read to its end (or a read failed with `rerr`): the new content is
  // completed, or given up.
  void Finish(int fd, int rerr) {
    Env& env = o_.env;
    env.Close(fd);
    if (rerr != 0) {
      Log(strf("Could not read %s (%s), not rewritten", path_.c_str(), SysError(rerr).c_str()));
      nf_.reset();
      return;
    }
    if (!changed_) {
      // Nothing to replace: the temporary file goes unsynced.
      nf_.reset();
      out_.streamed = true;
      return;
    }
    if (!nf_->Finish()) {
      Log(strf("Could not write %s (%s), %s not rewritten", nf_->path().c_str(),
               SysError(nf_->error()).c_str(), path_.c_str()));
      nf_.reset();
      return;
    }
    out_.streamed = true;
    out_.changed = true;
  }

  // The pieces of a line longer than the reader takes, written into `out` with the line's
  // end.
  template <typename Decide>
  void Pieces(std::string_view line, std::string_view end, std::string& out, std::string& gen,
              Decide&& decide) {
    bool replaced = false;  // the piece before was dropped or generated anew
    bool open = false;      // bytes of this line are written without their line end
    for (size_t at = 0; at < line.size(); at += kCfgPiece) {
      std::string_view piece = line.substr(at, kCfgPiece);
      const bool last = at + kCfgPiece >= line.size();
      // What follows a line written anew in its pieces is the rest of that same line: the
      // blank after the last address of a line of 511 characters. Copied on its own it
      // would be a line of one blank, one more at every rewrite.
      if (replaced && AllBlank(piece)) continue;
      switch (decide(piece.substr(0, piece.find('\0')), gen)) {
        case Act::kCopy:
          out += piece;
          if (last) out += end;
          open = !last;
          replaced = false;
          break;
        case Act::kDrop:
          replaced = true;
          break;
        case Act::kPut:
          out += gen;
          replaced = true;
          open = false;
          break;
      }
    }
    // A copied piece must not run into the next line when the pieces after it went.
    if (open) out += end;
  }

  void Log(const std::string& text) { outlog(o_, text, "?"); }

  Orvek& o_;
  std::string path_;
  std::string target_;
  std::string eol_ = "\r\n";
  std::unique_ptr<NewFile> nf_;
  Outcome out_;
  bool first_ = true;     // no line taken yet
  bool changed_ = false;  // the new content differs from the file's so far
  std::string gen_, whole_;
};

// The areas whose lines are written anew, by tag. A line is looked up here rather than in
// the index of every area: on a hub with tens of thousands of areas and fewer changed ones
// the smaller table stays in the cache, and the file is copied at close to the cost of a
// copy. A tag that is not here names an unchanged area or none: its line is copied.
class ChangedAreas {
 public:
  explicit ChangedAreas(Orvek& o) {
    std::vector<echoarea*>& changed = changed_;
    for (echoarea* a = o.rec.areas.next; a; a = a->next)
      if (a->changed) changed.push_back(a);
    index_.reserve(changed.size());
    // The lookups in the index of every area are started a few areas ahead: each would
    // otherwise wait for memory in turn.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < changed.size() && i < kAhead; ++i)
      o.rec.areaindex.prefetch(changed[i]->name.str());
    for (size_t i = 0; i < changed.size(); ++i) {
      if (i + kAhead < changed.size()) o.rec.areaindex.prefetch(changed[i + kAhead]->name.str());
      // The area a tag names is the one the index gives (the first in list order).
      echoarea* a = changed[i];
      if (findtag(o, a->name.str()) == a) index_.insert(a);
    }
  }
  echoarea* Find(std::string_view tag) const {
    if (tag.empty()) return nullptr;
    // Cut as the area's name was; a tag that differs beyond the cut is another area's.
    echoarea* a = index_.find(tag.substr(0, decltype(echoarea::name)::kSize - 1));
    return a && tagof(*a, tag) ? a : nullptr;
  }
  // Every changed area of the list, in list order.
  const std::vector<echoarea*>& all() const { return changed_; }

 private:
  AreaIndex index_;
  std::vector<echoarea*> changed_;
};

// Whether the reader's notes of the file at `path` serve the rewrite: the file was read
// whole, and no tag has come to name another area since.
bool Noted(const Orvek& o, const CfgLines& marks, const std::string& path) {
  return marks.whole && marks.path == path && marks.remaps == o.rec.areaindex.remaps();
}

// The lines of the file of `marks` the rewrite looks at, in file order: the first (its line
// end is the one of the lines written anew), the lines of the changed areas (`first`: where
// an area keeps the start of its first) and, with `noted`, the lines the reader noted that
// tell the lines below them apart (Node lines matter only for a node with a new password or
// language; the origin line of an AREAS.BBS-format file always). `changes`: whether any of
// them can be written anew: an area line, or (`noted_change`) a noted one.
struct Visits {
  std::vector<uint32_t> lines;
  bool changes = false;
};
Visits ToVisit(const CfgLines& marks, const ChangedAreas& changed, uint32_t echoarea::*first,
               bool noted, bool noted_change) {
  Visits v;
  std::vector<uint32_t>& l = v.lines;
  for (const echoarea* a : changed.all())
    if (a->*first != kNoLine) l.push_back(a->*first);
  for (const auto& [a, at] : marks.more)
    if (a->changed) l.push_back(at);
  v.changes = !l.empty() || (noted && noted_change && !marks.lines.empty());
  if (noted) l.insert(l.end(), marks.lines.begin(), marks.lines.end());
  if (marks.size > 0) l.push_back(0);
  std::sort(l.begin(), l.end());
  l.erase(std::unique(l.begin(), l.end()), l.end());
  return v;
}

// What the reader kept of an area's words that are no links; null when nothing.
const std::string* Strays(const std::unordered_map<const echoarea*, std::string>& kept,
                          const echoarea* a) {
  if (kept.empty()) return nullptr;
  auto it = kept.find(a);
  return it == kept.end() ? nullptr : &it->second;
}

// The keywords the reader applies to the area of the EchoArea line above (one leading ';'
// already taken off): the lines that go with an area that is removed. Other lines below it
// (comments, a commented-out EchoArea line, Squish's EchoTossLog, a Node block) are the
// sysop's and stay.
bool AreaKeyword(std::string_view key) {
  return EqualNoCase(key, "ECHOSDESC") || EqualNoCase(key, "ECHOLDESC") ||
         EqualNoCase(key, "ECHOGRP") || EqualNoCase(key, "ECHOLEVEL");
}

// The lines of the Squish configuration file.
class SquishLines {
 public:
  SquishLines(Orvek& o, const Rewriter& rw, ChangedAreas& changed)
      : o_(o), rw_(rw), changed_(changed) {}

  Act operator()(std::string_view l, std::string& gen) {
    std::string_view rest = l;
    const std::string_view first = NextWord(rest);
    std::string_view key = first;
    if (!key.empty() && key[0] == ';') key.remove_prefix(1);
    if (EqualNoCase(key, "NODE")) {
      Select(NextWord(rest));
      return Act::kCopy;
    }
    // The file's first address completes the NODE addresses after it, as when it was read.
    if (!addressed_ && EqualNoCase(first, "ADDRESS")) {
      const std::string_view addr = NextWord(rest);
      if (!addr.empty()) {
        addressed_ = true;
        getnode(o_, addr, main_, main_);
      }
      return Act::kCopy;
    }
    if (sel_ && sel_->newpass && EqualNoCase(key, "NODEPASS")) {
      gen = ";NodePass " + sel_->password.str() + rw_.eol();
      return Act::kPut;
    }
    if (sel_ && sel_->newlang && EqualNoCase(key, "NODELANG")) {
      const lang_t* lang = sel_->lang ? sel_->lang : &o_.rec.LANGS;
      gen = "NodeLang " + lang->name.str().substr(0, 3) + rw_.eol();
      return Act::kPut;
    }
    if (EqualNoCase(first, "ECHOAREA")) {
      dropping_ = false;
      const std::string_view tag = NextWord(rest);
      // A line without a path is skipped by the reader: it is not the area's line.
      std::string_view after = rest;
      if (NextWord(after).empty()) return Act::kCopy;
      echoarea* a = changed_.Find(tag);
      if (!a) return Act::kCopy;
      if (a->xopts & XO_KILLED) {
        dropping_ = true;
        return Act::kDrop;
      }
      // The links of an area that runs over several EchoArea lines are all in the record:
      // they are written once, at its first line.
      if (!written_.insert(a).second) return Act::kDrop;
      std::string prefix(first);
      prefix += ' ';
      prefix += tag;
      prefix += '\t';
      prefix += NextPath(rest);
      prefix += '\t';
      // Options stay in their order; addresses, read-only ones too, are written anew, and so
      // are the words that are neither (from what the reader kept of every line of the area).
      for (std::string_view w = NextWord(rest); !w.empty(); w = NextWord(rest)) {
        if (w[0] != '-' || (w.size() > 2 && (w[1] == 'x' || w[1] == 'X'))) continue;
        prefix += w;
        prefix += ' ';
      }
      gen.clear();
      PutLinks(gen, prefix, *a, true, rw_.eol(), Strays(o_.rec.strays.cfg, a));
      return Act::kPut;
    }
    if (dropping_ && AreaKeyword(key)) return Act::kDrop;
    return Act::kCopy;
  }

  // Whether the lines that follow can change whatever they are: the area keyword lines of a
  // removed area, the password and language lines of a node that has new ones. Until the
  // next EchoArea or Node line every line is looked at.
  bool busy() const { return dropping_ || sel_ != nullptr; }

 private:
  // A NODE line selects the node whose password or language lines are to be written anew.
  // Its address is completed from the main address as the reader had it at that line (the
  // starting one before the file's first Address line).
  void Select(std::string_view addr) {
    // A NODE line without an address is one the reader refuses, keeping the node before: the
    // lines below it are still that node's.
    if (addr.empty()) return;
    sel_ = nullptr;
    if (addr[0] == '*') return;
    fidonode a;
    getnode(o_, addr, a, main_);
    node* n = nodebyaddr(o_, a);
    if (n && (n->newpass || n->newlang)) sel_ = n;
  }

  Orvek& o_;
  const Rewriter& rw_;
  node* sel_ = nullptr;
  bool dropping_ = false;
  bool addressed_ = false;
  fidonode main_ = kStartAddress;
  ChangedAreas& changed_;
  std::unordered_set<const echoarea*> written_;
};

// The lines of the AREAS.BBS-format file.
class BbsLines {
 public:
  BbsLines(const Orvek& o, const Rewriter& rw, ChangedAreas& changed)
      : o_(o), rw_(rw), changed_(changed) {}

  Act operator()(std::string_view l, std::string& gen) {
    // The first line the reader does not skip is the origin line, whatever its words.
    if (!origin_) {
      origin_ = !bbscomment(l);
      return Act::kCopy;
    }
    std::string_view rest = l;
    const std::string_view path = NextWord(rest);
    if (path.empty() || path[0] == ';') return Act::kCopy;
    const std::string_view tag = NextWord(rest);
    echoarea* a = changed_.Find(tag);
    if (!a) return Act::kCopy;
    if (a->xopts & XO_KILLED) return Act::kDrop;
    if (!written_.insert(a).second) return Act::kDrop;
    std::string prefix(path);
    prefix += '\t';
    prefix += tag;
    prefix += '\t';
    // The options (-p<address> and those of the mail processor) stay in their order: the
    // first link after them is written in full, so a -p changes no address read back.
    for (std::string_view w = NextWord(rest); !w.empty(); w = NextWord(rest)) {
      if (w[0] != '-') continue;
      prefix += w;
      prefix += ' ';
    }
    gen.clear();
    PutLinks(gen, prefix, *a, false, rw_.eol(), Strays(o_.rec.strays.bbs, a));
    return Act::kPut;
  }

  // No line changes for what the lines above it were.
  bool busy() const { return false; }

 private:
  const Orvek& o_;
  const Rewriter& rw_;
  bool origin_ = false;
  ChangedAreas& changed_;
  std::unordered_set<const echoarea*> written_;
};

// Whether a node has a password or language line to be written anew: only then do the
// Node lines (and the Address line that completes their addresses) matter to the rewrite.
bool NewNodeLines(const Orvek& o) {
  for (const node* n = o.rec.nodes.next; n; n = n->next)
    if (n->newpass || n->newlang) return true;
  return false;
}

// Whether a changed area is listed in the AREAS.BBS-format file: only then does a failure
// to rewrite that file lose a change of the run.
bool BbsHasChanges(const ChangedAreas& changed) {
  for (const echoarea* a : changed.all())
    if (a->xopts & XO_AREASBBS) return true;
  return false;
}

// Cuts the file `path` back to `size` bytes; false when that cannot be done.
bool CutBack(Env& env, const std::string& path, off_t size) {
  int fd = env.Open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = env.Truncate(fd, size) == 0;
  return env.Close(fd) == 0 && ok;
}

// Appends `text` to the open file `fd` (named `path`) and closes it. Returns 0, or the errno
// of the failure; the file is then cut back to where it ended, so no half block stays.
// *was gets the size it had before.
int AppendClose(Env& env, int fd, const std::string& path, const std::string& text,
                off_t* was = nullptr) {
  off_t size = env.Seek(fd, 0, SEEK_END);
  if (was) *was = size;
  if (size < 0) {
    int e = errno;
    env.Close(fd);
    return e ? e : EIO;
  }
  int err = 0;
  if (!WriteFull(env, fd, text.data(), text.size())) {
    err = errno ? errno : EIO;
    env.Truncate(fd, size);
  }
  if (env.Close(fd) != 0 && err == 0) {
    // The text may have reached the file or not: cut it back all the same.
    err = errno ? errno : EIO;
    CutBack(env, path, size);
  }
  return err;
}

}  // namespace

rewrite_result rewritecfg(Orvek& o) {
  rewrite_result r;
  if (!o.cfg.squishcfg) return r;
  sortnodes(o, o.rec.areas.next);

  ChangedAreas changed(o);
  Rewriter cfg(o, *o.cfg.squishcfg);
  {
    SquishLines lines(o, cfg, changed);
    Visits v;
    if (Noted(o, o.rec.cfglines, *o.cfg.squishcfg))
      v = ToVisit(o.rec.cfglines, changed, &echoarea::cfgat, NewNodeLines(o), true);
    if (Noted(o, o.rec.cfglines, *o.cfg.squishcfg) &&
        cfg.PrepareAt(lines, o.rec.cfglines, v.lines, v.changes)) {
      r.bynotes += cfg.outcome().streamed;
    } else {
      SquishLines again(o, cfg, changed);
      cfg.Prepare(again);
    }
  }
  const Rewriter::Outcome& c = cfg.outcome();
  if (o.cfg.areasbbs.empty()) {
    cfg.Commit(BackupNameBeside(o.env, cfg.target(), {}));
    r.replaced = c.replaced;
    r.cfgsaved = r.complete = c.saved();
    r.bbssaved = true;
    return r;
  }
  // The two files describe the areas together: one rewritten without the other would split
  // an area's links (or drop a killed area from one file only). Both new contents are made
  // first; neither is put in place unless both can be.
  const std::string& bbspath = o.cfg.areasbbs;
  auto instep = [&o](const std::string& kept, const std::string& other) {
    outlog(o, strf("%s not rewritten, to stay in step with %s", kept.c_str(), other.c_str()), "?");
  };
  if (!c.streamed) {
    instep(bbspath, *o.cfg.squishcfg);
    return r;
  }
  Rewriter bbs(o, bbspath);
  {
    BbsLines lines(o, bbs, changed);
    Visits v;
    if (Noted(o, o.rec.bbslines, bbspath))
      v = ToVisit(o.rec.bbslines, changed, &echoarea::bbsat, true, false);
    if (Noted(o, o.rec.bbslines, bbspath) &&
        bbs.PrepareAt(lines, o.rec.bbslines, v.lines, v.changes)) {
      r.bynotes += bbs.outcome().streamed;
    } else {
      BbsLines again(o, bbs, changed);
      bbs.Prepare(again);
    }
  }
  const Rewriter::Outcome& b = bbs.outcome();
  // An AREAS.BBS-format file that cannot be given its new content holds up the other only
  // when it holds a change of the run.
  const bool bbsneeded = BbsHasChanges(changed);
  if (!b.streamed && bbsneeded) {
    if (c.changed) instep(*o.cfg.squishcfg, bbspath);
    cfg.Discard();
    return r;
  }
  // Two files never share a backup: squish.cfg keeps squish.OLD, and squish.bbs, whose own
  // would be the same, takes squish.bbs.OLD.
  const std::string cfgbackup = BackupNameBeside(o.env, cfg.target(), {bbs.target()});
  const std::string bbsbackup = BackupNameBeside(o.env, bbs.target(), {cfg.target(), cfgbackup});
  if (b.changed && bbsbackup == bbs.target()) {
    // An area file named like its own backup is never replaced (its backup would delete
    // it): known before the other is put in place.
    bbs.Commit(bbsbackup);
    if (c.changed) instep(*o.cfg.squishcfg, bbspath);
    cfg.Discard();
    return r;
  }
  cfg.Commit(cfgbackup);
  r.cfgsaved = c.saved();
  if (!r.cfgsaved) {
    if (b.changed) instep(bbspath, *o.cfg.squishcfg);
    bbs.Discard();
    return r;
  }
  bbs.Commit(bbsbackup);
  r.replaced = c.replaced || b.replaced;
  r.bbssaved = b.saved() || (!b.streamed && !bbsneeded);
  r.complete = r.bbssaved;
  return r;
}

bool appendarea(Orvek& o, const std::string& name, const fidonode& uplink, const aforward_t& fw,
                const std::string& desc, bool* inbbs) {
  if (inbbs) *inbbs = false;
  if (!o.cfg.squishcfg) return false;
  const std::string& cfgpath = *o.cfg.squishcfg;

  // Path and options: the uplink's option text begins with a directory, or with options
  // when the area goes under its name alone. The path is the area's own: no other area's
  // mail may land there (driver/areapath.h).
  std::vector<std::string> w;
  getopt(fw.opt.str(), w, 1);
  const std::string first = w.empty() ? std::string() : w[0];
  const std::string rest = w.size() > 1 ? w[1] : std::string();
  std::string path, pathopts, options;
  if (first.empty() || first[0] == '-') {
    path = newareapath(o, "", name);
    pathopts = path;
    if (!first.empty()) pathopts += "\t" + first;
    if (!rest.empty()) pathopts += " " + rest;
    options = first + " " + rest;
  } else {
    path = newareapath(o, first, name);
    pathopts = path + "\t" + rest;
    options = rest;
  }
  const std::string eol = FileLineEnd(o.env, cfgpath);
  int cfg = o.env.Open(cfgpath, O_WRONLY | O_APPEND);
  if (cfg < 0) {
    outlog(o,
           strf("Could not add area %s to %s (%s)", name.c_str(), cfgpath.c_str(),
                SysError(errno).c_str()),
           "?");
    return false;
  }
  int bbs = -1;
  std::string bbseol;
  if (!o.cfg.areasbbs.empty()) {
    bbseol = FileLineEnd(o.env, o.cfg.areasbbs);
    bbs = o.env.Open(o.cfg.areasbbs, O_WRONLY | O_APPEND);
  }

  // The AREAS.BBS-format file's line first: where that file carries the area, the uplink's
  // address goes there, and the block below goes without it.
  bool bok = false;
  off_t bbswas = -1;
  if (bbs >= 0) {
    std::string line = bbseol + path + "\t" + name + " " + pnode(uplink) + bbseol;
    int err = AppendClose(o.env, bbs, o.cfg.areasbbs, line, &bbswas);
    if (err != 0)
      outlog(o,
             strf("Could not add area %s to %s (%s)", name.c_str(), o.cfg.areasbbs.c_str(),
                  SysError(err).c_str()),
             "?");
    bok = err == 0;
  }

  // Until the rewrite at the end of the run writes the area's line anew, the uplink stands
  // on it, so that a run stopped in between leaves the area fed by its uplink.
  std::string block = eol + "EchoArea " + name + "\t" + pathopts;
  if (!bok) block += (!pathopts.empty() && pathopts.back() == '\t' ? "" : " ") + pnode(uplink);
  block += eol;
  // The description comes from an uplink's list: a control byte in it (a CR, say) could
  // end the line and add lines of the uplink's choosing; each is shown as a blank.
  std::string d = shown(desc);
  trim(d);
  if (d.find_first_not_of(' ') != std::string::npos) block += ";EchoSDesc " + d + eol;
  if (fw.level != 0) block += strf(";EchoLevel %d", fw.level) + eol;
  if (fw.group != 0 || (fw.xopts & XO_AUTOREMOVE)) {
    block += ";EchoGrp ";
    if (fw.group != 0) block += getgroup(o, fw.group);
    if (fw.xopts & XO_AUTOREMOVE) block += o.cfg.WORDGROUPS ? " -" : "-";
    block += eol;
  }
  if (int err = AppendClose(o.env, cfg, cfgpath, block)) {
    // Without its block the area is not added: its line goes from the other file again.
    if (bok && !CutBack(o.env, o.cfg.areasbbs, bbswas))
      outlog(o,
             strf("Could not take area %s out of %s again", name.c_str(), o.cfg.areasbbs.c_str()),
             "?");
    outlog(o,
           strf("Could not add area %s to %s (%s)", name.c_str(), cfgpath.c_str(),
                SysError(err).c_str()),
           "?");
    return false;
  }
  // A *.MSG area needs its directory; a Squish base ("-$") is created by the mail processor.
  // Made once the area is in the configuration: a directory left by an area that could not
  // be added would make the next try take another path.
  if (options.find("-$") == std::string::npos && o.env.Mkdir(path) != 0 && errno != EEXIST) {
    o.env.Err("ERROR:: " + SysError(errno) + "\n");
    outlog(o, strf("Could not create a directory '%s'", path.c_str()), "?");
  }
  if (inbbs) *inbbs = bok;
  return true;
}

}  // namespace orvek
