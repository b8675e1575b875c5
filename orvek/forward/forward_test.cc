#include "orvek/forward/forward.h"

#include "orvek/platform/text.h"
#include "tests/support/forward_fixture.h"

namespace orvek::testing {
namespace {

TEST_F(Forward, FirstUplinkGetsTheRequestAndTheQueueRecord) {
  Uplink({2, 280, 10, 0}, "a.lst", "OTHER x\r\nfido.test   The test area  \r\n");
  Uplink({2, 280, 20, 0}, "b.lst", "FIDO.TEST second\r\n");
  o.cur.MSGID = "2:280/5 12345678";
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  EXPECT_EQ(o.cur.MSGID.str(), "2:280/5 12345678");

  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].deleted, 0);
  EXPECT_EQ(q[0].name.str(), "FIDO.TEST");
  EXPECT_EQ(q[0].desc.str(), "The test area  ");
  EXPECT_EQ(q[0].user.str(), "Joe Downlink");
  EXPECT_EQ(q[0].areafix.str(), "AreaFix");
  EXPECT_EQ(q[0].uplink, (fidonode{2, 280, 10, 0}));
  EXPECT_EQ(q[0].mynode, (fidonode{2, 280, 1, 0}));
  EXPECT_EQ(q[0].downlink, (fidonode{2, 280, 5, 0}));
  EXPECT_EQ(q[0].callednode, (fidonode{2, 280, 1, 0}));

  // The request: sender made from the origin address (point always shown), no REPLY line
  // although a request is being answered, FLAGS from the uplink's flags, no tear line.
  EXPECT_EQ(Msg(3), Header("Sysop of 2:280/1.0", "AreaFix", "UPPASS", {2, 280, 1, 0},
                           {2, 280, 10, 0}, 0x0001) +
                        "\x01"
                        "FLAGS DIR\r" +
                        Kludges("2:280/1", 3) + "FIDO.TEST\r---\r");
  EXPECT_EQ(env.out, ": Sent message to 2:280/10 (Area Forward 'FIDO.TEST')\n");
  EXPECT_FALSE(FileExists(net + "/4.MSG"));
}

TEST_F(Forward, PendingAreaIsQueuedAgainButNotSentAgain) {
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\n");
  o.cfg.sysop = "Hub Sysop";
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  req.orignode = 6;
  req.from = "Second Downlink";
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].downlink, (fidonode{2, 280, 6, 0}));
  EXPECT_EQ(q[1].desc.str(), "");
  EXPECT_TRUE(FileExists(net + "/3.MSG"));
  EXPECT_FALSE(FileExists(net + "/4.MSG"));
  EXPECT_NE(Msg(3).find("Hub Sysop"), std::string::npos);
}

TEST_F(Forward, ADownlinkAskingAgainGetsNoSecondRecord) {
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\nOLD.AREA\n");
  // A record from an earlier run: 2:280/5 asked for OLD.AREA already.
  areafwrd_t old;
  old.name = "OLD.AREA";
  old.downlink = {2, 280, 5, 0};
  unsigned char b[kQueRecLen];
  old.Encode(b);
  WriteFile(o.cfg.fwrdque, std::string(reinterpret_cast<char*>(b), sizeof b));
  loadque(o);
  const struct {
    const char* area;
    uint16_t downlink;
  } asks[] = {{"FIDO.TEST", 5}, {"fido.test", 5}, {"FIDO.TEST", 6}, {"FIDO.TEST", 5},
              {"old.area", 5},  {"OLD.AREA", 6},  {"FIDO.TEST", 6}};
  for (const auto& a : asks) {
    req.orignode = a.downlink;
    EXPECT_EQ(findfarea(o, a.area, &req), 1) << a.area << " " << a.downlink;
  }
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[1].name.str(), "FIDO.TEST");
  EXPECT_EQ(q[1].downlink.node, 5);
  EXPECT_EQ(q[2].name.str(), "FIDO.TEST");
  EXPECT_EQ(q[2].downlink.node, 6);
  EXPECT_EQ(q[3].name.str(), "OLD.AREA");
  EXPECT_EQ(q[3].downlink.node, 6);
  // One request to the uplink, for the area not pending before.
  EXPECT_EQ(env.out, ": Sent message to 2:280/10 (Area Forward 'FIDO.TEST')\n");
  EXPECT_TRUE(FileExists(net + "/3.MSG"));
  EXPECT_FALSE(FileExists(net + "/4.MSG"));
}

// A name longer than the queue record holds: the uplink's confirmation could never match
// the cut record, so it is never queued or sent (each request for it would queue and send
// anew); the list still offers it, so that the requester can be told why.
TEST_F(Forward, NameTheQueueRecordCannotHoldIsNotForwarded) {
  const std::string fits(47, 'F'), longer(48, 'L'), longest(49, 'M');
  Uplink({2, 280, 10, 0}, "a.lst", fits + "\n" + longer + " cut\n" + longest + "\n");
  for (int ask = 0; ask < 2; ++ask) {
    EXPECT_EQ(findfarea(o, fits, &req), 1);
    EXPECT_EQ(findfarea(o, longer, &req), 0);
    EXPECT_EQ(findfarea(o, longest, &req), 0);
    EXPECT_TRUE(lookfarea(o, longer, nullptr));
    EXPECT_FALSE(forwardable(o, longer));
  }
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].name.str(), fits);
  EXPECT_EQ(env.out, ": Sent message to 2:280/10 (Area Forward '" + fits + "')\n");
}

