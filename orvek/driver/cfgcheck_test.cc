// The configuration check (-t), end to end: for each kind of problem a small configuration
// that has it and one that does not, and the hub untouched afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "orvek/platform/text.h"
#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

// Lines 1 to 7; a case adds its lines from line 8 on.
const std::string kBase =
    "ADDRESS 2:280/1\r\n"
    "NETAREA NETMAIL net\r\n"
    "EchoArea FOO foo 2:280/5\r\n"
    ";Node 2:280/5\r\n"
    ";NodePass pw\r\n"
    ";Node 2:280/6\r\n"
    ";NodePass pw6\r\n";

// The summary line of a check that finds nothing; it ends the expected output of every clean case.
const std::string kClean = "0 problems, 0 lines for information\n";

// One run of the check. `what` names the case in failure messages and `cfg` becomes squish.cfg.
// `files` are written beside it under their relative names. `out` is the whole expected standard
// output and `code` the exit code. `args` checks squish.cfg alone unless a case gives its own.
struct Case {
  const char* what;
  std::string cfg;
  std::map<std::string, std::string> files;
  std::string out;
  int code;
  std::vector<std::string> args = {"-t", "squish.cfg"};
};

RunResult Check(const Case& c) {
  // Each case gets a fresh directory, so no file of one case reaches another. The net directory is
  // made in it because kBase's NETAREA line names it; without it every case would also report a
  // missing netmail directory.
  TempDir dir;
  ::mkdir((dir / "net").c_str(), 0755);
  WriteFile(dir / "squish.cfg", c.cfg);
  // A name may hold a subdirectory, as in net/2.msg; net already exists, so such files land in the
  // netmail area.
  for (const auto& [name, bytes] : c.files) WriteFile(dir / name, bytes);
  // The temporary directory is the working directory, so the relative names in the configuration
  // and in `args` resolve inside it.
  return Run(BinPath("orvek"), c.args, dir.path());
}

// Every case runs even after one fails, and `what` tags each mismatch so the failing case can be
// found.
void Expect(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    RunResult r = Check(c);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
  }
}

// The summary for n problems and no information lines, singular only for one. Problems(1) gives "1
// problem, 0 lines for information" and Problems(3) gives "3 problems, 0 lines for information".
std::string Problems(int n) {
  return strf("%d problem%s, 0 lines for information\n", n, n == 1 ? "" : "s");
}

TEST(ConfigCheck, ReaderErrorsWithTheirLines) {
  const std::string long_comment = "; " + std::string(600, 'x') + "\r\n";
  // The blank-511th case is "; " plus 508 x plus a blank: 511 characters, one over the limit. It
  // is still clean because the character beyond 510 is the blank the reader passes over.
  Expect({
      {"keyword before its EchoArea line",
       ";EchoSDesc x\r\n" + kBase,
       {},
       "squish.cfg:1: CFG Error: Line 1 - No EchoArea line before ';EchoSDesc'\n" + Problems(1),
       1},
      {"keyword after it", kBase + ";EchoSDesc x\r\n", {}, kClean, 0},
      // The reader counts the pieces of a long line; the check names the line in the file.
      {"after a long line",
       long_comment + ";OrvekName\r\n" + kBase,
       {},
       "squish.cfg:1: line longer than 510 characters: read in pieces\n"
       "squish.cfg:2: CFG Error: Line 3 - Value missing after ';OrvekName'\n" +
           Problems(2),
       1},
      // The rewrite's lines: 511 characters, the last a blank the reader passes over.
      {"a blank 511th character", "; " + std::string(508, 'x') + " \r\n" + kBase, {}, kClean, 0},
      {"configuration missing",
       kBase,
       {},
       "missing.cfg:0: Could not open missing.cfg! (No such file or directory)\n" + Problems(1),
       1,
       {"-t", "missing.cfg"}},
      {"area file missing",
       kBase + "AreasBBS none.bbs\r\n",
       {},
       "squish.cfg:8: Could not open none.bbs!\n" + Problems(1),
       1},
      {"language file missing",
       kBase + ";OrvekLang none.lng XX\r\n",
       {},
       "squish.cfg:8: Couldn't open language file 'none.lng'\n" + Problems(1),
       1},
      {"language file there",
       kBase + ";OrvekLang deu.lng DEU\r\n",
       {{"deu.lng", "Aka\r\n"}},
       kClean,
       0},
  });
}

