/*
 * Checks domsg end to end against a fixture hub at 2:280/1 holding the areas FOO, BAR and BAZ.
 * Send builds a fresh request header for each call and hands it to domsg. The helpers Reply, Row,
 * Table, Listing, Echo and QueryLine build the exact bytes a stored reply should hold, so each
 * test compares whole messages. The tests also compare the console and log output, area link
 * slots, o.outcome, the forward queue file and the deferred rescan commands. Within a test the
 * reply numbers run on from 3, so a test's own order of Send calls decides which Msg(n) holds
 * which reply.
 */
#include "orvek/request/domsg.h"

#include "orvek/core/queuefile.h"
#include "tests/support/request_fixture.h"

namespace orvek::testing {
namespace {

// The destination of every request; the "Areas available from 2:280/1" header and the "2:280/1" in
// each reply's kludges come from this address.
const fidonode kHub{2, 280, 1, 0};
// The default sender; every log line that ends in "(2:280/5)" names this node.
const fidonode kDown{2, 280, 5, 0};

class Domsg : public Hub {
 protected:
  // The listings expected below show the areas in this order, because Query and AreaList walk the
  // area list from its head.
  Domsg() {
    foo = Area("FOO", "Foo talk");
    bar = Area("BAR", "Bar talk");
    baz = Area("BAZ", "Baz talk");
  }
  // req is reset first, so no field from an earlier request carries over. The body is a copy
  // because domsg takes its text by non-const reference. An empty onum prints no "Msg:" console
  // line. The result is domsg's own: 0 for an unknown sender, otherwise 1.
  int Send(const std::string& subject, std::string body, fidonode from = kDown,
           const char* onum = "") {
    req = fidomsg();
    req.from = "Joe";
    req.to = "AreaFix";
    req.subject = subject;
    // domsg finds the sender through the message's origin address, so the two calls below decide
    // which node entry, if any, serves the request.
    setorig(req, from);
    setdest(req, kHub);
    return domsg(o, req, body, onum);
  }
  // Message `num` of a reply to `to`: header, kludges, body, tear line.
  std::string Reply(int num, const char* subject, const std::string& body, uint16_t attr = 0x0001,
                    fidonode to = kDown, const std::string& flags = "") {
    // attr 0x0001 is the reply attribute the tests expect for a node with an entry of its own.
    // They pass 0x0381, kUnknownFlags, for a sender that has no entry at the time the reply header
    // is built.
    return Header("AreaFix", "Joe", subject, kHub, to, attr) + flags + Kludges("2:280/1", num) +
           body + kTear;
  }
  // Pads the area name to 20 columns and adds two spaces and the status. A name of 20 characters
  // or more is not padded, so the 5000-character row is just the name plus the status. Row("FOO",
  // "Added") is 20 + 2 + 5 + 1 = 28 bytes.
  static std::string Row(const std::string& area, const std::string& status) {
    return area + std::string(area.size() < 20 ? 20 - area.size() : 0, ' ') + "  " + status + "\r";
  }
  // The column header that Header() puts at the top of the status table. It appears only once some
  // body line has touched the table.
  static std::string Table() {
    return "Area" + std::string(16, ' ') + "  Status\r" + std::string(20, '-') + "  " +
           std::string(28, '-') + "\r";
  }
  // The "Areas available from" text and the hub address that ListingHeader writes, then the blank
  // line that ends it.
  static std::string Listing(const std::string& lines) {
    return "Areas available from 2:280/1\r\r" + lines;
  }
  // One listing line: the tag in a 20-column field, one space, then the description.
  static std::string Echo(const std::string& tag, const std::string& desc) {
    return tag + std::string(20 - tag.size(), ' ') + " " + desc + "\r";
  }
  static std::string QueryLine(bool linked, const std::string& tag, const std::string& desc) {
    // Query marks an area the sender is linked to with "* " and every other area with two spaces.
    return std::string(linked ? "*" : " ") + " " + Echo(tag, desc);
  }
  bool Linked(echoarea* a, fidonode n) {
    // Looks for n among the area's node slots, so it works whatever slot a link landed in.
    for (const auto& s : a->nodes)
      if (s == n) return true;
    return false;
  }

  fidomsg req;
  echoarea *foo, *bar, *baz;
};

// The password is compared without regard to case, and the switches are read from the second word
// on. The line after "---" ends the body, so BAZ is never linked.
TEST_F(Domsg, TableQueryAndFullListInTwoMessages) {
  node* n = Node(kDown, "Secret");
  bar->nodes[0] = kDown;
  // onum "12.MSG" is cut at its dot, so the console shows "Msg: 12".
  EXPECT_EQ(Send("secret -L -Q", "+FOO\r-BAR\r---\r+BAZ\r", kDown, "12.MSG"), 1);
  EXPECT_TRUE(Linked(foo, kDown));
  EXPECT_FALSE(Linked(bar, kDown));
  EXPECT_FALSE(Linked(baz, kDown));
  EXPECT_EQ(o.outcome.CHANGE, 1);
  (void)n;
  // The query is appended to the status table after "\r\r" because the table already has content.
  // "-L" then gets a second message of its own.
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + Row("FOO", "Added") + Row("BAR", "Unlinked") + "\r\r" +
                              Listing(QueryLine(true, "FOO", "Foo talk") +
                                      QueryLine(false, "BAR", "Bar talk") +
                                      QueryLine(false, "BAZ", "Baz talk")) +
                              "\rNote, a '*' indicates you're linked with that area.\r"));
  EXPECT_EQ(Msg(4), Reply(4, "Area List Request",
                          Listing(Echo("FOO", "Foo talk") + Echo("BAR", "Bar talk") +
                                  Echo("BAZ", "Baz talk"))));
  // Only replies 3 and 4 are written.
  EXPECT_FALSE(FileExists(net + "/5.MSG"));
  // The "Message sent" lines are held until their message is closed, so they follow the link lines
  // in the order the messages ended.
  EXPECT_EQ(env.out,
            "Msg: 12  Node: 2:280/5\n"
            ":  FOO Linked (2:280/5)\n"
            ":  BAR Unlinked (2:280/5)\n"
            ": Message sent to 2:280/5 (Del/Add)\n"
            ": Message sent to 2:280/5 (Linked Area Listings)\n");
}

