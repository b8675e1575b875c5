// Whole runs of the built orvek that change the configuration: a request forwarded to an
// uplink and, in the next run, the uplink's confirmation answered; an area given up; a
// backup that cannot be made. Every file the runs touch is compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orvek/core/fidomsg.h"
#include "orvek/core/queuefile.h"
#include "tests/support/request_fixture.h"
#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

const fidonode kMe{2, 280, 1, 0};
const fidonode kUp{2, 280, 10, 0};
const fidonode kJoe{2, 280, 5, 0};

// A stored *.MSG message from `from` to `to` at 2:280/1.
std::string StoredMsg(const char* from, const char* to, const char* subject, fidonode orig,
                      const std::string& text) {
  return testing::StoredMsg(from, to, subject, orig, kMe, text);
}

std::string Table(const std::string& area, const std::string& status) {
  return "Area" + std::string(16, ' ') + "  Status\r" + std::string(20, '-') + "  " +
         std::string(28, '-') + "\r" + area + std::string(20 - area.size(), ' ') + "  " + status +
         "\r";
}

std::string LogLine(char prefix, const std::string& text) {
  return std::string(1, prefix) + " 05 Mar 09:07:03 ORVK " + text + "\r\n";
}

class RewriteE2E : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir((dir / "net").c_str(), 0755); }
  RunResult Orvek() { return orvek::testing::Run(BinPath("orvek"), {"squish.cfg"}, dir.path()); }
  std::string File(const std::string& name) { return ReadFile(dir / name); }
  void Put(const std::string& name, const std::string& bytes) { WriteFile(dir / name, bytes); }

  TempDir dir;
};

