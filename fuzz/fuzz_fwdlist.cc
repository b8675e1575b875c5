// Forward lists of any content: every area a list line names is looked up and forwarded
// twice for the same downlink. Each area offered must be queued once and asked of the
// uplink once, however its name is spelt or cut.
#include <set>

#include "fuzz/fuzz_util.h"
#include "orvek/core/queuefile.h"
#include "orvek/core/records.h"
#include "orvek/forward/forward.h"
#include "orvek/platform/text.h"
#include "orvek/request/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvek;
  const std::string dir = fuzz::Scratch();
  const std::string net = dir + "/netmail";
  ::mkdir(net.c_str(), 0777);
  fuzz::Empty(net);
  const std::string list = dir + "/up.lst";
  fuzz::Put(list, data, size);
  const std::string que = dir + "/fwd.que";
  ::unlink(que.c_str());

  fuzz::QuietEnv env;
  Orvek o(env);
  o.cfg.mynode[0] = fidonode{2, 280, 1, 0};
  o.rec.maxnets = 1;
  o.rec.nets[0].netmail = net;
  o.cfg.fwrdque = que;
  node* up = newnode(o, &o.rec.nodes);
  up->node[0] = fidonode{2, 280, 100, 0};
  aforward_t* missing = newafwrd(o, up);  // a list that is not there is passed over
  missing->fn = dir + "/none.lst";
  aforward_t* fw = newafwrd(o, up);
  fw->fn = list;
  fw->areafix = "AreaFix";
  fw->password = "UPPASS";
  fw->node = o.cfg.mynode[0];
  fidomsg m;
  m.from = "Joe Down";
  m.to = "Orvek";
  m.origzone = 2;
  m.orignet = 280;
  m.orignode = 5;
  m.destzone = 2;
  m.destnet = 280;
  m.destnode = 1;
  o.cur.MSG = &m;

  // The names as a request line gives them: each line's first word, and the same cut one
  // character shorter (another area, or the same one when the list line was longer).
  std::set<std::string> offered;
  const std::string in(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (int lines = 0; at < in.size() && lines < 64; ++lines) {
    size_t end = in.find('\n', at);
    if (end == std::string::npos) end = in.size();
    std::string line = in.substr(at, end - at);
    at = end + 1;
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    std::string name = areaword(std::string_view(line).substr(b));
    if (name.empty()) continue;
    for (const std::string& n : {name, name.substr(0, name.size() - 1)}) {
      if (n.empty()) continue;
      foffer offer;
      const bool looked = lookfarea(o, n, &offer);
      fuzz::Check(!looked || offer.uplink == up, "an offer names another uplink");
      // A tag that no queue record or area could hold whole is offered but not forwarded.
      const bool can = looked && forwardable(o, n);
      const int first = findfarea(o, n, &m);
      const int again = findfarea(o, n, &m);
      fuzz::Check(first == (can ? 1 : 0) && again == first,
                  "findfarea disagrees with lookfarea");
      if (can) offered.insert(Upper(n));
    }
  }

  // One pending record per area asked for, and one request per area.
  std::set<std::string> queued;
  size_t records = 0;
  const std::string q = fuzz::Get(que);
  fuzz::Check(q.size() % kQueRecLen == 0, "queue file holds a partial record");
  for (size_t p = 0; p + kQueRecLen <= q.size(); p += kQueRecLen) {
    areafwrd_t rec;
    rec.Decode(reinterpret_cast<const unsigned char*>(q.data() + p));
    if (rec.deleted) continue;
    ++records;
    queued.insert(Upper(rec.name));
  }
  fuzz::Check(records == queued.size(), "an area is queued twice for one downlink");
  std::vector<DirEntry> sent;
  env.ListDir(net, sent);
  fuzz::Check(sent.size() == queued.size(), "not one request per queued area");
  fuzz::Check(queued.size() <= offered.size(), "more areas queued than offered");
  return 0;
}