// Refusals say nothing about the hub's areas: an unknown sender gets result 0, and a wrong
// password gets result 1 but only a line naming the word it gave.
TEST_F(Domsg, UnknownSenderAndBadPasswordTellNothingAndDoNothing) {
  Node(kDown, "Secret");
  // 2:280/99 has no entry and no default entry exists, so the reply has the unknown-sender
  // attribute and no link is made.
  EXPECT_EQ(Send("secret -L", "+FOO\r", {2, 280, 99, 0}), 0);
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          "Your node is unknown!\rPlease netmail the sysop and ask to be added.\r",
                          0x0381, {2, 280, 99, 0}));
  EXPECT_EQ(env.out, "? Unknown node! (2:280/99)\n");
  env.out.clear();
  EXPECT_EQ(Send("Guess -L", "+FOO\r"), 1);
  EXPECT_EQ(Msg(4), Reply(4, "Your Orvek Request", "Your password of is incorrect! (Guess)\r"));
  EXPECT_EQ(env.out, "? Bad password! (2:280/5)\n");
  EXPECT_FALSE(FileExists(net + "/5.MSG"));
  // The word shown back carries no control byte that would start a line or a kludge.
  EXPECT_EQ(Send("Guess\r\x01INTL\x7f -L", "+FOO\r"), 1);
  EXPECT_EQ(Msg(5),
            Reply(5, "Your Orvek Request", "Your password of is incorrect! (Guess  INTL )\r"));
  EXPECT_FALSE(Linked(foo, kDown));
  // No refused request touched the configuration.
  EXPECT_EQ(o.outcome.CHANGE, 0);
}

// Default entries are tried in order, and the first whose password accepts the subject's first
// word serves the sender through a copy that holds only the sender's address.
TEST_F(Domsg, DefaultEntriesServeUnknownSendersWithTheirOwnAddress) {
  node* d1 = Node({kDefaultZone, 0xFFFF, 0xFFFF, 0}, "one", "");
  node* d2 = Node({kDefaultZone, 0xFFFF, 0xFFFF, 0}, "two", "G");
  d2->flags = 0x8001;
  // Run gives the copy of the entry an empty address table apart from the sender, so this AKA is
  // not linked below.
  d2->node[1] = {2, 280, 77, 0};  // an AKA of the entry is not the sender's
  lang_t* ger = o.rec.lang_store.emplace_back(std::make_unique<lang_t>()).get();
  ger->name = "GER";
  ger->text[15] = "Neu";
  o.rec.LANGS.next = ger;
  // lang_ is chosen while the sender still has no entry, so the reply uses the default language:
  // the row says "Added", not the entry's "Neu".
  d2->lang = ger;
  baz->group = 'G';
  const fidonode sender{2, 281, 3, 4};
  // "TWO" fails d1's password and matches d2's "two" without regard to case. d2 carries group G,
  // so BAZ can be linked.
  EXPECT_EQ(Send("TWO", "+BAZ\r+FOO\r", sender), 1);
  EXPECT_TRUE(Linked(baz, sender));
  EXPECT_FALSE(Linked(baz, {2, 280, 77, 0}));
  // Header attribute as for an unknown sender; kludges from the entry's flags; answered in
  // the default language.
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + Row("BAZ", "Added") + Row("FOO", "Added"), 0x0381, sender,
                          "\x01"
                          "FLAGS DIR\r\x01TOPT 4\r"));
  // The entries themselves are unchanged.
  EXPECT_EQ(d2->node[0].zone, kDefaultZone);
  // "one" matches d1, whose groups are empty, so BAZ in group G is not linked.
  EXPECT_EQ(Send("one", "+BAZ\r", {2, 281, 9, 0}), 1);
  EXPECT_FALSE(Linked(baz, {2, 281, 9, 0}));
  // No entry accepts "three". Only the address is logged, never the word that was tried.
  EXPECT_EQ(Send("three", "+FOO\r", {2, 281, 9, 0}), 1);
  EXPECT_EQ(env.out.find("three"), std::string::npos);
  EXPECT_NE(env.out.find("? Bad password! (2:281/9)\n"), std::string::npos);
  (void)d1;
}