// A second definition of an area is a problem only when it names another path. "EchoArea FOO foo
// 6" repeats the path foo of the first line and passes, and "bar BAR" twice in areas.bbs passes
// where "bar2 BAR" is reported. An area in both squish.cfg and areas.bbs is not reported.
TEST(ConfigCheck, AreasDefinedTwice) {
  Expect({
      {"second EchoArea line",
       kBase + "EchoArea FOO foo2 2:280/6\r\n",
       {},
       "squish.cfg:8: area FOO is defined twice (first at squish.cfg:3)\n" + Problems(1),
       1},
      {"continuation lines",
       "ADDRESS 2:280/1\r\nEchoArea foo foo 2:280/5\r\nEchoArea FOO foo 6\r\n" +
           kBase.substr(kBase.find(";Node")),
       {},
       kClean,
       0},
      {"again in the extra file",
       kBase,
       {{"extra.cfg", "\r\nEchoArea FOO x 2:280/6\r\n"}},
       "extra.cfg:2: area FOO is defined twice (first at squish.cfg:3)\n" + Problems(1),
       1,
       {"-t", "-cextra.cfg", "squish.cfg"}},
      {"twice in the area file",
       kBase + "AreasBBS areas.bbs\r\n",
       {{"areas.bbs", "The Hub\r\nbar BAR 2:280/5\r\nfoo FOO 2:280/6\r\nbar2 BAR 2:280/6\r\n"}},
       "areas.bbs:4: area BAR is listed twice (first at areas.bbs:2)\n" + Problems(1),
       1},
      {"once in each file",
       kBase + "AreasBBS areas.bbs\r\n",
       {{"areas.bbs", "The Hub\r\nfoo FOO 2:280/6\r\nbar BAR 2:280/5\r\nbar BAR 2:280/6\r\n"}},
       kClean,
       0},
  });
}

// Two areas that keep their mail in one place, in either file; a passthru area stores
// none, and an area listed in both files is one area.
TEST(ConfigCheck, AreasWithOnePath) {
  // echo\Fido and echo/FIDO/ collide, so separators, letter case and a trailing slash are set
  // aside in the comparison, though the message quotes the path as written. Quotes are set aside
  // too. Areas with -0 are left out even where P3 shares foo with FOO.
  Expect({
      {"two EchoArea lines",
       kBase + "EchoArea BAR foo\r\n",
       {},
       "squish.cfg:8: area BAR has the same path 'foo' as area FOO (first at squish.cfg:3)\n" +
           Problems(1),
       1},
      {"written otherwise",
       "ADDRESS 2:280/1\r\nEchoArea A echo\\Fido -$\r\nEchoArea B echo/FIDO/ -$\r\n" +
           kBase.substr(kBase.find(";Node")),
       {},
       "squish.cfg:3: area B has the same path 'echo/FIDO/' as area A (first at squish.cfg:2)\n" +
           Problems(1),
       1},
      {"quoted",
       kBase + "EchoArea Q1 \"foo\"\r\n",
       {},
       "squish.cfg:8: area Q1 has the same path '\"foo\"' as area FOO (first at squish.cfg:3)\n" +
           Problems(1),
       1},
      {"passthru areas",
       kBase + "EchoArea P1 pass -0\r\nEchoArea P2 pass -$ -0\r\nEchoArea P3 foo -0\r\n",
       {},
       kClean,
       0},
      {"an area of each file",
       kBase + "AreasBBS areas.bbs\r\n",
       {{"areas.bbs", "The Hub\r\n$foo BAR 2:280/5\r\n#foo PASS\r\nfoo FOO\r\n"}},
       "areas.bbs:2: area BAR has the same path 'foo' as area FOO (first at squish.cfg:3)\n" +
           Problems(1),
       1},
  });
}

TEST(ConfigCheck, NodeEntries) {
  Expect({
      {"no password",
       kBase + ";Node 2:280/7\r\n;NodeLevel 5\r\n",
       {},
       "squish.cfg:8: node 2:280/7 has no password: any subject passes as its password\n" +
           Problems(1),
       1},
      {"default entry without one",
       kBase + ";Node *\r\n",
       {},
       "squish.cfg:8: information: default entry without a password: any sender no Node entry "
       "names "
       "is served\n0 problems, 1 line for information\n",
       0},
      {"address given twice",
       kBase + ";Node 280/5\r\n;NodePass x\r\n",
       {},
       "squish.cfg:8: address 2:280/5 is given twice (first at squish.cfg:4)\n" + Problems(1),
       1},
      {"an AKA another node has",
       kBase + ";NodeAka 2:280/5\r\n",
       {},
       "squish.cfg:8: address 2:280/5 is given twice (first at squish.cfg:4)\n" + Problems(1),
       1},
      {"an AKA of its own", kBase + ";NodeAka 2:280/55\r\n", {}, kClean, 0},
  });
}

