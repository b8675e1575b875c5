// Notices to the sysop of a node: the list of the areas linked to it (send_notify), and the
// frame every such notice shares (own address by zone, the sysop's name, no REPLY kludge).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvek/config/lang.h"
#include "orvek/core/records.h"
#include "orvek/output/writer.h"

namespace orvek {

// The own address a notice to `dest` comes from: the first own address in dest's zone,
// else the main address.
const fidonode& ownaddr(const Orvek& o, const fidonode& dest);

// A notice being written.
struct notice {
  fidomsg* m = nullptr;
  msgfile f;
  fidonode dest;
};

// Opens a notice in `m` to "Sysop" at `dest` for node `n`: from ownaddr(dest), in the name
// of the sysop (else "Sysop of <own address>"), subject the node's language text `subject`,
// the node's flags; kludges without a REPLY line. The caller writes the body.
notice opennotice(Orvek& o, fidomsg& m, const fidonode& dest, const node& n, LangText subject);
// Ends the notice (tear line, origin or footer) and logs "Sent message to <dest> (<what>)",
// or "Could not write message to <dest> (<what>)" with "?" when it did not reach the disk
// whole.
void endnotice(Orvek& o, notice& nt, const char* what);

// The areas linked to each address, in list order, so that notices to many nodes cost one
// pass over the areas. Killed areas are left out: they leave the configuration at the end
// of the run. Valid while no link changes.
class arealinks {
 public:
  explicit arealinks(const Orvek& o);
  // The areas in which a link slot holds one of the node's addresses, in list order.
  std::vector<const echoarea*> of(const node& n) const;

 private:
  bool nozone_;
  std::vector<const echoarea*> areas_;                    // by list position
  std::unordered_map<uint64_t, std::vector<size_t>> at_;  // address -> positions, ascending
  uint64_t Key(const fidonode& a) const;
};

// Writes the list of its linked areas (language texts 37 and 36) to the node that has the
// address `node`, into nets[CURNET]; a node that is not configured is logged. `links` may
// be given when many nodes are notified; otherwise the areas are looked through once.
void send_notify(Orvek& o, const fidonode& node, const arealinks* links = nullptr);

}  // namespace orvek
