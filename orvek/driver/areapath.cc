#include "orvek/driver/areapath.h"

#include <algorithm>
#include <vector>

#include "orvek/config/readcfg.h"
#include "orvek/core/records.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

// Whether `c` would lead a path out of the directory it is joined to, or name a drive.
bool Separator(char c) { return c == '/' || c == '\\' || c == ':'; }

// The paths of the EchoArea lines of a Squish configuration file, or of the area lines of
// an AREAS.BBS-format file, read in the pieces their readers take.
void ReadPaths(Orvek& o, const std::string& file, bool bbs, std::unordered_set<std::string>& into) {
  int fd = OpenCfgText(o.env, file);
  if (fd < 0) return;
  LineReader in(o.env, fd, kCfgPiece);
  std::string_view piece;
  std::vector<std::string_view> w;
  bool origin = false;  // the first line of an AREAS.BBS-format file is its origin line
  while (in.Next(piece)) {
    std::string_view l = UpToNul(piece);
    if (bbs) {
      if (bbscomment(l)) continue;
      if (!origin) {
        origin = true;
        continue;
      }
      std::string_view rest;
      std::string_view path = pathword(l, &rest);
      getopt(rest, w, 1);
      if (!w.empty()) into.insert(pathkey(bbspath(path)));  // a path with a tag
    } else {
      getopt(l, w, 2);  // keyword, tag, the rest from the path on
      if (w.size() >= 3 && EqualNoCase(std::string(w[0]), "EchoArea"))
        into.insert(pathkey(pathword(w[2])));
    }
  }
  o.env.Close(fd);
}

std::unordered_set<std::string>& TakenPaths(Orvek& o) {
  if (!o.cache.areapaths) {
    o.cache.areapaths.emplace();
    if (o.cfg.squishcfg) ReadPaths(o, *o.cfg.squishcfg, false, *o.cache.areapaths);
    if (o.cfg.orvekcfg) ReadPaths(o, *o.cfg.orvekcfg, false, *o.cache.areapaths);
    if (!o.cfg.areasbbs.empty()) ReadPaths(o, o.cfg.areasbbs, true, *o.cache.areapaths);
  }
  return *o.cache.areapaths;
}

bool OnDisk(Env& env, const std::string& path) {
  for (const char* ext : {"", ".sqd", ".SQD", ".sqi", ".SQI"})
    if (env.Exists(path + ext)) return true;
  return false;
}

}  // namespace

std::string pathkey(std::string_view path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);
  std::string k(path);
  for (char& c : k) c = c == '\\' ? '/' : UpperChar(c);
  while (k.size() > 1 && k.back() == '/') k.pop_back();
  return k;
}

std::string_view pathword(std::string_view text, std::string_view* rest) {
  size_t b = 0;
  while (b < text.size() && IsBlank(text[b])) ++b;
  // Read as the configuration reader reads it: a quoted path holding blanks is one word.
  const size_t e = quotedend(text, b);
  if (rest) *rest = text.substr(e);
  return text.substr(b, e - b);
}

std::string_view bbspath(std::string_view word) {
  for (int i = 0; i < 2 && !word.empty() && (word[0] == '#' || word[0] == '$'); ++i)
    word.remove_prefix(1);
  return word;
}

std::string newareapath(Orvek& o, const std::string& dir, const std::string& tag) {
  // The plain name: the tag up to its first '.' (a tag that begins with '.' has nothing
  // before it: its first part that is not empty serves, as an empty path would leave the
  // options in the path's place on the line).
  std::string base;
  for (size_t at = 0; base.empty() && at < tag.size();) {
    const size_t dot = std::min(tag.find('.', at), tag.size());
    base = tag.substr(at, dot - at);
    at = dot + 1;
  }
  if (base.empty()) base = "_";
  // The tag comes from a request and an uplink's list: a separator in it must not lead the
  // area anywhere else than where the uplink's options put it.
  for (char& c : base)
    if (Separator(c)) c = '_';
  // The whole tag, for when the plain name is taken.
  std::string whole = tag.empty() ? base : tag;
  for (char& c : whole)
    if (Separator(c) || c == '.') c = '_';

  std::unordered_set<std::string>& taken = TakenPaths(o);
  auto place = [&](const std::string& name) { return dir.empty() ? name : JoinPath(dir, name); };
  auto freepath = [&](const std::string& p) {
    return !taken.count(pathkey(p)) && !OnDisk(o.env, p);
  };
  std::string path = place(base);
  if (!freepath(path)) {
    path = place(whole);
    for (unsigned n = 2; !freepath(path); ++n) path = place(whole + "_" + std::to_string(n));
  }
  taken.insert(pathkey(path));
  return path;
}

}  // namespace orvek
