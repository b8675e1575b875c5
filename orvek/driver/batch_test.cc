/*
 * Tests of the batch operations: each test links areas and nodes on the Hub fixture, runs batchops
 * and then killnotices the way the end of a run with both configuration files saved does (Run),
 * and checks the messages written to netmail (Msg(n)), the log lines gathered in env.out, the
 * errors in env.err, and the flags left on the area records. BatchAdd adds an uplink with an area
 * list and a forward queue, so @ADD can go all the way to a request and a queue record. The Squish
 * tests check that a step opens the netmail base only for the messages it actually writes.
 */
#include "orvek/driver/batch.h"

#include <sys/stat.h>

#include "orvek/core/queuefile.h"
#include "orvek/squish/squish.h"
#include "tests/support/request_fixture.h"
#include "tests/support/squish_builder.h"

namespace orvek::testing {
namespace {

// The address every notice here comes from unless a node is in another zone; it is also the called
// node of a queued request.
const fidonode kHub{2, 280, 1, 0};
const fidonode kFive{2, 280, 5, 0};

// An operation given with all its arguments, in the order given, complete, args: batchops carries
// it out only when both flags are set.
BatchArgs::Op Given(std::vector<std::string> args) { return {true, true, std::move(args)}; }

class Batch : public Hub {
 protected:
  // The operations, then the kill notices as the end of a run whose configuration was
  // saved sends them.
  void Run(const BatchArgs& b) {
    // Add points o.cur.MSG at its own pseudo-request and Notify repoints it; the tests check that
    // it ends up at msg again after every run.
    o.cur.MSG = &msg;
    const killplan_t kills = batchops(o, b, msg);
    // Both files counted as saved, so every kill that has a linked node gets its notice.
    killnotices(o, kills, true, true);
  }
  void Kill(const std::string& arg) {
    BatchArgs b;
    b.kill = Given({arg});
    Run(b);
  }
  void Notify(std::vector<std::string> nodes) {
    BatchArgs b;
    b.notify = true;
    b.notify_nodes = std::move(nodes);
    Run(b);
  }
  void List(const std::string& file, const std::string& groups) {
    BatchArgs b;
    b.list = Given({file, groups});
    Run(b);
  }
  void Drop(const std::string& area, const std::string& addr) {
    BatchArgs b;
    b.drop = Given({area, addr});
    Run(b);
  }
  void Add(const std::string& area, const std::string& addr) {
    BatchArgs b;
    b.add = Given({area, addr});
    Run(b);
  }
  // The expected text of a notice: the From name is "Sysop of" plus the origin, with ".0" added
  // for a node that is not a point, e.g. 2:280/1 gives "Sysop of 2:280/1.0". `pre` goes between
  // the header and the kludges, where a notice to another zone carries its INTL line.
  static std::string Notice(int num, const char* subject, fidonode orig, fidonode dest,
                            const std::string& pre, const std::string& body) {
    std::string from = "Sysop of " + pnode(orig) + (orig.point ? "" : ".0");
    return Header(from.c_str(), "Sysop", subject, orig, dest, 0x0001) + pre +
           Kludges(pnode(orig), static_cast<uint32_t>(num)) + body + kTear;
  }
  static std::string Killed(const std::string& lines) {
    return "Unfortunately the following area(s) have been dropped:\r\r" + lines;
  }
  // A tag padded with blanks to 20 characters, the column the listings here are written in, e.g.
  // "BAR" plus 17 blanks; a longer tag is left as it is.
  static std::string Col(const std::string& tag) {
    return tag + std::string(tag.size() < 20 ? 20 - tag.size() : 0, ' ');
  }
  // Whether any link slot of the area holds exactly this address, point included.
  static bool Linked(const echoarea* a, fidonode n) {
    for (const auto& s : a->nodes)
      if (s == n) return true;
    return false;
  }

