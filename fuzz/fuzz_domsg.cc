// The request interpreter on any subject and text, for senders of every kind: a node with
// a password, one without that may not change its settings, a read-only one, senders taken
// on default entries, an uplink that may not forward, another zone and a point; with and
// without a rescan program, NoZone and HideAreas.
//
// Input: one byte choosing the set-up, then the subject, a NUL, and the message text.
// Checked: links change only for the sender's own addresses and mark their area changed;
// no area holds an address twice; no reply carries a kludge line after its text began;
// every log line is one line of its own.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "fuzz/fuzz_util.h"
#include "orvek/config/readcfg.h"
#include "orvek/core/address.h"
#include "orvek/core/fidomsg.h"
#include "orvek/request/domsg.h"

namespace {

using namespace orvek;

const fidonode kSenders[8] = {{2, 280, 5, 0},   {2, 280, 6, 0}, {2, 280, 7, 0}, {2, 280, 9, 0},
                              {2, 280, 100, 0}, {1, 280, 5, 0}, {2, 280, 5, 1}, {3, 1, 1, 0}};

void Setup(const std::string& dir) {
  static bool done = false;
  if (done) return;
  done = true;
  fuzz::Put(dir + "/help.txt", std::string("Send +AREA to link an area.\r\n"));
  fuzz::Put(dir + "/up.lst", std::string("FIDO.LINUX Linux users\r\nFIDO.DOS\r\n"
                                         "fido.astro   Stars, planets\r\n"));
  fuzz::Put(dir + "/deu.lng", std::string("; German\r\naka\r\nArea\r\nStatus\r\nIhre Anfrage\r\n"));
  const std::string cfg =
      "Address 2:280/1\r\nAddress 2:280/2\r\nNetArea NETMAIL " + dir + "/netmail\r\n" +
      ";OrvekLog " + dir + "/orvek.log\r\n;OrvekHelp " + dir + "/help.txt\r\n;OrvekLang " + dir +
      "/deu.lng DEU\r\n;FwrdQue " + dir + "/fwd.que\r\n;ListReq\r\n;ListFwrd\r\n" +
      ";Node 2:280/5\r\n;NodeAka 2:280/5.1\r\n;NodePass SECRET\r\n;NodeGrps AB\r\n"
      ";NodeLevel 10\r\n"
      ";Node 2:280/6\r\n;NodeGrps A%\r\n;NodeLang DEU\r\n"
      ";Node 2:280/7\r\n;NodePass READER\r\n;NodeGrps A@!\r\n"
      ";Node *\r\n;NodePass GUEST\r\n;NodeGrps A\r\n"
      ";Node *\r\n;NodeGrps B\r\n"
      ";Node 2:280/100\r\n;NodePass UPLINK\r\n;NodeGrps AB*\r\n;NodeLevel 100\r\n;NodeFwrd " +
      dir + "/up.lst UPPASS\r\n" +
      "EchoArea FIDO.TEST x -$ 2:280/100 5 -x7\r\n;EchoGrp A\r\n;EchoSDesc Test\r\n"
      "EchoArea FIDO.NEWS x -$ 2:280/100 6\r\n;EchoGrp A\r\n"
      "EchoArea SYSOP x -$ 2:280/100\r\n;EchoGrp B\r\n;EchoLevel 50\r\n;EchoLDesc one\r\n"
      "EchoArea LOCAL x -$ 2:280/6\r\n;EchoGrp B\r\n"
      "EchoArea FULL x -$ " +
      [] {
        std::string s;
        for (int i = 1; i <= 64; ++i) s += std::to_string(1000 + i) + " ";
        return s;
      }() +
      "\r\n;EchoGrp A\r\n";
  fuzz::Put(dir + "/squish.cfg", cfg);
}

// Whether a reply message (a *.MSG file) has a kludge line after its text began.
bool KludgeInText(const std::string& msg) {
  if (msg.size() < kFidoMsgSize) return false;
  std::string_view body(msg);
  body.remove_prefix(kFidoMsgSize);
  bool text = false;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\r', at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '\x01') {
      if (text) return true;
    } else {
      text = true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string dir = fuzz::Scratch();
  const std::string net = dir + "/netmail";
  ::mkdir(net.c_str(), 0777);
  Setup(dir);
  fuzz::Empty(net);
  ::unlink((dir + "/fwd.que").c_str());
  ::unlink((dir + "/orvek.log").c_str());
  const uint8_t sel = data[0];
  std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, 2);