TEST_F(Domsg, SenderIsFoundOnAnyOfItsAddresses) {
  struct Case {
    std::vector<fidonode> addrs;  // of the node; a zone of 0 ends the list
    char nozone;
    fidonode sender;
    int served;  // domsg's result: 1 served, 0 unknown
  } cases[] = {
      {{{2, 280, 5, 0}}, 0, {2, 280, 5, 0}, 1},
      {{{2, 280, 5, 0}}, 0, {2, 280, 5, 1}, 0},  // a point of the node is another sender
      {{{2, 280, 5, 0}}, 0, {3, 280, 5, 0}, 0},
      {{{2, 280, 5, 0}}, 1, {3, 280, 5, 0}, 1},  // NOZONE: the zone does not count
      {{{2, 280, 5, 0}}, 1, {3, 280, 6, 0}, 0},
      {{{1, 1, 1, 0}, {1, 1, 2, 0}, {1, 1, 3, 0}, {1, 1, 4, 0}, {1, 1, 5, 0}, {2, 280, 5, 0}},
       0,
       {2, 280, 5, 0},
       1},                                                                   // the sixth address
      {{{1, 1, 1, 0}, {0, 0, 0, 0}, {2, 280, 5, 0}}, 0, {2, 280, 5, 0}, 0},  // behind the end
  };
  for (const auto& c : cases) {
    // Each case starts from an empty node list, so a node from an earlier case cannot answer for
    // the sender.
    o.rec.nodes.next = nullptr;
    last = nullptr;
    node* n = Node(c.addrs[0]);
    for (size_t i = 1; i < c.addrs.size(); ++i) n->node[i] = c.addrs[i];
    o.cfg.NOZONE = c.nozone;
    env.out.clear();
    // The result and the "Unknown node!" log line must agree: a served sender is never logged as
    // unknown.
    EXPECT_EQ(Send("", "+FOO\r", c.sender), c.served) << pnode(c.sender);
    EXPECT_EQ(env.out.find("Unknown node!") == std::string::npos, c.served == 1)
        << pnode(c.sender) << env.out;
    // Clears FOO's links so the next case's "+FOO" starts unlinked.
    foo->nodes = {};
  }
}

// Each row of the status table is matched to its log line. The "?" prefix marks a refusal and ":"
// a change made; "Already linked" and "Already unlinked" have no log line.
TEST_F(Domsg, EachLinkResultHasItsTextAndLogLine) {
  Node(kDown);
  echoarea* low = Area("LOW");
  low->level = 5;
  Area("GRP", "", 'G');
  echoarea* full = Area("FULL");
  // All 64 slots are taken, so FULL refuses with "maximum nodes/area reached".
  for (uint16_t i = 0; i < 64; ++i) full->nodes[i] = {2, 281, static_cast<uint16_t>(i + 1), 0};
  echoarea* room = Area("ROOM");  // one slot left
  // 63 slots are taken, so the link goes into the last slot, nodes[63], as checked below.
  for (uint16_t i = 0; i < 63; ++i) room->nodes[i] = {2, 281, static_cast<uint16_t>(i + 1), 0};
  foo->nodes[0] = kDown;
  Send("", "+BAR\r+LOW\r+GRP\r+NOSUCH\r+FOO\r+FULL\r+ROOM\r-BAZ\r-BAR\r");
  EXPECT_EQ(
      Msg(3),
      Reply(3, "Your Orvek Request",
            Table() + Row("BAR", "Added") + Row("LOW", "Unchanged-Level too low") +
                Row("GRP", "Unchanged-Not in group") + Row("NOSUCH", "Not found") +
                Row("FOO", "Already linked") + Row("FULL", "Sorry, maximum nodes/area reached") +
                Row("ROOM", "Added") + Row("BAZ", "Already unlinked") + Row("BAR", "Unlinked")));
  EXPECT_EQ(env.out,
            ":  BAR Linked (2:280/5)\n"
            "?  LOW Level too low (2:280/5)\n"
            "?  GRP Not in group (2:280/5)\n"
            "?  NOSUCH Not found (2:280/5)\n"
            "?  FULL Maximum nodes/area reached (2:280/5)\n"
            ":  ROOM Linked (2:280/5)\n"
            ":  BAR Unlinked (2:280/5)\n"
            ": Message sent to 2:280/5 (Del/Add)\n");
  EXPECT_EQ(room->nodes[63], kDown);

  // A node that may not request more areas; no log line but the closing one.
  Node({2, 280, 6, 0}, "", "!");
  env.out.clear();
  Send("", "+BAR\r", {2, 280, 6, 0});
  EXPECT_EQ(Msg(4), Reply(4, "Your Orvek Request",
                          Table() + Row("BAR", "Sorry, your node cannot request additional areas"),
                          0x0001, {2, 280, 6, 0}));
  EXPECT_EQ(env.out, ": Message sent to 2:280/6 (Del/Add)\n");

  // Rescan results.
  o.cfg.rescan = "rescanner";
  o.cfg.ET_LOG = Path("echotoss.log");
  env.out.clear();
  // A rescan program is configured, so "-R" rescans linked FOO, logged with "?", while unlinked
  // LOW is answered "Not rescaned" with no log line.
  Send("-R", "+FOO\r+LOW\r");
  EXPECT_EQ(Msg(5),
            Reply(5, "Your Orvek Request",
                  Table() + Row("FOO", "Rescaned") + Row("LOW", "Not rescaned (Area not linked)")));
  EXPECT_EQ(env.out,
            "?  FOO Rescaned (2:280/5)\n"
            ": Message sent to 2:280/5 (Del/Add)\n");
}

