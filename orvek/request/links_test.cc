#include "orvek/request/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/groups.h"
#include "orvek/platform/text.h"
#include "tests/support/fake_env.h"
#include "tests/support/forward_fixture.h"

namespace orvek {
namespace {

class Links : public ::testing::Test {
 protected:
  Links() : o(env) {}
  node* Node(fidonode a, const char* groups = "", uint16_t level = 0) {
    node* n = newnode(o, last);
    last = n;
    n->node[0] = a;
    n->groups = groups;
    n->level = level;
    return n;
  }
  echoarea* Area(const char* tag, char group = 0, uint16_t level = 0) {
    echoarea* a = newarea(o, tag, nullptr, false);
    a->group = group;
    a->level = level;
    return a;
  }
  int16_t Req(const char* text, node* n, int16_t cmd, char rescan = 0,
              std::string* name = nullptr) {
    std::string got = addarea(o, text, *n, cmd, rescan, o.cur.MSG);
    if (name) *name = got;
    return cmd;
  }
  FakeEnv env;
  Orvek o;
  node* last = nullptr;
};

TEST_F(Links, AreaWordIsTheWholeFirstWordInCapitals) {
  EXPECT_EQ(areaword("fido_sysop more words"), "FIDO_SYSOP");
  EXPECT_EQ(areaword("a.b\tc"), "A.B");
  EXPECT_EQ(areaword("ab\x01"
                     "cd"),
            "AB");
  EXPECT_EQ(areaword("ab\xE4x"), "AB");
  // Never cut: a tag is named by its full text.
  EXPECT_EQ(areaword(std::string(200, 'x')), std::string(200, 'X'));
  EXPECT_EQ(areaword("ab\x7f"), "AB");
  EXPECT_EQ(areaword(""), "");
}

TEST_F(Links, AddareaResultCodes) {
  node* n = Node({2, 280, 5, 0}, "AB", 4);
  Area("FIDO_SYSOP");
  Area("LEVEL5", 0, 5);
  Area("GROUPC", 'C');
  Area("GROUPB", 'B');
  std::string name;
  EXPECT_EQ(Req("fido_sysop and more", n, 1, 0, &name), AA_DONE);
  EXPECT_EQ(name, "FIDO_SYSOP");
  EXPECT_EQ(o.outcome.CHANGE, 1);
  EXPECT_EQ(findarea(o, "FIDO_SYSOP")->changed, 1);
  EXPECT_EQ(Req("FIDO_SYSOP", n, 1), AA_ALREADY);
  EXPECT_EQ(Req("LEVEL5", n, 1), AA_LEVEL);
  EXPECT_EQ(Req("LEVEL5", n, 2), AA_LEVEL);  // unlink is checked too
  EXPECT_EQ(Req("GROUPC", n, 1), AA_GROUP);
  EXPECT_EQ(Req("GROUPB", n, 1), AA_DONE);
  EXPECT_EQ(Req("NOSUCH", n, 1), AA_NOTFOUND);  // no forward queue: not consulted
  EXPECT_EQ(Req("NOSUCH", n, 2), AA_NOTFOUND);
  EXPECT_EQ(Req("GROUPB", n, 2), AA_DONE);
  EXPECT_EQ(Req("GROUPB", n, 2), AA_REFUSED);
  n->level = 5;
  EXPECT_EQ(Req("LEVEL5", n, 1), AA_DONE);
  n->groups = "AB!";
  EXPECT_EQ(Req("GROUPB", n, 1), AA_REFUSED);
  EXPECT_EQ(Req("GROUPC", n, 1), AA_GROUP);  // level and group come first
  EXPECT_EQ(Req("LEVEL5", n, 2), AA_DONE);   // "!" still unlinks
}

TEST_F(Links, RescanWritesTheListOnlyForLinkedAreas) {
  node* n = Node({2, 280, 5, 0});
  echoarea* a = Area("FOO", 'Z', 9);  // no level or group check for a rescan
  Area("BAR");
  a->nodes[3] = {2, 280, 5, 0};
  char path[] = "/tmp/orvek_rescanXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  o.cur.ECHOTOSS_LOG = fd;
  EXPECT_EQ(Req("foo", n, 1, 1), AA_RESCANNED);
  EXPECT_EQ(Req("BAR", n, 1, 1), AA_NOTLINKED_RESCAN);
  EXPECT_EQ(o.outcome.CHANGE, 0);
  off_t size = lseek(fd, 0, SEEK_END);
  char buf[16] = {};
  pread(fd, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), "FOO\r\n");
  close(fd);
  unlink(path);
}

TEST_F(Links, ChkareaLevelThenGroup) {
  node* n = Node({2, 280, 5, 0}, "AC", 4);
  echoarea scratch;
  struct {
    uint16_t level;
    char group;
    const char* groups;
    int want;
  } cases[] = {{5, 0, "AC", 1}, {4, 0, "AC", 0}, {4, 'B', "AC", 2}, {4, 'B', "ABC", 0},
               {0, 0, "", 0},   {5, 'B', "", 1}, {0, 'B', "", 2}};
  for (const auto& c : cases) {
    scratch.level = c.level;
    scratch.group = c.group;
    n->groups = c.groups;
    EXPECT_EQ(chkarea(*n, scratch), c.want) << c.level << c.group << c.groups;
  }
}

TEST_F(Links, AddnodeUsesTheAkaOfTheAreasGroupAndTheReadOnlyMark) {
  node* n = Node({2, 280, 5, 0}, "B@");
  n->node[1] = {2, 280, 6, 0};
  n->node[2] = {2, 280, 7, 0};
  n->akagroup[2] = 'B';
  echoarea* b = Area("B", 'B');
  echoarea* plain = Area("PLAIN");
  b->nodes[0] = {1, 1, 1, 0};
  EXPECT_EQ(addnode(o, *b, *n), 0);
  EXPECT_EQ(b->nodes[1], (fidonode{2, 280, 7, 0}));
  EXPECT_EQ(b->nodeopt[1], 1);
  EXPECT_EQ(addnode(o, *plain, *n), 0);
  EXPECT_EQ(plain->nodes[0], (fidonode{2, 280, 5, 0}));
  n->groups = "B";
  EXPECT_EQ(delnode(o, *plain, *n), 0);
  EXPECT_EQ(addnode(o, *plain, *n), 0);
  EXPECT_EQ(plain->nodeopt[0], 0);
  // An AKA list ends at its first empty entry.
  node* m = Node({2, 280, 8, 0});
  m->node[2] = {2, 280, 9, 0};
  m->akagroup[2] = 'B';
  EXPECT_EQ(addnode(o, *b, *m), 0);
  EXPECT_EQ(b->nodes[2], (fidonode{2, 280, 8, 0}));
}

TEST_F(Links, EmptiedSlotIsNotALinkAndIsReused) {
  o.cfg.NOZONE = 1;
  node* n = Node({2, 280, 5, 0});
  echoarea* a = Area("FOO");
  for (int i = 0; i < 64; ++i) a->nodes[i] = {1, 100, static_cast<uint16_t>(i + 1), 0};
  a->nodes[40] = {3, 280, 5, 0};  // the node, in another zone: NOZONE finds it
  EXPECT_EQ(findnode(o, *a, *n), 40);
  EXPECT_EQ(Req("FOO", n, 2), AA_DONE);
  EXPECT_EQ(a->nodes[40].zone, 0);
  EXPECT_EQ(findnode(o, *a, *n), -1);
  node* other = Node({1, 200, 1, 0});
  EXPECT_EQ(Req("FOO", n, 1), AA_DONE);
  EXPECT_EQ(a->nodes[40], (fidonode{2, 280, 5, 0}));
  EXPECT_EQ(Req("FOO", other, 1), AA_FULL);
  // Every slot holding the node is emptied: the address twice, and under an AKA.
  n->node[1] = {2, 280, 55, 0};
  a->nodes[50] = {2, 280, 5, 0};
  a->nodes[60] = {2, 280, 55, 0};
  EXPECT_EQ(delnode(o, *a, *n), 0);
  EXPECT_EQ(findnode(o, *a, *n), -1);
  EXPECT_EQ(a->nodes[40].zone, 0);
  EXPECT_EQ(a->nodes[50].zone, 0);
  EXPECT_EQ(a->nodes[60].zone, 0);
  EXPECT_EQ(a->nodes[61], (fidonode{1, 100, 62, 0}));
  EXPECT_EQ(delnode(o, *a, *n), 1);
}

// findnode compares packed addresses; it must find the slot that the plain walk with
// cmpnodes finds, for nodes with AKAs and points, gaps in the slots, with and without NOZONE.
TEST_F(Links, FindnodeFindsTheSlotThePlainWalkFinds) {
  std::srand(12);
  auto addr = [] {
    return fidonode{static_cast<uint16_t>(1 + std::rand() % 3),
                    static_cast<uint16_t>(std::rand() % 3), static_cast<uint16_t>(std::rand() % 4),
                    static_cast<uint16_t>(std::rand() % 2)};
  };
  for (char nozone : {0, 1}) {
    o.cfg.NOZONE = nozone;
    for (int round = 0; round < 2000; ++round) {
      echoarea a;
      // All 64 slots, or only some of those an area holds in its own record.
      const size_t used = std::rand() % 2 ? 64 : std::rand() % (LinkSlots<fidonode>::kInline + 1);
      for (size_t i = 0; i < used; ++i) a.nodes[i] = std::rand() % 3 ? addr() : fidonode{};
      node n;
      int akas = std::rand() % 7;
      for (int i = 0; i < akas && i < 6; ++i) n.node[i] = addr();
      int want = -1;
      const echoarea& c = a;
      for (int i = 0; i < 64 && want < 0; ++i)
        if (c.nodes[i].zone != 0 && cmpnodes(o, c.nodes[i], n)) want = i;
      ASSERT_EQ(findnode(o, a, n), want) << "round " << round << " nozone " << int(nozone);
    }
  }
}

TEST_F(Links, SortnodesSettlesAll64SlotsAndKeepsMarksAndGaps) {
  echoarea* a = Area("FOO");
  echoarea* b = Area("BAR");
  a->nodes[0] = {2, 250, 10, 0};
  a->nodeopt[0] = 1;
  a->nodes[2] = {1, 100, 5, 0};
  a->nodes[5] = {2, 250, 3, 0};
  a->nodeopt[5] = 0;
  b->nodes[0] = {2, 250, 3, 1};  // equal in zone, net and node: points are not compared
  b->nodes[1] = {2, 250, 3, 0};
  b->nodes[62] = {5, 1, 1, 0};
  b->nodes[63] = {4, 1, 1, 0};
  sortnodes(o, o.rec.areas.next);
  EXPECT_EQ(b->nodes[62].zone, 5);  // SORTNODES off: untouched
  o.cfg.SORTNODES = 1;
  sortnodes(o, o.rec.areas.next);
  EXPECT_EQ(a->nodes[0], (fidonode{1, 100, 5, 0}));
  EXPECT_EQ(a->nodes[1].zone, 0);
  EXPECT_EQ(a->nodes[2], (fidonode{2, 250, 3, 0}));
  EXPECT_EQ(a->nodes[5], (fidonode{2, 250, 10, 0}));
  EXPECT_EQ(a->nodeopt[5], 1);
  EXPECT_EQ(a->nodeopt[0], 0);
  EXPECT_EQ(b->nodes[0], (fidonode{2, 250, 3, 1}));
  EXPECT_EQ(b->nodes[1], (fidonode{2, 250, 3, 0}));
  EXPECT_EQ(b->nodes[62].zone, 4);
  EXPECT_EQ(b->nodes[63].zone, 5);
}

}  // namespace
}  // namespace orvek

