// Orvek beside a real tosser, CrashMail II (Debian package crashmail), both ways, set up
// as the manual's recipe says (docs/orvek.md, "Beside a tosser"):
//
// - Out: orvek answers requests in a *.MSG directory, CrashMail scans the directory and
//   packs what it finds, and the packets are read back here (type 2+, FTS-0001 and
//   FSC-0039) to see that every message reached its address (zone, net, node and point,
//   through INTL, FMPT and TOPT) with its names, subject, kludges and text intact.
// - In: a node's request made into a packet by crashwrite, tossed by CrashMail into the
//   netmail directory (CrashMail marks what it tosses Sent and not Local), answered by
//   orvek, the links carried into CrashMail's own area list, and the replies and an
//   uplink's echomail packed for the node.
//
// CrashMail on Linux opens only *.msg files named in lower case (LowerCaseMsg) and exports
// only netmail that carries the Local attribute, which every message Orvek writes has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "orvek/core/address.h"
#include "orvek/platform/bytes.h"
#include "tests/support/test_util.h"
#include "tools/msgsrc.h"

namespace orvek {
void PrintTo(const fidonode& n, std::ostream* os) { *os << pnode(n); }
}  // namespace orvek

namespace orvek::testing {
namespace {

// The path of an installed program, "" when it is not on the PATH.
std::string Installed(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string p = dirs.substr(at, end - at) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
    at = end + 1;
  }
  return "";
}

std::string Crashmail() { return Installed("crashmail"); }

const char kSquishCfg[] =
    "Address 2:280/1\r\n"
    "Address 2:280/100.8\r\n"  // the hub is a point of its uplink, too
    "NetArea NETMAIL netmail\r\n"
    "LogFile orvek.log\r\n"
    ";FwrdQue orvek.que\r\n"
    ";LowerCaseMsg\r\n"
    ";Node 2:280/5\r\n;NodePass P5\r\n"
    ";Node 2:280/5.7\r\n;NodePass P57\r\n"
    ";Node 1:100/200\r\n;NodePass P1\r\n"
    ";Node 2:280/100\r\n"
    ";NodeFwrd uplink.lst UPPASS -N2:280/100.8\r\n"
    "EchoArea FOO foo 2:280/100\r\n"
    "EchoArea BAR bar 2:280/100 5\r\n";

// The requests: a node, a point, a node in another zone, and a request the hub passes on
// to its uplink.
const char kRequests[] =
    "file netmail/3.MSG\n"
    "from Bob Node, 2:280/5\nto AreaFix, 2:280/1\nsubject P5\n"
    "kludge MSGID: 2:280/5 11110001\n"
    "text\n+FOO\n+BAR\n+LINUX.ECHO\n.\n"
    "file netmail/4.MSG\n"
    "from Pat Point, 2:280/5.7\nto Orvek, 2:280/1\nsubject P57 -Q\n"
    "kludge MSGID: 2:280/5.7 11110002\n"
    "text\n+FOO\n.\n"
    "file netmail/5.MSG\n"
    "from Zed Zone, 1:100/200\nto AreaFix, 2:280/1\nsubject P1\n"
    "kludge MSGID: 1:100/200 11110003\n"
    "text\n-BAR\n.\n";

struct Packed {
  fidonode orig, dest;  // after INTL, FMPT and TOPT
  std::string from, to, subject, text;
  uint16_t attr = 0;
};

// Reads a NUL-terminated field of at most `max` bytes; false past the end of the data.
bool TakeField(const std::string& b, size_t& at, size_t max, std::string& out) {
  size_t end = b.find('\0', at);
  if (end == std::string::npos || end - at > max) return false;
  out = b.substr(at, end - at);
  at = end + 1;
  return true;
}

// The messages of a type 2+ packet. Zones and points come from the message's own INTL,
// FMPT and TOPT, else from the packet header (FTS-4001).
std::vector<Packed> ReadPacket(const std::string& b) {
  std::vector<Packed> out;
  auto U = [&b](size_t at) { return reinterpret_cast<const unsigned char*>(b.data()) + at; };
  EXPECT_GE(b.size(), 60u);
  if (b.size() < 60) return out;
  EXPECT_EQ(Get16(U(18)), 2u);      // packet type 2
  EXPECT_EQ(Get16(U(44)) & 1, 1u);  // capability word: 2+
  EXPECT_EQ(Get16(U(40)), (Get16(U(44)) >> 8) | ((Get16(U(44)) & 0xFF) << 8));
  uint16_t ozone = Get16(U(34)), dzone = Get16(U(36));
  size_t at = 58;
  while (at + 2 <= b.size() && Get16(U(at)) == 2) {
    if (at + 34 > b.size()) break;
    Packed m;
    m.orig = {ozone, Get16(U(at + 6)), Get16(U(at + 2)), 0};
    m.dest = {dzone, Get16(U(at + 8)), Get16(U(at + 4)), 0};
    m.attr = Get16(U(at + 10));
    at += 14 + 20;  // header words, then the fixed 20-byte date
    if (!TakeField(b, at, 35, m.to) || !TakeField(b, at, 35, m.from) ||
        !TakeField(b, at, 71, m.subject) || !TakeField(b, at, b.size(), m.text)) {
      ADD_FAILURE() << "a message runs past the end of the packet";
      break;
    }
    // The kludge lines of the text (each 0x01, text, CR) give zones and points.
    for (size_t p = 0; p < m.text.size();) {
      size_t end = m.text.find('\r', p);
      if (end == std::string::npos) end = m.text.size();
      std::string line = m.text.substr(p, end - p);
      p = end + 1;
      unsigned z1, n1, f1, z2, n2, f2, pt;
      if (std::sscanf(line.c_str(), "\x01INTL %u:%u/%u %u:%u/%u", &z1, &n1, &f1, &z2, &n2, &f2) ==
          6) {
        EXPECT_EQ(n1, m.dest.net);
        EXPECT_EQ(f1, m.dest.node);
        EXPECT_EQ(n2, m.orig.net);
        EXPECT_EQ(f2, m.orig.node);
        m.dest.zone = static_cast<uint16_t>(z1);
        m.orig.zone = static_cast<uint16_t>(z2);
      } else if (std::sscanf(line.c_str(), "\x01TOPT %u", &pt) == 1) {
        m.dest.point = static_cast<uint16_t>(pt);
      } else if (std::sscanf(line.c_str(),
                             "\x01"
                             "FMPT %u",
                             &pt) == 1) {
        m.orig.point = static_cast<uint16_t>(pt);
      }
    }
    out.push_back(m);
  }
  EXPECT_TRUE(at + 2 <= b.size() && Get16(U(at)) == 0) << "no packet end after the messages";
  return out;
}

std::string Kludge(const std::string& text, const std::string& name) {
  size_t at = text.find("\x01" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('\r', at) - at);
}

TEST(Tosser, CrashmailCarriesTheRepliesToTheirAddresses) {
  std::string crashmail = Crashmail();
  if (crashmail.empty())
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail, which .ci/run "
                    "installs): the test with a real tosser is skipped";
  TempDir dir;
  for (const char* d : {"netmail", "in", "out", "tmp", "cpk", "pkt", "bad"})
    ::mkdir((dir / d).c_str(), 0755);
  WriteFile(dir / "squish.cfg", kSquishCfg);
  WriteFile(dir / "uplink.lst", "LINUX.ECHO Linux users\r\n");
  std::vector<tools::MsgSpec> requests;
  std::string error;
  ASSERT_TRUE(tools::ParseMsgSpecs(kRequests, requests, error)) << error;
  PosixEnv env;
  for (const auto& r : requests) ASSERT_TRUE(tools::WriteMsgSpec(env, dir.path(), r, error));
  auto run = testing::Run(BinPath("orvek"), {"squish.cfg"}, dir.path());
  ASSERT_EQ(run.code, 2) << run.err;  // links changed: the configuration was rewritten

  // What orvek wrote, by MSGID, as it stands before the tosser sees it, under the
  // lower-case names CrashMail opens.
  std::map<std::string, std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(dir / "netmail")) {
    std::string bytes = ReadFile(e.path());
    ASSERT_GT(bytes.size(), 190u);
    std::string text = bytes.substr(190);
    written[Kludge(text, "MSGID")] = text;
    EXPECT_EQ(e.path().extension(), ".msg");
  }
  ASSERT_EQ(written.size(), 4u) << "three replies and one request to the uplink";