// Words the reader takes all the same (a word without digits counts 0, trailing letters are
// passed over) but that cannot be what the sysop meant; and words of area lines that are no
// links, and links given twice, which the area file and the run handle but report.
TEST(ConfigCheck, NumbersAndAddressesAsWritten) {
  Expect({
      {"levels",
       kBase + ";NodeLevel ten\r\n;EchoLevel high\r\nEchoLevel -1\r\n",
       {},
       "squish.cfg:8: 'ten' is not a number from 0 to 65535\n"
       "squish.cfg:9: 'high' is not a number from 0 to 65535\n"
       "squish.cfg:10: '-1' is not a number from 0 to 65535\n" +
           Problems(3),
       1},
      {"good numbers",
       kBase + ";NodeLevel 10\r\n;EchoLevel +65535\r\n;AreaMax 30\r\n;LDescMax 900\r\n",
       {},
       kClean,
       0},
      {"area width and an uplink's level",
       kBase + ";AreaMax 99999\r\n;NodeFwrd up.lst pw -Vhigh -V7\r\n",
       {{"up.lst", ""}},
       "squish.cfg:8: '99999' is not a number from 0 to 32767\n"
       "squish.cfg:9: '-Vhigh' is not a number from 0 to 65535\n" +
           Problems(2),
       1},
      {"addresses",
       "Address 2:280/1 2:280/1x .5\r\n" + kBase.substr(kBase.find('\n') + 1) +
           ";Node 2:280/7!\r\n;NodePass p\r\n;NodeAka 2:281/abc\r\n"
           ";NodeFwrd up.lst pw -N2:280/1.x\r\n",
       {{"up.lst", ""}},
       "squish.cfg:1: '2:280/1x' is not an address\n"
       "squish.cfg:8: '2:280/7!' is not an address\n"
       "squish.cfg:10: '2:281/abc' is not an address\n"
       "squish.cfg:11: '2:280/1.x' is not an address\n" +
           Problems(4),
       1},
      {"good addresses",
       "Address 2:280/1@fidonet .5\r\n" + kBase.substr(kBase.find('\n') + 1) +
           ";Node 280/7\r\n;NodePass p\r\n;NodeAka 3:1/2.4\r\n;Node *\r\n;NodePass q\r\n",
       {},
       kClean,
       0},
      {"area lines",
       kBase + "EchoArea BAR bar 2:280/5 new! 6 5 ; old\r\nAreasBBS a.bbs\r\n",
       {{"a.bbs", "Hub\r\nq QUX 2:280/6 -p2:280/0 5 x7 6\r\n"}},
       "squish.cfg:8: 'new!' is not an address\n"
       "squish.cfg:8: link 2:280/5 is given twice\n"
       "squish.cfg:8: '; old' is not an address\n"
       "a.bbs:2: 'x7' is not an address\n"
       "a.bbs:2: link 2:280/6 is given twice\n" +
           Problems(5),
       1},
      // A read-only link stands in both files: that is how the rewrite writes it.
      {"a link in both files",
       kBase + "EchoArea BAR bar -x2:280/5 6\r\nAreasBBS a.bbs\r\n",
       {{"a.bbs", "Hub\r\nbar BAR 2:280/5 6\r\n"}},
       kClean,
       0},
  });
}

// The clean case lists what is not taken for a mistyped keyword: ";Nodes of the east", a
// commented-out EchoArea line, Squish's own Compress, and "; NodePas" with a blank after the
// semicolon.
TEST(ConfigCheck, KeywordsMistyped) {
  Expect({
      {"on a ';' line",
       kBase + ";NodePas pw\r\n",
       {},
       "squish.cfg:8: unknown keyword ';NodePas': did you mean ';NodePass'?\n" + Problems(1),
       1},
      {"in the extra file without ';'",
       kBase,
       {{"extra.cfg", "EchoSDsc Foo talk\r\n"}},
       "extra.cfg:1: unknown keyword 'EchoSDsc': did you mean 'EchoSDesc'?\n" + Problems(1),
       1,
       {"-t", "-cextra.cfg", "squish.cfg"}},
      {"comments and Squish's lines",
       kBase + ";Nodes of the east\r\n;EchoArea OLD old\r\nCompress compress.cfg\r\n; NodePas\r\n",
       {},
       kClean,
       0},
  });
}