// What a request for an area the hub does not carry forwards.
namespace orvek::testing {
namespace {

// One rule for a tag the hub does not carry: it is forwarded whole (the request line
// saying it so that the uplink's area manager reads it as a link) or refused before
// anything is queued or sent, and only for a node the confirmation will find again.
TEST_F(Forward, AddareaForwardsWhatCanBeCarriedWholeAndForNodesOnly) {
  const std::string p31(31, 'P'), q31(31, 'Q'), l48(48, 'L');
  Uplink({2, 280, 10, 0}, "a.lst",
         "NEW.AREA new\r\n-DASH dash\r\n%PCT pct\r\n+PLUS plus\r\n" + l48 + " long\r\n" + p31 +
             ".TWO cut like an area's\r\n" + q31 + ".TWO cut like a pending one's\r\n" + p31 +
             "\r\n");
  Area((p31 + ".ONE").c_str());
  WriteFile(o.cfg.fwrdque, Record(0, q31 + ".ONE"));
  node* down = Node({2, 280, 5, 0});
  node* star = Node({2, 280, 6, 0}, "", "*");
  node stranger = *down;  // a copy, as a sender under the default entry is served
  stranger.node[0] = {2, 280, 7, 0};
  struct Case {
    node* n;
    std::string tag;
    int16_t result;
  } cases[] = {
      {down, "NEW.AREA", AA_FORWARDED},
      {down, "new.area", AA_FORWARDED},  // pending now: queued, not asked again
      {&stranger, "NEW.AREA", AA_NOFORWARD},
      {&stranger, "OTHER", AA_NOTFOUND},
      {star, "NEW.AREA", AA_NOFORWARD},
      {down, "-DASH", AA_FORWARDED},
      {down, "%PCT", AA_FORWARDED},
      {down, "+PLUS", AA_FORWARDED},
      {down, l48, AA_BADTAG},           // longer than a queue record holds
      {down, l48 + "X", AA_NOTFOUND},   // offered by no list
      {down, p31 + ".TWO", AA_BADTAG},  // its first 31 characters name an area
      {down, p31, AA_BADTAG},           // ... the same: the whole 31
      {down, q31 + ".TWO", AA_BADTAG},  // ... name a tag on its way
      {star, l48, AA_NOFORWARD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + " for " + pnode(c.n->node[0]));
    req.orignode = c.n->node[0].node;
    int16_t cmd = 1;
    EXPECT_EQ(addarea(o, c.tag, *c.n, cmd, 0, &req), Upper(c.tag));
    EXPECT_EQ(cmd, c.result);
  }
  std::vector<std::string> queued;
  for (const areafwrd_t& r : Queue()) queued.push_back(r.name.str() + " " + pnode(r.downlink));
  EXPECT_EQ(queued, (std::vector<std::string>{q31 + ".ONE 0:0/0", "NEW.AREA 2:280/5",
                                              "-DASH 2:280/5", "%PCT 2:280/5", "+PLUS 2:280/5"}));
  // The requests to the uplink, one per area.
  std::vector<std::string> bodies;
  for (int num = 3; FileExists(net + "/" + std::to_string(num) + ".MSG"); ++num) {
    std::string m = Msg(num);
    const std::string pid = "\x01PID: ORVEK " + kVersionText + "\r";
    bodies.push_back(m.substr(m.rfind(pid) + pid.size()));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"NEW.AREA\r---\r", "+-DASH\r---\r", "+%PCT\r---\r",
                                              "++PLUS\r---\r"}));
}

