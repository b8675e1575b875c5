// From a request message in a netmail area to the reply bytes: the built program run on a
// small hub with a fixed clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvek/core/address.h"
#include "orvek/core/fidomsg.h"
#include "orvek/core/queuefile.h"
#include "orvek/platform/text.h"
#include "orvek/squish/squish.h"
#include "tests/support/squish_builder.h"
#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

constexpr uint32_t kNow = 731322423;

struct Req {
  fidonode from;
  std::string subject;
  std::string body;
  std::string msgid = "";  // empty: none
};

// A stored *.MSG request to AreaFix at 2:280/1.
std::string MsgFile(const Req& r) {
  fidomsg m;
  m.from = "Joe";
  m.to = "AreaFix";
  m.subject = r.subject;
  m.date = "01 Mar 93  10:00:00";
  m.orignet = r.from.net;
  m.orignode = r.from.node;
  m.destnet = 280;
  m.destnode = 1;
  unsigned char b[kFidoMsgSize];
  EncodeFidoMsg(m, b);
  std::string k;
  if (r.from.zone != 2)
    k += strf("\x01INTL 2:280/1 %u:%u/%u\r", r.from.zone, r.from.net, r.from.node);
  if (r.from.point)
    k += strf(
        "\x01"
        "FMPT %u\r",
        r.from.point);
  if (!r.msgid.empty()) k += "\x01MSGID: " + r.msgid + "\r";
  return std::string(reinterpret_cast<char*>(b), sizeof b) + k + r.body + std::string(1, '\0');
}

class RequestE2E : public ::testing::Test {
 protected:
  void Hub(const std::string& extra_cfg) {
    ::mkdir((dir / "net").c_str(), 0755);
    WriteFile(dir / "Squish.cfg",
              "ADDRESS 2:280/1\r\n"
              "NETAREA NETMAIL net\r\n"
              "EchoArea FOO foo 2:280/7\r\n"
              ";EchoSDesc Foo talk\r\n"
              "EchoArea BAR bar 2:280/5\r\n"
              ";EchoSDesc Bar talk\r\n"
              "EchoArea BAZ baz\r\n"
              ";EchoSDesc Baz talk\r\n"
              ";EchoGrp B\r\n" +
                  extra_cfg);
  }
  void Put(int num, const Req& r) {
    WriteFile(dir / ("net/" + std::to_string(num) + ".MSG"), MsgFile(r));
  }
  RunResult Orvek(std::vector<std::string> args = {}) {
    args.push_back("Squish.cfg");
    return orvek::testing::Run(BinPath("orvek"), args, dir.path());
  }
  std::string Msg(int num) { return ReadFile(dir / ("net/" + std::to_string(num) + ".MSG")); }
  // A reply from AreaFix at 2:280/1 to Joe at `to`.
  static std::string Reply(uint32_t num, const char* subject, const std::string& body,
                           fidonode to = {2, 280, 5, 0}, uint16_t attr = 0x0001,
                           const std::string& reply_to = "", const std::string& flags = "") {
    fidomsg m;
    m.from = "AreaFix";
    m.to = "Joe";
    m.subject = subject;
    m.date = "05 Mar 93  09:07:03";
    m.origzone = 2, m.orignet = 280, m.orignode = 1;
    m.destzone = to.zone, m.destnet = to.net, m.destnode = to.node, m.destpoint = to.point;
    m.attribute = static_cast<int16_t>(attr | 0x0100);  // written here: Local
    unsigned char b[kFidoMsgSize];
    EncodeFidoMsg(m, b);
    std::string k = flags;
    if (to.point) k += strf("\x01TOPT %u\r", to.point);
    if (to.zone != 2) k += strf("\x01INTL %u:%u/%u 2:280/1\r", to.zone, to.net, to.node);
    if (!reply_to.empty()) k += "\x01REPLY: " + reply_to + "\r";
    k +=
        strf("\x01MSGID: 2:280/1 %08x\r", kNow + num + 1) + "\x01PID: ORVEK " + kVersionText + "\r";
    return std::string(reinterpret_cast<char*>(b), sizeof b) + k + body + "\r--- Orvek v" +
           kVersionText + "\r";
  }
  static std::string Row(const std::string& area, const std::string& status) {
    return area + std::string(area.size() < 20 ? 20 - area.size() : 0, ' ') + "  " + status + "\r";
  }
  static std::string Table() {
    return "Area" + std::string(16, ' ') + "  Status\r" + std::string(20, '-') + "  " +
           std::string(28, '-') + "\r";
  }
  static std::string Echo(const std::string& tag, const std::string& desc) {
    return tag + std::string(20 - tag.size(), ' ') + " " + desc + "\r";
  }
  static std::string Listing(const std::string& lines) {
    return "Areas available from 2:280/1\r\r" + lines;
  }

