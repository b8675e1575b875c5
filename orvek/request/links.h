// The link list of an echo area and the rules that decide whether a node may have an
// area: level, group and the restriction marks of a node's group string.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvek/core/records.h"

namespace orvek {

// Result codes of addarea; the callers word them.
enum : int16_t {
  AA_DONE = 0,
  AA_LEVEL = 1,
  AA_GROUP = 2,
  AA_NOTFOUND = 3,
  AA_NOTLINKED_RESCAN = 4,
  AA_NORESCAN = 5,  // made by the request interpreter, never here
  AA_RESCANNED = 6,
  AA_ALREADY = 7,
  AA_FULL = 8,
  AA_REFUSED = 9,
  AA_NOFORWARD = 10,
  AA_FORWARDED = 11,
  // link request for an area that an uplink offers under a tag the hub cannot carry whole:
  // nothing is queued or sent
  AA_BADTAG = 12,
};

// The area word at the start of a request text as addarea takes it: up to the first
// blank, control character or byte at or above 0x7F, a-z in upper case. Never cut: a tag
// is found, forwarded and created by its full text or not at all.
std::string areaword(std::string_view text);

// One link (cmd 1 on entry), unlink (any other cmd) or rescan (rescan non-zero) request
// for the area named at the start of `area`, on behalf of node `n`, asked by the request
// `req` (null: none), whose sender a forward to an uplink records. cmd receives the result
// code; the area word is returned.
std::string addarea(Orvek& o, std::string_view area, node& n, int16_t& cmd, char rescan,
                    const fidomsg* req);

// 0 = the node may have an area of this level and group, 1 = level too low, 2 = not in
// the area's group.
int chkarea(const node& n, uint16_t level, char group);
int chkarea(const node& n, const echoarea& a);

// Index of the first used slot holding one of the node's addresses, or -1.
int findnode(const Orvek& o, const echoarea& a, const node& n);
// findnode for one node in area after area (a listing asks about every area of the hub):
// the node's addresses are prepared once.
class LinkFinder {
 public:
  LinkFinder(const Orvek& o, const node& n);
  int find(const echoarea& a) const;

 private:
  bool nozone_;
  uint64_t mask_;
  size_t count_ = 0;
  std::array<fidonode, 6> addr_{};
  std::array<uint64_t, 6> key_{};
};
// 0 = linked, 1 = already linked, 2 = no free slot.
int addnode(Orvek& o, echoarea& a, const node& n);
// 0 = unlinked (every slot holding one of the node's addresses is emptied), 1 = was not
// linked.
int delnode(Orvek& o, echoarea& a, const node& n);
// With SORTNODES: sorts the used slots of `a` and every later area by zone, net, node.
void sortnodes(Orvek& o, echoarea* a);

}  // namespace orvek
