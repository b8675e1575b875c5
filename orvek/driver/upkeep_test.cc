// Forwarded-area upkeep: uplink replies confirming queued areas, and areas given up when
// their uplink is left alone.
#include "orvek/driver/upkeep.h"

#include <gtest/gtest.h>

#include "orvek/config/readcfg.h"
#include "orvek/core/queuefile.h"
#include "orvek/request/links.h"
#include "orvek/squish/squish.h"
#include "tests/support/request_fixture.h"
#include "tests/support/squish_builder.h"

namespace orvek::testing {
namespace {

const fidonode kMe{2, 280, 1, 0};
const fidonode kUp{2, 280, 10, 0};
const fidonode kDown{2, 280, 5, 0};

class Upkeep : public Hub {
 protected:
  Upkeep() {
    cfg = Path("squish.cfg");
    WriteFile(cfg, "Address 2:280/1\r\n");
    o.cfg.squishcfg = cfg;
    o.cfg.fwrdque = Path("fwd.que");
    uplink = Node(kUp);
    uplink->flags = 0x0001;
    fw = newafwrd(o, uplink);
    fw->fn = Path("up.lst");
    fw->password = "UPPASS";
    fw->opt = "-$";
    fw->node = kMe;
    down = Node(kDown, "SECRET");
  }
  static areafwrd_t Rec(const std::string& name, fidonode up = kUp, fidonode downlink = kDown) {
    areafwrd_t r;
    r.name = name;
    r.desc = "Desc of " + name;
    r.uplink = up;
    r.mynode = kMe;
    r.downlink = downlink;
    r.user = "Joe Down";
    r.callednode = kMe;
    return r;
  }
  // Writes the forward-queue file and loads its pending records, as a run starts.
  void Queue(const std::vector<areafwrd_t>& recs) {
    std::string bytes;
    for (const areafwrd_t& r : recs) {
      unsigned char b[kQueRecLen];
      r.Encode(b);
      bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    WriteFile(o.cfg.fwrdque, bytes);
    loadque(o);
  }
  // The first byte of each record of the queue file.
  std::string Done() {
    std::string q = ReadFile(o.cfg.fwrdque), d;
    for (size_t i = 0; i < q.size(); i += kQueRecLen) d += static_cast<char>('0' + q[i]);
    return d;
  }
  static fidomsg Reply(fidonode from = kUp, const char* name = "AreaFix",
                       const char* subject = "") {
    fidomsg m;
    m.from = name;
    m.to = "Sysop";
    m.subject = subject;
    setorig(m, from);
    m.destzone = kMe.zone, m.destnet = kMe.net, m.destnode = kMe.node;
    return m;
  }
  // Offers a message to the check; returns how often it was disposed of.
  int Check(fidomsg m, std::string text) {
    int kills = 0;
    killmsg_t dispose = [&]() -> int16_t {
      ++kills;
      return 0;
    };
    chkuplink(o, m, text, dispose);
    return kills;
  }
  // The configuration is saved: what waited for it is carried out.
  void Saved() {
    for (auto& step : o.deferred.aftersave) step(o);
    o.deferred.aftersave.clear();
  }
  size_t Pending() {
    size_t n = 0;
    for (que_t* q = o.rec.mque.next; q; q = q->next) ++n;
    return n;
  }
  // The reply to the node whose request was made up for it: file `num` of the netmail area.
  std::string NodeReply(int num, const std::string& rows) {
    return Header("ORVEK", "Joe Down", "Your Orvek Request", kMe, kDown, 0x0001) +
           Kludges("2:280/1", static_cast<uint32_t>(num)) + "Area" + std::string(16, ' ') +
           "  Status\r" + std::string(20, '-') + "  " + std::string(28, '-') + "\r" + rows + kTear;
  }
  static std::string Row(const std::string& area, const std::string& status) {
    return area + std::string(area.size() < 20 ? 20 - area.size() : 0, ' ') + "  " + status + "\r";
  }

  std::string cfg;
  node* uplink;
  aforward_t* fw;
  node* down;
};

// A line naming the area and the uplink's "added" word, in either order, confirms it: the
// area is created with the uplink as link and its block appended, the node that asked is
// linked by a request made up on its behalf (and answered), the reply goes once, and the
// queue record is marked done when the configuration is saved.
TEST_F(Upkeep, ConfirmationCreatesTheAreaAndLinksTheNode) {
  const struct {
    std::string text;
    bool match;
  } cases[] = {
      {"FOO.BAR ADDED\r", true},
      {"\x01MSGID: 2:280/10 1\rHello\r\r  foo.bar   has been added.\r--- tear\r", true},
      {"ADDED FOO.BAR\r", true},
      {"Added\tfoo.bar\n", true},
      {"Area FOO.BAR ADDED\r", false},  // the area name is not the first word
      {"ADDED FOO.BAR now\r", false},   // the rest must be the area name alone
      {"ADDED FOO.BAR \r", false},      // ... blanks included
      {"FOO.BAR linked\r", false},      // not the uplink's word for it
      {"OTHER.AREA ADDED\r", false},    // never queued
      {"--- FOO.BAR ADDED\r", false},   // a tear line
      {"\x01"
       "FOO.BAR ADDED\r",
       false},  // a kludge line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(cfg, "Address 2:280/1\r\n");
    o.rec.areas.next = nullptr;
    o.rec.areaindex.clear();
    o.cache.areapaths.reset();  // each case is a run of its own
    o.outcome.CHANGE = 0;
    env.out.clear();
    Queue({Rec("FOO.BAR")});
    int kills = Check(Reply(), c.text);
    echoarea* a = findarea(o, "FOO.BAR");
    if (!c.match) {
      EXPECT_EQ(kills, 0);
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\r\n");
      EXPECT_EQ(Pending(), 1u);
      EXPECT_TRUE(o.deferred.aftersave.empty());
      EXPECT_EQ(env.out, "");
      continue;
    }
    EXPECT_EQ(kills, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->shortdesc.str(), "Desc of FOO.BAR");
    EXPECT_EQ(a->xopts, 0);
    EXPECT_EQ(a->changed, 1);
    EXPECT_EQ(o.outcome.CHANGE, 1);
    EXPECT_EQ(a->nodes[0], kUp);
    EXPECT_EQ(a->nodes[1], kDown);
    EXPECT_EQ(a->nodes[2].zone, 0);
    EXPECT_EQ(ReadFile(cfg),
              "Address 2:280/1\r\n\r\nEchoArea FOO.BAR\tFOO\t-$ 2:280/10\r\n"
              ";EchoSDesc Desc of FOO.BAR\r\n");
    EXPECT_EQ(Pending(), 0u);  // it matches nothing more in this run
    EXPECT_EQ(Done(), "0");    // ... and is marked in the file once the area is saved
    Saved();
    EXPECT_EQ(Done(), "1");
    int num = static_cast<int>(o.rec.nets[0].MSGNUM) - 1;
    EXPECT_EQ(Msg(num), NodeReply(num, Row("FOO.BAR", "Added")));
    EXPECT_EQ(env.out,
              "Msg: AutoForward  Node: 2:280/5\n"
              ":  FOO.BAR Linked (2:280/5)\n"
              ": Message sent to 2:280/5 (Del/Add)\n");
  }
}

// Who sent the reply: a configured uplink, its area manager by name (the name it answers
// with when set), or any text that looks like an area manager's.
// A record added by hand whose name cannot be a tag (a blank or control byte would split
// the EchoArea line written for it) is confirmed by no reply and stays for orvekpend.
TEST_F(Upkeep, QueuedNameThatCannotBeATag) {
  for (const std::string name : {"TWO WORDS", "TAB\tBED", "CR\rX"}) {
    SCOPED_TRACE(name);
    WriteFile(cfg, "Address 2:280/1\r\n");
    Queue({Rec(name)});
    EXPECT_EQ(Check(Reply(), "ADDED " + name + "\r"), 0);
    EXPECT_EQ(findarea(o, name), nullptr);
    EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\r\n");
    EXPECT_EQ(Pending(), 1u);
  }
}

TEST_F(Upkeep, OnlyAnUplinksAreaManagerIsHeard) {
  const struct {
    const char* what;
    fidonode from;
    const char* name;
    const char* subject;
    const char* retname;
    std::string text;
    bool heard;
  } cases[] = {
      {"its area manager", kUp, "AreaFix", "", "", "FOO.BAR ADDED\r", true},
      {"its name inside another", kUp, "The areafix robot", "", "", "FOO.BAR ADDED\r", true},
      {"the name it answers with", kUp, "Area Mgr", "", "area mgr", "FOO.BAR ADDED\r", true},
      {"a subject naming AreaFix", kUp, "Joe", "Re: your areafix request", "", "FOO.BAR ADDED\r",
       true},
      {"an area manager's listing", kUp, "Joe", "", "", "--- Area changes\rFOO.BAR ADDED\r", true},
      {"a person", kUp, "Joe", "hello", "", "FOO.BAR ADDED\r", false},
      {"not the name it answers with", kUp, "Joe", "", "area mgr", "FOO.BAR ADDED\r", false},
      {"\"--- area\" in other case", kUp, "Joe", "", "", "--- area\rFOO.BAR ADDED\r", false},
      {"a node that is no uplink", kDown, "AreaFix", "", "", "FOO.BAR ADDED\r", false},
      {"no configured node", {2, 280, 99, 0}, "AreaFix", "", "", "FOO.BAR ADDED\r", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    o.rec.areas.next = nullptr;
    o.rec.areaindex.clear();
    fw->retname = c.retname;
    // The entry is for the address the message came from, so only the sender decides.
    Queue({Rec("FOO.BAR", c.from)});
    EXPECT_EQ(findarea(o, "FOO.BAR") == nullptr, true);
    Check(Reply(c.from, c.name, c.subject), c.text);
    EXPECT_EQ(findarea(o, "FOO.BAR") != nullptr, c.heard);
  }
}

// An entry matches a reply from its own uplink to the own address it was sent from; with
// NOZONE the zones do not count.
TEST_F(Upkeep, EntryOfTheReplyingUplinkOnly) {
  node* other = Node({2, 280, 20, 0});
  aforward_t* ofw = newafwrd(o, other);
  ofw->opt = "-$";
  areafwrd_t via_aka = Rec("VIA.AKA");
  via_aka.mynode = {2, 280, 2, 0};
  Queue({Rec("SAME", {2, 280, 20, 0}), Rec("SAME"), via_aka});
  EXPECT_EQ(Check(Reply(), "SAME ADDED\rVIA.AKA ADDED\r"), 1);
  EXPECT_NE(findarea(o, "SAME"), nullptr);
  EXPECT_EQ(findarea(o, "VIA.AKA"), nullptr);
  Saved();
  EXPECT_EQ(Done(), "010");  // the entry queued for 2:280/20 waits for its own uplink

  o.cfg.NOZONE = 0;
  Queue({Rec("ZONED")});
  EXPECT_EQ(Check(Reply({1, 280, 10, 0}), "ZONED ADDED\r"), 0);  // 1:280/10 is no uplink
  o.cfg.NOZONE = 1;
  EXPECT_EQ(Check(Reply({1, 280, 10, 0}), "ZONED ADDED\r"), 1);
  EXPECT_NE(findarea(o, "ZONED"), nullptr);
}

// One reply, several entries: every area created once, every node that asked linked, the
// reply disposed of once. A second confirmation finds nothing left to do.
TEST_F(Upkeep, SeveralEntriesOneReply) {
  node* six = Node({2, 280, 6, 0}, "SIX");
  (void)six;
  Queue({Rec("FOO.BAR"), Rec("FOO.BAR", kUp, {2, 280, 6, 0}), Rec("BAZ")});
  EXPECT_EQ(Check(Reply(), "FOO.BAR ADDED\rBAZ ADDED\r"), 1);
  echoarea* foo = findarea(o, "FOO.BAR");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->nodes[0], kUp);
  EXPECT_EQ(foo->nodes[1], kDown);
  EXPECT_EQ(foo->nodes[2], (fidonode{2, 280, 6, 0}));
  ASSERT_NE(findarea(o, "BAZ"), nullptr);
  EXPECT_EQ(findarea(o, "BAZ")->nodes[1], kDown);
  EXPECT_EQ(ReadFile(cfg),
            "Address 2:280/1\r\n"
            "\r\nEchoArea FOO.BAR\tFOO\t-$ 2:280/10\r\n;EchoSDesc Desc of FOO.BAR\r\n"
            "\r\nEchoArea BAZ\tBAZ\t-$ 2:280/10\r\n;EchoSDesc Desc of BAZ\r\n");
  Saved();
  EXPECT_EQ(Done(), "111");

  // The same confirmation again, in this run or the next: nothing is created or linked,
  // and the reply stays where it is.
  env.out.clear();
  EXPECT_EQ(Check(Reply(), "FOO.BAR ADDED\r"), 0);
  loadque(o);
  EXPECT_EQ(Check(Reply(), "FOO.BAR ADDED\r"), 0);
  EXPECT_EQ(env.out, "");
}

// orvekpend may rewrite the queue file while a run works (PRUNE drops deleted records,
// moving the rest up; DEL marks one): an entry is confirmed, and marked done, by the
// record it was read from, wherever that stands now; another area's record that took its
// place is neither taken for it nor marked, and an entry whose record is gone is let be.
TEST_F(Upkeep, RecordsMovedByOrvekpendMeanwhileAreFoundWhereTheyStand) {
  node* six = Node({2, 280, 6, 0}, "SIX");
  (void)six;
  areafwrd_t gone = Rec("GONE"), dropped = Rec("DROPPED");
  gone.deleted = 1;
  Queue({gone, Rec("FOO.BAR"), dropped});
  // PRUNE: GONE dropped, FOO.BAR moved up; another area's record now at FOO.BAR's old
  // place, for another downlink. DROPPED deleted by the sysop.
  areafwrd_t other = Rec("OTHER", kUp, {2, 280, 6, 0});
  dropped.deleted = 1;
  std::string bytes;
  for (const areafwrd_t& r : {Rec("FOO.BAR"), other, dropped}) {
    unsigned char b[kQueRecLen];
    r.Encode(b);
    bytes.append(reinterpret_cast<char*>(b), sizeof b);
  }
  WriteFile(o.cfg.fwrdque, bytes);
  EXPECT_EQ(Check(Reply(), "FOO.BAR ADDED\rDROPPED ADDED\r"), 1);
  echoarea* foo = findarea(o, "FOO.BAR");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(foo->shortdesc.str(), "Desc of FOO.BAR");
  EXPECT_EQ(foo->nodes[1], kDown);
  EXPECT_EQ(foo->nodes[2].zone, 0);
  EXPECT_EQ(findarea(o, "DROPPED"), nullptr);
  Saved();
  EXPECT_EQ(Done(), "101");
}

// Pending entries are found by name, whatever the case, for either form of line; the
// entries a line names are carried out in queue order, and an entry confirmed once is
// not confirmed again by a later line.
TEST_F(Upkeep, EntriesNamedByALineAreFoundInQueueOrder) {
  const fidonode six{2, 280, 6, 0};
  Node(six, "SIX");
  Queue({Rec("foo.bar"), Rec("BAZ"), Rec("FOO.BAR", kUp, six), Rec("QUX"),
         Rec("BAZ", {2, 280, 99, 0})});
  EXPECT_EQ(Check(Reply(), "ADDED baz\rFoo.Bar is ADDED now\rFOO.BAR ADDED\rQUX gone\r"), 1);
  echoarea* baz = findarea(o, "BAZ");
  echoarea* foo = findarea(o, "FOO.BAR");
  ASSERT_NE(baz, nullptr);
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ(o.rec.areas.next, baz);  // confirmed first, created first
  EXPECT_EQ(baz->nodes[1], kDown);
  EXPECT_EQ(foo->nodes[1], kDown);  // the first entry of the name first
  EXPECT_EQ(foo->nodes[2], six);
  EXPECT_EQ(foo->nodes[3], (fidonode{}));
  EXPECT_EQ(Pending(), 2u);  // QUX, and BAZ from another uplink
  Saved();
  EXPECT_EQ(Done(), "11100");
}

// An area that exists already gets no second area or block; the node that asked is linked
// all the same. Without areas created the reply stays.
TEST_F(Upkeep, AreaThatExistsAlready) {
  echoarea* a = Area("FOO.BAR");
  a->nodes[0] = kUp;
  Queue({Rec("foo.bar")});
  EXPECT_EQ(Check(Reply(), "FOO.BAR ADDED\r"), 0);
  EXPECT_EQ(a->nodes[1], kDown);
  EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\r\n");
  Saved();
  EXPECT_EQ(Done(), "1");
}

// Tags by their full text: a long tag confirmed is created whole and its node linked; one
// whose first 31 characters (all an area name holds) name another area would be that area:
// it is not created, the entry stays pending and the reply where it is. A tag a request
// line would read otherwise is asked for with a "+".
TEST_F(Upkeep, LongAndOddTagsAreConfirmedWhole) {
  const std::string cut(31, 'T'), base(36, 'N'), fresh = base + ".NEW";
  echoarea* other = Area((cut + ".OTHER").c_str());
  other->nodes[0] = kUp;
  Queue({Rec(fresh), Rec(cut + ".OTHER.TOO"), Rec("-DASH")});
  EXPECT_EQ(Check(Reply(), fresh + " ADDED\r" + cut + ".OTHER.TOO ADDED\r-DASH ADDED\r"), 0);
  echoarea* made = findarea(o, fresh);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(tagtext(*made), fresh);
  EXPECT_EQ(made->nodes[1], kDown);
  ASSERT_NE(findarea(o, "-DASH"), nullptr);
  EXPECT_EQ(findarea(o, "-DASH")->nodes[1], kDown);
  EXPECT_EQ(findarea(o, cut + ".OTHER.TOO"), nullptr);
  EXPECT_EQ(other->nodes[1].zone, 0);
  const std::string blocks =
      "\r\nEchoArea " + fresh + "\t" + base + "\t-$ 2:280/10\r\n;EchoSDesc Desc of " + fresh +
      "\r\n\r\nEchoArea -DASH\t-DASH\t-$ 2:280/10\r\n;EchoSDesc Desc of -DASH\r\n";
  EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\r\n" + blocks);
  const std::string why = "? Area " + cut +
                          ".OTHER.TOO not created: its first 31 characters name area " + cut +
                          ".OTHER\n";
  EXPECT_NE(env.out.find(why), std::string::npos);
  EXPECT_EQ(Pending(), 1u);
  Saved();
  EXPECT_EQ(Done(), "101");
}

// A node that asked and is no longer configured: the area comes with its uplink alone, and
// nobody is answered; the reply stays.
TEST_F(Upkeep, NodeNoLongerConfigured) {
  Queue({Rec("FOO.BAR", kUp, {2, 280, 77, 0})});
  uint32_t before = o.rec.nets[0].MSGNUM;
  EXPECT_EQ(Check(Reply(), "FOO.BAR ADDED\r"), 0);
  echoarea* a = findarea(o, "FOO.BAR");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nodes[1].zone, 0);
  EXPECT_EQ(o.rec.nets[0].MSGNUM, before);
  Saved();
  EXPECT_EQ(Done(), "1");
}

// What cannot be carried out stays for the next run: a queue file that cannot be opened
// or read, a block that cannot be added to the configuration. Nothing is created then, and
// the reply stays even when another area of it was created.
TEST_F(Upkeep, EntryThatCannotBeCarriedOut) {
  const struct {
    const char* what;
    FakeEnv::Op op;
    int nth;
    const char* part;
    bool entry_left;  // the entry is still pending in memory
    std::string log;
  } cases[] = {
      {"queue file", FakeEnv::Op::Open, 1, "fwd.que", true,
       "? Could not open area forward file 'QUE'\n"},
      {"queue record", FakeEnv::Op::Read, 1, "", true,
       "? Could not read area forward file 'QUE'\n"},
      {"configuration", FakeEnv::Op::Open, 2, "squish.cfg", false,
       "? Could not add area FOO.BAR to CFG (Input/output error)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    o.rec.areas.next = nullptr;
    o.rec.areaindex.clear();
    env.out.clear();
    Queue({Rec("FOO.BAR"), Rec("BAZ")});
    env.FailNth(c.op, c.nth, EIO, c.part);
    EXPECT_EQ(Check(Reply(), "FOO.BAR ADDED\rBAZ ADDED\r"), 0);
    EXPECT_EQ(findarea(o, "FOO.BAR"), nullptr);
    EXPECT_NE(findarea(o, "BAZ"), nullptr);
    EXPECT_EQ(Pending(), c.entry_left ? 1u : 0u);
    Saved();
    EXPECT_EQ(Done(), "01");
    std::string log = c.log;
    if (size_t q = log.find("QUE"); q != std::string::npos) log.replace(q, 3, o.cfg.fwrdque.str());
    if (size_t f = log.find("CFG"); f != std::string::npos) log.replace(f, 3, cfg);
    EXPECT_EQ(env.out.substr(0, log.size()), log);
    WriteFile(cfg, "Address 2:280/1\r\n");
  }
}

// An uplink whose group word found the table of group words full: its areas are closed to
// every node, as an EchoGrp word in that case is; the node that asked is refused.
TEST_F(Upkeep, GroupWordBeyondAFullTableClosesTheArea) {
  std::string words;
  for (int i = 0; i < 36; ++i) words += strf(" G%02d", i);
  WriteFile(cfg,
            "Address 2:280/1\r\n;WordGroups\r\n;Node 2:280/5\r\n;NodePass SECRET\r\n"
            ";NodeGrps" +
                words +
                "\r\n;Node 2:280/10\r\n;NodeFwrd up.lst UPPASS -GNEW -D\r\n"
                ";NodeFwrdOpt -$\r\n");
  Orvek fresh(env);
  fresh.cfg.squishcfg = cfg;
  fresh.cfg.fwrdque = o.cfg.fwrdque.str();
  fresh.rec.nets = o.rec.nets;
  fresh.rec.maxnets = 1;
  readcfg(fresh, cfg);
  EXPECT_EQ(env.out,
            "? CFG Error: Line 7 - Too many entries, ';NodeFwrd -GNEW' ignored, its areas closed "
            "to every node\n");
  env.out.clear();
  Queue({Rec("FOO.BAR")});
  loadque(fresh);
  fidomsg m = Reply();
  std::string text = "FOO.BAR ADDED\r";
  chkuplink(fresh, m, text, [] { return int16_t{0}; });
  echoarea* a = findarea(fresh, "FOO.BAR");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nodes[1].zone, 0);
  EXPECT_NE(chkarea(*fresh.rec.nodes.next, *a), 0);
  int num = static_cast<int>(fresh.rec.nets[0].MSGNUM) - 1;
  EXPECT_EQ(Msg(num), NodeReply(num, Row("FOO.BAR", "Unchanged-Not in group")));
}

class Removal : public Upkeep {
 protected:
  echoarea* Passthru(const char* tag, std::vector<fidonode> links,
                     char xopts = XO_AUTOREMOVE | XO_PASSTHRU) {
    echoarea* a = Area(tag);
    a->xopts = xopts;
    for (size_t i = 0; i < links.size(); ++i) a->nodes[i] = links[i];
    return a;
  }
};

// A passthru area marked for removal whose only link is an uplink: its area manager is
// asked to unlink it (from the address it knows us by, with our password there), and the
// area is killed so the rewrite removes it.
TEST_F(Removal, AreaLeftWithItsUplinkAloneIsGivenUp) {
  node* aka = Node({2, 280, 30, 0});
  aka->node[1] = {2, 280, 31, 0};
  aka->flags = 0x4001;
  aforward_t* akafw = newafwrd(o, aka);
  akafw->areafix = "AreaMgr";
  akafw->password = "AKAPASS";
  akafw->node = {2, 280, 2, 0};
  o.cfg.sysop = "Jane Sysop";
  echoarea* gone = Passthru("GONE", {kUp});
  echoarea* viaaka = Passthru("VIA.AKA", {{2, 280, 31, 0}});
  echoarea* stored = Passthru("STORED", {kUp}, XO_AUTOREMOVE);
  echoarea* kept = Passthru("KEPT", {kUp}, XO_PASSTHRU);
  echoarea* read = Passthru("READ", {kUp, kDown});
  echoarea* nofw = Passthru("NOFW", {kDown});
  echoarea* stranger = Passthru("STRANGER", {{2, 280, 99, 0}});
  dropempty(o);
  EXPECT_EQ(Msg(3), Header("Jane Sysop", "AreaFix", "UPPASS", kMe, kUp, 0x0001) +
                        Kludges("2:280/1", 3) + "-GONE\r---\r");
  EXPECT_EQ(Msg(4),
            Header("Jane Sysop", "AreaMgr", "AKAPASS", {2, 280, 2, 0}, {2, 280, 31, 0}, 0x0001) +
                "\x01"
                "FLAGS IMM\r" +
                Kludges("2:280/2", 4) + "-VIA.AKA\r---\r");
  EXPECT_EQ(env.out,
            ": Sent message to 2:280/10 (Killed empty area 'GONE')\n"
            ": Sent message to 2:280/31 (Killed empty area 'VIA.AKA')\n"
            "? Area NOFW not auto-deleted. No area forwarding info for node 2:280/5\n"
            "? Area STRANGER not auto-deleted. No area forwarding info for node 2:280/99\n");
  for (echoarea* a : {gone, viaaka}) {
    EXPECT_EQ(a->xopts & XO_KILLED, XO_KILLED);
    EXPECT_EQ(a->changed, 1);
  }
  for (echoarea* a : {stored, kept, read, nofw, stranger}) {
    EXPECT_EQ(a->xopts & XO_KILLED, 0) << a->name.str();
    EXPECT_EQ(a->changed, 0);
  }
  EXPECT_EQ(o.outcome.CHANGE, 1);
}

// A request that cannot be written leaves the area where it is, for the next run: gone
// from the configuration while the uplink goes on sending it, it would be lost mail.
TEST_F(Removal, RequestThatCannotBeWrittenKeepsTheArea) {
  echoarea* a = Passthru("GONE", {kUp});
  env.FailNth(FakeEnv::Op::Open, 1, EACCES, "ORVK");  // the file the message is written into
  dropempty(o);
  EXPECT_EQ(a->xopts & XO_KILLED, 0);
  EXPECT_EQ(o.outcome.CHANGE, 0);
  // The writer's line says what failed; the removal is not logged as sent.
  EXPECT_EQ(env.out.rfind("? Could not create message file '", 0), 0u) << env.out;
  EXPECT_TRUE(
      env.out.ends_with(".MSG'\n? Could not send message to 2:280/10 (Killed empty area 'GONE')\n"))
      << env.out;
}

// The messages of the step go into the first netmail area; a Squish base there is opened
// for them and closed after.
TEST_F(Removal, SquishBaseIsOpenedForTheStep) {
  WriteBase(Path("base"), BuildBase({}));
  o.rec.nets[0].netmail = Path("base");
  o.rec.nets[0].SQUISH = 1;
  Passthru("GONE", {kUp});
  dropempty(o);
  EXPECT_LT(o.sq.SQMSG, 0);
  ASSERT_EQ(OpenSquish(o, Path("base")), 0);
  fidomsg m;
  int32_t len = 0;
  auto text = SquishReadMsg(o, &len, m, 0);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("-GONE\r---\r"), std::string::npos);
  EXPECT_EQ(m.to.str(), "AreaFix");
  CloseSquish(o);
}

}  // namespace
}  // namespace orvek::testing
