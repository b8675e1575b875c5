// The areas and links a configuration holds, compared between the records of a run and
// the same configuration read back after the run rewrote it.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "fuzz/fuzz_util.h"
#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/records.h"

namespace orvek::fuzz {

// An area's links: address -> its read-only mark (kPlain, kReadOnly, or kBoth for an
// address the configuration links twice, once with the mark and once without: which one
// counts is not settled, and it is not compared). An area that only the AREAS.BBS-format
// file lists has no place for the marks: there none counts.
enum Mark { kPlain, kReadOnly, kBoth };
using Links = std::map<std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>, Mark>;

inline Links LinksOf(const echoarea& a, bool marks = true) {
  Links l;
  for (size_t i = 0; i < a.nodes.size(); ++i) {
    const fidonode& n = a.nodes[i];
    if (n.zone == 0) continue;
    const Mark mark = marks && a.nodeopt[i] != 0 ? kReadOnly : kPlain;
    auto [at, fresh] = l.emplace(std::make_tuple(n.zone, n.net, n.node, n.point), mark);
    if (!fresh && at->second != mark) at->second = kBoth;
  }
  return l;
}

// Whether `back` holds the links of `run`, each with its mark where that is settled.
inline bool SameLinks(const Links& run, const Links& back) {
  if (run.size() != back.size()) return false;
  for (auto r = run.begin(), b = back.begin(); r != run.end(); ++r, ++b)
    if (r->first != b->first || (r->second != kBoth && r->second != b->second)) return false;
  return true;
}

inline bool HasMarks(const echoarea& a) {
  return !(a.xopts & XO_AREASBBS) || (a.xopts & XO_ECHOAREA);
}

// The tag as the configuration writes it.
inline const std::string& Tag(const echoarea& a) { return a.tag.empty() ? a.name.str() : a.tag.str(); }

inline std::string Shown(const echoarea& a) {
  std::string s;
  for (const auto& [n, mark] : LinksOf(a))
    s += (mark == kReadOnly ? " -x"
          : mark == kBoth   ? " +-x"
                            : " ") +
         pnode({std::get<0>(n), std::get<1>(n), std::get<2>(n), std::get<3>(n)});
  return s;
}

// Every area of `run` that is not killed is in `back` with the same links; killed ones and
// no others are missing there.
inline void SameAreas(const Orvek& run, const Orvek& back) {
  size_t alive = 0;
  for (const echoarea* a = run.rec.areas.next; a; a = a->next) {
    const echoarea* b = findtag(back, Tag(*a));
    if (a->xopts & XO_KILLED) {
      // A line whose tag differs from the killed one's only beyond the cut was left as it
      // stood: read back, it is that other area's.
      if (b && tagof(*b, Tag(*a))) std::fprintf(stderr, "killed area %s\n", Tag(*a).c_str());
      Check(b == nullptr || !tagof(*b, Tag(*a)), "a killed area is read back");
      continue;
    }
    ++alive;
    const bool marks = HasMarks(*a);
    const bool same = b && SameLinks(LinksOf(*a, marks), LinksOf(*b, marks));
    if (!same) {
      std::fprintf(stderr, "area %s: %s\nread back: %s\n", a->name.c_str(), Shown(*a).c_str(),
                   b ? Shown(*b).c_str() : "(none)");
    }
    Check(b != nullptr, "an area is lost by the rewrite");
    Check(same, "an area's links are not read back as written");
  }
  size_t read = 0;
  for (const echoarea* b = back.rec.areas.next; b; b = b->next) {
    const echoarea* a = findtag(run, Tag(*b));
    if (a && tagof(*a, Tag(*b))) {
      ++read;
      continue;
    }
    Check(a && (a->xopts & XO_KILLED), "the rewrite made areas of its own");
  }
  Check(read == alive, "an area is read back twice");
}

}  // namespace orvek::fuzz
