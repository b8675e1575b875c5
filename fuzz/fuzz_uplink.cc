// The uplink-reply check on any reply text, with a forward queue holding pending requests
// (two downlinks for one area, an area that exists already, one from another uplink, a
// downlink nobody configured, names that would lead a directory elsewhere).
//
// Input: one byte choosing the sender's name, subject and addresses, NoZone and whether an
// AREAS.BBS-format file is used; then the reply text.
// Checked: the reply is disposed of only when it created an area; each created area has
// its uplink linked; after the rewrite the configuration reads back with every area and
// link; the queue file is changed only in the first bytes of confirmed records.
#include "fuzz/fuzz_links.h"
#include "orvek/config/readcfg.h"
#include "orvek/core/queuefile.h"
#include "orvek/driver/rewrite.h"
#include "orvek/driver/upkeep.h"

namespace {

using namespace orvek;

const fidonode kMe{2, 280, 1, 0};
const fidonode kMe2{2, 280, 2, 0};
const fidonode kUp{2, 280, 100, 0};
const fidonode kUp2{2, 280, 200, 0};

std::string Record(const std::string& name, fidonode up, fidonode my, fidonode down,
                   bool deleted = false) {
  areafwrd_t r;
  r.deleted = deleted ? 1 : 0;
  r.name = name;
  r.desc = "About " + name;
  r.uplink = up;
  r.mynode = my;
  r.downlink = down;
  r.user = "Joe Down";
  r.callednode = my;
  r.areafix = "AreaFix";
  unsigned char b[kQueRecLen];
  r.Encode(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

void Read(Orvek& o, const std::string& cfg) {
  readcfg(o, cfg);
  readareasbbs(o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string dir = fuzz::Scratch();
  const uint8_t sel = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string net = dir + "/netmail";
  ::mkdir(net.c_str(), 0777);
  fuzz::Empty(net);
  const std::string cfg = dir + "/squish.cfg";
  const std::string bbs = dir + "/areas.bbs";
  const std::string que = dir + "/fwd.que";
  fuzz::Put(cfg, "Address 2:280/1\r\nAddress 2:280/2\r\nNetArea NETMAIL " + net + "\r\n" +
                     (sel & 0x40 ? "AreasBBS " + bbs + "\r\n" : std::string()) + ";FwrdQue " + que +
                     "\r\n"
                     ";Node 2:280/5\r\n;NodePass SECRET\r\n;NodeGrps A\r\n"
                     ";Node 2:280/6\r\n;NodeGrps A\r\n"
                     ";Node 2:280/100\r\n;NodeGrps A*\r\n"
                     ";NodeFwrd up.lst UPPASS -AAreaFix -RRobot -GA -D -V5\r\n"
                     ";NodeFwrdOpt -$\r\n"
                     ";NodeFwrd up2.lst UPPASS -LOK\r\n;NodeFwrdOpt echo -0\r\n"
                     ";Node 2:280/200\r\n;NodeFwrd up3.lst PW\r\n"
                     "EchoArea FIDO.TEST echo/test -$ 2:280/100 5\r\n;EchoGrp A\r\n");
  fuzz::Put(bbs, std::string("Hub origin\r\necho/local LOCAL 2:280/6\r\n"));
  fuzz::Put(que, Record("FIDO.LINUX", kUp, kMe, {2, 280, 5, 0}) +
                     Record("FIDO.DOS", kUp, kMe, {2, 280, 5, 0}) +
                     Record("FIDO.LINUX", kUp, kMe, {2, 280, 6, 0}) +
                     Record("FIDO.ASTRO", kUp, kMe, {2, 280, 5, 0}, true) +
                     Record("FIDO.ASTRO", kUp2, kMe2, {2, 280, 9, 0}) +
                     Record("FIDO.TEST", kUp, kMe, {2, 280, 6, 0}) +
                     Record("../ESCAPE.DIR", kUp, kMe, {2, 280, 5, 0}) +
                     Record("A/B:C\\D.E", kUp, kMe2, {2, 280, 5, 0}) +
                     Record("fido.lower", kUp, {1, 280, 1, 0}, {2, 280, 6, 0}) +
                     Record(std::string(40, 'L'), kUp, kMe, {2, 280, 5, 0}) +
                     Record("TWO WORDS", kUp, kMe, {2, 280, 5, 0}));
  ::mkdir((dir + "/echo").c_str(), 0777);
  const std::string quebefore = fuzz::Get(que);

  fuzz::QuietEnv env;
  Orvek o(env);
  o.cfg.squishcfg = cfg;
  Read(o, cfg);
  o.cfg.NOZONE = (sel & 0x08) ? 1 : 0;
  const size_t areas = o.rec.area_store.size();

  fidomsg m;
  static const char* const kFrom[4] = {"AreaFix", "Robot at the uplink", "Joe Uplink", "Uplink"};
  m.from = kFrom[sel & 3];
  m.to = "Jane Sysop";
  m.subject = (sel & 4) ? "Reply from AreaFix" : "Your request";
  const fidonode orig = (sel & 0x10) ? kUp2 : kUp;
  const fidonode dest = (sel & 0x20) ? kMe2 : kMe;
  m.origzone = static_cast<uint16_t>((sel & 0x80) ? 1 : orig.zone);
  m.orignet = orig.net;
  m.orignode = orig.node;
  m.destzone = dest.zone;
  m.destnet = dest.net;
  m.destnode = dest.node;
  std::string body = text;
  int disposed = 0;
  chkuplink(o, m, body, [&] {
    ++disposed;
    return int16_t{0};
  });

  fuzz::Check(disposed <= 1, "the reply disposed of twice");
  fuzz::Check(disposed == 0 || o.rec.area_store.size() > areas, "a reply went without an area");
  for (size_t i = areas; i < o.rec.area_store.size(); ++i) {
    const echoarea& a = o.rec.area_store[i];
    const fuzz::Links l = fuzz::LinksOf(a);
    fuzz::Check(l.count({kUp.zone, kUp.net, kUp.node, kUp.point}) ||
                    l.count({kUp2.zone, kUp2.net, kUp2.node, kUp2.point}),
                "a created area without its uplink");
  }

  rewrite_result r;
  if (o.outcome.CHANGE) r = rewritecfg(o);
  if (!o.outcome.CHANGE || r.complete)
    for (auto& step : o.deferred.aftersave) step(o);
  const std::string queafter = fuzz::Get(que);
  fuzz::Check(queafter.size() == quebefore.size(), "the queue file changed its length");
  for (size_t i = 0; i < queafter.size(); ++i)
    fuzz::Check(queafter[i] == quebefore[i] || (i % kQueRecLen == 0 && queafter[i] == 1),
                "the queue file changed beyond a record's first byte");
  if (!r.complete && o.outcome.CHANGE) return 0;

  fuzz::QuietEnv env2;
  Orvek back(env2);
  back.cfg.squishcfg = cfg;
  Read(back, cfg);
  fuzz::SameAreas(o, back);
  return 0;
}