  TempDir dir;
};

TEST_F(RequestE2E, LinkUnlinkAndFullListInAMsgArea) {
  Hub(";Node 2:280/5\r\n;NodePass Secret\r\n;NodeGrps B\r\n");
  Put(1, {{2, 280, 5, 0}, "secret -L", "+foo\r-BAR\r+NOSUCH\r---\r+BAZ\r", "2:280/5 1234abcd"});
  RunResult r = Orvek();
  // The request is disposed of once the configuration holding its changes is written
  // (exit code 2), and stays for the next run until then.
  EXPECT_EQ(FileExists(dir / "net/1.MSG"), r.code != 2);
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + Row("FOO", "Added") + Row("BAR", "Unlinked") +
                              Row("NOSUCH", "Not found"),
                          {2, 280, 5, 0}, 0x0001, "2:280/5 1234abcd"));
  EXPECT_EQ(Msg(4), Reply(4, "Area List Request",
                          Listing(Echo("FOO", "Foo talk") + Echo("BAR", "Bar talk") +
                                  Echo("BAZ", "Baz talk")),
                          {2, 280, 5, 0}, 0x0001, "2:280/5 1234abcd"));
  EXPECT_FALSE(FileExists(dir / "net/5.MSG"));
  EXPECT_NE(r.out.find("Msg: 1  Node: 2:280/5\n"), std::string::npos) << r.out;
}

TEST_F(RequestE2E, DefaultEntriesAndListSwitches) {
  Hub(";Node *\r\n;NodePass one\r\n;Node *\r\n;NodePass two\r\n;NodeGrps B\r\n"
      ";Node 2:280/5\r\n");
  // One request a run. A sender on the second default entry: its groups, its own (point)
  // address, the header attribute of an unknown sender.
  Put(1, {{2, 281, 3, 4}, "TWO -LI", "+BAZ\r"});
  Orvek();
  // A request whose changes are not written yet stays for the next run: take it away.
  std::filesystem::remove(dir / "net/1.MSG");
  EXPECT_EQ(Msg(3),
            Reply(3, "Your Orvek Request", Table() + Row("BAZ", "Added"), {2, 281, 3, 4}, 0x0381));
  EXPECT_EQ(Msg(4),
            Reply(4, "Linked Area List Request", Listing(Echo("BAZ", "Baz talk")), {2, 281, 3, 4}));
  // The first entry's password does not open the second entry's groups.
  Put(5, {{2, 281, 3, 5}, "one", "+BAZ\r"});
  Orvek();
  EXPECT_FALSE(FileExists(dir / "net/5.MSG"));  // it changed nothing: disposed of
  EXPECT_EQ(Msg(6), Reply(6, "Your Orvek Request", Table() + Row("BAZ", "Unchanged-Not in group"),
                          {2, 281, 3, 5}, 0x0381));
  // -LI versus -L, and %LIST with %LINKED: both lists share the first message.
  Put(7, {{2, 280, 5, 0}, "-LIST", ""});
  Orvek();
  EXPECT_EQ(Msg(8), Reply(8, "Your Orvek Request", Listing(Echo("BAR", "Bar talk"))));
  Put(9, {{2, 280, 5, 0}, "-L", ""});
  Orvek();
  EXPECT_EQ(Msg(10), Reply(10, "Your Orvek Request",
                           Listing(Echo("FOO", "Foo talk") + Echo("BAR", "Bar talk") +
                                   Echo("BAZ", "Baz talk"))));
  Put(11, {{2, 280, 5, 0}, "", "%LIST\r%LINKED\r"});
  Orvek();
  EXPECT_EQ(Msg(12), Reply(12, "Your Orvek Request",
                           Listing(Echo("BAR", "Bar talk")) +
                               Listing(Echo("FOO", "Foo talk") + Echo("BAR", "Bar talk") +
                                       Echo("BAZ", "Baz talk"))));
  EXPECT_FALSE(FileExists(dir / "net/13.MSG"));
}