// listreq and listfwrd append the forward requests and the offered areas after both the query and
// the full list. With HIDE set, BAR (group B, not one of the node's groups) is left out of both.
TEST_F(Domsg, QueryAndFullListShowForwardRequestsAndOfferedAreas) {
  Node(kDown);
  foo->nodes[0] = kDown;
  bar->group = 'B';
  node* up = Node({2, 280, 10, 0});
  newafwrd(o, up)->fn = Path("up.lst");
  WriteFile(Path("up.lst"), "NEW.AREA offered\r\n");
  que_t* q = newque(o, nullptr);
  q->name = "WAITING";
  q->uplink = {2, 280, 10, 0};
  o.cfg.listreq = 1;
  o.cfg.listfwrd = 1;
  o.cfg.HIDE = 1;
  // The body is empty, so the query opens the first message without a leading "\r\r". Because
  // Query marks the table as started, "Del/Add" is still logged.
  Send("-Q -L", "");
  const std::string extra = "\rFowarded Requests:\r  WAITING" + std::string(13, ' ') +
                            " (request forwarded to 2:280/10)\r\rAlso available:\r  NEW.AREA" +
                            std::string(12, ' ') + " offered\r";
  // The query alone gives the first message content; a hidden area is left out.
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Listing(QueryLine(true, "FOO", "Foo talk") +
                                  QueryLine(false, "BAZ", "Baz talk")) +
                              extra + "\rNote, a '*' indicates you're linked with that area.\r"));
  EXPECT_EQ(Msg(4), Reply(4, "Area List Request",
                          Listing(Echo("FOO", "Foo talk") + Echo("BAZ", "Baz talk")) + extra));
  EXPECT_EQ(env.out,
            ": Message sent to 2:280/5 (Del/Add)\n"
            ": Message sent to 2:280/5 (Linked Area Listings)\n");
}

// A listing goes into the first message while that message is still empty: NewMessage starts a new
// one only once the first has content. AreaList does not mark that content itself.
TEST_F(Domsg, SubjectSwitchesChooseTheListings) {
  Node(kDown);
  foo->nodes[0] = kDown;
  struct Case {
    const char* subject;
    std::vector<const char*> subjects;  // of the messages after the first
    std::string first;                  // body of the first message
  } cases[] = {
      {"-LIST", {}, Listing(Echo("FOO", "Foo talk"))},
      {"-LI -l",
       {},
       Listing(Echo("FOO", "Foo talk")) +
           Listing(Echo("FOO", "Foo talk") + Echo("BAR", "Bar talk") + Echo("BAZ", "Baz talk"))},
      {"-U -Lx", {"Area List Request"}, Listing(Echo("BAR", "Bar talk") + Echo("BAZ", "Baz talk"))},
      {"-q -H", {}, "\x01"},  // help file missing: nothing added
      {"", {}, ""},
      {"foo -X - -", {}, ""},
      // 71 characters: five words, then the rest counts as one word ("-U -U ...").
      {"-X -X -X -X -X -U -U -U -U -U -U -U -U -U -U -U -U -U -U -U -U -U -U -U",
       {},
       Listing(Echo("BAR", "Bar talk") + Echo("BAZ", "Baz talk"))},
  };
  for (const auto& c : cases) {
    uint32_t first = o.rec.nets[0].MSGNUM;
    Send(c.subject, "");
    std::string m = Msg(static_cast<int>(first));
    if (std::string(c.first) != "\x01") {
      EXPECT_EQ(m, Reply(static_cast<int>(first), "Your Orvek Request", c.first)) << c.subject;
    }
    for (size_t i = 0; i < c.subjects.size(); ++i)
      EXPECT_EQ(Msg(static_cast<int>(first + 1 + i)).substr(72, 72).c_str(),
                std::string(c.subjects[i]))
          << c.subject;
    // The message after the last expected one must not exist.
    EXPECT_FALSE(FileExists(net + "/" + std::to_string(first + 1 + c.subjects.size()) + ".MSG"))
        << c.subject;
  }
}

// With no line carried out, the table header is never written. Sent is never called, so nothing is
// logged, yet one reply is still written.
TEST_F(Domsg, EmptyRequestGivesOneMessageAndNoDelAddLine) {
  Node(kDown);
  EXPECT_EQ(Send("", ""), 1);
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request", ""));
  EXPECT_EQ(env.out, "");
}

// "% HELP" and " %LIST" are not commands: a space follows the '%' in one and leads the other.
// "~FOO", "{FOO" and the 0x01 line fall outside 0x21..0x7A, "%CHANGE" has no argument, and "- BAR"
// and "-" lack a name.
TEST_F(Domsg, BodyLinesAndPercentCommands) {
  Node(kDown);
  baz->nodes[0] = kDown;
  // Only the first character decides; "%" keywords are compared on their first letters.
  Send("",
       "% HELP\r %LIST\r~FOO\r{FOO\r\x01MSGID: x\r%CHANGE\rfoo trailing "
       "words\r%LINKEDLIST\r%li\r%LIST\r- BAR\r-\r");
  // The table has content, so the linked list and the full list each get a message.
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request", Table() + Row("FOO", "Added")));
  // BAZ was linked beforehand and FOO by "foo trailing words", whose first word alone names the
  // area.
  EXPECT_EQ(Msg(4), Reply(4, "Linked Area List Request",
                          Listing(Echo("FOO", "Foo talk") + Echo("BAZ", "Baz talk"))));
  EXPECT_EQ(Msg(5), Reply(5, "Area List Request",
                          Listing(Echo("FOO", "Foo talk") + Echo("BAR", "Bar talk") +
                                  Echo("BAZ", "Baz talk"))));
  EXPECT_FALSE(FileExists(net + "/6.MSG"));
}