  WriteFile(dir / "crashmail.prefs",
            "SYSOP \"Test Sysop\"\nLOGFILE \"cm.log\"\nLOGLEVEL 6\nDUPEFILE \"cm.dupes\" 200\n"
            "DEFAULTZONE 2\nINBOUND \"in\"\nOUTBOUND \"out\"\nTEMPDIR \"tmp\"\n"
            "CREATEPKTDIR \"cpk\"\nPACKETDIR \"pkt\"\nSTATSFILE \"cm.stats\"\n"
            "AKA 2:280/1.0\nDOMAIN \"FidoNet\"\n"
            // Points get their mail through their boss, everybody else directly.
            "ROUTE \"*:*/*.*\" \"*:*/*.0\" 2:280/1.0\n"
            "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"netmail\"\n"
            "AREA \"BAD\" 2:280/1.0 MSG \"bad\"\n");
  auto cm = testing::Run(crashmail, {"SETTINGS", "crashmail.prefs", "SCAN"}, dir.path());
  ASSERT_EQ(cm.code, 0) << cm.out << cm.err;
  std::string log = ReadFile(dir / "cm.log");
  EXPECT_NE(log.find("4 messages exported"), std::string::npos) << log;

  // Unpacked netmail packets: <net><node>.out (.cut crash, .hut hold) in the outbound of
  // the main zone, "out", and of other zones, "out.001" and so on.
  std::map<std::string, Packed> packed;  // by MSGID
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || ext.size() != 4 || ext.substr(2) != "ut") continue;
    for (Packed& m : ReadPacket(ReadFile(e.path()))) packed[Kludge(m.text, "MSGID")] = m;
  }
  std::string ids;
  for (const auto& [id, m] : packed) ids += id + " -> " + m.to + "\n";
  ASSERT_EQ(packed.size(), 4u) << ids;

  const struct {
    std::string reply_to;  // MSGID of the request answered; empty for the uplink request
    fidonode dest, orig;
    std::string to, from, subject, line;  // `line`: one line of the text
  } want[] = {
      {"2:280/5 11110001",
       {2, 280, 5, 0},
       {2, 280, 1, 0},
       "Bob Node",
       "AreaFix",
       "Your Orvek Request",
       "LINUX.ECHO            Area forwarded."},
      {"2:280/5.7 11110002",
       {2, 280, 5, 7},
       {2, 280, 1, 0},
       "Pat Point",
       "Orvek",
       "Your Orvek Request",
       "* FOO                  "},
      {"1:100/200 11110003",
       {1, 100, 200, 0},
       {2, 280, 1, 0},
       "Zed Zone",
       "AreaFix",
       "Your Orvek Request",
       "BAR                   Already unlinked"},
      {"",
       {2, 280, 100, 0},
       {2, 280, 100, 8},
       "AreaFix",
       "Sysop of 2:280/100.8",
       "UPPASS",
       "LINUX.ECHO\r---\r"},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.to);
    const std::string* id = nullptr;
    for (const auto& [msgid, m] : packed)
      if (Kludge(m.text, "REPLY") == w.reply_to && m.to == w.to) id = &msgid;
    ASSERT_NE(id, nullptr) << "no packed message to " << w.to;
    const Packed& m = packed[*id];
    EXPECT_EQ(m.dest, w.dest);
    EXPECT_EQ(m.orig, w.orig);
    EXPECT_EQ(m.from, w.from);
    EXPECT_EQ(m.subject, w.subject);
    EXPECT_NE(m.text.find(w.line), std::string::npos) << m.text;
    EXPECT_EQ(m.attr & 1, 1) << "private";
    // The text is ours byte for byte; the tosser only adds its Via line.
    const std::string& ours = written[*id];
    ASSERT_GE(m.text.size(), ours.size());
    EXPECT_EQ(m.text.substr(0, ours.size()), ours);
    std::string added = m.text.substr(ours.size());
    EXPECT_EQ(added.rfind("\x01Via ", 0), 0u) << added;
    EXPECT_EQ(added.find('\r'), added.size() - 1) << added;
  }
}