TEST_F(RequestE2E, ChangeLanguageSwitchesTheRestOfTheReply) {
  std::string ger;
  for (int i = 0; i < 40; ++i) ger += "Text " + std::to_string(i) + "\r\n";
  WriteFile(dir / "ger.lng", ger);
  Hub(";OrvekLang ger.lng GERMAN\r\n;Node 2:280/5\r\n");
  Put(1, {{2, 280, 5, 0}, "-L", "+FOO\r%CHANGE LANG ger\r+BAR\r"});
  Orvek();
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + Row("FOO", "Added") + "*Text 29" + std::string(12, ' ') +
                              "  Text 28\r" + Row("BAR", "Text 12")));
  // The follow-up message too: its subject and listing header.
  EXPECT_EQ(Msg(4), Reply(4, "Text 21",
                          "Text 16 2:280/1\r\r" + Echo("FOO", "Foo talk") +
                              Echo("BAR", "Bar talk") + Echo("BAZ", "Baz talk")));
  EXPECT_NE(ReadFile(dir / "Squish.cfg").find("GER"), std::string::npos);
}

TEST_F(RequestE2E, RescanWithAndWithoutAProgram) {
  Hub(";Node 2:280/5\r\n");
  Put(1, {{2, 280, 5, 0}, "-R", "+BAR\r"});
  Orvek();
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request", Table() + Row("BAR", "Rescan not available")));

  WriteFile(dir / "rescan.sh", "echo \"$@\" > args.txt\ncat echotoss.log >> args.txt\n");
  ::chmod((dir / "rescan.sh").c_str(), 0755);
  std::string cfg = ReadFile(dir / "Squish.cfg");
  WriteFile(dir / "Squish.cfg", cfg + ";Rescan ./rescan.sh -x echotoss.log\r\n");
  Put(4, {{2, 280, 5, 0}, "-R", "+BAR\r+FOO\r"});
  Orvek();
  EXPECT_EQ(Msg(5),
            Reply(5, "Your Orvek Request",
                  Table() + Row("BAR", "Rescaned") + Row("FOO", "Not rescaned (Area not linked)")));
  EXPECT_EQ(ReadFile(dir / "args.txt"), "-cSquish.cfg -x echotoss.log 2:280/5\nBAR\r\n");
}

TEST_F(RequestE2E, StarAndBangNodesAndForwardingToTheFirstUplink) {
  WriteFile(dir / "up1.lst", "NEW.AREA From the first uplink\r\n");
  WriteFile(dir / "up2.lst", "NEW.AREA From the second uplink\r\n");
  Hub(";FwrdQue fwd.que\r\n"
      ";Node 2:280/10\r\n;NodeFwrd up1.lst UPPASS\r\n"
      ";Node 2:280/20\r\n;NodeFwrd up2.lst\r\n"
      ";Node 2:280/5\r\n;NodeGrps *\r\n"
      ";Node 2:280/6\r\n;NodeGrps !\r\n"
      ";Node 2:280/8\r\n");
  Put(1, {{2, 280, 5, 0}, "", "+NEW.AREA\r"});
  Orvek();
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          Table() + Row("NEW.AREA", "Sorry, your node cannot area forward.")));
  EXPECT_FALSE(FileExists(dir / "fwd.que"));
  Put(4, {{2, 280, 6, 0}, "", "+NEW.AREA\r+FOO\r-BAR\r"});
  Orvek();
  EXPECT_EQ(Msg(5), Reply(5, "Your Orvek Request",
                          Table() + Row("NEW.AREA", "Area forwarded.") +
                              Row("FOO", "Sorry, your node cannot request additional areas") +
                              Row("BAR", "Already unlinked"),
                          {2, 280, 6, 0}));
  // The request to the first uplink, written while the reply is open.
  std::string up = Msg(6);
  ASSERT_GE(up.size(), kFidoMsgSize);
  fidomsg h;
  DecodeFidoMsg(reinterpret_cast<const unsigned char*>(up.data()), h);
  EXPECT_EQ(h.destnode, 10);
  EXPECT_EQ(h.subject.str(), "UPPASS");
  EXPECT_EQ(h.to.str(), "AreaFix");
  EXPECT_EQ(up.substr(up.size() - 13), "NEW.AREA\r---\r");
  // A second downlink for the queued area: queued, answered, not asked again.
  Put(7, {{2, 280, 8, 0}, "", "+NEW.AREA\r"});
  Orvek();
  EXPECT_EQ(Msg(8), Reply(8, "Your Orvek Request", Table() + Row("NEW.AREA", "Area forwarded."),
                          {2, 280, 8, 0}));
  EXPECT_FALSE(FileExists(dir / "net/9.MSG"));
  std::string q = ReadFile(dir / "fwd.que");
  ASSERT_EQ(q.size(), 2 * kQueRecLen);
  areafwrd_t rec;
  rec.Decode(reinterpret_cast<const unsigned char*>(q.data() + kQueRecLen));
  EXPECT_EQ(rec.downlink, (fidonode{2, 280, 8, 0}));
  EXPECT_EQ(rec.uplink, (fidonode{2, 280, 10, 0}));
  EXPECT_EQ(rec.desc.str(), "From the first uplink");
}