TEST_F(Domsg, LineEndsNulsAndLongLines) {
  Node(kDown);
  // LF and the soft CR 0x8D end lines as CR does, and the lowercase "baz" is answered as BAZ.
  std::string body = "+FOO\n+BAR\x8d+baz";
  // The body ends at its NUL, so "+ZZZ" is never read.
  body += std::string("\0+ZZZ\r", 6);
  Send("", body);
  EXPECT_EQ(Msg(3),
            Reply(3, "Your Orvek Request",
                  Table() + Row("FOO", "Added") + Row("BAR", "Added") + Row("BAZ", "Added")));
  // A 5000-character line and a 200-character area word: each is taken whole, never cut
  // to something that could name another area.
  Send("", std::string(5000, 'x') + "\r+" + std::string(200, 'Y') + " tail\r");
  // The names come back in upper case at full length; a line is not cut before it is looked up.
  EXPECT_EQ(Msg(4), Reply(4, "Your Orvek Request",
                          Table() + Row(std::string(5000, 'X'), "Not found") +
                              Row(std::string(200, 'Y'), "Not found")));
  // 10,000 lines.
  std::string many;
  // Alternate unlink and link lines. The last is "+FOO", so FOO ends linked, and all 10,000 lines
  // stay within the default limit of 20,000.
  for (int i = 0; i < 10000; ++i) many += (i % 2 ? "+FOO\r" : "-FOO\r");
  Send("", many);
  EXPECT_TRUE(Linked(foo, kDown));
  EXPECT_EQ(Msg(5).size(), Reply(5, "Your Orvek Request", Table()).size() +
                               5000 * 2 * Row("FOO", "Added").size() +
                               5000 * (Row("FOO", "Unlinked").size() - Row("FOO", "Added").size()));
}

// What one request may cost is bounded: the lines carried out, and the size its reply has
// reached before the next line is taken. The rest is answered with one line and logged
// once; a request within both limits is carried out whole.
TEST_F(Domsg, ARequestCostsNoMoreThanItsLimits) {
  Node(kDown);
  struct Case {
    int32_t lines;
    int64_t reply;
    std::string body;
    std::string table;  // the rows of the reply
    std::string said;   // the reply's last line and the log line; empty: none
  };
  const std::string row = Row("NO.SUCH", "Not found");
  // The reply as it stands after two rows, used to set a byte limit that the second row passes.
  const std::string reply_so_far = Reply(0, "Your Orvek Request", Table() + row + row);
  const size_t tear = std::string(kTear).size();
  // The blank line and the line starting with a space are skipped before the limit check and so
  // count for nothing.
  const Case cases[] = {
      {3, 1 << 20, "+NO.SUCH\r+NO.SUCH\r\r \x01skipped\r+NO.SUCH\r", row + row + row, ""},
      {2, 1 << 20, "+NO.SUCH\r+NO.SUCH\r%LIST\r+FOO\r", row + row,
       "a request is limited to 2 lines"},
      // The reply passes its size within the second line: the third is not taken.
      {100, static_cast<int64_t>(reply_so_far.size() - tear - 20), "+NO.SUCH\r+NO.SUCH\r+NO.SUCH\r",
       row + row, strf("a reply is limited to %zu bytes", reply_so_far.size() - tear - 20)},
  };
  int num = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    o.cfg.MAXREQLINES = c.lines;
    o.cfg.MAXREPLY = c.reply;
    env.out.clear();
    Send("", c.body);
    std::string rows = Table() + c.table;
    if (!c.said.empty()) rows += "The rest of your request was not handled: " + c.said + ".\r";
    EXPECT_EQ(Msg(num), Reply(num, "Your Orvek Request", rows));
    ++num;
    EXPECT_FALSE(FileExists(net + "/" + std::to_string(num) + ".MSG"));  // %LIST not read
    const std::string log = c.said.empty() ? ""
                                           : "? Request of 2:280/5 cut short after " +
                                                 std::to_string(c.table.size() / row.size()) +
                                                 " lines, the rest not handled: " + c.said + "\n";
    if (log.empty()) {
      EXPECT_EQ(env.out.find("cut short"), std::string::npos);
    } else {
      EXPECT_NE(env.out.find(log), std::string::npos) << env.out;
      // The cut is logged once: Body stops at the first line that Limited refuses.
      EXPECT_EQ(env.out.find("cut short", env.out.find(log) + log.size()), std::string::npos);
    }
    // No case links FOO; in the second it follows the cut.
    EXPECT_FALSE(Linked(foo, kDown));
  }
  // The defaults leave a large request alone: 20,000 lines, a reply of 8 MB.
  Orvek fresh(env);
  EXPECT_EQ(fresh.cfg.MAXREQLINES, 20000);
  EXPECT_EQ(fresh.cfg.MAXREPLY, 8 << 20);
}