TEST_F(Forward, RecordsOtherProgramsWroteMeanwhileAreKept) {
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\nSECOND\nTHIRD\n");
  WriteFile(o.cfg.fwrdque, Record(0, "ONE"));
  loadque(o);
  // Added by hand during the run: read before the next record is placed, never written over,
  // and its area counts as pending.
  WriteFile(o.cfg.fwrdque, ReadFile(o.cfg.fwrdque) + Record(0, "FIDO.TEST"));
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[1].name.str(), "FIDO.TEST");
  EXPECT_EQ(q[1].downlink.node, 0);
  EXPECT_EQ(q[2].downlink.node, 5);
  EXPECT_FALSE(FileExists(net + "/3.MSG"));
  // Pruned meanwhile: the file is read anew, its deleted place reused.
  WriteFile(o.cfg.fwrdque, Record(1, "GONE") + Record(0, "FIDO.TEST"));
  EXPECT_EQ(findfarea(o, "SECOND", &req), 1);
  q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].name.str(), "SECOND");
  EXPECT_EQ(q[1].name.str(), "FIDO.TEST");
  // Held by another program beyond the wait: not written, not sent.
  env.FailNth(FakeEnv::Op::Lock, 1, EAGAIN);
  env.out.clear();
  EXPECT_EQ(findfarea(o, "THIRD", &req), 0);
  EXPECT_EQ(env.out, "? Could not lock area forward file '" + o.cfg.fwrdque.str() + "'\n");
  EXPECT_EQ(Queue().size(), 2u);
}

TEST_F(Forward, ARequestThatCannotBeWrittenLeavesNoPendingRecord) {
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\nOTHER.AREA\n");
  WriteFile(o.cfg.fwrdque, Record(0, "ONE"));
  const std::string failed = "? Could not send message to 2:280/10 (Area Forward 'FIDO.TEST')\n";
  const std::string sent = ": Sent message to 2:280/10 (Area Forward 'FIDO.TEST')\n";
  // The message file cannot be created: no "Sent" line, no record (it follows the
  // request), and the downlink is not told the area was forwarded.
  env.FailNth(FakeEnv::Op::Open, 1, ENOSPC, "/net/");
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 0);
  EXPECT_EQ(env.out, "? Could not create message file '" + net + "/3.MSG'\n" + failed);
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 1u);
  // So the next request asks the uplink again.
  env.out.clear();
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  EXPECT_EQ(env.out, sent);
  q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].deleted, 0);

  // Held back while a Squish message is open, then failing when sent: never recorded, and
  // no longer counted as pending.
  env.out.clear();
  o.sq.adding = true;
  EXPECT_EQ(findfarea(o, "OTHER.AREA", &req), 1);
  EXPECT_EQ(env.out, "");
  EXPECT_TRUE(quepending(o, "OTHER.AREA"));
  o.sq.adding = false;
  env.FailNth(FakeEnv::Op::Open, 1, ENOSPC, "/net/");
  sendheld(o);
  EXPECT_EQ(env.out, "? Could not create message file '" + net +
                         "/5.MSG'\n? Could not send message to 2:280/10 (Area Forward "
                         "'OTHER.AREA')\n");
  EXPECT_EQ(Queue().size(), 2u);
  EXPECT_FALSE(quepending(o, "OTHER.AREA"));
  env.out.clear();
  EXPECT_EQ(findfarea(o, "OTHER.AREA", &req), 1);
  EXPECT_EQ(env.out, ": Sent message to 2:280/10 (Area Forward 'OTHER.AREA')\n");
  q = Queue();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[2].name.str(), "OTHER.AREA");
}

