// The configuration rewrite on any configuration: read it (and an AREAS.BBS-format file),
// change links of some areas, kill some, rewrite, read it again: every area must come back
// with the links it was given, and the killed ones must be gone.
//
// Input: one byte choosing which areas change and how, the configuration, a NUL, and the
// AREAS.BBS-format file (none when empty). The configuration is first written anew whole
// (every area's lines regenerated) and read back, then changed and round-tripped again.
// Each rewrite is made twice from the same records: from the reader's notes of where the
// lines stand, then on the files put back as they were, deciding every line; both must
// write the same bytes.
#include <memory>
#include <utility>

#include "fuzz/fuzz_links.h"
#include "orvek/config/readcfg.h"
#include "orvek/core/nodeindex.h"
#include "orvek/driver/rewrite.h"

namespace {

using namespace orvek;

// One run's records with the environment they use.
struct Run {
  Run() { env.skip_sync = true; }  // replaced files need not reach the disk here
  fuzz::QuietEnv env;
  Orvek o{env};
};

std::unique_ptr<Run> Read(const std::string& cfg, const std::string& bbs) {
  auto r = std::make_unique<Run>();
  r->o.cfg.squishcfg = cfg;
  readcfg(r->o, cfg);
  // Whatever the input names: the rewrite and the log stay in the scratch directory.
  r->o.log.logfile = "";
  r->o.log.logtap = [](const std::string&, const char*) {};
  r->o.cfg.areasbbs = bbs;
  readareasbbs(r->o);
  return r;
}

// Rewrites the configuration from `o` and reads it back; null when the rewrite could not
// be completed (or the run would not go on).
std::unique_ptr<Run> RoundTrip(Orvek& o, const std::string& cfg, const std::string& bbs) {
  o.outcome.CHANGE = 1;
  auto get = [](const std::string& path) { return path.empty() ? "" : fuzz::Get(path); };
  const std::string cfgwas = get(cfg), bbswas = get(bbs);
  const rewrite_result r = rewritecfg(o);
  const std::string cfgnew = get(cfg), bbsnew = get(bbs);
  fuzz::Put(cfg, cfgwas);
  if (!bbs.empty()) fuzz::Put(bbs, bbswas);
  o.rec.cfglines.whole = o.rec.bbslines.whole = false;
  const rewrite_result every = rewritecfg(o);
  fuzz::Check(every.complete == r.complete && every.replaced == r.replaced &&
                  get(cfg) == cfgnew && get(bbs) == bbsnew,
              "the rewrite from the reader's notes differs from deciding every line");
  if (!r.complete) return nullptr;
  std::unique_ptr<Run> back = Read(cfg, bbs);
  fuzz::SameAreas(o, back->o);
  return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string dir = fuzz::Scratch();
  const uint8_t sel = data[0];
  std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, 2);
  const std::string cfg = dir + "/squish.cfg";
  const std::string bbs = parts[1].empty() ? std::string() : dir + "/areas.bbs";
  fuzz::Put(cfg, parts[0]);
  if (!bbs.empty()) fuzz::Put(bbs, parts[1]);

  std::unique_ptr<Run> first = Read(cfg, bbs);
  if (first->o.outcome.RET != 0) return 0;  // a configuration the run would not go on with
  if (sel & 0x80) first->o.cfg.SORTNODES = 1;
  // Every area written anew: each comes back with its links. Afterwards every area line
  // begins with a full address, so no copied line depends on the one before it.
  for (echoarea* a = first->o.rec.areas.next; a; a = a->next) a->changed = 1;
  std::unique_ptr<Run> second = RoundTrip(first->o, cfg, bbs);
  if (!second) return 0;

  // Then each area in turn: left alone, given a new link (read-only or not), losing its
  // first link, killed, or only written anew.
  Orvek& o = second->o;
  int i = sel;
  uint16_t fresh = 1;
  for (echoarea* a = o.rec.areas.next; a; a = a->next, ++i) {
    switch (i % 6) {
      case 0:
        continue;
      case 1:
      case 2:
        for (size_t s = 0; s < a->nodes.size(); ++s) {
          if (std::as_const(a->nodes)[s].zone != 0) continue;
          a->nodes[s] = fidonode{static_cast<uint16_t>(1 + (i & 3)), 900, fresh++,
                                 static_cast<uint16_t>(i & 8 ? 0 : 3)};
          a->nodeopt[s] = i % 6 == 2 ? 1 : 0;
          break;
        }
        break;
      case 3:
        for (size_t s = 0; s < a->nodes.size(); ++s)
          if (std::as_const(a->nodes)[s].zone != 0) {
            a->nodes[s] = fidonode{};
            break;
          }
        break;
      case 4:
        a->xopts |= XO_KILLED;
        break;
      default:
        break;
    }
    a->changed = 1;
  }
  // And some nodes with a password get a new one.
  std::vector<std::pair<fidonode, std::string>> passwords;
  for (node* n = o.rec.nodes.next; n; n = n->next, ++i) {
    if (n->is_default() || n->password.empty() || i % 3 != 0 || nodebyaddr(o, n->node[0]) != n)
      continue;
    n->password = "NEW" + std::to_string(i);
    n->newpass = true;
    passwords.emplace_back(n->node[0], n->password.str());
  }
  std::unique_ptr<Run> third = RoundTrip(o, cfg, bbs);
  if (!third) return 0;
  for (const auto& [addr, pw] : passwords) {
    node* n = nodebyaddr(third->o, addr);
    fuzz::Check(n && n->password.str() == pw, "a new password is not read back");
  }
  return 0;
}
