/*
 * Exercises echo area requests: areaword takes a tag from request text, addarea links, unlinks or
 * rescans and reports an AA_ code, chkarea applies level then group rules, addnode, delnode and
 * findnode manage an area's 64 link slots, sortnodes orders them, and findgroup with getgroup map
 * group names to codes. Each test gets a fresh Orvek on a fake environment, whose areas, nodes,
 * flags and CHANGE counter its calls share.
 */
#include "orvek/request/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/groups.h"
#include "orvek/platform/fake_env.h"

namespace orvek {
namespace {

class Links : public ::testing::Test {
 protected:
  Links() : o(env) {}
  // Hands newnode the node made before, then sets the main address, group letters and level.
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
  // addarea returns its result in cmd, which goes in as the request (1 links and 2 unlinks in
  // these tests) and comes out as an AA_ code; the returned tag is kept only when name is given.
  int16_t Req(const char* text, node* n, int16_t cmd, char rescan = 0,
              std::string* name = nullptr) {
    std::string got = addarea(o, text, *n, cmd, rescan);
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
  // Split so the hex escape ends after 01 instead of taking cd as more hex digits.
  EXPECT_EQ(areaword("ab\x01"
                     "cd"),
            "AB");
  // Bytes from 0x7F up end the word, as control bytes and blanks do.
  EXPECT_EQ(areaword("ab\xE4x"), "AB");
  // Never cut: a tag is named by its full text.
  EXPECT_EQ(areaword(std::string(200, 'x')), std::string(200, 'X'));
  EXPECT_EQ(areaword("ab\x7f"), "AB");
  EXPECT_EQ(areaword(""), "");
}

TEST_F(Links, AddareaResultCodes) {
  // At level 4 with groups A and B, LEVEL5 fails on level, GROUPC on group, and GROUPB and
  // FIDO_SYSOP pass.
  node* n = Node({2, 280, 5, 0}, "AB", 4);
  Area("FIDO_SYSOP");
  Area("LEVEL5", 0, 5);
  Area("GROUPC", 'C');
  Area("GROUPB", 'B');
  std::string name;
  EXPECT_EQ(Req("fido_sysop and more", n, 1, 0, &name), AA_DONE);
  EXPECT_EQ(name, "FIDO_SYSOP");
  // A successful link counts one change for the run and marks the area as changed.
  EXPECT_EQ(o.CHANGE, 1);
  EXPECT_EQ(findarea(o, "FIDO_SYSOP")->changed, 1);
  EXPECT_EQ(Req("FIDO_SYSOP", n, 1), AA_ALREADY);
  EXPECT_EQ(Req("LEVEL5", n, 1), AA_LEVEL);
  EXPECT_EQ(Req("LEVEL5", n, 2), AA_LEVEL);  // unlink is checked too
  EXPECT_EQ(Req("GROUPC", n, 1), AA_GROUP);
  EXPECT_EQ(Req("GROUPB", n, 1), AA_DONE);
  EXPECT_EQ(Req("NOSUCH", n, 1), AA_NOTFOUND);  // no forward queue: not consulted
  EXPECT_EQ(Req("NOSUCH", n, 2), AA_NOTFOUND);
  EXPECT_EQ(Req("GROUPB", n, 2), AA_DONE);
  // Unlinking an area the node no longer holds is refused.
  EXPECT_EQ(Req("GROUPB", n, 2), AA_REFUSED);
  n->level = 5;
  EXPECT_EQ(Req("LEVEL5", n, 1), AA_DONE);
  // With '!' the node may not link even an area it passes, but level and group failures are
  // reported first and unlinks still work.
  n->groups = "AB!";
  EXPECT_EQ(Req("GROUPB", n, 1), AA_REFUSED);
  EXPECT_EQ(Req("GROUPC", n, 1), AA_GROUP);  // level and group come first
  EXPECT_EQ(Req("LEVEL5", n, 2), AA_DONE);   // "!" still unlinks
}

TEST_F(Links, RescanWritesTheListOnlyForLinkedAreas) {
  node* n = Node({2, 280, 5, 0});
  echoarea* a = Area("FOO", 'Z', 9);  // no level or group check for a rescan
  Area("BAR");
  // The link is in slot 3, so the linked check must look past slot 0.
  a->nodes[3] = {2, 280, 5, 0};
  char path[] = "/tmp/orvek_rescanXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  o.ECHOTOSS_LOG = fd;
  EXPECT_EQ(Req("foo", n, 1, 1), AA_RESCANNED);
  EXPECT_EQ(Req("BAR", n, 1, 1), AA_NOTLINKED_RESCAN);
  EXPECT_EQ(o.CHANGE, 0);
  // Sized from the file, so an extra line or a lost byte fails the comparison.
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
  // '@' gives the new link nodeopt 1, and akagroup[2] of 'B' picks the third address for group B
  // areas.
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
  o.NOZONE = 1;
  node* n = Node({2, 280, 5, 0});
  echoarea* a = Area("FOO");
  // Every slot holds some other node, so no slot is free.
  for (int i = 0; i < 64; ++i) a->nodes[i] = {1, 100, static_cast<uint16_t>(i + 1), 0};
  a->nodes[40] = {3, 280, 5, 0};  // the node, in another zone: NOZONE finds it
  EXPECT_EQ(findnode(o, *a, *n), 40);
  EXPECT_EQ(Req("FOO", n, 2), AA_DONE);
  // Unlinking empties the slot by zeroing its zone, and findnode then skips it.
  EXPECT_EQ(a->nodes[40].zone, 0);
  EXPECT_EQ(findnode(o, *a, *n), -1);
  node* other = Node({1, 200, 1, 0});
  // Relinking reuses slot 40 with the node's own zone, while another node finds no free slot.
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
  // Nothing left to remove: delnode returns 1.
  EXPECT_EQ(delnode(o, *a, *n), 1);
}

// findnode compares packed addresses; it must find the slot that the plain walk with
// cmpnodes finds, for nodes with AKAs and points, gaps in the slots, with and without NOZONE.
TEST_F(Links, FindnodeFindsTheSlotThePlainWalkFinds) {
  // A fixed seed makes every run compare the same 4000 cases.
  std::srand(12);
  auto addr = [] {
    return fidonode{static_cast<uint16_t>(1 + std::rand() % 3),
                    static_cast<uint16_t>(std::rand() % 3), static_cast<uint16_t>(std::rand() % 4),
                    static_cast<uint16_t>(std::rand() % 2)};
  };
  for (char nozone : {0, 1}) {
    o.NOZONE = nozone;
    for (int round = 0; round < 2000; ++round) {
      echoarea a;
      // All 64 slots, or only some of those an area holds in its own record.
      const size_t used = std::rand() % 2 ? 64 : std::rand() % (LinkSlots<fidonode>::kInline + 1);
      // About one slot in three stays empty.
      for (size_t i = 0; i < used; ++i) a.nodes[i] = std::rand() % 3 ? addr() : fidonode{};
      node n;
      int akas = std::rand() % 7;
      // At most six addresses; with none, the node has nothing to find.
      for (int i = 0; i < akas && i < 6; ++i) n.node[i] = addr();
      int want = -1;
      const echoarea& c = a;
      // Reference answer: the first non-empty slot that cmpnodes matches, or -1.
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
  // Given the first area, sortnodes changes nothing while SORTNODES is 0.
  sortnodes(o, o.areas.next);
  EXPECT_EQ(b->nodes[62].zone, 5);  // SORTNODES off: untouched
  o.SORTNODES = 1;
  // Filled slots take the addresses ordered by zone, net and node, empty slots stay put, each
  // nodeopt follows its address, equal entries keep their order, and both areas are sorted.
  sortnodes(o, o.areas.next);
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

TEST(Groups, WordGroupsGetCodesInFirstNamedOrder) {
  FakeEnv env;
  Orvek o(env);
  // Each new word, compared without case, takes the next code; getgroup gives the word back and an
  // unknown code as itself.
  o.WORDGROUPS = 1;
  EXPECT_EQ(findgroup(o, "NET"), 'A');
  EXPECT_EQ(findgroup(o, "LOC"), 'B');
  EXPECT_EQ(findgroup(o, "net"), 'A');
  EXPECT_EQ(findgroup(o, "loc"), 'B');
  EXPECT_EQ(o.maxgroups, 2);
  EXPECT_EQ(getgroup(o, 'B'), "LOC");
  EXPECT_EQ(getgroup(o, '#'), "#");
  // Words count by their first four characters: a longer word is known by them, and a
  // word that only begins like a shorter one is a group of its own.
  EXPECT_EQ(findgroup(o, "REGION"), 'C');
  EXPECT_EQ(findgroup(o, "regional"), 'C');
  EXPECT_EQ(getgroup(o, 'C'), "REGI");
  EXPECT_EQ(findgroup(o, "NETWORK"), 'D');
  EXPECT_EQ(findgroup(o, "NETMAIL"), 'E');
  EXPECT_EQ(findgroup(o, "netw"), 'D');
  EXPECT_EQ(findgroup(o, "NET"), 'A');
  // NE has only two characters, so it is not NET and takes a new code.
  EXPECT_EQ(findgroup(o, "NE"), 'F');
  EXPECT_EQ(getgroup(o, 'D'), "NETW");
  EXPECT_EQ(findgroup(o, ""), '\0');
}

TEST(Groups, TableOf36WordsThenNoCode) {
  FakeEnv env;
  Orvek o(env);
  o.WORDGROUPS = 1;
  for (int i = 0; i < 36; ++i) {
    char want = i < 26 ? static_cast<char>('A' + i) : static_cast<char>('0' + i - 26);
    EXPECT_EQ(findgroup(o, "W" + std::to_string(i)), want) << i;
  }
  // The 37th word gets no code and is not stored.
  EXPECT_EQ(findgroup(o, "EXTRA"), '\0');
  EXPECT_EQ(o.maxgroups, 36);
  EXPECT_EQ(findgroup(o, "W35"), '9');
  EXPECT_EQ(getgroup(o, '9'), "W35");
}

TEST(Groups, PlainCodesWithoutWordGroups) {
  FakeEnv env;
  Orvek o(env);
  // Without word groups the code comes from the first byte and no table is kept.
  EXPECT_EQ(findgroup(o, "Bxx"), 'B');
  EXPECT_EQ(findgroup(o, "\xC1"), 'A');  // top bit cleared
  EXPECT_EQ(findgroup(o, ""), '\0');
  EXPECT_EQ(getgroup(o, 'B'), "B");
  EXPECT_EQ(o.maxgroups, 0);
}

}  // namespace
}  // namespace orvek