// A stranger served under the default entry (anyone who knows its password): its %CHANGE
// lines have nowhere to be stored, and an area an uplink offers could never be linked to
// it. The reply says so, and no file of the hub but the netmail area is touched: no
// rewrite, no backup replaced, no queue record, no request to the uplink, exit code 0.
TEST_F(RequestE2E, AStrangerChangesNothingOnDisk) {
  WriteFile(dir / "up.lst", "NEW.AREA New\r\n");
  Hub(";FwrdQue fwd.que\r\n;Node 2:280/10\r\n;NodeFwrd up.lst UPPASS\r\n"
      ";Node *\r\n;NodePass open\r\n");
  WriteFile(dir / "Squish.OLD", "the sysop's last resort\r\n");
  const fidonode stranger{2, 281, 3, 0};
  Put(1, {stranger, "open", "%CHANGE PASS X\r%CHANGE LANG ENG\r+NEW.AREA\r+NOSUCH\r"});
  auto hub = [&] {
    std::map<std::string, std::string> files = Snapshot(dir.path());
    // The netmail area and the MSGID serial kept for the reply are the run's to write.
    std::erase_if(files, [](const auto& f) {
      return f.first.rfind("net/", 0) == 0 || f.first == "orvek.msgid";
    });
    return files;
  };
  std::map<std::string, std::string> before = hub();
  before.emplace("orvek.lck", "");  // the run lock's file, made once
  RunResult r = Orvek();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(hub(), before);
  const std::string refused =
      "%CHANGE" + std::string(13, ' ') + "  You cannot change your settings!\r";
  EXPECT_EQ(Msg(3), Reply(3, "Your Orvek Request",
                          refused + refused + Table() +
                              Row("NEW.AREA", "Sorry, your node cannot area forward.") +
                              Row("NOSUCH", "Not found"),
                          stranger, 0x0381));
  EXPECT_FALSE(FileExists(dir / "net/1.MSG"));  // answered and removed
  EXPECT_FALSE(FileExists(dir / "net/4.MSG"));  // nothing went to the uplink
}