// Run 1 forwards a node's request to the uplink that offers the area; nothing is linked
// yet, so the configuration stays. Run 2 finds the uplink's confirmation: the area is
// created with the uplink and the node, the node is answered, the reply and the queue
// record are done with, and the configuration is rewritten (exit code 2).
TEST_F(RewriteE2E, ForwardedRequestThenConfirmation) {
  const std::string cfg =
      "Address 2:280/1\r\n"
      "NetArea NETMAIL net\r\n"
      "LogFile orvek.log\r\n"
      ";FwrdQue fwd.que\r\n"
      ";SysOp Jane Sysop\r\n"
      "EchoArea FOO foo 2:280/7\r\n"
      ";Node 2:280/5\r\n"
      ";NodePass SECRET\r\n"
      ";Node 2:280/10\r\n"
      ";NodeFwrd up.lst UPPASS\r\n"
      ";NodeFwrdOpt -$\r\n";
  Put("squish.cfg", cfg);
  Put("up.lst", "FIDO.OLD Something else\r\nFIDO.NEW A new area\r\n");
  Put("net/1.MSG", StoredMsg("Joe", "AreaFix", "secret", kJoe, "+FIDO.NEW\r"));

  RunResult r1 = Orvek();
  EXPECT_EQ(r1.code, 0) << r1.err;
  EXPECT_EQ(File("squish.cfg"), cfg);
  EXPECT_FALSE(FileExists(dir / "squish.OLD"));
  EXPECT_FALSE(FileExists(dir / "net/1.MSG"));
  EXPECT_EQ(File("net/3.MSG"), Header("AreaFix", "Joe", "Your Orvek Request", kMe, kJoe, 0x0001) +
                                   Kludges("2:280/1", 3) + Table("FIDO.NEW", "Area forwarded.") +
                                   kTear);
  EXPECT_EQ(File("net/4.MSG"), Header("Jane Sysop", "AreaFix", "UPPASS", kMe, kUp, 0x0001) +
                                   Kludges("2:280/1", 4) + "FIDO.NEW\r---\r");
  areafwrd_t rec;
  rec.name = "FIDO.NEW";
  rec.desc = "A new area";
  rec.uplink = kUp;
  rec.mynode = kMe;
  rec.downlink = kJoe;
  rec.user = "Joe";
  rec.callednode = kMe;
  rec.areafix = "AreaFix";
  unsigned char b[kQueRecLen];
  rec.Encode(b);
  const std::string queued(reinterpret_cast<char*>(b), sizeof b);
  EXPECT_EQ(File("fwd.que"), queued);

  // The uplink's area manager answers the sysop.
  Put("net/10.MSG", StoredMsg("AreaFix", "Jane Sysop", "Re: UPPASS", kUp,
                              "\x01MSGID: 2:280/10 0000abcd\rFIDO.NEW ADDED\r--- \r"));
  RunResult r2 = Orvek();
  EXPECT_EQ(r2.code, 2) << r2.err;
  EXPECT_EQ(r2.err.find("ERROR"), std::string::npos) << r2.err;  // a Squish area: no directory
  const std::string block = "\r\nEchoArea FIDO.NEW\tFIDO\t-$ 2:280/10\r\n;EchoSDesc A new area\r\n";
  EXPECT_EQ(File("squish.OLD"), cfg + block);
  EXPECT_EQ(File("squish.cfg"),
            cfg + "\r\nEchoArea FIDO.NEW\tFIDO\t-$ 2:280/10 5 \r\n;EchoSDesc A new area\r\n");
  EXPECT_EQ(File("fwd.que"), "\x01" + queued.substr(1));
  EXPECT_FALSE(FileExists(dir / "net/10.MSG"));
  // The node's made-up request is answered like one of its own, though it was never sent.
  EXPECT_EQ(File("net/11.MSG"), Header("AreaFix", "Joe", "Your Orvek Request", kMe, kJoe, 0x0001) +
                                    Kludges("2:280/1", 11) + Table("FIDO.NEW", "Added") + kTear);
  EXPECT_FALSE(FileExists(dir / "net/12.MSG"));
  EXPECT_NE(r2.out.find("Msg: AutoForward  Node: 2:280/5\n"), std::string::npos) << r2.out;
  EXPECT_EQ(File("orvek.log"),
            "\r\n" + LogLine('+', "Begin, Orvek v" + kVersionText) +
                LogLine(':', "Sent message to 2:280/10 (Area Forward 'FIDO.NEW')") +
                LogLine(':', " FIDO.NEW Area forwarded (2:280/5)") +
                LogLine(':', "Message sent to 2:280/5 (Del/Add)") +
                LogLine('+', "End, Orvek v" + kVersionText) + "\r\n" +
                LogLine('+', "Begin, Orvek v" + kVersionText) +
                LogLine(':', " FIDO.NEW Linked (2:280/5)") +
                LogLine(':', "Message sent to 2:280/5 (Del/Add)") +
                LogLine('+', "End, Orvek v" + kVersionText));

  // Nothing is left to do: a third run changes nothing.
  const std::string saved = File("squish.cfg");
  RunResult r3 = Orvek();
  EXPECT_EQ(r3.code, 0);
  EXPECT_EQ(File("squish.cfg"), saved);
  EXPECT_EQ(File("squish.OLD"), cfg + block);
}

// A passthru area marked for removal with only its uplink left is given up: the uplink is
// asked to unlink it and its lines leave the configuration, an LF one here.
TEST_F(RewriteE2E, AreaLeftWithItsUplinkIsGivenUp) {
  const std::string head =
      "Address 2:280/1\n"
      "NetArea NETMAIL net\n"
      "EchoArea KEEP keep -0 2:280/10 5\n"
      ";EchoGrp -\n";
  const std::string gone =
      "EchoArea GONE gone -0 2:280/10\n"
      ";EchoSDesc Nobody reads this\n"
      ";EchoGrp -\n";
  // Below the last area: lines of the sysop's that go with no area.
  const std::string tail =
      ";Node 2:280/10\n"
      ";NodeFwrd up.lst UPPASS\n"
      "; retired\n"
      ";EchoArea OLD old 2:280/7\n"
      "EchoTossLog toss.log\n";
  Put("squish.cfg", head + gone + tail);
  RunResult r = Orvek();
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(File("squish.cfg"), head + tail);
  EXPECT_EQ(File("squish.OLD"), head + gone + tail);
  EXPECT_EQ(File("net/3.MSG"), Header("Sysop of 2:280/1.0", "AreaFix", "UPPASS", kMe, kUp, 0x0001) +
                                   Kludges("2:280/1", 3) + "-GONE\r---\r");
  EXPECT_EQ(r.out,
            "Scanning NETMAIL...\n"
            ": Sent message to 2:280/10 (Killed empty area 'GONE')\n"
            "\nOrvek: Done!\n");
}