// Files the configuration names are opened as a run would open them. A name that cannot be read is
// reported on the line that names it, with the system's reason.
TEST(ConfigCheck, FilesTheConfigurationNames) {
  const std::string up = kBase + ";NodeFwrd up.lst pw\r\n";
  // Line limits differ per file: 126 characters for forward lists (7 + 200 = 207 here) and 79 for
  // language files (100 here). For FwrdQue only the directory must exist: q/orvek.que fails on q/,
  // while orvek.que passes before the file is made. A Squish base is found under lower-case
  // extensions even though the message names sq.SQD.
  Expect({
      {"forward list missing",
       up,
       {},
       "squish.cfg:8: forward list 'up.lst' cannot be read: No such file or directory\n" +
           Problems(1),
       1},
      {"forward list there", up, {{"up.lst", "FIDO.X x\r\n"}}, kClean, 0},
      {"forward list line in pieces",
       up,
       {{"up.lst", "FIDO.X " + std::string(200, 'd') + "\r\n"}},
       "up.lst:1: line longer than 126 characters: read in pieces\n" + Problems(1),
       1},
      {"help missing",
       kBase + ";OrvekHelp help.txt\r\n",
       {},
       "squish.cfg:8: help file 'help.txt' cannot be read: No such file or directory\n" +
           Problems(1),
       1},
      {"help there",
       kBase + ";OrvekHelp help.txt\r\n",
       {{"help.txt", "Send +AREA\r\n"}},
       kClean,
       0},
      {"footer missing",
       kBase + ";OrvekFooter foot.txt\r\n",
       {},
       "squish.cfg:8: footer file 'foot.txt' cannot be read: No such file or directory\n" +
           Problems(1),
       1},
      {"origin line instead", kBase + ";OrvekFooter @\r\n", {}, kClean, 0},
      {"queue directory missing",
       kBase + ";FwrdQue q/orvek.que\r\n",
       {},
       "squish.cfg:8: queue directory 'q/' cannot be read: No such file or directory\n" +
           Problems(1),
       1},
      {"queue not made yet", kBase + ";FwrdQue orvek.que\r\n", {}, kClean, 0},
      {"netmail directory missing",
       kBase + "NETAREA OTHER nonet\r\n",
       {},
       "squish.cfg:8: netmail directory 'nonet' cannot be read: No such file or directory\n" +
           Problems(1),
       1},
      {"Squish base missing",
       kBase + "NETAREA SQ sq -$\r\n",
       {},
       "squish.cfg:8: Squish netmail area 'sq' cannot be read: sq.SQD: No such file or "
       "directory\n" +
           Problems(1),
       1},
      {"Squish base in lower case",
       kBase + "NETAREA SQ sq -$\r\n",
       {{"sq.sqd", ""}, {"sq.sqi", ""}},
       kClean,
       0},
      {"language line in pieces",
       kBase + ";OrvekLang deu.lng DEU\r\n",
       {{"deu.lng", std::string(100, 'a') + "\r\n"}},
       "deu.lng:1: line longer than 79 characters: read in pieces\n" + Problems(1),
       1},
  });
}

// Requests that runs never see: a tosser that marks the netmail it tosses Sent (CrashMail
// does) leaves them looking like the hub's own sent mail. The check says which keyword
// makes runs answer them; mail written here (Local) is the hub's own.
TEST(ConfigCheck, RequestsTheTosserMarkedSent) {
  // Builds a stored netmail from Bob to AreaFix with password subject pw and text +FOO. It then
  // writes `attr` into bytes 186 and 187, low byte first, as the message's attribute word.
  auto with = [](uint16_t attr) {
    std::string m = StoredMsg("Bob", "AreaFix", "pw", {2, 280, 5, 0}, {2, 280, 1, 0}, "+FOO\r");
    m[186] = static_cast<char>(attr & 0xFF);
    m[187] = static_cast<char>(attr >> 8);
    return m;
  };
  const std::string said =
      "squish.cfg:2: netmail area NETMAIL holds 2 messages to the robot marked Sent but not "
      "written on this system, which runs leave alone: if the tosser marks tossed netmail Sent "
      "(CrashMail does), add ;TossedSent\n";
  // The note is a single line for the whole area however many messages it counts, and it counts as
  // one problem.
  Expect({
      {"tossed requests",
       kBase,
       {{"net/2.msg", with(0x0009)}, {"net/3.msg", with(0x0008)}, {"net/4.msg", with(0x0001)}},
       said + Problems(1),
       1},
      {"the keyword given", kBase + ";TossedSent\r\n", {{"net/2.msg", with(0x0009)}}, kClean, 0},
      {"the hub's own sent mail", kBase, {{"net/2.MSG", with(0x0189)}}, kClean, 0},
      {"handled already", kBase, {{"net/2.MSG", with(0x000D)}}, kClean, 0},
  });
}