TEST_F(Domsg, ChangePasswordAndLanguage) {
  node* n = Node(kDown, "old");
  lang_t* ger = o.rec.lang_store.emplace_back(std::make_unique<lang_t>()).get();
  ger->name = "GER";
  // The GER texts set here are the ones the expected reply shows once the language has changed.
  ger->text[28] = "Geaendert";
  ger->text[29] = "Sprache";
  ger->text[15] = "Neu";
  o.rec.LANGS.next = ger;
  // In order: the password changes, "pass" without a word keeps it with no "Changed", XYZ is
  // unknown, "LANGUAGE german" switches to GER, FOO is added in GER, and "OTHER" is ignored.
  Send("old -Q",
       "%CHANGE PASS NewSecret\r%change pass\r%CHANGE LANG XYZ\r%CHANGE LANGUAGE "
       "german\r+FOO\r%CHANGE OTHER x\r");
  EXPECT_EQ(n->password.str(), "NewSecret");
  EXPECT_TRUE(n->newpass);
  EXPECT_EQ(n->lang, ger);
  EXPECT_TRUE(n->newlang);
  EXPECT_EQ(o.outcome.CHANGE, 1);
  std::string star = "*Password" + std::string(11, ' ');
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + star + "  Changed\r" + star + "  \r" + "*Language" +
                              std::string(11, ' ') + "  Unknown language\r" + "*Sprache" +
                              std::string(12, ' ') + "  Geaendert\r" + Row("FOO", "Neu") + "\r\r" +
                              Listing(QueryLine(true, "FOO", "Foo talk") +
                                      QueryLine(false, "BAR", "Bar talk") +
                                      QueryLine(false, "BAZ", "Baz talk")) +
                              "\rNote, a '*' indicates you're linked with that area.\r"));
  // The new password itself never reaches the log.
  EXPECT_EQ(env.out.find("NewSecret"), std::string::npos);
  EXPECT_NE(env.out.find(": Password changed (2:280/5)\n"), std::string::npos);

  // A node marked "%" may not change its settings; the line comes before the table.
  node* m = Node({2, 280, 6, 0}, "", "%");
  Send("", std::string("%CHANGE PASS x") + std::string(300, 'y') + "\r+FOO\r", {2, 280, 6, 0});
  EXPECT_EQ(m->password.str(), "");
  EXPECT_EQ(Msg(4),
            Reply(4, "Your Orvek Request",
                  "%CHANGE" + std::string(13, ' ') + "  You cannot change your settings!\r" +
                      Table() + Row("FOO", "Added"),
                  0x0001, {2, 280, 6, 0}));
  // A long %CHANGE line: the argument is cut to 126 characters, the password to 31.
  Send("NewSecret", "%CHANGE PASS " + std::string(300, 'z') + "\r");
  EXPECT_EQ(n->password.str(), std::string(31, 'z'));
}

// A sender served under the default entry has no settings to change: each %CHANGE is
// answered as for a node that may not change its settings, and nothing is marked for the
// configuration (the entry itself keeps its password and language).
TEST_F(Domsg, AStrangersChangeIsRefusedAndMarksNothing) {
  node* def = Node({kDefaultZone, 0xFFFF, 0xFFFF, 0}, "open", "");
  lang_t* ger = o.rec.lang_store.emplace_back(std::make_unique<lang_t>()).get();
  ger->name = "GER";
  o.rec.LANGS.next = ger;
  const fidonode stranger{2, 281, 3, 0};
  // The stranger is served through a copy of the default entry, so both changes are refused and
  // the entry itself keeps its password and language.
  EXPECT_EQ(Send("open", "%CHANGE PASS X\r%CHANGE LANG GER\r+FOO\r", stranger), 1);
  // The link is real, so CHANGE is set. It is cleared to show that a refused change alone does not
  // set it.
  EXPECT_EQ(o.outcome.CHANGE, 1);  // the link is real
  o.outcome.CHANGE = 0;
  EXPECT_EQ(def->password.str(), "open");
  EXPECT_EQ(def->lang, &o.rec.LANGS);
  EXPECT_FALSE(def->newpass || def->newlang);
  const std::string refused =
      "%CHANGE" + std::string(13, ' ') + "  You cannot change your settings!\r";
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          refused + refused + Table() + Row("FOO", "Added"), 0x0381, stranger));
  EXPECT_EQ(Send("open", "%CHANGE PASS X\r", stranger), 1);
  EXPECT_EQ(o.outcome.CHANGE, 0);
  EXPECT_EQ(Msg(4), Reply(4, "Your Orvek Request", refused, 0x0381, stranger));
  EXPECT_EQ(env.out.find("Password changed"), std::string::npos);
}