// Tags an uplink offers that are long or begin with a character a request line gives a
// meaning to, with a description full of control bytes, on their whole road: forwarded
// (or refused at once when the hub cannot carry them), confirmed and created, linked, and
// given up again, each by its full text; the configuration checked byte for byte after
// every run.
TEST_F(RequestE2E, LongAndOddTagsFromForwardToRemoval) {
  const std::string cut = "LONG." + std::string(26, 'A');  // 31 characters
  const std::string have = cut + ".AREA.ONE";              // configured, 40 characters
  const std::string alike = cut + ".AREA.TWO";             // alike in its first 31
  const std::string fresh = "LONG." + std::string(26, 'C') + ".AREA.NEW";
  const std::string too_long = "LONG." + std::string(43, 'L');  // 48: more than a record holds
  const fidonode up{2, 280, 10, 0}, down{2, 280, 5, 0};
  WriteFile(dir / "up.lst", alike + " Cut like another\r\n" + fresh +
                                " x\rEchoArea INJECTED inj 2:280/5\r\x01PID: X\x1b[31m\x07 end\r\n"
                                "-DASH.AREA Dash\r\n%PCT.AREA Percent\r\n" +
                                too_long + " Too long\r\n");
  ::mkdir((dir / "echo").c_str(), 0755);
  Hub(";FwrdQue fwd.que\r\nEchoArea " + have + " echo/LONG 2:280/10\r\n" +
      ";Node 2:280/10\r\n;NodeFwrd up.lst UPPASS -D\r\n;NodeFwrdOpt echo -0\r\n"
      ";Node 2:280/5\r\n");
  const std::string cfg0 = ReadFile(dir / "Squish.cfg");
  // Every message of the netmail area to `to`, kludge lines left out, by number.
  auto to = [&](const fidonode& n) {
    std::map<int, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir / "net")) {
      std::string m = ReadFile(e.path().string());
      fidomsg h;
      if (m.size() < kFidoMsgSize) continue;
      DecodeFidoMsg(reinterpret_cast<const unsigned char*>(m.data()), h);
      if (h.destnode != n.node) continue;
      std::string text;
      for (size_t at = kFidoMsgSize; at < m.size();) {
        size_t end = m.find('\r', at);
        end = end == std::string::npos ? m.size() : end + 1;
        if (m[at] != '\x01') text += m.substr(at, end - at);
        at = end;
      }
      out[std::stoi(e.path().stem().string())] = text;
    }
    return out;
  };
  auto texts = [](const std::map<int, std::string>& m) {
    std::vector<std::string> v;
    for (const auto& [num, text] : m) v.push_back(text);
    return v;
  };

  // 1. The request: the configured long tag is found in full; what can be carried whole
  // goes to the uplink, what cannot is refused with the reason.
  Put(1, {down, "",
          "+" + have + "\r+" + alike + "\r+" + fresh + "\r+-DASH.AREA\r+%PCT.AREA\r+" + too_long +
              "\r"});
  RunResult r = Orvek();
  EXPECT_EQ(r.code, 2);
  const std::string refused = "Sorry, tag too long to forward";
  EXPECT_EQ(texts(to(down)),
            (std::vector<std::string>{
                Table() + Row(have, "Added") + Row(alike, refused) + Row(fresh, "Area forwarded.") +
                Row("-DASH.AREA", "Area forwarded.") + Row("%PCT.AREA", "Area forwarded.") +
                Row(too_long, refused) + "\r--- Orvek v" + kVersionText + "\r"}));
  EXPECT_EQ(texts(to(up)), (std::vector<std::string>{fresh + "\r---\r", "+-DASH.AREA\r---\r",
                                                     "+%PCT.AREA\r---\r"}));
  std::string cfg1 = cfg0;
  const std::string line0 = have + " echo/LONG 2:280/10\r\n";
  cfg1.replace(cfg1.find(line0), line0.size(), have + "\techo/LONG\t2:280/10 5 \r\n");
  EXPECT_EQ(ReadFile(dir / "Squish.cfg"), cfg1);
  EXPECT_NE(r.out.find("?  " + alike + " Tag too long to forward (2:280/5)\n"), std::string::npos);
  std::string q = ReadFile(dir / "fwd.que");
  ASSERT_EQ(q.size(), 3 * kQueRecLen);
  areafwrd_t rec;
  rec.Decode(reinterpret_cast<const unsigned char*>(q.data()));
  EXPECT_EQ(rec.name.str(), fresh);
  for (const auto& f : std::filesystem::directory_iterator(dir / "net"))
    std::filesystem::remove(f.path());

  // 2. The uplink confirms the three: each area is created under its whole tag and a path
  // of its own, its description without a control byte, and the node is linked.
  fidomsg c;
  c.from = "AreaFix";
  c.to = "Sysop";
  setorig(c, up);
  setdest(c, {2, 280, 1, 0});
  unsigned char b[kFidoMsgSize];
  EncodeFidoMsg(c, b);
  WriteFile(dir / "net/1.MSG", std::string(reinterpret_cast<char*>(b), sizeof b) + fresh +
                                   " ADDED\r-DASH.AREA ADDED\rADDED %PCT.AREA\r" +
                                   std::string(1, '\0'));
  r = Orvek();
  EXPECT_EQ(r.code, 2);
  const std::string cfg2 =
      cfg1 + "\r\nEchoArea " + fresh + "\techo/LONG_" + std::string(26, 'C') +
      "_AREA_NEW\t-0 2:280/10 5 \r\n"
      ";EchoSDesc x EchoArea INJECTED inj 2:280/5  PID: X [31m  end\r\n"
      ";EchoGrp -\r\n"
      "\r\nEchoArea -DASH.AREA\techo/-DASH\t-0 2:280/10 5 \r\n;EchoSDesc Dash\r\n;EchoGrp -\r\n"
      "\r\nEchoArea %PCT.AREA\techo/%PCT\t-0 2:280/10 5 \r\n;EchoSDesc Percent\r\n"
      ";EchoGrp -\r\n";
  EXPECT_EQ(ReadFile(dir / "Squish.cfg"), cfg2);
  EXPECT_TRUE(
      std::filesystem::is_directory(dir / ("echo/LONG_" + std::string(26, 'C') + "_AREA_NEW")));
  EXPECT_FALSE(FileExists(dir / "net/1.MSG"));  // the confirmation has done its work
  EXPECT_EQ(texts(to(down)),
            (std::vector<std::string>{
                Table() + Row(fresh, "Added") + "\r--- Orvek v" + kVersionText + "\r",
                Table() + Row("-DASH.AREA", "Added") + "\r--- Orvek v" + kVersionText + "\r",
                Table() + Row("%PCT.AREA", "Added") + "\r--- Orvek v" + kVersionText + "\r"}));
  q = ReadFile(dir / "fwd.que");
  ASSERT_EQ(q.size(), 3 * kQueRecLen);
  for (size_t at = 0; at < q.size(); at += kQueRecLen) EXPECT_EQ(q[at], 1);
  for (const auto& f : std::filesystem::directory_iterator(dir / "net"))
    std::filesystem::remove(f.path());

  // 3. The node unlinks them: left with the uplink alone, each is given up by its whole
  // tag, and its lines go.
  Put(1, {down, "", "-" + fresh + "\r--DASH.AREA\r-%PCT.AREA\r"});
  r = Orvek();
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(texts(to(up)), (std::vector<std::string>{"-" + fresh + "\r---\r", "--DASH.AREA\r---\r",
                                                     "-%PCT.AREA\r---\r"}));
  EXPECT_NE(r.out.find(": Sent message to 2:280/10 (Killed empty area '" + fresh + "')\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir / "Squish.cfg"), cfg1 + "\r\n\r\n\r\n");
}

// The same road through a Squish netmail base: the request is read from the base, the
// reply is appended to it as a frame of its own, and the request is removed.
class RequestSquishE2E : public ::testing::Test {
 protected:
  struct Frame {
    uint32_t at = 0;
    std::string hdr;   // the 28-byte frame header
    std::string xmsg;  // the 238-byte message header
    std::string ctrl;  // control information, its NUL included
    std::string text;
  };
  void Hub(const std::string& extra_cfg, const std::vector<SqMsg>& requests) {
    WriteFile(dir / "Squish.cfg",
              "ADDRESS 2:280/1\r\n"
              "NETAREA NETMAIL net -$\r\n"
              "EchoArea FOO foo 2:280/7\r\n"
              ";EchoSDesc Foo talk\r\n"
              "EchoArea BAR bar 2:280/5\r\n"
              ";EchoSDesc Bar talk\r\n" +
                  extra_cfg);
    WriteBase(dir / "net", BuildBase(requests));
  }
  RunResult Orvek() { return orvek::testing::Run(BinPath("orvek"), {"Squish.cfg"}, dir.path()); }
  // The frames of the message chain, in chain order.
  std::vector<Frame> Messages() {
    std::string d = ReadFileBytes(dir / "net.SQD");
    std::vector<Frame> v;
    for (uint32_t at = d.size() >= 256 ? G32(d, kBegin) : 0;
         at != 0 && at + 28 + 238 <= d.size() && v.size() < 20; at = G32(d, at + 4)) {
      Frame f;
      f.at = at;
      f.hdr = d.substr(at, 28);
      uint32_t len = G32(d, at + 16), clen = G32(d, at + 20);
      if (at + 28 + len > d.size() || len < 238 + clen) break;
      f.xmsg = d.substr(at + 28, 238);
      f.ctrl = d.substr(at + 28 + 238, clen);
      f.text = d.substr(at + 28 + 238 + clen, len - 238 - clen);
      v.push_back(f);
    }
    return v;
  }
  // The message header the writer makes at the fixed clock (5 Mar 1993 09:07:03 UTC).
  static std::string Xmsg(uint32_t attr, const std::string& from, const std::string& to,
                          const std::string& subj, fidonode orig, fidonode dest, uint32_t replyto) {
    std::string x(238, '\0');
    P32(x, 0, attr | 0x0100);  // written here: Local
    PText(x, 4, 36, from);
    PText(x, 40, 36, to);
    PText(x, 76, 72, subj);
    const uint16_t a[8] = {orig.zone, orig.net, orig.node, orig.point,
                           dest.zone, dest.net, dest.node, dest.point};
    for (int i = 0; i < 8; ++i) P16(x, 148 + 2 * i, a[i]);
    P16(x, 164, 0x1A65);  // 5 Mar 1993
    P16(x, 166, 0x48E1);  // 09:07:02, seconds halved
    P32(x, 174, replyto);
    PText(x, 218, 20, "05 Mar 93  09:07:03");
    return x;
  }
  // The serial is the clock plus the message's unique id.
  static std::string Ctrl(const std::string& reply_to, const std::string& orig, uint32_t uid) {
    std::string c = reply_to.empty() ? "" : "\x01REPLY: " + reply_to;
    return c + "\x01MSGID: " + orig + strf(" %08x", 731322423u + uid) + "\x01PID: ORVEK " +
           kVersionText + std::string(1, '\0');
  }
  static std::string Table() {
    return "Area" + std::string(16, ' ') + "  Status\r" + std::string(20, '-') + "  " +
           std::string(28, '-') + "\r";
  }
  static std::string Row(const std::string& area, const std::string& status) {
    return area + std::string(area.size() < 20 ? 20 - area.size() : 0, ' ') + "  " + status + "\r";
  }

  TempDir dir;
};

TEST_F(RequestSquishE2E, ReplyFrameAndRequestRemoved) {
  SqMsg req;
  req.ctrl = "\x01MSGID: 2:280/5 1234abcd";
  req.body = "+bar\r-FOO\r+NOSUCH\r";  // changes nothing, so it is removed in this run
  Hub(";Node 2:280/5\r\n;NodePass Secret\r\n", {req});
  const size_t old_end = ReadFileBytes(dir / "net.SQD").size();
  RunResult r = Orvek();
  EXPECT_EQ(r.code, 0) << r.err;  // nothing changed: nothing rewritten
  EXPECT_NE(r.out.find("Msg: 0  Node: 2:280/5\n"), std::string::npos) << r.out;

  std::vector<Frame> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  const std::string text = Table() + Row("BAR", "Already linked") + Row("FOO", "Already unlinked") +
                           Row("NOSUCH", "Not found") + "\r--- Orvek v" + kVersionText + "\r";
  const std::string ctrl = Ctrl("2:280/5 1234abcd", "2:280/1", 100);
  const std::string xmsg =
      Xmsg(0x0001, "AreaFix", "Node Five", "Your Orvek Request", {2, 280, 1, 0}, {2, 280, 5, 0}, 1);
  // The reply is appended after the removed request; it is the only frame of the chain.
  EXPECT_EQ(m[0].at, old_end);
  EXPECT_EQ(m[0].hdr, FrameHdr(0, 0, static_cast<uint32_t>(238 + ctrl.size() + text.size()),
                               static_cast<uint32_t>(ctrl.size()), 0));
  EXPECT_EQ(m[0].xmsg, xmsg);
  EXPECT_EQ(m[0].ctrl, ctrl);
  EXPECT_EQ(m[0].text, text);

  const std::string d = ReadFileBytes(dir / "net.SQD");
  EXPECT_EQ(G32(d, kNumMsg), 1u);
  EXPECT_EQ(G32(d, kHighMsg), 1u);
  EXPECT_EQ(G32(d, kUid), 101u);
  EXPECT_EQ(G32(d, kFree), 256u);  // the request's frame
  EXPECT_EQ(G32(d, kLastFree), 256u);
  EXPECT_EQ(G16(d, 256 + 24), 1);
  EXPECT_EQ(G32(d, kEnd), d.size());
  const std::string x = ReadFileBytes(dir / "net.SQI");
  // The reply was added behind the request, whose removal then moved it down one place.
  ASSERT_EQ(x.size(), 24u);
  EXPECT_EQ(G32(x, 0), old_end);
  EXPECT_EQ(G32(x, 4), 100u);
  EXPECT_EQ(G32(x, 8), SquishHash("Node Five"));
  EXPECT_EQ(x.substr(12), std::string(12, '\0'));
}

TEST_F(RequestSquishE2E, ListInASecondFrameAndUnknownSender) {
  SqMsg list;  // a node without password: the subject holds only switches
  list.subj = "-L";
  list.body = "+BAR\r";
  SqMsg stranger;
  stranger.from = "Stranger";
  stranger.orig[2] = 99;
  stranger.body = "+FOO\r";
  Hub(";Node 2:280/5\r\n", {list, stranger});
  Orvek();
  std::vector<Frame> m = Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].xmsg, Xmsg(0x0001, "AreaFix", "Node Five", "Your Orvek Request", {2, 280, 1, 0},
                            {2, 280, 5, 0}, 1));
  EXPECT_EQ(m[0].text,
            Table() + Row("BAR", "Already linked") + "\r--- Orvek v" + kVersionText + "\r");
  EXPECT_EQ(m[1].xmsg, Xmsg(0x0001, "AreaFix", "Node Five", "Area List Request", {2, 280, 1, 0},
                            {2, 280, 5, 0}, 1));
  EXPECT_EQ(m[1].ctrl, Ctrl("", "2:280/1", 101));
  EXPECT_EQ(m[1].text, "Areas available from 2:280/1\r\rFOO" + std::string(17, ' ') +
                           " Foo talk\rBAR" + std::string(17, ' ') + " Bar talk\r\r--- Orvek v" +
                           kVersionText + "\r");
  // The second request was read at position 1 (message number 2).
  EXPECT_EQ(m[2].xmsg, Xmsg(0x0381, "AreaFix", "Stranger", "Your Orvek Request", {2, 280, 1, 0},
                            {2, 280, 99, 0}, 2));
  EXPECT_EQ(m[2].text,
            "Your node is unknown!\rPlease netmail the sysop and ask to be added.\r\r--- Orvek v" +
                kVersionText + "\r");
  EXPECT_EQ(G32(ReadFileBytes(dir / "net.SQD"), kNumMsg), 3u);
}