  fidomsg msg;
};

// FOO and BAR are killed, QUX is not; node a is linked to both, b is in zone 3, e is linked to FOO
// only under its AKA, and d is the default entry.
TEST_F(Batch, KillTellsEveryLinkedNodeOnceInArgumentOrder) {
  o.cfg.mynode[1] = {3, 633, 10, 0};
  o.cur.MSGID = "2:280/9 0badcafe";
  echoarea* foo = Area("FOO");
  echoarea* bar = Area("BAR");
  echoarea* qux = Area("QUX");
  node* a = Node(kFive);
  node* b = Node({3, 633, 1, 0});
  node* c = Node({2, 280, 6, 0});
  node* d = Node({kDefaultZone, 0, 0, 0});
  node* e = Node({2, 280, 7, 0});
  e->node[1] = {2, 280, 77, 0};
  (void)d;
  foo->nodes[0] = a->node[0];
  foo->nodes[1] = e->node[1];  // linked under its AKA
  bar->nodes[5] = a->node[0];
  bar->nodes[6] = b->node[0];
  qux->nodes[0] = c->node[0];
  foo->nodes[2] = {kDefaultZone, 0, 0, 0};  // even a link that looks like the default entry

  // 'nix' is not an area: it is logged and reported, and the other two are still killed.
  Kill("bar nix foo");
  EXPECT_EQ(foo->xopts, XO_KILLED);
  EXPECT_EQ(bar->xopts, XO_KILLED);
  EXPECT_EQ(foo->changed, 1);
  EXPECT_EQ(bar->changed, 1);
  EXPECT_EQ(qux->xopts, 0);
  EXPECT_EQ(qux->changed, 0);
  EXPECT_EQ(o.outcome.CHANGE, 1);
  // One notice per node, in node list order; a's lists BAR before FOO because that is the argument
  // order, not the area order.
  EXPECT_EQ(Msg(3), Notice(3, "Killed areas", kHub, kFive, "",
                           Killed(" " + Col("BAR") + "\r " + Col("FOO") + "\r")));
  // Node b is in zone 3, so its notice comes from the zone 3 address set above and carries an INTL
  // line.
  EXPECT_EQ(Msg(4), Notice(4, "Killed areas", {3, 633, 10, 0}, {3, 633, 1, 0},
                           "\x01INTL 3:633/1 3:633/10\r", Killed(" " + Col("BAR") + "\r")));
  // e is found through the AKA it is linked under, and its notice goes to its main address.
  EXPECT_EQ(Msg(5),
            Notice(5, "Killed areas", kHub, {2, 280, 7, 0}, "", Killed(" " + Col("FOO") + "\r")));
  // No fourth notice: the link that looks like the default entry finds no node.
  EXPECT_FALSE(FileExists(net + "/6.MSG"));
  // The kill notices leave the run's MSGID as it was.
  EXPECT_EQ(o.cur.MSGID, "2:280/9 0badcafe");
  EXPECT_EQ(env.err, "'nix' not found!\n");
  EXPECT_EQ(env.out,
            "? nix not found!\n"
            ": Sent message to 2:280/5 (Killed Area)\n"
            "Notifying 2:280/5 of killed areas.\n"
            ": Sent message to 3:633/1 (Killed Area)\n"
            "Notifying 3:633/1 of killed areas.\n"
            ": Sent message to 2:280/7 (Killed Area)\n"
            "Notifying 2:280/7 of killed areas.\n");
}

// Names repeated in other cases, with blanks and tabs between them, kill each area once; FOO has
// no linked node, so the only notice lists BAR alone.
TEST_F(Batch, KillOfAreasNobodyReadsWritesNothingAndNamesTwiceCountOnce) {
  o.cfg.sysop = "Jane Sysop";
  echoarea* foo = Area("FOO");
  echoarea* bar = Area("BAR");
  Node(kFive);
  bar->nodes[0] = kFive;
  Kill("  FOO\tfoo bar BAR ");
  EXPECT_EQ(foo->xopts, XO_KILLED);
  EXPECT_EQ(bar->xopts, XO_KILLED);
  // The From name is the configured sysop's instead of "Sysop of" plus the address.
  EXPECT_EQ(Msg(3), Header("Jane Sysop", "Sysop", "Killed areas", kHub, kFive, 0x0001) +
                        Kludges("2:280/1", 3) + Killed(" " + Col("BAR") + "\r") + kTear);
  EXPECT_FALSE(FileExists(net + "/4.MSG"));
  EXPECT_EQ(env.err, "");

  // Without nodes the names are still handled, each once.
  o.rec.nodes.next = nullptr;
  env.out.clear();
  Kill("NONE none");
  EXPECT_EQ(env.out, "? NONE not found!\n? none not found!\n");
  EXPECT_EQ(env.err, "'NONE' not found!\n'none' not found!\n");
}

// Sixty names in one argument: every one is killed and listed, in argument order (60 down to 1),
// in one notice to the node they all share.
TEST_F(Batch, KillTakesEveryNameOfALongList) {
  Node(kFive);
  std::string arg, lines;
  for (int i = 60; i > 0; --i) {
    std::string tag = "AREA." + std::to_string(i);
    Area(tag.c_str())->nodes[0] = kFive;
    arg += tag + " ";
    lines += " " + Col(tag) + "\r";
  }
  Kill(arg);
  for (const echoarea* a = o.rec.areas.next; a; a = a->next) EXPECT_EQ(a->xopts, XO_KILLED);
  EXPECT_EQ(Msg(3), Notice(3, "Killed areas", kHub, kFive, "", Killed(lines)));
}

// Nodes: 5 is plain, 6 has '#' in its groups, then the default entry, then 7, then 3:633/1 in
// another zone.
TEST_F(Batch, NotifyAllSkipsHashNodesAndDefaultEntriesAddressesFollowEachOther) {
  Node(kFive);
  Node({2, 280, 6, 0}, "", "AB#");
  Node({kDefaultZone, 0, 0, 0});
  Node({2, 280, 7, 0});
  Node({3, 633, 1, 0});
  const struct Case {
    std::vector<std::string> args;
    bool all;
    std::string out;
  } cases[] = {
      {{},
       true,
       ": Sent message to 2:280/5 (Notify)\nNotifying 2:280/5\n"
       ": Sent message to 2:280/7 (Notify)\nNotifying 2:280/7\n"
       ": Sent message to 3:633/1 (Notify)\nNotifying 3:633/1\n"},
      // Named on the command line, a '#' node is notified too.
      {{"2:280/5", "6"},
       false,
       ": Sent message to 2:280/5 (Notify)\nNotifying 2:280/5\n"
       ": Sent message to 2:280/6 (Notify)\nNotifying 2:280/6\n"},
      {{"3:633/1", "2", "2:280/7"},
       false,
       ": Sent message to 3:633/1 (Notify)\nNotifying 3:633/1\n"
       "? Unknown Node to notify (3:633/2)\n"
       ": Sent message to 2:280/7 (Notify)\nNotifying 2:280/7\n"},
  };
  for (const Case& c : cases) {
    env.out.clear();
    BatchArgs b;
    b.notify = true;
    b.notify_nodes = c.args;
    Run(b);
    EXPECT_EQ(env.out, c.out) << c.args.size();
    // Notify repoints o.cur.MSG at the run's message after it is done.
    EXPECT_EQ(o.cur.MSG, &msg);
  }
}

// The kill marks FOO first, so the list that @NOTIFY sends leaves it out. The kill notice is
// written afterwards, as message 4.
TEST_F(Batch, NotifyAfterKillLeavesTheKilledAreaOut) {
  Area("FOO", "Foo talk")->nodes[0] = kFive;
  Area("BAR", "Bar talk")->nodes[0] = kFive;
  Node(kFive);
  BatchArgs b;
  b.kill = Given({"FOO"});
  b.notify = true;
  Run(b);
  // The notice of the kill waits for the end of the run, when the configuration is saved.
  EXPECT_EQ(Msg(3), Notice(3, "Your linked areas", kHub, kFive, "",
                           "Please check the following list against your EchoMail control "
                           "file.\r\r " +
                               Col("BAR") + " Bar talk\r"));
  EXPECT_EQ(Msg(4), Notice(4, "Killed areas", kHub, kFive, "", Killed(" " + Col("FOO") + "\r")));
  EXPECT_EQ(o.cur.MSG, &msg);
}

// Areas in groups A, B, C and lower-case b, one without a group, and one with a two-line long
// description.
TEST_F(Batch, ListWritesTheSelectedAreasWithCrLineEnds) {
  Area("FREE", "No group");
  Area("ALPHA", "Group A")->group = 'A';
  Area("BETA", "Group B")->group = 'B';
  Area("GAMMA", "Group C")->group = 'C';
  Area("LOWER", "Group b")->group = 'b';
  echoarea* longd = Area("LONG", "short");
  longd->group = 'B';
  longd->longdesc = "First line\nSecond line\n";
  const std::string free = Col("FREE") + " No group\r";
  const std::string alpha = Col("ALPHA") + " Group A\r";
  const std::string beta = Col("BETA") + " Group B\r";
  const std::string gamma = Col("GAMMA") + " Group C\r";
  // A long description replaces the short one, and each of its further lines is indented to the
  // description column (21 blanks).
  const std::string lng = Col("LONG") + " First line\r" + std::string(21, ' ') + "Second line\r";
  const struct Case {
    const char* groups;
    std::string want;
  } cases[] = {
      {"ab", free + alpha + beta + lng},  // the first word in upper case: 'b' is not B
      {"C AB", free + gamma},             // only the first word counts
      // The 37th distinct letter still counts.
      {"0123456789DEFGHIJKLMNOPQRSTUVWXYZ!@#C", free + gamma},
      {"   ", free},
  };
  const std::string file = Path("AREAS.TXT");
  // Each case first writes a longer file at the same path, so a list that only overwrote part of
  // it would keep the old tail.
  for (const Case& c : cases) {
    WriteFile(file, "an older, longer list that must go entirely\r\n");
    List(file, c.groups);
    EXPECT_EQ(ReadFile(file), c.want) << c.groups;
  }
  EXPECT_EQ(env.out, "");
  EXPECT_EQ(env.err, "");
}

// With group words, "loc" selects the group coded 'B'. NEWWORD selects a group that no area has,
// so only FREE and CITY are listed.
TEST_F(Batch, ListWithGroupWords) {
  o.cfg.WORDGROUPS = 1;
  o.cfg.groups[0] = "NET";
  o.cfg.groups[1] = "LOC";
  o.cfg.maxgroups = 2;
  Area("FREE", "No group");
  Area("INTL", "Net")->group = 'A';
  Area("CITY", "Local")->group = 'B';
  const std::string file = Path("AREAS.TXT");
  List(file, "loc NEWWORD");
  EXPECT_EQ(ReadFile(file), Col("FREE") + " No group\r" + Col("CITY") + " Local\r");
  // A word not known yet becomes a group of its own, which no area has.
  EXPECT_EQ(o.cfg.maxgroups, 3);
  EXPECT_EQ(o.cfg.groups[2], "NEWW");
  // The group that NEWWORD created stays in place; a second list selects by words again.
  List(file, "net loc");
  EXPECT_EQ(ReadFile(file),
            Col("FREE") + " No group\r" + Col("INTL") + " Net\r" + Col("CITY") + " Local\r");
}

// First the file cannot be created because its directory is missing; then the first write fails
// with ENOSPC and the created file is removed again.
TEST_F(Batch, ListThatCannotBeWrittenIsReportedAndLeavesNoHalfList) {
  Area("FREE", "No group");
  Area("MORE", "More");
  const std::string missing = Path("nodir/AREAS.TXT");
  List(missing, "A");
  EXPECT_EQ(env.err, "Could not create " + missing + "!\n");
  EXPECT_FALSE(FileExists(missing));

  env.err.clear();
  const std::string file = Path("AREAS.TXT");
  env.FailNth(FakeEnv::Op::Write, 1, ENOSPC);
  List(file, "A");
  EXPECT_EQ(env.err, "Could not write " + file + "!\n");
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(env.out, "");
  // A failed list is reported on standard error only and leaves the run's return code alone.
  EXPECT_EQ(o.outcome.RET, 0);
}

// FOO is linked to 2:280/5.1 and 2:280/5; an address is read relative to 2:280/1, so "5" gives
// 2:280/5 and "5.1" gives the point.
TEST_F(Batch, DropRemovesOneLinkOrSaysWhyNot) {
  const struct Case {
    const char* area;
    const char* addr;
    std::string out, err;
    int16_t ret;
    bool dropped;
  } cases[] = {
      {"foo", "5", ":  foo Unlinked (2:280/5)\n", "", 0, true},
      {"Foo", "5.1", ":  Foo Unlinked (2:280/5.1)\n", "", 0, true},
      {"NIX", "5", "", "Area not found!", 3, false},
      {"foo", "2:280/9", "", "2:280/9 not linked to foo", 3, false},
  };
  // The area list is rebuilt for each case, so every case starts with both links in place.
  for (const Case& c : cases) {
    o.rec.areas.next = nullptr;
    o.rec.areaindex.clear();
    lastarea = nullptr;
    echoarea* foo = Area("FOO");
    foo->nodes[0] = {2, 280, 5, 1};
    foo->nodes[1] = kFive;
    o.outcome.RET = 0;
    o.outcome.CHANGE = 0;
    env.out.clear();
    env.err.clear();
    Drop(c.area, c.addr);
    EXPECT_EQ(env.out, c.out) << c.area << " " << c.addr;
    EXPECT_EQ(env.err, c.err) << c.area << " " << c.addr;
    EXPECT_EQ(o.outcome.RET, c.ret) << c.area << " " << c.addr;
    EXPECT_EQ(o.outcome.CHANGE, c.dropped ? 1 : 0) << c.area << " " << c.addr;
    // Both links remain unless the case dropped one.
    EXPECT_EQ(Linked(foo, kFive) && Linked(foo, {2, 280, 5, 1}), !c.dropped);
  }
  // Dropping a link writes no message.
  EXPECT_FALSE(FileExists(net + "/3.MSG"));  // no message to the node
}

// FOO is open to all; HIGH needs level 10; GRP is in group G; FULL has all 64 link slots taken.
// Node 5 has AKA 2:280/55, 6 and 7 carry '!' and '*', and 2:280/100 is an uplink whose list offers
// NEW.AREA.
class BatchAdd : public Batch {
 protected:
  BatchAdd() {
    o.cfg.fwrdque = Path("fwd.que");
    foo = Area("FOO");
    Area("HIGH")->level = 10;
    Area("GRP")->group = 'G';
    full = Area("FULL");
    for (uint16_t i = 0; i < 64; ++i) full->nodes[i] = {2, 281, static_cast<uint16_t>(i + 1), 0};
    node* n = Node(kFive);
    n->node[1] = {2, 280, 55, 0};
    Node({2, 280, 6, 0}, "", "!");
    Node({2, 280, 7, 0}, "", "*");
    node* up = Node({2, 280, 100, 0});
    aforward_t* fw = newafwrd(o, up);
    fw->fn = Path("up.lst");
    fw->password = "UPPASS";
    WriteFile(Path("up.lst"), "NEW.AREA  A new area\r\n");
  }
  // The forward queue as records of kQueRecLen bytes each; a piece at the end shorter than one
  // record is not read.
  std::vector<areafwrd_t> Queue() {
    std::string q = ReadFile(o.cfg.fwrdque);
    std::vector<areafwrd_t> v;
    for (size_t i = 0; i + kQueRecLen <= q.size(); i += kQueRecLen) {
      areafwrd_t r;
      r.Decode(reinterpret_cast<const unsigned char*>(q.data() + i));
      v.push_back(r);
    }
    return v;
  }
  echoarea* foo;
  echoarea* full;
};

// The cases run in order on the same records: 5 is linked to FOO first, so 2:280/55 (the same node
// under its AKA) is already linked.
TEST_F(BatchAdd, EveryResultIsWordedAsTheOperatorExpects) {
  const struct Case {
    const char* area;
    const char* addr;
    std::string out, err;
    int16_t ret;
  } cases[] = {
      {"foo", "5", ":  foo Linked (2:280/5)\n", "", 0},
      {"foo", "2:280/55", "", "Can't add 2:280/55 to 'foo'!\n", 0},  // already linked
      {"HIGH", "5", "", "Can't add 5 to 'HIGH'!\n", 0},              // level
      {"GRP", "5", "", "Can't add 5 to 'GRP'!\n", 0},                // group
      {"NIX", "5", "", "Can't add 5 to 'NIX'!\n", 0},                // nowhere to be had
      {"foo", "6", "", "Can't add 6 to 'foo'!\n", 0},                // '!'
      {"foo", "2:280/99", "", "Can't add 2:280/99 to 'foo'!\n", 0},  // not a node
      {"new.area", "7", "", "Can't add 7 to 'new.area'!\n", 0},      // '*'
      {"FULL", "5", "?  FULL Maximum nodes/area reached (2:280/5)\n",
       " FULL Maximum nodes/area reached (2:280/5)", 3},
  };
  for (const Case& c : cases) {
    env.out.clear();
    env.err.clear();
    o.outcome.RET = 0;
    Add(c.area, c.addr);
    EXPECT_EQ(env.out, c.out) << c.area << " " << c.addr;
    EXPECT_EQ(env.err, c.err) << c.area << " " << c.addr;
    // Only a full area sets the return code to 3, and only it is logged.
    EXPECT_EQ(o.outcome.RET, c.ret) << c.area << " " << c.addr;
  }
  EXPECT_TRUE(Linked(foo, kFive));
  EXPECT_FALSE(Linked(foo, {2, 280, 6, 0}));
  EXPECT_FALSE(FileExists(o.cfg.fwrdque));  // nothing queued for the '*' node
  EXPECT_FALSE(FileExists(net + "/3.MSG"));
}

// The uplink gets a message addressed to AreaFix with its password as the subject. The queue
// record takes its user and areafix names from the pseudo-request's from and to.
TEST_F(BatchAdd, AreaFromAnUplinkIsRequestedAsIfTheNodeHadAsked) {
  Add("new.area", "55");
  EXPECT_EQ(env.out,
            ": Sent message to 2:280/100 (Area Forward 'NEW.AREA')\n"
            ":  new.area Linked (2:280/55)\n");
  EXPECT_EQ(env.err, "");
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].name, "NEW.AREA");
  EXPECT_EQ(q[0].desc, "A new area");
  EXPECT_EQ(q[0].user, "Sysop");
  EXPECT_EQ(q[0].areafix, "Orvek");
  EXPECT_EQ(q[0].downlink, (fidonode{2, 280, 55, 0}));
  EXPECT_EQ(q[0].callednode, kHub);
  EXPECT_EQ(q[0].uplink, (fidonode{2, 280, 100, 0}));
  EXPECT_EQ(Msg(3),
            Header("Sysop of 2:280/1.0", "AreaFix", "UPPASS", kHub, {2, 280, 100, 0}, 0x0001) +
                Kludges("2:280/1", 3) + "NEW.AREA\r---\r");
  EXPECT_EQ(o.outcome.CHANGE, 0);  // the link comes with the uplink's answer
  EXPECT_EQ(o.cur.MSG, &msg);
}