  fuzz::QuietEnv env;
  Orvek o(env);
  readcfg(o, dir + "/squish.cfg");
  if (sel & 0x08) o.cfg.rescan = "echotoss -l " + dir + "/rescan.lst";
  if (sel & 0x08) o.cfg.ET_LOG = dir + "/rescan.lst";
  o.cfg.NOZONE = (sel & 0x10) ? 1 : 0;
  o.cfg.HIDE = (sel & 0x20) ? 1 : 0;
  o.cfg.SORTNODES = (sel & 0x40) ? 1 : 0;

  std::vector<LinkSlots<fidonode>> before;
  for (echoarea* a = o.rec.areas.next; a; a = a->next) before.push_back(a->nodes);

  const fidonode from = kSenders[sel & 7];
  fidomsg m;
  m.from = "Joe Down";
  m.to = "AreaFix";
  m.subject = parts[0];
  m.origzone = from.zone;
  m.orignet = from.net;
  m.orignode = from.node;
  m.origpoint = from.point;
  m.destzone = 2;
  m.destnet = 280;
  m.destnode = (sel & 0x80) ? 2 : 1;
  std::string text = parts[1];
  domsg(o, m, text, "1.MSG");
  runrescans(o);

  // The sender's own addresses: those of its node, or its address alone.
  std::set<uint64_t> own;
  auto key = [&](const fidonode& n) {
    return (uint64_t(o.cfg.NOZONE ? 0 : n.zone) << 48) | (uint64_t(n.net) << 32) |
           (uint64_t(n.node) << 16) | n.point;
  };
  own.insert(key(from));
  for (node* n = o.rec.nodes.next; n; n = n->next)
    if (!n->is_default() && cmpnodes(o, from, *n))
      for (const fidonode& a : n->node)
        if (a.zone) own.insert(key(a));
  size_t i = 0;
  for (echoarea* a = o.rec.areas.next; a; a = a->next, ++i) {
    std::multiset<std::pair<uint64_t, uint16_t>> was, is;
    for (const fidonode& n : before[i])
      if (n.zone) was.insert({(uint64_t(n.zone) << 32) | (n.net << 16) | n.node, n.point});
    for (const fidonode& n : a->nodes)
      if (n.zone) is.insert({(uint64_t(n.zone) << 32) | (n.net << 16) | n.node, n.point});
    for (auto it = is.begin(); it != is.end(); ++it)
      fuzz::Check(is.count(*it) == 1, "an area holds an address twice");
    if (was == is) continue;
    fuzz::Check(a->changed && o.outcome.CHANGE, "links changed without the area marked changed");
    std::vector<std::pair<uint64_t, uint16_t>> diff;
    std::set_symmetric_difference(was.begin(), was.end(), is.begin(), is.end(),
                                  std::back_inserter(diff));
    for (const auto& d : diff) {
      fidonode n{uint16_t(d.first >> 32), uint16_t(d.first >> 16), uint16_t(d.first), d.second};
      fuzz::Check(own.count(key(n)) != 0, "a link changed for another node");
    }
  }

  std::vector<DirEntry> replies;
  env.ListDir(net, replies);
  fuzz::Check(!replies.empty(), "a request without a reply");
  for (const DirEntry& e : replies)
    fuzz::Check(!KludgeInText(fuzz::Get(net + "/" + e.name)), "a kludge line inside a reply");
  const std::string log = fuzz::Get(dir + "/orvek.log");
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    fuzz::Check(end != std::string::npos, "a log line without its end");
    std::string_view line(log.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fuzz::Check(line.empty() || (line.find(" ORVK ") == 17 && line.find('\r') == line.npos),
                "a log line split or run into another");
    at = end + 1;
  }
  return 0;
}