TEST_F(RequestSquishE2E, ForwardRequestFollowsTheReply) {
  WriteFile(dir / "up.lst", "NEW.AREA From the uplink\r\n");
  SqMsg req;
  req.subj = "";
  req.body = "+NEW.AREA\r";
  Hub(";FwrdQue fwd.que\r\n;Node 2:280/10\r\n;NodeFwrd up.lst UPPASS\r\n;Node 2:280/5\r\n", {req});
  Orvek();
  std::vector<Frame> m = Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].text,
            Table() + Row("NEW.AREA", "Area forwarded.") + "\r--- Orvek v" + kVersionText + "\r");
  // The request to the uplink's area manager: no REPLY, no tear line.
  EXPECT_EQ(m[1].xmsg, Xmsg(0x0001, "Sysop of 2:280/1.0", "AreaFix", "UPPASS", {2, 280, 1, 0},
                            {2, 280, 10, 0}, 1));
  EXPECT_EQ(m[1].ctrl, Ctrl("", "2:280/1", 101));
  EXPECT_EQ(m[1].text, "NEW.AREA\r---\r");
  // The queue record, byte for byte.
  std::string rec(kQueRecLen, '\0');
  PText(rec, 1, 48, "NEW.AREA");
  PText(rec, 49, 80, "From the uplink");
  const uint16_t addrs[4][4] = {{2, 280, 10, 0}, {2, 280, 1, 0}, {2, 280, 5, 0}, {2, 280, 1, 0}};
  const size_t at[4] = {129, 137, 145, 189};  // uplink, mynode, downlink, callednode
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) P16(rec, at[i] + 2 * j, addrs[i][j]);
  PText(rec, 153, 36, "Node Five");
  PText(rec, 197, 16, "AreaFix");
  EXPECT_EQ(ReadFile(dir / "fwd.que"), rec);
}

}  // namespace
}  // namespace orvek::testing
