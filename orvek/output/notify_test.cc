/*
 * Tests send_notify on the Hub fixture at its fixed clock. Each case sets up nodes and areas,
 * sends a notice, and compares the written *.MSG file byte for byte with one composed by Notice,
 * along with the log output. The cases cover links under several addresses of one node, the origin
 * address by zone, the sysop's name, flags and language, NOZONE, unknown nodes, and writes that
 * fail.
 */
#include "orvek/output/notify.h"

#include <sys/stat.h>

#include "tests/support/request_fixture.h"

namespace orvek::testing {
namespace {

const fidonode kHub{2, 280, 1, 0};
const fidonode kFive{2, 280, 5, 0};

class Notify : public Hub {
 protected:
  // A notice as written at the fixed clock: header to "Sysop", `pre` kludges, MSGID and
  // PID, the body, the tear line.
  static std::string Notice(int num, const std::string& from, const char* subject, fidonode orig,
                            fidonode dest, uint16_t attr, const std::string& pre,
                            const std::string& body) {
    return Header(from.c_str(), "Sysop", subject, orig, dest, attr) + pre +
           Kludges(pnode(orig), static_cast<uint32_t>(num)) + body + kTear;
  }
  static std::string Line(const std::string& tag, const std::string& desc) {
    // Pads the tag to 20 columns with one space after it; a longer tag gets no padding, as the qux
    // line shows.
    return " " + tag + std::string(tag.size() < 20 ? 20 - tag.size() : 0, ' ') + " " + desc + "\r";
  }
  static constexpr const char* kOpening =
      "Please check the following list against your EchoMail control file.\r\r";
};

TEST_F(Notify, ListsTheAreasLinkedUnderAnyOfTheNodesAddresses) {
  node* n = Node(kFive);
  n->node[1] = {2, 280, 55, 0};
  // A description from outside (fidonet.na, an uplink) with a CR and a kludge byte in it.
  echoarea* foo = Area("FOOBAR", "Foo\r\x01talk");
  echoarea* bar = Area("BAR", "Bar talk");
  echoarea* baz = Area("BAZ");
  echoarea* qux = Area("A.VERY.LONG.AREA.NAME.X", "Long one");
  foo->nodes[3] = kFive;
  bar->nodes[0] = {2, 280, 7, 0};
  // BAR is left out of the list: its only slot with this node's net and node has zone 0, and
  // 2:280/7 is not one of the node's addresses.
  bar->nodes[1] = {0, 280, 5, 0};  // a slot emptied by an unlink: no link
  baz->nodes[0] = {2, 280, 55, 0};
  qux->nodes[0] = {2, 280, 55, 0};
  qux->nodes[1] = kFive;  // linked under both addresses: listed once
  // The areas appear in list order, and BAZ, which has no description, gets an empty one.
  const std::string body = std::string(kOpening) + Line("FOOBAR", "Foo  talk") + Line("BAZ", "") +
                           " A.VERY.LONG.AREA.NAME.X Long one\r";

  struct Case {
    fidonode addr;
    int num;
  } cases[] = {{kFive, 3}, {{2, 280, 55, 0}, 4}};
  for (const Case& c : cases) {
    env.out.clear();
    fidomsg mine;
    o.cur.MSG = &mine;
    send_notify(o, c.addr);
    EXPECT_EQ(Msg(c.num), Notice(c.num, "Sysop of 2:280/1.0", "Your linked areas", kHub, c.addr,
                                 0x0001, "", body));
    EXPECT_EQ(env.out, ": Sent message to " + pnode(c.addr) + " (Notify)\nNotifying " +
                           pnode(c.addr) + "\n");
    // The notice is written through its own fidomsg, so the current message is left as it was.
    EXPECT_EQ(o.cur.MSG, &mine);
  }
}

// Zone 3 gets its first own address, 3:633/10. Zone 4 has none and falls back to 2:280/1 with an
// INTL line, because the zones differ. A point in the main zone gets only TOPT.
TEST_F(Notify, OriginIsTheOwnAddressInTheNodesZone) {
  o.cfg.mynode[1] = {3, 633, 10, 0};
  o.cfg.mynode[2] = {3, 633, 11, 0};
  const struct Case {
    fidonode dest;
    fidonode orig;
    std::string pre;
  } cases[] = {
      {{2, 280, 5, 0}, kHub, ""},
      {{3, 633, 1, 0}, {3, 633, 10, 0}, "\x01INTL 3:633/1 3:633/10\r"},
      {{4, 1, 1, 0}, kHub, "\x01INTL 4:1/1 2:280/1\r"},
      {{2, 280, 5, 3}, kHub, "\x01TOPT 3\r"},
  };
  int num = 3;
  for (const Case& c : cases) {
    Node(c.dest);
    send_notify(o, c.dest);
    EXPECT_EQ(Msg(num),
              Notice(num, "Sysop of " + pfnode(c.orig.zone, c.orig.net, c.orig.node, 0) + ".0",
                     "Your linked areas", c.orig, c.dest, 0x0001, c.pre, kOpening))
        << pnode(c.dest);
    ++num;
  }
}

TEST_F(Notify, SysopNameFlagsAndLanguageOfTheNodeAndNoReplyKludge) {
  o.cfg.sysop = "Jane Sysop";
  o.cur.MSGID = "2:280/5 1234abcd";
  node* n = Node(kFive);
  // The flags 0xC201 give attribute 0x0201 and a FLAGS IMM DIR kludge. The subject and opening
  // come from texts 37 and 36 of the node's language.
  n->flags = 0xC201;  // IMM, DIRECT, HOLD, private
  lang_t* ger = o.rec.lang_store.emplace_back(std::make_unique<lang_t>()).get();
  ger->name = "GER";
  ger->text[36] = "Bitte vergleichen:";
  ger->text[37] = "Deine Areas";
  o.rec.LANGS.next = ger;
  n->lang = ger;
  send_notify(o, kFive);
  // Linked to nothing: the opening, the empty line, then the tear line.
  EXPECT_EQ(Msg(3), Notice(3, "Jane Sysop", "Deine Areas", kHub, kFive, 0x0201,
                           "\x01"
                           "FLAGS IMM DIR\r",
                           "Bitte vergleichen:\r\r"));
  // The preset MSGID shows that no REPLY kludge is written and that the current MSGID is not
  // changed.
  EXPECT_EQ(o.cur.MSGID, "2:280/5 1234abcd");
}

TEST_F(Notify, LinksComparedWithoutZoneUnderNoZone) {
  Node(kFive);
  echoarea* a = Area("FOO", "Foo talk");
  // The link is in zone 1 while the node is in zone 2, so it is listed only when NOZONE is set.
  a->nodes[0] = {1, 280, 5, 0};
  for (char nozone : {0, 1}) {
    o.cfg.NOZONE = nozone;
    // The number is read before each send, since the first send already took one.
    uint32_t num = o.rec.nets[0].MSGNUM;
    send_notify(o, kFive);
    std::string list = nozone ? Line("FOO", "Foo talk") : "";
    EXPECT_EQ(Msg(static_cast<int>(num)),
              Notice(static_cast<int>(num), "Sysop of 2:280/1.0", "Your linked areas", kHub, kFive,
                     0x0001, "", kOpening + list))
        << int(nozone);
  }
}

TEST_F(Notify, UnknownNodeIsLoggedAndNothingWritten) {
  Node(kFive);
  Node({kDefaultZone, 0, 0, 0});  // a default entry is no node to notify
  fidomsg mine;
  o.cur.MSG = &mine;
  send_notify(o, {2, 280, 99, 0});
  o.cfg.NOZONE = 1;
  // Under NOZONE, 7:0/0 still matches no node; the default entry is not taken for it.
  send_notify(o, {7, 0, 0, 0});
  EXPECT_EQ(env.out,
            "? Unknown Node to notify (2:280/99)\n"
            "? Unknown Node to notify (7:0/0)\n");
  // No number is taken for an unknown node: the next is still 3 and no 3.MSG exists.
  EXPECT_EQ(o.rec.nets[0].MSGNUM, 3u);
  EXPECT_FALSE(FileExists(net + "/3.MSG"));
  EXPECT_EQ(o.cur.MSG, &mine);
}

TEST_F(Notify, MessageThatDoesNotReachTheDiskIsNotLoggedAsSent) {
  Node(kFive);
  Area("FOO", "Foo talk")->nodes[0] = kFive;
  const struct Case {
    const char* what;
    FakeEnv::Op op;
    int nth;
  } cases[] = {
      {"file not created", FakeEnv::Op::Open, 1},
      {"not written", FakeEnv::Op::Write, 1},
  };
  for (const Case& c : cases) {
    env.out.clear();
    // ENOSPC makes the first open or the first write of the message file fail.
    env.FailNth(c.op, c.nth, ENOSPC);
    send_notify(o, kFive);
    // The writer's line says what failed, then the notice is not logged as sent.
    const std::string tail = "? Could not write message to 2:280/5 (Notify)\nNotifying 2:280/5\n";
    // The writer's own failure line comes first, then the endnotice line, and the Notifying line
    // is printed anyway.
    EXPECT_EQ(env.out.rfind("? Could not ", 0), 0u) << c.what << env.out;
    EXPECT_TRUE(env.out.ends_with("\n" + tail)) << c.what << env.out;
    EXPECT_EQ(env.out.find("Sent message"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace orvek::testing
