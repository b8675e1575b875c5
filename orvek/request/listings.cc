#include "orvek/request/listings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "orvek/config/lang.h"
#include "orvek/core/address.h"
#include "orvek/core/nodeindex.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "orvek/request/links.h"

namespace orvek {

namespace {

// Lines are formatted here and written whole, so a long name or description never loses
// the CR that ends its line.
void put(Orvek& o, const msgfile& f, const std::string& s) { msgput(o, s, f); }

bool Skipped(const std::string& line) {
  unsigned char c = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
  return c <= ' ' || c >= 0x7F;
}

// `s` padded as pad() does it, appended to `out`.
void AppendPadded(std::string& out, std::string_view s, int width) {
  // A negative width pads as its size does, the way a "%-*s" field takes it.
  const size_t w = static_cast<size_t>(width < 0 ? -static_cast<int64_t>(width) : width);
  out.append(s);
  if (s.size() < w) out.append(w - s.size(), ' ');
}

}  // namespace

std::string pad(const std::string& s, int width) {
  std::string r;
  AppendPadded(r, s, width);
  return r;
}

void fpnchar(Orvek& o, const msgfile& f, char a, int n) {
  if (n > 0) put(o, f, std::string(static_cast<size_t>(n), a));
}

void fareahdr(Orvek& o, const msgfile& f, const lang_t* lang) {
  const std::string& t1 = langtext(o, lang, LangText::kArea);
  put(o, f, t1);
  fpnchar(o, f, ' ', o.cfg.AREALEN - static_cast<int>(t1.size()));
  put(o, f, "  " + langtext(o, lang, LangText::kStatus) + "\r");
  fpnchar(o, f, '-', o.cfg.AREALEN);
  put(o, f, "  ----------------------------\r");
}

void printnodes(Orvek& o, const msgfile& f, const fidonode& n, int len, const lang_t* lang) {
  std::string first = pnode(n);
  put(o, f, " " + first);
  int count = len + static_cast<int>(first.size());
  // The own address table ends at its first empty entry, or with its last entry.
  size_t own = 0;
  while (own < o.cfg.mynode.size() && o.cfg.mynode[own].zone != 0) ++own;
  if (own <= 1 || !o.cfg.LISTAKAS) return;
  put(o, f, " (" + langtext(o, lang, LangText::kAka) + " ");
  count += 6;
  std::vector<std::string> rest;
  for (size_t i = 0; i < own; ++i)
    if (!cmpnode(o, o.cfg.mynode[i], n)) rest.push_back(pnode(o.cfg.mynode[i]));
  for (size_t i = 0; i < rest.size(); ++i) {
    count += static_cast<int>(rest[i].size());
    if (count > 77) {
      put(o, f, "\r");
      fpnchar(o, f, ' ', len);
      count = len;
    }
    put(o, f, rest[i]);
    if (i + 1 < rest.size()) {
      put(o, f, ", ");
      count += 2;
    }
  }
  put(o, f, ")");
}

void AppendShown(std::string& out, std::string_view s, int width) {
  // As AppendPadded, with shownchar() for each byte. Names and descriptions hardly ever
  // hold a control byte: eight bytes at a time are tested for one and copied whole.
  const size_t w = static_cast<size_t>(width < 0 ? -static_cast<int64_t>(width) : width);
  const size_t from = out.size();
  const size_t n = s.size();
  out.resize(from + std::max(n, w), ' ');
  char* p = out.data() + from;
  const char* q = s.data();
  // Whether the eight bytes at `at` are copied: none is below 0x20 or 0x7F (the test is
  // exact for the eight as a whole, not for each byte).
  auto copied = [&](size_t at) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    uint64_t x;
    std::memcpy(&x, q + at, sizeof x);
    const uint64_t del = x ^ (kOnes * 0x7F);
    if ((((x - kOnes * 0x20) & ~x) | ((del - kOnes) & ~del)) & kHigh) return false;
    std::memcpy(p + at, &x, sizeof x);
    return true;
  };
  size_t i = 0;
  while (i + 8 <= n && copied(i)) i += 8;
  // The last few bytes as the last eight, which overlap bytes done already.
  if (i < n && i + 8 > n && n >= 8 && copied(n - 8)) i = n;
  for (; i < n; ++i) p[i] = shownchar(q[i]);
}

void listecho(Orvek& o, const echoarea& a, const msgfile& f) {
  std::string line;
  listecho(o, a, f, line);
}

void listecho(Orvek& o, const echoarea& a, const msgfile& f, std::string& line) {
  line.clear();
  AppendShown(line, a.name.str(), o.cfg.AREALEN);
  line += ' ';
  if (a.longdesc.empty()) {
    AppendShown(line, a.shortdesc.view());
    line += '\r';
    put(o, f, line);
    return;
  }
  // AREALEN + 1 blanks, none when that is not positive.
  const std::string indent(static_cast<size_t>(o.cfg.AREALEN < 0 ? 0 : o.cfg.AREALEN + 1), ' ');
  const std::string& d = a.longdesc;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '\n') {
      line += '\r';
      if (i + 1 < d.size()) line += indent;
    } else if (d[i] != '\0') {
      line += shownchar(d[i]);
    }
  }
  // A description that lacks its last newline still ends its line.
  if (d.back() != '\n') line += '\r';
  put(o, f, line);
}

void reqout(Orvek& o, const msgfile& f, const node& n, const lang_t* lang) {
  bool head = false;
  for (const que_t* q = o.rec.mque.next; q; q = q->next) {
    const node* up = nodebyaddr(o, q->uplink);
    if (!up || !up->afwrd) continue;
    if (o.cfg.HIDE && chkarea(n, up->afwrd->level, up->afwrd->group)) continue;
    if (!head) {
      put(o, f, "\r" + langtext(o, lang, LangText::kForwardedRequests) + "\r");
      head = true;
    }
    std::string line = "  ";
    AppendPadded(line, shown(q->name), o.cfg.AREALEN);
    line +=
        " (" + langtext(o, lang, LangText::kRequestForwardedTo) + " " + pnode(q->uplink) + ")\r";
    put(o, f, line);
  }
}

void fwrdout(Orvek& o, const msgfile& f, const node& n, const lang_t* lang) {
  bool head = false;
  for (const node* up = o.rec.nodes.next; up; up = up->next) {
    const aforward_t* fw = up->afwrd;
    if (!fw || fw->fn.empty()) continue;
    if (o.cfg.HIDE && chkarea(n, fw->level, fw->group)) continue;
    int fd = OpenRead(o.env, fw->fn);
    if (fd < 0) continue;
    LineReader r(o.env, fd, 119);
    std::string line;
    while (r.Next(line)) {
      line = UpToNul(line);
      if (Skipped(line)) continue;
      size_t e = line.find_first_of(" \t");
      std::string name = line.substr(0, e);
      std::string desc;
      if (e != std::string::npos) {
        size_t d = line.find_first_not_of(" \t", e);
        if (d != std::string::npos) desc = line.substr(d);
      }
      if (!head) {
        put(o, f, "\r" + langtext(o, lang, LangText::kAlsoAvailable) + "\r");
        head = true;
      }
      std::string out = "  ";
      AppendPadded(out, shown(name), o.cfg.AREALEN);
      out += ' ';
      out += shown(desc);
      out += '\r';
      put(o, f, out);
    }
    o.env.Close(fd);
  }
}

void copyhelp(Orvek& o, const msgfile& f, int fd) {
  LineReader r(o.env, fd, 126);
  std::string line;
  while (r.Next(line)) put(o, f, UpToNul(line) + "\r");
}

}  // namespace orvek