// A Squish base as the first netmail area: opened for the messages of a step and closed
// after it; one that cannot be opened is logged once and used as a directory.
TEST_F(Batch, SquishNetmailIsOpenedForTheMessagesOfAStep) {
  // An empty Squish base as the first netmail area, with no message numbering.
  const std::string base = Path("sq");
  WriteBase(base, BuildBase({}));
  o.rec.nets[0].netmail = base;
  o.rec.nets[0].SQUISH = 1;
  o.rec.nets[0].MSGNUM = 0;
  Node(kFive);
  Area("FOO")->nodes[0] = kFive;
  Area("BAR")->nodes[0] = kFive;
  Area("LONELY");

  // LONELY has no linked node, so no notice is written and the base's data file stays byte for
  // byte as it was built.
  Kill("LONELY");  // nothing to write: the base is not touched
  EXPECT_EQ(ReadFile(base + ".SQD"), BuildBase({}).sqd);
  Kill("FOO");
  Notify({"5"});
  EXPECT_EQ(o.sq.SQMSG, -1);  // closed after each step
  EXPECT_EQ(env.out,
            ": Sent message to 2:280/5 (Killed Area)\nNotifying 2:280/5 of killed areas.\n"
            ": Sent message to 2:280/5 (Notify)\nNotifying 2:280/5\n");

  // The base holds two messages: the kill notice and then the notify list.
  ASSERT_EQ(OpenSquish(o, base), 0);
  ASSERT_EQ(SquishMaxMsg(o), 2);
  fidomsg m;
  int32_t len = 0;
  auto t = SquishReadMsg(o, &len, m, 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(m.subject, "Killed areas");
  EXPECT_EQ(m.to, "Sysop");
  // The serial: the time plus the message's unique id (the empty base's next id is 100).
  EXPECT_EQ(*t, "\x01MSGID: 2:280/1 " + strf("%08x", 731322423u + 100u) + "\x01PID: ORVEK " +
                    kVersionText + "\r" + Killed(" " + Col("FOO") + "\r") + kTear);
  t = SquishReadMsg(o, &len, m, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(m.subject, "Your linked areas");
  CloseSquish(o);
}

// A directory stands where the base should be, so its .SQD cannot be opened.
TEST_F(Batch, SquishNetmailThatCannotBeOpenedBecomesADirectory) {
  const std::string base = Path("gone");
  ::mkdir(base.c_str(), 0755);
  o.rec.nets[0].netmail = base;
  o.rec.nets[0].SQUISH = 1;
  o.rec.nets[0].MSGNUM = 1;
  Node(kFive);
  Area("FOO")->nodes[0] = kFive;
  Area("BAR")->nodes[0] = kFive;
  Area("LONELY");
  // Without a message to write, the base is not opened, so the failure has not been seen yet.
  Kill("LONELY");  // nothing to write: not opened, so nothing to report yet
  EXPECT_EQ(env.out, "");
  EXPECT_EQ(o.rec.nets[0].SQUISH, 1);
  Kill("FOO");
  Notify({});
  // After the first failed opening the area counts as a *.MSG directory from then on, so the
  // second step logs nothing new.
  EXPECT_EQ(o.rec.nets[0].SQUISH, 0);
  EXPECT_EQ(env.out,
            "? Could not open Squish netmail area!\n"
            "? Could not open Squish netmail area '" +
                base + "' (" + base +
                ".SQD: No such file or directory), its path is scanned as a *.MSG directory\n"
                ": Sent message to 2:280/5 (Killed Area)\nNotifying 2:280/5 of killed areas.\n"
                ": Sent message to 2:280/5 (Notify)\nNotifying 2:280/5\n");
  // With numbering, the two messages become 1.MSG and 2.MSG inside the directory.
  EXPECT_TRUE(FileExists(base + "/1.MSG"));
  EXPECT_TRUE(FileExists(base + "/2.MSG"));
}

// NEW.AREA is not carried here, so Add opens the step before the request to the uplink is written
// into the base.
TEST_F(BatchAdd, RequestToAnUplinkGoesIntoASquishNetmail) {
  const std::string base = Path("sq");
  WriteBase(base, BuildBase({}));
  o.rec.nets[0].netmail = base;
  o.rec.nets[0].SQUISH = 1;
  o.rec.nets[0].MSGNUM = 0;
  Add("NEW.AREA", "5");
  EXPECT_EQ(o.sq.SQMSG, -1);
  ASSERT_EQ(OpenSquish(o, base), 0);
  fidomsg m;
  int32_t len = 0;
  auto t = SquishReadMsg(o, &len, m, 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(m.to, "AreaFix");
  EXPECT_EQ(m.subject, "UPPASS");
  EXPECT_EQ(*t, "\x01MSGID: 2:280/1 " + strf("%08x", 731322423u + 100u) + "\x01PID: ORVEK " +
                    kVersionText + "\rNEW.AREA\r---\r");
  CloseSquish(o);
}

// With no netmail area at all, the kill still holds; the notice cannot be written, which is
// logged, yet the node still shows up in the progress line.
TEST_F(Batch, WithoutNetmailAreaNoticesAreNotWrittenAnywhere) {
  o.rec.maxnets = 0;
  o.rec.nets[0] = nets_t();
  Node(kFive);
  echoarea* foo = Area("FOO");
  foo->nodes[0] = kFive;
  Kill("FOO");
  EXPECT_EQ(foo->xopts, XO_KILLED);
  EXPECT_EQ(env.out,
            "? No netmail area to write the message into\n"
            "? Could not write message to 2:280/5 (Killed Area)\n"
            "Notifying 2:280/5 of killed areas.\n");
  EXPECT_FALSE(FileExists("0.MSG"));
  EXPECT_FALSE(FileExists("1.MSG"));
}

// The fixed order: @KILL, @NOTIFY, @LIST, @DROP, @ADD, however they were given; an
// operation whose arguments ran out is not carried out. The kill's notices go once the
// configuration is saved, after everything else.
TEST_F(Batch, OperationsRunInTheirFixedOrder) {
  Node(kFive);
  echoarea* foo = Area("FOO", "Foo talk");
  Area("BAR", "Bar talk")->nodes[0] = kFive;
  foo->nodes[0] = kFive;
  BatchArgs b;
  b.add = Given({"FOO", "5"});  // after the drop, so it links again
  b.drop = Given({"FOO", "5"});
  b.list = Given({Path("L.TXT"), ""});
  b.notify = true;
  b.kill = Given({"BAR"});
  Run(b);
  EXPECT_EQ(env.out,
            ": Sent message to 2:280/5 (Notify)\nNotifying 2:280/5\n"
            ":  FOO Unlinked (2:280/5)\n"
            ":  FOO Linked (2:280/5)\n"
            ": Sent message to 2:280/5 (Killed Area)\nNotifying 2:280/5 of killed areas.\n");
  EXPECT_EQ(ReadFile(Path("L.TXT")), Col("FOO") + " Foo talk\r");
  EXPECT_TRUE(Linked(foo, kFive));

  env.out.clear();
  // Operations that were given but whose arguments ran out are skipped without a word.
  BatchArgs incomplete;
  incomplete.add = {true, false, {"FOO"}};
  incomplete.kill = {true, false, {}};
  Run(incomplete);
  EXPECT_EQ(env.out, "");
  EXPECT_EQ(env.err, "");
}

}  // namespace
}  // namespace orvek::testing