TEST_F(Domsg, RescanWithoutAndWithARescanProgram) {
  Node(kDown);
  foo->nodes[0] = kDown;
  // Without a rescan program, "-R" gives "Rescan not available" for FOO, and the unlink lines are
  // still carried out.
  Send("-R", "+FOO\r-BAZ\r-FOO\r");
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + Row("FOO", "Rescan not available") +
                              Row("BAZ", "Already unlinked") + Row("FOO", "Unlinked")));
  EXPECT_TRUE(env.commands.empty());
  EXPECT_NE(env.out.find("?  FOO Rescan not available (2:280/5)\n"), std::string::npos);

  foo->nodes[0] = kDown;
  o.cfg.rescan = "rescanner -x " + Path("echotoss.log") + " more";
  o.cfg.ET_LOG = Path("echotoss.log");
  o.cfg.squishcfg = "/hub/Squish.cfg";
  // Stale content that opening the rescan list must remove.
  WriteFile(Path("echotoss.log"), "OLD\r\n");
  env.out.clear();
  // "+FOO" comes before "%RESCAN", so it is only "Already linked". The second "%RESCAN" changes
  // nothing, since rescan mode is already on. BAR is not linked, so it is not rescanned.
  Send("", "+FOO\r%RESCAN\r+foo\r+BAR\r%RESCAN\r");
  // Only the rescanned FOO is in the list; the old content is gone.
  EXPECT_EQ(ReadFile(Path("echotoss.log")), "FOO\r\n");
  EXPECT_EQ(Msg(4), Reply(4, "Your Orvek Request",
                          Table() + Row("FOO", "Already linked") + Row("FOO", "Rescaned") +
                              Row("BAR", "Not rescaned (Area not linked)")));
  // The list file is closed once the request ends.
  EXPECT_EQ(o.cur.ECHOTOSS_LOG, -1);
  // The command waits until the scan has closed the base; several wait in order, and each
  // finds the list of its own request in the file.
  EXPECT_TRUE(env.commands.empty());
  // The list is empty, so no command is queued.
  Send("-R", "+BAR\r");  // nothing on the list: no command
  baz->nodes[0] = kDown;
  Send("-R", "+BAZ\r");
  std::vector<std::string> lists;
  // Records the list file's content at the moment each command runs.
  env.on_command = [&](const std::string&) { lists.push_back(ReadFile(Path("echotoss.log"))); };
  runrescans(o);
  // The first word of the configured command, " -c" with the Squish configuration, the rest of the
  // command, then the sender's address.
  const std::string cmd =
      "rescanner -c/hub/Squish.cfg -x " + Path("echotoss.log") + " more 2:280/5";
  EXPECT_EQ(env.commands, (std::vector<std::string>{cmd, cmd}));
  EXPECT_EQ(lists, (std::vector<std::string>{"FOO\r\n", "BAZ\r\n"}));
  // Queued commands are taken off the queue, so a second call runs nothing.
  runrescans(o);
  EXPECT_EQ(env.commands.size(), 2u);  // each runs once
  // One-word program.
  o.cfg.rescan = "rescanner";
  Send("-R", "+FOO\r");
  runrescans(o);
  ASSERT_EQ(env.commands.size(), 3u);
  // With no words after the program, the empty rest leaves two spaces before the address.
  EXPECT_EQ(env.commands[2], "rescanner -c/hub/Squish.cfg  2:280/5");
  // A rescan list that cannot be created: no rescan mode, the lines link as usual.
  o.cfg.ET_LOG = Path("nodir/echotoss.log");
  // The list file cannot be created, so rescan mode is never entered: BAR links and BAZ, linked
  // earlier, is "Already linked".
  Send("-R", "+BAR\r%RESCAN\r+BAZ\r");
  EXPECT_EQ(Msg(8), Reply(8, "Your Orvek Request",
                          Table() + Row("BAR", "Added") + Row("BAZ", "Already linked")));
  runrescans(o);
  EXPECT_EQ(env.commands.size(), 3u);
  EXPECT_EQ(o.cur.ECHOTOSS_LOG, -1);
  // A list that cannot be read back, or written again when its turn comes: its command
  // is not run.
  o.cfg.ET_LOG = Path("echotoss.log");
  env.out.clear();
  // The list cannot be read back, so the failure is logged, the request counts as undone and
  // nothing is queued.
  env.FailNth(FakeEnv::Op::Read, 1);
  Send("-R", "+FOO\r");
  EXPECT_NE(env.out.find("? Could not read rescan list '" + Path("echotoss.log") + "' (2:280/5)\n"),
            std::string::npos);
  EXPECT_TRUE(o.deferred.rescans.empty());
  Send("-R", "+FOO\r");
  env.out.clear();
  // Writing the list again fails when its turn comes, so the command is logged and not run.
  env.FailNth(FakeEnv::Op::Write, 1);
  runrescans(o);
  EXPECT_EQ(env.commands.size(), 3u);
  EXPECT_EQ(env.out, "? Could not write rescan list '" + Path("echotoss.log") +
                         "', not run: rescanner -c/hub/Squish.cfg  2:280/5\n");
}

TEST_F(Domsg, HelpAndForwardRequestListsGetMessagesOfTheirOwn) {
  Node(kDown);
  o.cfg.sqhelp = Path("help.txt");
  // The expected help message below shows CRLF turned to CR, the 130-character line split after
  // 126, and the last line given its CR.
  WriteFile(Path("help.txt"), "Line one\r\n\r\n" + std::string(130, 'h') + "\nlast");
  o.cfg.fwrdque = Path("fwd.que");
  areafwrd_t r;
  r.name = "WAITING";
  r.desc = "Waiting area";
  unsigned char b[kQueRecLen];
  r.Encode(b);
  WriteFile(o.cfg.fwrdque, std::string(reinterpret_cast<char*>(b), sizeof b));
  loadque(o);
  que_t* lost = newque(o, o.rec.mque.next);
  lost->name = "LOST";
  // Beyond the end of the queue file, so readque fails and the entry shows only its name.
  lost->pos = 4096;  // no record there any more
  Send("-H -F", "+FOO\r");
  // The body has content, so help and the forward list each get a message of their own.
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request", Table() + Row("FOO", "Added")));
  EXPECT_EQ(Msg(4), Reply(4, "Orvek Help",
                          "Line one\r\r" + std::string(126, 'h') + "\r" + std::string(4, 'h') +
                              "\rlast\r"));
  EXPECT_EQ(Msg(5), Reply(5, "Forward Requests List",
                          Listing(" " + Echo("WAITING", "Waiting area") + " " + Echo("LOST", ""))));
  EXPECT_NE(env.out.find(": Message sent to 2:280/5 (Orvek Help)\n"), std::string::npos);
  // Without the help file: logged, nothing added.
  o.cfg.sqhelp = Path("nohelp.txt");
  env.out.clear();
  Send("-H", "");
  // The help file is missing, so only the reply is written and one "?" line is logged.
  EXPECT_EQ(Msg(6), Reply(6, "Your Orvek Request", ""));
  EXPECT_EQ(env.out, "? Could not open help file '" + Path("nohelp.txt") + "'\n");
}