TEST_F(Forward, AddareaAnswersForwardingWithoutQueueingForStarNodes) {
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\n");
  node* star = Node({2, 280, 5, 0}, "", "*");
  node* plain = Node({2, 280, 6, 0});
  int16_t cmd = 1;
  addarea(o, "FIDO.TEST", *star, cmd, 0, &req);
  EXPECT_EQ(cmd, AA_NOFORWARD);
  EXPECT_FALSE(FileExists(o.cfg.fwrdque));
  EXPECT_FALSE(FileExists(net + "/3.MSG"));
  cmd = 1;
  addarea(o, "FIDO.TEST", *plain, cmd, 0, &req);
  EXPECT_EQ(cmd, AA_FORWARDED);
  cmd = 2;
  addarea(o, "FIDO.TEST", *plain, cmd, 0, &req);
  EXPECT_EQ(cmd, AA_NOTFOUND);
  // -f: no forwarding at all.
  o.cfg.NOAFWRD = 1;
  cmd = 1;
  addarea(o, "FIDO.TEST", *plain, cmd, 0, &req);
  EXPECT_EQ(cmd, AA_NOTFOUND);
  cmd = 1;
  addarea(o, "FIDO.TEST", *star, cmd, 0, &req);
  EXPECT_EQ(cmd, AA_NOTFOUND);
  EXPECT_EQ(Queue().size(), 1u);
}

}  // namespace
}  // namespace orvek::testing