// A pipe named where a file belongs would hold the check for ever; it is refused.
TEST(ConfigCheck, PipesAreRefusedNotWaitedOn) {
  TempDir dir;
  ::mkdir((dir / "net").c_str(), 0755);
  WriteFile(dir / "squish.cfg", kBase + ";OrvekHelp help.txt\r\n");
  // Opening a FIFO for reading waits for a writer, so a check that opened help.txt would never
  // end. It is refused as not a regular file instead.
  ASSERT_EQ(::mkfifo((dir / "help.txt").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.cfg").c_str(), 0644), 0);
  RunResult r = testing::Run(BinPath("orvek"), {"-t", "squish.cfg"}, dir.path());
  EXPECT_EQ(r.out, "squish.cfg:8: help file 'help.txt' cannot be read: not a regular file\n" +
                       Problems(1));
  r = testing::Run(BinPath("orvek"), {"-t", "pipe.cfg"}, dir.path());
  EXPECT_EQ(r.out, "pipe.cfg:0: Could not open pipe.cfg! (not a regular file)\n" + Problems(1));
}

// A link to an address no Node entry names is only information, so the exit code stays 0. One
// address linked to several areas gives one line that names the first area and counts the rest.
TEST(ConfigCheck, LinksToUnnamedAddressesAreInformation) {
  Expect({
      {"one area",
       kBase + "EchoArea BAR bar 2:280/99\r\n",
       {},
       "squish.cfg:8: information: 2:280/99 is linked to BAR but named by no Node entry\n"
       "0 problems, 1 line for information\n",
       0},
      {"two areas",
       kBase + "EchoArea BAR bar 2:280/99\r\nEchoArea BAZ baz 2:280/99 6\r\n",
       {},
       "squish.cfg:8: information: 2:280/99 is linked to BAR and 1 more area but named by no Node "
       "entry\n0 problems, 1 line for information\n",
       0},
      {"named nodes", kBase + "EchoArea BAR bar 2:280/5 6\r\n", {}, kClean, 0},
  });
}

// Problems of several files come file by file, each in line order.
TEST(ConfigCheck, FileOrder) {
  Expect({{"three files",
           kBase + ";NodeFwrd up.lst pw\r\nAreasBBS areas.bbs\r\n;NodePas x\r\n",
           {{"extra.cfg", ";EchoSDesc early\r\n"},
            {"areas.bbs", "Hub\r\nbaz BAZ 2:280/6\r\nfoo FOO 2:280/5\r\nbaz2 BAZ 2:280/6\r\n"},
            {"up.lst", std::string(130, 'u') + "\r\n"}},
           "squish.cfg:10: unknown keyword ';NodePas': did you mean ';NodePass'?\n"
           "extra.cfg:1: CFG Error: Line 1 - No EchoArea line before ';EchoSDesc'\n"
           "areas.bbs:4: area BAZ is listed twice (first at areas.bbs:2)\n"
           "up.lst:1: line longer than 126 characters: read in pieces\n" +
               Problems(4),
           1,
           {"-t", "-cextra.cfg", "squish.cfg"}}});
}

// The check reads and prints; it writes no log line, answers no request and runs nothing.
TEST(ConfigCheck, TouchesNothing) {
  // A log file with an old line, a message file ending in +FOO and a batch @ADD are all present,
  // so a run would have something to write. The snapshot taken before must still match afterwards.
  TempDir dir;
  ::mkdir((dir / "net").c_str(), 0755);
  WriteFile(dir / "squish.cfg", kBase + "LogFile squish.log\r\n;OrvekLang none.lng XX\r\n");
  WriteFile(dir / "net/1.MSG", std::string(190, '\0') + "+FOO\r");
  WriteFile(dir / "squish.log", "old\r\n");
  auto before = Snapshot(dir.path());
  // @ADD takes FOO and 2:280/6 as its arguments, so squish.cfg is still the configuration file.
  RunResult r =
      testing::Run(BinPath("orvek"), {"-t", "@ADD", "FOO", "2:280/6", "squish.cfg"}, dir.path());
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(r.out, "squish.cfg:9: Couldn't open language file 'none.lng'\n" + Problems(1));
  EXPECT_EQ(r.code, 1);
}

}  // namespace
}  // namespace orvek::testing