// With messages held for the save point, a forward's record waits for its request to the
// uplink: nothing is in the queue file before the save point, though the run's later
// requests see the area pending (the uplink is asked once) and the downlink's as asked. At
// the save point the records go in under the file's lock, at a deleted record's place only
// when it is still one (another program may have taken it meanwhile); one whose request did
// not get into its netmail area is never written.
TEST_F(Forward, HeldForwardsAreRecordedOnceTheirRequestsAreInPlace) {
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\nOTHER.AREA\n");
  WriteFile(o.cfg.fwrdque, Record(0, "ONE") + Record(1, "GONE"));
  o.deferred.holdmsgs = true;
  o.deferred.work = 7;
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);  // the same downlink again: its request stands
  req.orignode = 6;
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);  // another downlink: recorded, not sent again
  o.deferred.work = 8;
  EXPECT_EQ(findfarea(o, "OTHER.AREA", &req), 1);
  EXPECT_EQ(env.out,
            ": Sent message to 2:280/10 (Area Forward 'FIDO.TEST')\n"
            ": Sent message to 2:280/10 (Area Forward 'OTHER.AREA')\n");
  EXPECT_EQ(Queue().size(), 2u);
  EXPECT_EQ(o.deferred.outgoing.size(), 2u);
  ASSERT_EQ(o.deferred.aftersave.size(), 3u);
  EXPECT_EQ(o.deferred.aftersave[0].work, 7u);
  EXPECT_EQ(o.deferred.aftersave[2].work, 8u);
  // orvekpend adds a record in the deleted place meanwhile.
  WriteFile(o.cfg.fwrdque, Record(0, "ONE") + Record(0, "BYHAND"));
  for (const auto& step : o.deferred.aftersave) EXPECT_TRUE(step(o));
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[1].name.str(), "BYHAND");
  EXPECT_EQ(q[2].name.str(), "FIDO.TEST");
  EXPECT_EQ(q[2].downlink.node, 5);
  EXPECT_EQ(q[3].name.str(), "FIDO.TEST");
  EXPECT_EQ(q[3].downlink.node, 6);
  EXPECT_EQ(q[4].name.str(), "OTHER.AREA");
  EXPECT_TRUE(o.deferred.queplanned.empty());
}

TEST_F(Forward, FirstDeletedRecordIsReusedAndAPartialTailIsReplaced) {
  Uplink({2, 280, 10, 0}, "a.lst", "NEW.AREA\r\nNEXT.AREA");  // last line without line end
  WriteFile(o.cfg.fwrdque,
            Record(0, "ONE") + Record(1, "TWO") + Record(1, "THREE") + Record(0, "FOUR"));
  EXPECT_EQ(findfarea(o, "new.area", &req), 1);
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[1].name.str(), "new.area");
  EXPECT_EQ(q[1].deleted, 0);
  EXPECT_EQ(q[2].name.str(), "THREE");

  WriteFile(o.cfg.fwrdque, Record(0, "ONE") + std::string(100, 'x'));
  EXPECT_EQ(findfarea(o, "NEXT.AREA", &req), 1);
  EXPECT_EQ(ReadFile(o.cfg.fwrdque).size(), 2 * kQueRecLen);
  EXPECT_EQ(Queue()[1].name.str(), "NEXT.AREA");
}

TEST_F(Forward, AReadErrorInTheQueueNeverCostsARecord) {
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\n");
  ASSERT_TRUE(lookfarea(o, "FIDO.TEST", nullptr));  // the list is read now, once
  std::string file;
  for (int i = 0; i < 300; ++i) file += Record(0, "R" + std::to_string(i));
  WriteFile(o.cfg.fwrdque, file);
  // The start-up read stops after its first piece, and the read of the rest fails too:
  // the new record still goes after the last record in the file.
  env.FailNth(FakeEnv::Op::Read, 2);
  loadque(o);
  env.FailNth(FakeEnv::Op::Read, 1);
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 301u);
  EXPECT_EQ(q[256].name.str(), "R256");
  EXPECT_EQ(q[299].name.str(), "R299");
  EXPECT_EQ(q[300].name.str(), "FIDO.TEST");
}

TEST_F(Forward, ListLinesMatchByTheirFirstWord) {
  // Leading blanks are skipped, case is ignored, the description starts after the blanks
  // that follow the name; a line with only blanks matches nothing.
  Uplink({2, 280, 10, 0}, "a.lst",
         "   \r\nFIDO.TESTER other\r\n \t fido.test\t\t Leading blanks\r\nfido.test no\r\n");
  Uplink({2, 280, 20, 0}, "b.lst", "ONLY.NAME\n");
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 1);
  EXPECT_EQ(findfarea(o, "only.name", &req), 1);
  EXPECT_EQ(findfarea(o, "FIDO", &req), 0);
  std::vector<areafwrd_t> q = Queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].desc.str(), "Leading blanks");
  EXPECT_EQ(q[0].uplink, (fidonode{2, 280, 10, 0}));
  EXPECT_EQ(q[1].desc.str(), "");
  EXPECT_EQ(q[1].uplink, (fidonode{2, 280, 20, 0}));
}

TEST_F(Forward, MissingListsAndQueueFailures) {
  node* a = Node({2, 280, 9, 0});
  newafwrd(o, a)->fn = Path("nope.lst");
  Uplink({2, 280, 10, 0}, "a.lst", "FIDO.TEST\n");
  EXPECT_EQ(findfarea(o, "NOWHERE", &req), 0);
  EXPECT_EQ(env.out, "? Could not open forward list '" + Path("nope.lst") + "' (2:280/9)\n");
  env.out.clear();
  o.cfg.fwrdque = Path("no/such/dir/fwd.que");
  EXPECT_EQ(findfarea(o, "FIDO.TEST", &req), 0);
  EXPECT_EQ(env.out, "? Could not open forward list '" + Path("nope.lst") + "' (2:280/9)\n" +
                         "? Could not open area forward file '" + Path("no/such/dir/fwd.que") +
                         "'\n");
  EXPECT_FALSE(FileExists(net + "/3.MSG"));
}

}  // namespace
}  // namespace orvek::testing