// The manual's recipe gives the script the test uses, as it is in the sources.
TEST(Tosser, TheManualsRecipeHoldsTheAreaListScript) {
  const std::string manual = ReadFile(std::string(ORVEK_SOURCE_DIR) + "/docs/orvek.md");
  const size_t at = manual.find("```awk\n");
  ASSERT_NE(at, std::string::npos);
  const size_t end = manual.find("```\n", at + 7);
  EXPECT_EQ(manual.substr(at + 7, end - at - 7),
            ReadFile(std::string(ORVEK_SOURCE_DIR) + "/examples/crashmail/squish2cm.awk"));
}

// The fixed part of CrashMail's configuration on the hub 2:280/1; its areas are made from
// squish.cfg by examples/crashmail/squish2cm.awk (the manual's recipe).
const char kCrashmailHead[] =
    "SYSOP \"Test Sysop\"\nLOGFILE \"crashmail.log\"\nLOGLEVEL 6\n"
    "DUPEFILE \"crashmail.dupes\" 200\nDEFAULTZONE 2\nINBOUND \"in\"\nOUTBOUND \"out\"\n"
    "TEMPDIR \"tmp\"\nCREATEPKTDIR \"cpk\"\nPACKETDIR \"pkt\"\nSTATSFILE \"crashmail.stats\"\n"
    "AKA 2:280/1.0\nDOMAIN \"FidoNet\"\n"
    "NODE 2:280/5.0 \"\" \"\"\nNODE 2:280/100.0 \"\" \"\"\n"
    "ROUTE \"*:*/*.*\" \"*:*/*.0\" 2:280/1.0\n"
    "NETMAIL \"NETMAIL\" 2:280/1.0 MSG \"netmail\"\n"
    "AREA \"BAD\" 2:280/1.0 MSG \"bad\"\n";

