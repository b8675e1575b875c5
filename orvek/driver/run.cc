#include "orvek/driver/run.h"

#include <memory>
#include <string>
#include <unordered_set>

#include "orvek/config/readcfg.h"
#include "orvek/core/log.h"
#include "orvek/core/records.h"
#include "orvek/driver/batch.h"
#include "orvek/driver/cfgcheck.h"
#include "orvek/driver/cmdline.h"
#include "orvek/driver/preview.h"
#include "orvek/driver/rewrite.h"
#include "orvek/driver/runctl.h"
#include "orvek/driver/scan.h"
#include "orvek/driver/upkeep.h"
#include "orvek/output/writer.h"
#include "orvek/platform/text.h"
#include "orvek/request/domsg.h"
#include "orvek/squish/squish.h"

namespace orvek {

namespace {

int runsteps(Env& env, int argc, char** argv, RunNotes* notes);

// The save point: the messages go into their netmail areas; then, when the run's changes
// are saved (or there were none), the outside files that record what was done, the
// rescans and the disposal of the requests handled follow, leaving out what belongs to a
// piece of work one of whose messages did not get there. Otherwise every request stays
// for the next run, which carries it out again.
void afterthesave(Orvek& o, bool saved) {
  const std::unordered_set<uint32_t> failed = CommitHeld(o);
  o.deferred.holdmsgs = false;
  auto lost = [&failed](uint32_t work) { return work != 0 && failed.count(work) != 0; };
  if (saved) {
    for (const Orvek::deferred_t& step : o.deferred.aftersave)
      if (!lost(step.work) && !step(o) && step.work != 0) {
        // Not recorded: its request stays for the next run, which records it then.
        std::erase_if(o.deferred.disposals,
                      [&](const disposal_t& d) { return d.work == step.work; });
        std::erase_if(o.deferred.rescans, [&](const rescan_t& r) { return r.work == step.work; });
      }
    std::erase_if(o.deferred.disposals, [&](const disposal_t& d) { return lost(d.work); });
    std::erase_if(o.deferred.rescans, [&](const rescan_t& r) { return lost(r.work); });
    // The rescan program (the tosser) writes into the netmail base: it must find every
    // base unlocked.
    if (!o.deferred.rescans.empty()) CloseSquishAll(o);
    runrescans(o);
    dispose(o);
  }
  o.deferred.aftersave.clear();
  o.deferred.disposals.clear();
  o.deferred.rescans.clear();
  CloseSquishAll(o);
}

}  // namespace

int RunOrvek(Env& env, int argc, char** argv) {
  // A preview runs the same steps on an overlay of the disk; a check only reads.
  switch (RunMode(argc, argv)) {
    case Mode::Preview:
      return preview(env, argc, argv, runsteps);
    case Mode::Check:
      return cfgcheck(env, argc, argv);
    case Mode::Run:
      break;
  }
  return runsteps(env, argc, argv, nullptr);
}

namespace {

// `notes`, when given (a preview), receives what the run saw besides what it wrote.
int runsteps(Env& env, int argc, char** argv, RunNotes* notes) {
  auto state = std::make_unique<Orvek>(env);
  Orvek& o = *state;
  o.outcome.noteleft = notes != nullptr;
  BatchArgs batch;
  if (int code = earlyexit(ParseArgs(o, argc, argv, batch)); code >= 0) return code;

  hdr(env);
  env.CatchStopSignals();  // from here on a signal ends the run as a normal end does
  RunLock lock(env);       // one run at a time per hub
  if (!lock.Take(*o.cfg.squishcfg)) return 1;
  SerialFile serials(o, serialpath(lock.path()));
  o.rec.serials.SetStore(&serials);
  readcfg(o, *o.cfg.squishcfg);
  if (o.cfg.orvekcfg) readcfg(o, *o.cfg.orvekcfg);
  // Read once per run, after both files: a second reading would link its nodes twice.
  readareasbbs(o);
  lock.Report(o);
  if (o.outcome.cfgbroken) {
    // Requests answered from part of the configuration would be answered wrongly (an
    // unknown node, an area not found) and then deleted: they wait for a whole one.
    outlog(o, "Configuration not read whole: nothing done in this run", "?");
    return 1;
  }

  // From here on every message waits for the save point (output/writer.h).
  o.deferred.holdmsgs = true;
  fidomsg msg;
  o.cur.CURNET = 0;
  o.cur.MSG = &msg;
  const killplan_t kills = batchops(o, batch, msg);
  o.cur.MSG = &msg;

  scan(o, msg);

  o.cur.CURNET = 0;
  dropempty(o);

  rewrite_result saved;
  if (o.outcome.CHANGE) saved = rewritecfg(o);
  const std::vector<bool> killed = killsaved(o, kills, saved.cfgsaved, saved.bbssaved);
  const bool unsaved = o.outcome.CHANGE && !saved.complete;
  if (unsaved) {
    o.env.Err(saved.replaced
                  ? "Configuration not rewritten whole: changes of this run are not all saved\n"
                  : "Configuration not rewritten: changes of this run are not saved\n");
    // The messages report changes that are not all on disk: none of them is written.
    DropHeld(o, ": the configuration could not be saved");
  }
  // Nodes are told of the kills that are on disk, and only of those.
  if (!kills.areas.empty()) killnotices(o, kills, killed);
  afterthesave(o, !unsaved);

  o.rec.serials.Finish();
  o.rec.serials.Finish();
  if (o.log.LOGF) outlog(o, strf("End, Orvek v%s", kVersion), "+");
  // A file replaced is news for the mail processor whatever else failed; changes that could
  // not be saved are a failure the calling script must see.
  int ret = saved.replaced ? 2 : unsaved ? 1 : o.outcome.RET;
  if (notes) notes->leftalone = std::move(o.outcome.leftalone);
  state.reset();
  env.Out("\nOrvek: Done!\n");
  return ret;
}

}  // namespace

}  // namespace orvek