// A reply that does not reach the disk is not logged as sent; the lines logged meanwhile
// keep their order, and a message that was written keeps its line.
TEST_F(Domsg, RepliesThatCannotBeWrittenAreNotLoggedAsSent) {
  Node(kDown);
  o.cfg.sqhelp = Path("nohelp.txt");
  // Each case fails one message's write. Only that message's "Message sent" line is missing; the
  // lines logged while it was open keep their order.
  const struct {
    const char* what;
    int fail_write;  // which message's write fails (1 = the first); 0: none
    std::string log;
  } cases[] = {
      {"all written", 0,
       ":  FOO Linked (2:280/5)\n: Message sent to 2:280/5 (Del/Add)\n"
       "? Could not open help file '" +
           Path("nohelp.txt") +
           "'\n"
           ": Message sent to 2:280/5 (Linked Area Listings)\n"},
      {"the status table not written", 1,
       ":  FOO Linked (2:280/5)\n"
       "? Could not open help file '" +
           Path("nohelp.txt") +
           "'\n"
           ": Message sent to 2:280/5 (Linked Area Listings)\n"},
      {"the list not written", 2,
       ":  FOO Linked (2:280/5)\n: Message sent to 2:280/5 (Del/Add)\n"
       "? Could not open help file '" +
           Path("nohelp.txt") + "'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    foo->nodes.fill({});
    env.out.clear();
    if (c.fail_write) env.FailNth(FakeEnv::Op::Write, c.fail_write, ENOSPC);
    const int failures = o.outcome.msgfailures;
    Send("-H -L", "+FOO\r");
    // Exactly one failed write is counted, and none when all writes succeed.
    EXPECT_EQ(o.outcome.msgfailures - failures, c.fail_write ? 1 : 0);
    // The writer's own "?" line tells what failed; without it the log is as above.
    std::string log = env.out;
    size_t at = log.find("? Could not write message file '");
    if (c.fail_write) {
      ASSERT_NE(at, std::string::npos) << log;
      // Removes the writer's own line so the rest can be compared whole.
      log.erase(at, log.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(log, c.log);
  }
}

TEST_F(Domsg, QueryAndForwardListShowDescriptionsWithoutControlBytes) {
  Node(kDown);
  foo->shortdesc = "Foo\rtalk\x01";
  o.cfg.fwrdque = Path("fwd.que");
  areafwrd_t r;
  r.name = "WAIT\x01NG";
  r.desc = "Waiting\r\x01REPLY: 1:1/1 1";
  unsigned char b[kQueRecLen];
  r.Encode(b);
  WriteFile(o.cfg.fwrdque, std::string(reinterpret_cast<char*>(b), sizeof b));
  loadque(o);
  Send("-Q -F", "");
  // The CR and the 0x01 in FOO's description each show as a space.
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Listing(QueryLine(false, "FOO", "Foo talk ") +
                                  QueryLine(false, "BAR", "Bar talk") +
                                  QueryLine(false, "BAZ", "Baz talk")) +
                              "\rNote, a '*' indicates you're linked with that area.\r"));
  EXPECT_EQ(Msg(4), Reply(4, "Forward Requests List",
                          Listing(" " + Echo("WAIT NG", "Waiting  REPLY: 1:1/1 1"))));
}

TEST_F(Domsg, AFloodOfOneOfferedAreaMakesOneRecordAndOneRequest) {
  Node(kDown);
  o.cfg.fwrdque = Path("fwd.que");
  node* up = Node({2, 280, 10, 0});
  newafwrd(o, up)->fn = Path("up.lst");
  std::string list;
  // The offered area comes after 2000 others in the uplink's list.
  for (int i = 0; i < 2000; ++i) list += strf("OTHER.%d Some area\r\n", i);
  WriteFile(Path("up.lst"), list + "NEW.AREA offered\r\n");
  const int kLines = 8000;
  std::string body, rows;
  for (int i = 0; i < kLines; ++i) {
    // Half the lines have no '+' and are in lower case; every one still names NEW.AREA.
    body += i % 2 ? "+NEW.AREA\r" : "new.area\r";
    rows += Row("NEW.AREA", "Area forwarded.");
  }
  Send("", body);
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request", Table() + rows));
  // The request to the uplink is held while the reply is open and written after it, as message 4;
  // there is only one however many lines asked.
  EXPECT_TRUE(FileExists(net + "/4.MSG"));  // the one request to the uplink
  EXPECT_FALSE(FileExists(net + "/5.MSG"));
  // One queue record, however many lines asked.
  EXPECT_EQ(ReadFile(o.cfg.fwrdque).size(), kQueRecLen);
}

TEST_F(Domsg, HiddenAreasAndForwardResults) {
  // With groups "A*" the forward is refused; once the groups are "A" below, it goes out.
  node* n = Node(kDown, "", "A*");
  bar->group = 'B';
  o.cfg.HIDE = 1;
  o.cfg.fwrdque = Path("fwd.que");
  node* up = Node({2, 280, 10, 0});
  newafwrd(o, up)->fn = Path("up.lst");
  WriteFile(Path("up.lst"), "NEW.AREA offered\r\n");
  Send("-L", "+NEW.AREA\r+BAR\r");
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + Row("NEW.AREA", "Sorry, your node cannot area forward.") +
                              Row("BAR", "Unchanged-Not in group")));
  EXPECT_EQ(Msg(4), Reply(4, "Area List Request",
                          Listing(Echo("FOO", "Foo talk") + Echo("BAZ", "Baz talk"))));
  // A refused forward creates no queue file.
  EXPECT_FALSE(FileExists(o.cfg.fwrdque));
  n->groups = "A";
  Send("", "+NEW.AREA\r");
  EXPECT_EQ(Msg(5), Reply(5, "Your Orvek Request", Table() + Row("NEW.AREA", "Area forwarded.")));
  EXPECT_NE(env.out.find(":  NEW.AREA Area forwarded (2:280/5)\n"), std::string::npos);
  // The request to the uplink follows reply 5.
  EXPECT_TRUE(FileExists(net + "/6.MSG"));  // the request to the uplink
}

}  // namespace
}  // namespace orvek::testing