const char kHubCfg[] =
    "Address 2:280/1\r\n"
    "NetArea NETMAIL netmail\r\n"
    "LogFile orvek.log\r\n"
    ";TossedSent\r\n"
    ";LowerCaseMsg\r\n"
    ";Node 2:280/5\r\n;NodePass P5\r\n"
    ";Node 2:280/100\r\n;NodePass UP\r\n"
    "EchoArea FOO echo/foo 2:280/100\r\n"
    "EchoArea BAR echo/bar 2:280/100 5\r\n"
    "EchoArea LOCAL echo/local -0 2:280/100 -x5\r\n";

// The messages of every packet CrashMail left for sending: unpacked netmail
// (<net><node>.?ut) and packets sent unpacked (pkt/*.pkt).
std::vector<Packed> Packets(const std::string& dir) {
  std::vector<Packed> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    if (!e.is_regular_file()) continue;
    if (ext == ".pkt" || (ext.size() == 4 && ext.substr(2) == "ut"))
      for (Packed& m : ReadPacket(ReadFile(e.path()))) all.push_back(m);
  }
  return all;
}

// A node's request comes in as a packet and is tossed by CrashMail, which marks it Sent
// and not Local; with TossedSent orvek answers it, and with LowerCaseMsg CrashMail finds
// the replies. After exit code 2 the links go into CrashMail's own area list, as the
// recipe does it, and the node gets the replies and the echomail of the area it asked
// for, and nothing more.
TEST(Tosser, ARequestTossedInIsAnsweredAndTheNodeGetsItsAreas) {
  const std::string crashmail = Crashmail(), crashwrite = Installed("crashwrite");
  if (crashmail.empty() || crashwrite.empty())
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail, which .ci/run "
                    "installs): the test with a real tosser is skipped";
  TempDir dir;
  for (const char* d : {"netmail", "in", "out", "tmp", "cpk", "pkt", "bad", "echo", "sent"})
    ::mkdir((dir / d).c_str(), 0755);
  WriteFile(dir / "squish.cfg", kHubCfg);
  WriteFile(dir / "crashmail.head", kCrashmailHead);
  // The recipe's step after exit code 2 (and before the first run).
  const std::string areas = std::string("{ cat crashmail.head; awk -f ") + ORVEK_SOURCE_DIR +
                            "/examples/crashmail/squish2cm.awk squish.cfg; } > crashmail.new && "
                            "mv crashmail.new crashmail.prefs";
  auto sh = [&](const std::string& cmd) {
    auto r = testing::Run("/bin/sh", {"-c", cmd}, dir.path());
    EXPECT_EQ(r.code, 0) << cmd << "\n" << r.out << r.err;
  };
  auto cm = [&](const char* what) {
    auto r = testing::Run(crashmail, {"SETTINGS", "crashmail.prefs", what}, dir.path());
    ASSERT_EQ(r.code, 0) << what << "\n" << r.out << r.err << ReadFile(dir / "crashmail.log");
  };
  auto write = [&](std::vector<std::string> args, const std::string& text) {
    WriteFile(dir / "text.txt", text);
    args.insert(args.begin(), {"DIR", "in"});
    args.insert(args.end(), {"TEXT", "text.txt"});
    auto r = testing::Run(crashwrite, args, dir.path());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  };
  sh(areas);
  EXPECT_NE(ReadFile(dir / "crashmail.prefs")
                .find("\nAREA \"LOCAL\" 2:280/1.0\nEXPORT 2:280/100.0 !2:280/5.0\n"),
            std::string::npos)
      << ReadFile(dir / "crashmail.prefs");

  // Two requests, from the node and from a system the hub does not know.
  write({"FROMNAME", "Bob Node", "FROMADDR", "2:280/5", "TONAME", "AreaFix", "TOADDR", "2:280/1",
         "SUBJECT", "P5"},
        "+FOO\r\n-BAR\r\n+NO.SUCH\r\n");
  write({"FROMNAME", "Stranger", "FROMADDR", "2:280/77", "TONAME", "AreaFix", "TOADDR", "2:280/1",
         "SUBJECT", "x"},
        "+FOO\r\n");
  cm("TOSS");
  std::map<std::string, std::string> msgids;  // of the requests, by sender
  for (const auto& e : std::filesystem::directory_iterator(dir / "netmail")) {
    std::string bytes = ReadFile(e.path());
    ASSERT_GT(bytes.size(), 190u);
    fidomsg h;
    DecodeFidoMsg(reinterpret_cast<const unsigned char*>(bytes.data()), h);
    EXPECT_EQ(h.attribute & 0x0108, 0x0008) << "tossed: Sent, not Local";
    msgids[h.from.str()] = Kludge(bytes.substr(190), "MSGID");
  }
  ASSERT_EQ(msgids.size(), 2u);

  auto run = testing::Run(BinPath("orvek"), {"squish.cfg"}, dir.path());
  ASSERT_EQ(run.code, 2) << run.out << run.err;
  EXPECT_EQ(run.err.find("TossedSent"), std::string::npos);
  // The configuration holds the links; the requests are gone, the replies are there.
  const std::string cfg = ReadFile(dir / "squish.cfg");
  EXPECT_NE(cfg.find("EchoArea FOO\techo/foo\t2:280/100 5 \r\n"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("EchoArea BAR\techo/bar\t2:280/100 \r\n"), std::string::npos) << cfg;
  std::map<std::string, std::string> written;  // our replies' texts, by recipient
  for (const auto& e : std::filesystem::directory_iterator(dir / "netmail")) {
    EXPECT_EQ(e.path().extension(), ".msg");
    std::string bytes = ReadFile(e.path());
    fidomsg h;
    DecodeFidoMsg(reinterpret_cast<const unsigned char*>(bytes.data()), h);
    EXPECT_EQ(h.attribute & 0x0108, 0x0100) << "written here: Local, not Sent";
    written[h.to.str()] = bytes.substr(190);
  }
  ASSERT_EQ(written.size(), 2u);

  // CrashMail's own area list gets the links; the uplink's echomail in FOO now goes to the
  // node too.
  sh(areas);
  EXPECT_NE(ReadFile(dir / "crashmail.prefs")
                .find("\nAREA \"FOO\" 2:280/1.0 MSG \"echo/foo\"\nEXPORT 2:280/100.0 2:280/5.0\n"),
            std::string::npos);
  write({"FROMNAME", "Up Link", "FROMADDR", "2:280/100", "PKTTOADDR", "2:280/1", "AREA", "FOO",
         "SUBJECT", "News"},
        "Hello FOO readers\r\n");
  cm("TOSS");
  std::vector<Packed> echo = Packets(dir / "pkt");
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0].text.rfind("AREA:FOO\r", 0), 0u) << echo[0].text;
  EXPECT_NE(echo[0].text.find("Hello FOO readers"), std::string::npos);
  // (Packets are named by the second they are made in: the next one could take the name.)
  std::filesystem::rename(dir / "pkt", dir / "sent/pkt");
  ::mkdir((dir / "pkt").c_str(), 0755);

  cm("SCAN");
  std::map<std::string, Packed> packed;  // by recipient
  for (Packed& m : Packets(dir.path())) {
    if (m.text.rfind("AREA:", 0) == 0) continue;  // the echomail sent already
    EXPECT_TRUE(packed.emplace(m.to, m).second) << "two messages to " << m.to;
  }
  ASSERT_EQ(packed.size(), 2u);
  const Packed& bob = packed["Bob Node"];
  EXPECT_EQ(bob.dest, (fidonode{2, 280, 5, 0}));
  EXPECT_EQ(bob.subject, "Your Orvek Request");
  EXPECT_EQ(Kludge(bob.text, "REPLY"), msgids["Bob Node"]);
  const std::string rows =
      "Area                  Status\r--------------------  ----------------------------\r"
      "FOO                   Added\rBAR                   Unlinked\r"
      "NO.SUCH               Not found\r\r--- Orvek v" +
      kVersionText + "\r";
  EXPECT_NE(bob.text.find("\x01PID: ORVEK " + kVersionText + "\r" + rows), std::string::npos)
      << bob.text;
  const Packed& stranger = packed["Stranger"];
  EXPECT_EQ(stranger.dest, (fidonode{2, 280, 77, 0}));
  EXPECT_NE(stranger.text.find("Your node is unknown!\rPlease netmail the sysop and ask to be "
                               "added.\r"),
            std::string::npos)
      << stranger.text;
  for (const auto& [to, m] : packed) {
    // Ours byte for byte; the tosser only adds its Via line.
    const std::string& ours = written[to];
    ASSERT_GE(m.text.size(), ours.size()) << to;
    EXPECT_EQ(m.text.substr(0, ours.size()), ours) << to;
  }

  // The next run finds the replies marked Sent by CrashMail, and written here: nothing
  // more is answered.
  run = testing::Run(BinPath("orvek"), {"squish.cfg"}, dir.path());
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Msg:"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace orvek::testing