// A run without changes leaves the configuration and its backup alone.
TEST_F(RewriteE2E, NoChangeNoRewrite) {
  const std::string cfg = "Address 2:280/1\r\nNetArea NETMAIL net\r\nEchoArea A a 2:280/5\r\n";
  Put("squish.cfg", cfg);
  Put("squish.OLD", "an older backup");
  RunResult r = Orvek();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(File("squish.cfg"), cfg);
  EXPECT_EQ(File("squish.OLD"), "an older backup");
}

// A run whose changes come to nothing on disk (a node unlinks an area and links it again
// in one request, with AreasBBS squish.bbs beside squish.cfg) replaces neither file and
// keeps both backups: the request is answered and removed, the exit code is 0.
TEST_F(RewriteE2E, ChangesThatComeToNothingRewriteNothing) {
  const std::string cfg =
      "Address 2:280/1\r\nNetArea NETMAIL net\r\nAreasBBS squish.bbs\r\n"
      "EchoArea A\ta\t2:280/5 \r\n;Node 2:280/5\r\n;NodePass pw\r\n";
  const std::string bbs = "Hub ! Sysop\r\nb\tB\t2:280/5 \r\n";
  Put("squish.cfg", cfg);
  Put("squish.bbs", bbs);
  Put("squish.OLD", "the backup of squish.cfg");
  Put("squish.bbs.OLD", "the backup of squish.bbs");
  Put("net/1.MSG", StoredMsg("Joe", "AreaFix", "pw", kJoe, "-A\r+A\r-B\r+B\r"));
  RunResult r = Orvek();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(FileExists(dir / "net/1.MSG"));
  EXPECT_TRUE(FileExists(dir / "net/3.MSG"));  // the reply
  EXPECT_EQ(File("squish.cfg"), cfg);
  EXPECT_EQ(File("squish.bbs"), bbs);
  EXPECT_EQ(File("squish.OLD"), "the backup of squish.cfg");
  EXPECT_EQ(File("squish.bbs.OLD"), "the backup of squish.bbs");
}

// No backup can be made (a directory has the backup's name): the configuration stays as
// it was, the new content waits in its temporary file, and the run ends as one whose
// changes are not saved (exit code 1, a line on standard error).
TEST_F(RewriteE2E, BackupThatCannotBeMade) {
  const std::string cfg =
      "Address 2:280/1\r\nNetArea NETMAIL net\r\nLogFile orvek.log\r\nEchoArea A a\r\n"
      ";Node 2:280/5\r\n";
  Put("squish.cfg", cfg);
  ::mkdir((dir / "squish.OLD").c_str(), 0755);
  Put("squish.OLD/keep", "x");
  Put("net/1.MSG", StoredMsg("Joe", "AreaFix", "", kJoe, "+A\r"));
  RunResult r = Orvek();
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Configuration not rewritten: changes of this run are not saved\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(File("squish.cfg"), cfg);
  std::vector<DirEntry> entries;
  PosixEnv().ListDir(dir.path(), entries);
  std::string temp;
  for (const DirEntry& e : entries)
    if (e.name.rfind("ORVK", 0) == 0) temp = e.name;
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(File(temp),
            "Address 2:280/1\r\nNetArea NETMAIL net\r\nLogFile orvek.log\r\nEchoArea A\ta\t"
            "2:280/5 \r\n;Node 2:280/5\r\n");
  const std::string log = File("orvek.log");
  EXPECT_NE(log.find(LogLine('?', "Could not rename squish.cfg") +
                     LogLine('?', "Could not rename " + temp)),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace orvek::testing
