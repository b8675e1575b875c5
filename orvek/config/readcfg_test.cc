/*
 * Tests the configuration reader by writing files into a temporary directory and reading them into
 * an Orvek built on a FakeEnv, whose `out` and `err` collect what a run would print on standard
 * output and standard error. The ReadCfg fixture lists the areas in list order, the links of an
 * area and the nodes, so each test can compare whole lists. Table tests build a fresh FakeEnv and
 * Orvek for each case, so that flags and lists from one line cannot carry into the next.
 * AREAS.BBS-format files are read only by an explicit readareasbbs or readconfig call after
 * readcfg, and the last test loads the forward queue through the LoadQue fixture.
 */
#include "orvek/config/readcfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "orvek/config/lang.h"
#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/platform/text.h"
#include "tests/support/fake_env.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Shared fixture: one temporary directory, one environment and one set of records, all kept across
// the several Read calls of a test, the way a run reads its files one after another.
class ReadCfg : public ::testing::Test {
 protected:
  // Writes `text` as a configuration file and reads it.
  int Read(const std::string& text, const std::string& name = "squish.cfg") {
    // The file is rewritten on every call, so the same name can be read again with new text.
    WriteFile(dir / name, text);
    return readcfg(o, dir / name);
  }
  std::vector<std::string> Tags() {
    std::vector<std::string> t;
    // The list head `o.rec.areas` is a sentinel: the first area is its `next`, and the walk stops
    // at null.
    for (echoarea* a = o.rec.areas.next; a; a = a->next) t.push_back(a->name);
    return t;
  }
  // Stops at 64 entries or at the first zero zone, which ends a shorter list; bit 1 of `nodeopt`
  // is shown as the "-x" prefix so the options can be compared along with the addresses.
  std::vector<std::string> Links(const echoarea* a) {
    std::vector<std::string> l;
    for (size_t i = 0; i < 64 && a->nodes[i].zone; ++i)
      l.push_back((a->nodeopt[i] & 1 ? "-x" : "") + pnode(a->nodes[i]));
    return l;
  }
  std::vector<node*> Nodes() {
    std::vector<node*> n;
    for (node* p = o.rec.nodes.next; p; p = p->next) n.push_back(p);
    return n;
  }

  TempDir dir;
  FakeEnv env;
  // Declared after `env` because members are built in declaration order and `o` is built on `env`.
  Orvek o{env};
};

using Strings = std::vector<std::string>;

// The look at the next line, which may be cut anywhere by the end of the reader's buffer:
// the tag as the reader would take it (cut to an area name), or none.
TEST(EchoAreaTag, TakesTheTagOfAnEchoAreaLineOrNothing) {
  // It is longer than 31 characters, so the case below expects its first 31 only.
  const std::string long_tag = "A.TAG.LONGER.THAN.AN.AREA.NAME.HOLDS";
  struct Case {
    std::string text;
    std::string tag;
  } cases[] = {
      {"EchoArea FIDO.TEST c:\\msg\\test -$ 2:5020/1\r\nnext", "FIDO.TEST"},
      {" \techoarea\tlower\tpath\n", "lower"},
      {"ECHOAREA CUT.AT.THE.BUF", "CUT.AT.THE.BUF"},
      {"EchoArea " + long_tag + " path", long_tag.substr(0, 31)},
      {"EchoArea TAG\r\n", "TAG"},
      {std::string("EchoArea NUL\0AFTER path", 23), "NUL"},
      {"EchoArea ", ""},
      {"EchoArea", ""},
      {"EchoAre", ""},
      {"", ""},
      {";EchoArea COMMENTED path", ""},
      {"EchoAreaX TAG path", ""},
      {"NetArea NETMAIL path", ""},
      {"EchoArea \r\nEchoArea NEXT path", ""},
  };
  // The last case shows that a tag never runs past the line end into the next line: "EchoArea "
  // followed by CRLF gives nothing.
  for (const Case& c : cases) EXPECT_EQ(echoareatag(c.text), c.tag) << c.text;
}

TEST_F(ReadCfg, MissingFileIsReportedOnStandardErrorWithTheReason) {
  // A missing file returns 1 and prints the system's reason under the "Could not open" line, yet
  // leaves cfgbroken clear.
  EXPECT_EQ(readcfg(o, dir / "none.cfg"), 1);
  EXPECT_EQ(env.err, "Could not open " + (dir / "none.cfg") + "!\n  No such file or directory\n");
  EXPECT_EQ(env.out, "");
  EXPECT_FALSE(o.outcome.cfgbroken);  // nothing there to miss: the run goes on
}

TEST_F(ReadCfg, DirectoryPipeOrRefusedOpenIsAFileThatCannotBeOpened) {
  // A directory is refused by OpenCfgText before any read, so readcfg returns 1 exactly as for a
  // missing file.
  EXPECT_EQ(readcfg(o, dir.path()), 1);
  WriteFile(dir / "squish.cfg", "Sysop Jane\n");
  // Makes the first open of squish.cfg fail with EACCES, standing for a file that exists but may
  // not be read.
  env.FailNth(FakeEnv::Op::Open, 1, EACCES, "squish.cfg");
  EXPECT_EQ(readcfg(o, dir / "squish.cfg"), 1);
  // A pipe would hold the run until something writes into it: refused at once.
  ASSERT_EQ(::mkfifo((dir / "pipe.cfg").c_str(), 0644), 0);
  EXPECT_EQ(readcfg(o, dir / "pipe.cfg"), 1);
  EXPECT_EQ(env.err, "Could not open " + dir.path() + "!\n  Is a directory\nCould not open " +
                         (dir / "squish.cfg") + "!\n  Permission denied\nCould not open " +
                         (dir / "pipe.cfg") + "!\n  not a regular file\n");
  // No part of the Sysop line was read, because the open itself failed.
  EXPECT_EQ(o.cfg.sysop, "");
  EXPECT_TRUE(o.outcome.cfgbroken);  // a file that is there but cannot be read: nothing is done
}

TEST_F(ReadCfg, KeywordTable) {
  struct Case {
    const char* line;
    std::function<bool(const Orvek&)> check;
  };
  // Each case is a single line ending in CRLF. The check looks only at the field that line sets,
  // and a further check below asserts that no error was printed.
  const Case cases[] = {
      {"Origin  The Hub  ", [](const Orvek& got) { return got.cfg.origin == "The Hub  "; }},
      {";Origin The Hub", [](const Orvek& got) { return got.cfg.origin.empty(); }},
      {"LogFile /var/log/sq.log extra",
       [](const Orvek& got) { return got.log.logfile == "/var/log/sq.log"; }},
      {"AreasBBS c:\\sq\\areas.bbs",
       [](const Orvek& got) { return got.cfg.areasbbs == "c:\\sq\\areas.bbs"; }},
      {";OrvekLog orvek.log x",
       [](const Orvek& got) { return got.log.logfile == "orvek.log" && got.cfg.SQLOG == 1; }},
      {"Sysop Jane Doe", [](const Orvek& got) { return got.cfg.sysop == "Jane Doe"; }},
      {";OrvekName Area Robot \t ",
       [](const Orvek& got) {
         // Slot 0 holds "ORVEK" whatever is configured, so the first OrvekName fills slot 1 and
         // areafixmax becomes 2; the trailing blank and tab are trimmed.
         return got.cfg.areafix[0] == "ORVEK" && got.cfg.areafix[1] == "Area Robot" && got.cfg.areafix[2].empty() &&
                got.cfg.areafixmax == 2;
       }},
      {";OrvekHelp help.txt", [](const Orvek& got) { return got.cfg.sqhelp == "help.txt"; }},
      {"OrvekFooter @", [](const Orvek& got) { return got.cfg.sqfoot == "@"; }},
      {"FwrdQue fwrd.que", [](const Orvek& got) { return got.cfg.fwrdque == "fwrd.que"; }},
      {";Rescan echotoss -r rescan.log -x",
       [](const Orvek& got) {
         // ET_LOG is the word after "-r"; in the next case "-r" is the last word, so ET_LOG stays
         // empty.
         return got.cfg.rescan == "echotoss -r rescan.log -x" && got.cfg.ET_LOG == "rescan.log";
       }},
      {";Rescan echotoss -r", [](const Orvek& got) { return got.cfg.ET_LOG.empty(); }},
      {";LDescMax 300", [](const Orvek& got) { return got.cfg.MAXTEXT == 300; }},
      {";AreaMax 30", [](const Orvek& got) { return got.cfg.AREALEN == 30; }},
      {";AreaMax 70000", [](const Orvek& got) { return got.cfg.AREALEN == 4464; }},
      {";ListNoAkas", [](const Orvek& got) { return got.cfg.LISTAKAS == 0; }},
      {"NoKill", [](const Orvek& got) { return got.cfg.NOKILL == 1; }},
      {";nozone", [](const Orvek& got) { return got.cfg.NOZONE == 1; }},
      {";HideAreas", [](const Orvek& got) { return got.cfg.HIDE == 1; }},
      {";SortNodes", [](const Orvek& got) { return got.cfg.SORTNODES == 1; }},
      {";SortAreas", [](const Orvek& got) { return got.cfg.SORTAREAS == 1; }},
      {";WordGroups", [](const Orvek& got) { return got.cfg.WORDGROUPS == 1; }},
      {";ListReq", [](const Orvek& got) { return got.cfg.listreq == 1; }},
      {";ListFwrd", [](const Orvek& got) { return got.cfg.listfwrd == 1; }},
      {"  \t;Sysop  Jane", [](const Orvek& got) { return got.cfg.sysop == "Jane"; }},
      {";;Sysop Jane", [](const Orvek& got) { return got.cfg.sysop.empty(); }},
      {"Squish's other keyword", [](const Orvek& got) { return got.cfg.sysop.empty(); }},
  };
  for (const Case& c : cases) {
    FakeEnv e;
    Orvek fresh(e);
    WriteFile(dir / "k.cfg", std::string(c.line) + "\r\n");
    // readcfg returns 0 for every case, even for lines it passes over, since only a file that
    // cannot be opened returns 1.
    ASSERT_EQ(readcfg(fresh, dir / "k.cfg"), 0);
    EXPECT_TRUE(c.check(fresh)) << c.line;
    EXPECT_EQ(e.out, "") << c.line;
  }
}

TEST_F(ReadCfg, SquishKeywordsCountOnlyWithoutSemicolon) {
  // Only the lines without ';' set the address and the net area, while NodePass, an orvek keyword,
  // counts behind ';'. The commented EchoArea line makes no area, so no area list exists.
  Read(
      "Address 2:280/1\n"
      ";Address 3:3/3\n"
      ";NetArea NET2 " +
      dir.path() +
      "\n"
      "NetArea NET1 " +
      dir.path() +
      "\n"
      ";EchoArea NOPE x 2:280/5\n"
      "Node 2:280/5\n"
      ";NodePass  secret  \n"
      "NodeLevel 20\n");
  EXPECT_EQ(pnode(o.cfg.mynode[0]), "2:280/1");
  EXPECT_EQ(o.cfg.maxnodes, 1);
  EXPECT_EQ(o.rec.maxnets, 1);
  EXPECT_EQ(o.rec.nets[0].name, "NET1");
  EXPECT_EQ(o.rec.areas.next, nullptr);
  ASSERT_EQ(Nodes().size(), 1u);
  // The two blanks on each side of the password are trimmed.
  EXPECT_EQ(Nodes()[0]->password, "secret");
  EXPECT_EQ(Nodes()[0]->level, 20);
  EXPECT_EQ(env.out, "");
}

TEST_F(ReadCfg, ErrorsNameTheLineAndTheKeywordAsWritten) {
  // The line numbers in the messages count the comment line and the empty line, and the keyword is
  // quoted with its ';' as it stands in the file.
  Read(
      "; a comment\n"
      "\n"
      ";EchoSDesc before any area\n"
      ";NodePass x\n"
      "Node\n"
      ";OrvekName\n"
      ";OrvekName   \t\n"
      "Node 2:280/5\n"
      "NodeLevel\n"
      "EchoArea\n"
      "EchoArea TAGONLY\n"
      "EchoArea A p\n"
      "EchoGrp\n"
      ";OrvekLang only.lng\n"
      "NetArea NAMEONLY\n");
  // "EchoArea TAGONLY" is refused as missing a value, since a tag with no path makes no area; only
  // "EchoArea A p" makes one.
  EXPECT_EQ(env.out,
            "? CFG Error: Line 3 - No EchoArea line before ';EchoSDesc'\n"
            "? CFG Error: Line 4 - No Node line before ';NodePass'\n"
            "? CFG Error: Line 5 - Value missing after 'Node'\n"
            "? CFG Error: Line 6 - Value missing after ';OrvekName'\n"
            "? CFG Error: Line 7 - Value missing after ';OrvekName'\n"
            "? CFG Error: Line 9 - Value missing after 'NodeLevel'\n"
            "? CFG Error: Line 10 - Value missing after 'EchoArea'\n"
            "? CFG Error: Line 11 - Value missing after 'EchoArea'\n"
            "? CFG Error: Line 13 - Value missing after 'EchoGrp'\n"
            "? CFG Error: Line 14 - Value missing after ';OrvekLang'\n"
            "? CFG Error: Line 15 - Value missing after 'NetArea'\n");
  EXPECT_EQ(Tags(), Strings{"A"});
  EXPECT_EQ(o.rec.maxnets, 0);
  // No OrvekName line had a value, so slot 1 keeps its default "AREAFIX".
  EXPECT_EQ(o.cfg.areafix[1], "AREAFIX");
}

TEST_F(ReadCfg, NodeTestComesBeforeValueTestAndErrorsGoToTheLogOnceSet) {
  // NodeAka has no value either, but the missing Node line is reported first. After LogFile, later
  // errors go to that log instead of standard output.
  Read(
      "NodeAka\n"
      "LogFile " +
      (dir / "sq.log") +
      "\n"
      "EchoLevel\n");
  EXPECT_EQ(env.out, "? CFG Error: Line 1 - No Node line before 'NodeAka'\n");
  std::string log = testing::ReadFile(dir / "sq.log");
  // The log line carries a time stamp from the FakeEnv clock and ends in CRLF, unlike the standard
  // output line.
  EXPECT_NE(log.find("? 05 Mar 09:07:03 ORVK CFG Error: Line 3 - No EchoArea line before "
                     "'EchoLevel'\r\n"),
            std::string::npos)
      << log;
}

TEST_F(ReadCfg, LongDescriptions) {
  // A bare ";" and an empty line add nothing, while ";EchoLDesc" with no text adds an empty line.
  // Leading blanks of a description line are taken off and trailing ones kept.
  Read(
      "EchoArea A p\n"
      ";EchoLDesc First line\n"
      ";\n"
      "\n"
      ";EchoLDesc\n"
      ";EchoLDesc  third  \n"
      ";EchoSDesc Short\n"
      "EchoArea B p\n"
      ";EchoLDesc at the end\n");
  echoarea* a = findarea(o, "A");
  echoarea* b = findarea(o, "B");
  EXPECT_EQ(a->longdesc, "First line\n\nthird  \n");
  EXPECT_EQ(a->shortdesc, "Short");
  EXPECT_EQ(b->longdesc, "at the end\n");
}

TEST_F(ReadCfg, LongDescriptionIsCutToTheBufferAsWholeLines) {
  // LDescMax 12 leaves 11 bytes for text: "12345\n" takes 6, so only "6789\n" (5) of the next line
  // fits. The "more" line is dropped without a second message.
  Read(
      ";LDescMax 12\n"
      "EchoArea A p\n"
      ";EchoLDesc 12345\n"
      ";EchoLDesc 67890xyz\n"
      ";EchoLDesc more\n"
      "EchoArea B p\n"
      ";EchoLDesc fits\n"
      ";LDescMax 0\n"
      ";LDescMax -5\n");
  EXPECT_EQ(findarea(o, "A")->longdesc, "12345\n6789\n");
  // The limit is per area: B starts with an empty buffer again.
  EXPECT_EQ(findarea(o, "B")->longdesc, "fits\n");
  EXPECT_EQ(o.cfg.MAXTEXT, 12);
  // LDescMax 0 and -5 are refused, and MAXTEXT keeps the 12 read earlier.
  EXPECT_EQ(env.out,
            "? CFG Error: Line 4 - Long description over 11 bytes, ';EchoLDesc' cut\n"
            "? CFG Error: Line 8 - Bad value after ';LDescMax'\n"
            "? CFG Error: Line 9 - Bad value after ';LDescMax'\n");
}

TEST_F(ReadCfg, EchoAreaShortFormsAndOptions) {
  // Short forms take the missing parts from the previous address: "2" after 2:280/1 is 2:280/2,
  // "-x281/7" is 2:281/7 with option bit 1, and ".3" is its point. A word such as "-p3:1/1"
  // changes that base without adding a link.
  Read(
      "Address 2:280/1\n"
      "EchoArea FIDO.TEST C:\\ECHO\\TEST -$ 2:280/1 2 -x281/7 .3\n"
      "EchoArea pass.thru x -0 -f 3:1/1 -p2:5/5 6 -x -P7 .1 /9\n"
      "EchoArea SQM x -$m200\n");
  // Tags are stored in upper case and looked up regardless of case.
  echoarea* a = findarea(o, "fido.test");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Links(a), (Strings{"2:280/1", "2:280/2", "-x2:281/7", "2:281/7.3"}));
  EXPECT_EQ(a->xopts, 0x30);
  // A zero zone after the fourth link ends the list.
  EXPECT_EQ(a->nodes[4].zone, 0);
  echoarea* p = findarea(o, "PASS.THRU");
  // The lower-case tag of the line is stored upper-cased.
  EXPECT_EQ(p->name, "PASS.THRU");
  EXPECT_EQ(Links(p), (Strings{"3:1/1", "2:5/6", "2:280/7.1", "2:280/9"}));
  EXPECT_EQ(p->xopts, 0x14);
  EXPECT_EQ(findarea(o, "SQM")->xopts, 0x30);
}

// A run logs the words of area lines that are no links (they change what the line means)
// and keeps them for the rewrite of the file they stand in: the Squish configuration file
// and the AREAS.BBS-format file are written back, the extra file is not. Numbers and
// addresses of other lines are read as they always were, without a word: the check (-t)
// is where they are named.
TEST_F(ReadCfg, WordsThatAreNoLinksAreKeptForTheirFile) {
  // readconfig reads the Squish file, then the extra file, then the AREAS.BBS-format file, which
  // is the order of the four messages below.
  o.cfg.squishcfg = dir / "squish.cfg";
  o.cfg.orvekcfg = dir / "extra.cfg";
  WriteFile(dir / "areas.bbs", "Hub\nb BBS 2:280/5 bbs!\n");
  WriteFile(dir / "extra.cfg", "EchoArea EXTRA x 2:280/5 extra!\n");
  WriteFile(*o.cfg.squishcfg,
            "Address 2:280/1x\n"
            "AreasBBS " +
                (dir / "areas.bbs") +
                "\n"
                "EchoArea A \"a b\" 2:280/5 one! 6 two\n"
                ";Node 2:280/5\n"
                ";NodeLevel ten\n"
                "EchoArea C c\n"
                ";EchoLevel high\n");
  readconfig(o);
  // "one!" and "two" are logged and kept, while the bare "6" after them is still a link, 2:280/6.
  EXPECT_EQ(Links(findarea(o, "A")), (Strings{"2:280/5", "2:280/6"}));
  EXPECT_EQ(Links(findarea(o, "EXTRA")), (Strings{"2:280/5"}));
  EXPECT_EQ(Links(findarea(o, "BBS")), (Strings{"2:280/5"}));
  // "2:280/1x" is taken as 2:280/1 without a message, and "ten" and "high" read as level 0.
  EXPECT_EQ(pnode(o.cfg.mynode[0]), "2:280/1");
  EXPECT_EQ(findarea(o, "C")->level, 0);
  EXPECT_EQ(o.rec.nodes.next->level, 0);
  EXPECT_EQ(o.rec.strays.cfg.size(), 1u);
  // The kept words of one line are joined by a single space, under the area they came from.
  EXPECT_EQ(o.rec.strays.cfg[findarea(o, "A")], "one! two");
  EXPECT_EQ(o.rec.strays.bbs.size(), 1u);
  EXPECT_EQ(o.rec.strays.bbs[findarea(o, "BBS")], "bbs!");
  EXPECT_EQ(env.out,
            "? CFG Error: Line 3 - 'one!' is not an address\n"
            "? CFG Error: Line 3 - 'two' is not an address\n"
            "? CFG Error: Line 1 - 'extra!' is not an address\n"
            "? CFG Error: Line 2 - 'bbs!' is not an address\n");
}

TEST_F(ReadCfg, ContinuationLinesAddLinksAndKeepTheCurrentArea) {
  // The line "EchoArea a y" names A again: it adds links and options to A, its path is passed
  // over, and B stays the current area, so the EchoSDesc goes to B.
  Read(
      "Address 2:280/1\n"
      "EchoArea A x 5 6\n"
      "EchoArea B x 7\n"
      "EchoArea a y 2:281/8 -x9 -$\n"
      ";EchoSDesc for B\n");
  // "-x9" reads as 2:281/9, with its base taken from 2:281/8 just before it.
  EXPECT_EQ(Links(findarea(o, "A")), (Strings{"2:280/5", "2:280/6", "2:281/8", "-x2:281/9"}));
  EXPECT_EQ(findarea(o, "A")->xopts, 0x30);
  EXPECT_EQ(findarea(o, "B")->shortdesc, "for B");
  EXPECT_EQ(findarea(o, "A")->shortdesc, "");
  EXPECT_EQ(Tags(), (Strings{"A", "B"}));
}

TEST_F(ReadCfg, SixtyFourLinksFillAnAreaAndTheRestIsRefused) {
  std::string line = "EchoArea BIG x 2:280/1";
  // 69 more numbers give 70 addresses on one line, six beyond what an area holds.
  for (int i = 2; i <= 70; ++i) line += " " + std::to_string(i);
  Read(line + "\nEchoArea BIG x 2:280/99\nEchoArea BIG x -0\n");
  echoarea* a = findarea(o, "BIG");
  EXPECT_EQ(Links(a).size(), 64u);
  EXPECT_EQ(pnode(a->nodes[63]), "2:280/64");
  // The third line adds no link but its option still changes xopts.
  EXPECT_EQ(a->xopts, 0x14);
  // One message for each line that finds the area full, however many addresses it loses; the
  // option-only third line gets none.
  EXPECT_EQ(env.out,
            "?  BIG Maximum nodes/area reached (Squish.cfg)\n"
            "?  BIG Maximum nodes/area reached (Squish.cfg)\n");
}

TEST_F(ReadCfg, SixtyFourthLinkOnAContinuationLine) {
  std::string line = "EchoArea BIG x 2:280/1";
  // 63 links on the first line, so the continuation line fills slot 64 with 2:280/64 and refuses
  // 2:280/65.
  for (int i = 2; i <= 63; ++i) line += " " + std::to_string(i);
  Read(line + "\nEchoArea big x 2:280/64 2:280/65\n");
  EXPECT_EQ(Links(findarea(o, "BIG")).size(), 64u);
  // The message names the tag as written on the line, "big", not the stored "BIG".
  EXPECT_EQ(env.out, "?  big Maximum nodes/area reached (Squish.cfg)\n");
}

TEST_F(ReadCfg, SortAreas) {
  // Tags are compared after upper-casing, so "aa" is stored as AA and sorts first.
  Read(";SortAreas\nEchoArea ZZ x\nEchoArea aa x\nEchoArea MM x\nEchoArea MA x\n");
  EXPECT_EQ(Tags(), (Strings{"AA", "MA", "MM", "ZZ"}));
}

TEST_F(ReadCfg, SortAreasAfterUnsortedAreasInsertsBeforeTheFirstGreater) {
  // ZZ and BB keep their read order. CC goes before ZZ, AA before CC, and ZZZ finds no greater
  // tag, so it goes last, after BB.
  Read(
      "EchoArea ZZ x\nEchoArea BB x\n;SortAreas\nEchoArea CC x\nEchoArea AA x\n"
      "EchoArea ZZZ x\n");
  EXPECT_EQ(Tags(), (Strings{"AA", "CC", "ZZ", "BB", "ZZZ"}));
}

TEST_F(ReadCfg, SortAreasAppliesToTheSecondFileToo) {
  Read(";SortAreas\nEchoArea B x\nEchoArea D x\n");
  // SortAreas, set in the first file, still holds while the second one is read.
  Read("EchoArea C x\nEchoArea A x\nEchoArea E x\n", "extra.cfg");
  EXPECT_EQ(Tags(), (Strings{"A", "B", "C", "D", "E"}));
}

// The sorted insertion answers in-order tags without a search; every order of tags, with
// repeats, tags that are the same once cut to 31 characters and lower case, and areas
// read before SortAreas, must give the list that the plain rule gives: each new area goes
// before the first area whose tag is greater.
TEST(ReadCfgSorted, SortAreasGivesThePlainRulesList) {
  TempDir dir;
  // A fixed seed repeats the same 40 rounds on every run.
  std::srand(5);
  const std::string cut(31, 'M');
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> tags;
    for (int i = 0; i < 300; ++i) {
      // Every fourth round uses 0 to 299 in order; the others draw 300 numbers below 120, so tags
      // repeat.
      int k = round % 4 == 0 ? i : std::rand() % 120;  // in order, or shuffled with repeats
      // When k is a multiple of 7 the tag begins with 31 'M's, so all such tags share one stored
      // name once cut to 31 characters.
      std::string t = (k % 7 == 0 ? cut : "T") + std::to_string(1000 + k);
      // When k is a multiple of 5 the first letter becomes a lower-case 't', for tags that are
      // still all upper case.
      if (k % 5 == 0) t = Upper(t) == t ? "t" + t.substr(1) : t;
      tags.push_back(t);
    }
    const int before = round % 3;  // areas read before the SortAreas line
    std::string cfg;
    std::vector<std::string> want;  // the plain rule, as stored tags
    for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
      // Areas 0 to before-1 are read before SortAreas, so round 0 sorts from the first area on.
      if (i == before) cfg += ";SortAreas\n";
      cfg += "EchoArea " + tags[static_cast<size_t>(i)] + " x\n";
      const std::string upper = Upper(tags[static_cast<size_t>(i)]);
      const std::string stored = upper.substr(0, 31);
      // A further EchoArea line of a known area, found under its tag cut as stored: the same
      // area, or another whose cut tag it shares (that line is left alone). Either way no
      // new area.
      bool known = false;
      for (const std::string& w : want) known = known || w == stored;
      if (known) continue;
      // Areas read before SortAreas are appended in read order.
      if (i < before) {
        want.push_back(stored);
        continue;
      }
      auto at = want.begin();
      while (at != want.end() && CompareNoCase(*at, stored) <= 0) ++at;
      want.insert(at, stored);
    }
    FakeEnv env;
    Orvek o(env);
    testing::WriteFile(dir / "s.cfg", cfg);
    readcfg(o, dir / "s.cfg");
    std::vector<std::string> got;
    for (echoarea* a = o.rec.areas.next; a; a = a->next) got.push_back(a->name);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST_F(ReadCfg, EchoGrpForms) {
  struct Case {
    const char* lines;
    char group;
    char xopts;
  };
  const Case cases[] = {
      {";EchoGrp b -", 'B', 0x11},
      {";EchoGrp B-", 'B', 0x11},
      {";EchoGrp C", 'C', 0x10},
      {";EchoGrp -", 0, 0x11},
      {";EchoGrp - d", 'D', 0x11},
      {";EchoGrp B C -", 'C', 0x10},
      {";WordGroups\n;EchoGrp Fido -", 'A', 0x11},
      {";WordGroups\n;EchoGrp Local\n;EchoGrp Fido-", 'B', 0x10},
  };
  for (const Case& c : cases) {
    FakeEnv e;
    Orvek fresh(e);
    WriteFile(dir / "g.cfg", std::string("EchoArea A x\n") + c.lines + "\n");
    readcfg(fresh, dir / "g.cfg");
    echoarea* a = findarea(fresh, "A");
    EXPECT_EQ(a->group, c.group) << c.lines;
    EXPECT_EQ(a->xopts, c.xopts) << c.lines;
  }
}

TEST_F(ReadCfg, NodeLines) {
  // "Node 5" is 2:280/5, taken relative to the own address; the words after the address are passed
  // over.
  Read(
      "Address 2:280/1\n"
      "Node 5 extra words\n"
      ";NodeAka 2:281/5 fido extra\n"
      ";NodeAka .2\n"
      ";NodeGrps abc!%\n"
      ";NodeFlag crash Hold bogus direct\n"
      ";NodeLevel 70000\n"
      "Node *\n"
      ";NodeAka 2:999/1\n");
  auto n = Nodes();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(pnode(n[0]->node[0]), "2:280/5");
  // The word after a NodeAka address is its group, upper-cased to 'F'; ".2" is a point of that aka
  // and has no group.
  EXPECT_EQ(pnode(n[0]->node[1]), "2:281/5");
  EXPECT_EQ(pnode(n[0]->node[2]), "2:281/5.2");
  EXPECT_EQ(n[0]->node[3].zone, 0);
  EXPECT_EQ(n[0]->akagroup[1], 'F');
  EXPECT_EQ(n[0]->akagroup[2], 0);
  // Group letters are upper-cased, and signs such as '!' and '%' are kept.
  EXPECT_EQ(n[0]->groups, "ABC!%");
  EXPECT_EQ(n[0]->flags, 0x0001 | 0x0002 | 0x0200 | 0x8000);
  EXPECT_EQ(n[0]->level, 4464);
  EXPECT_EQ(n[0]->lang, &o.rec.LANGS);
  // "Node *" is the default node; the NodeAka after it adds no aka.
  EXPECT_TRUE(n[1]->is_default());
  EXPECT_EQ(n[1]->node[1].zone, 0);
}

TEST_F(ReadCfg, NodeFwrdOptions) {
  Read(
      "Address 2:280/1\n"
      "Node 2:280/9\n"
      ";NodeFwrd uplink.lst\n"
      ";NodeFwrdOpt -r\n"
      ";NodeFwrd up2.lst SeCrEt -Rarea_mgr -D -aArea_Fix -Ggrp -ladded_ok -N2:280/2 -v12 -q x\n"
      ";NodeFwrdOpt ! R=1\n");
  aforward_t* f = Nodes()[0]->afwrd;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->fn, "uplink.lst");
  EXPECT_EQ(f->password, "");
  EXPECT_EQ(f->areafix, "AreaFix");
  EXPECT_EQ(f->retname, "");
  EXPECT_EQ(f->added, "ADDED");
  EXPECT_EQ(f->opt, "-r");
  EXPECT_EQ(f->group, 0);
  EXPECT_EQ(f->xopts, 0);
  EXPECT_EQ(f->level, 0);
  EXPECT_EQ(pnode(f->node), "2:280/1");
  aforward_t* g = f->next;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->password, "SeCrEt");
  // Underscores in -R and -a become spaces, -l is upper-cased, and -G keeps its letter as written.
  EXPECT_EQ(g->retname, "area mgr");
  EXPECT_EQ(g->areafix, "Area Fix");
  EXPECT_EQ(g->xopts, 0x01);
  EXPECT_EQ(g->group, 'g');
  EXPECT_EQ(g->added, "ADDED_OK");
  EXPECT_EQ(pnode(g->node), "2:280/2");
  EXPECT_EQ(g->level, 12);
  // NodeFwrdOpt takes the rest of its line for the newest forward entry.
  EXPECT_EQ(g->opt, "! R=1");
  EXPECT_EQ(g->next, nullptr);
}

TEST_F(ReadCfg, NetAreaFirstMessageNumber) {
  TempDir net, empty;
  // Only names that are a number followed by ".MSG", in either case, count: README.MSG, 99.txt and
  // the directory 120.MSG do not.
  WriteFile(net / "1.MSG", "");
  WriteFile(net / "7.msg", "");
  WriteFile(net / "README.MSG", "");
  WriteFile(net / "99.txt", "");
  ASSERT_EQ(::mkdir((net / "120.MSG").c_str(), 0755), 0);  // a directory does not count
  Read("NetArea NETMAIL " + net.path() +
       "\n"
       "NetArea EMPTY " +
       empty.path() +
       "\n"
       "NetArea SQ " +
       (net / "sq") +
       " -$\n"
       "NetArea GONE " +
       (net / "none") + "\n");
  ASSERT_EQ(o.rec.maxnets, 4);
  // The highest counted number is 7, so the next message is 8.
  EXPECT_EQ(o.rec.nets[0].MSGNUM, 8u);
  EXPECT_EQ(o.rec.nets[0].SQUISH, 0);
  // With no numbered message, in an empty or a missing directory alike, MSGNUM is 3.
  EXPECT_EQ(o.rec.nets[1].MSGNUM, 3u);
  // A Squish area (-$) is not scanned and keeps MSGNUM at 0.
  EXPECT_EQ(o.rec.nets[2].MSGNUM, 0u);
  EXPECT_EQ(o.rec.nets[2].SQUISH, 1);
  EXPECT_EQ(o.rec.nets[3].MSGNUM, 3u);
}

TEST_F(ReadCfg, AddressLines) {
  // A second Address line adds to the list, and ".5" is a point of 2:280/2.
  Read("Address 2:280/1 2:280/2 .5\nAddress 3:1/1 ");
  EXPECT_EQ(pnode(o.cfg.mynode[0]), "2:280/1");
  EXPECT_EQ(pnode(o.cfg.mynode[1]), "2:280/2");
  EXPECT_EQ(pnode(o.cfg.mynode[2]), "2:280/2.5");
  EXPECT_EQ(pnode(o.cfg.mynode[3]), "3:1/1");
  EXPECT_EQ(o.cfg.mynode[4].zone, 0);
  EXPECT_EQ(o.cfg.maxnodes, 4);
}

TEST_F(ReadCfg, LimitsAreRefusedWithALogLine) {
  std::string cfg = "Address 2:280/1";
  // Thirty-one more addresses give 32; the 32nd, "32", is refused.
  for (int i = 1; i <= 31; ++i) cfg += " " + std::to_string(i + 1);
  cfg += "\n";
  for (int i = 1; i <= 7; ++i) cfg += "NetArea N" + std::to_string(i) + " " + dir.path() + "\n";
  for (int i = 1; i <= 9; ++i) cfg += ";OrvekName Bot" + std::to_string(i) + "\n";
  cfg += "Node 2:280/5\n";
  for (int i = 1; i <= 6; ++i) cfg += ";NodeAka 2:281/" + std::to_string(i) + "\n";
  cfg += ";NodeGrps " + std::string(36, 'A') + "BC\n";
  Read(cfg);
  // Limits met: 31 addresses, 6 net areas, slot 0 plus 8 names (Bot9 refused), node[0] plus 5
  // akas, and 36 group letters.
  EXPECT_EQ(o.cfg.maxnodes, 31);
  EXPECT_EQ(pnode(o.cfg.mynode[30]), "2:280/31");
  EXPECT_EQ(o.cfg.mynode[31].zone, 0);
  EXPECT_EQ(o.rec.maxnets, 6);
  EXPECT_EQ(o.cfg.areafixmax, 9);
  EXPECT_EQ(o.cfg.areafix[8], "Bot8");
  EXPECT_EQ(o.cfg.areafix[9], "");
  node* n = Nodes()[0];
  EXPECT_EQ(pnode(n->node[5]), "2:281/5");
  EXPECT_EQ(n->groups, std::string(36, 'A'));
  // The refused value is quoted with its keyword, and for NodeGrps only the letters that did not
  // fit, "BC".
  EXPECT_EQ(env.out,
            "? CFG Error: Line 1 - Too many entries, 'Address 32' ignored\n"
            "? CFG Error: Line 8 - Too many entries, 'NetArea N7' ignored\n"
            "? CFG Error: Line 17 - Too many entries, ';OrvekName Bot9' ignored\n"
            "? CFG Error: Line 24 - Too many entries, ';NodeAka 2:281/6' ignored\n"
            "? CFG Error: Line 25 - Too many entries, ';NodeGrps BC' ignored\n");
}

TEST_F(ReadCfg, WordGroupsOnNodeGrps) {
  // "fido local fido !" gives A, B, A, C: a repeated word reuses its letter and "!" is a word like
  // any other.
  std::string cfg = ";WordGroups\nNode 2:280/5\n;NodeGrps fido local fido !\n";
  cfg += "Node 2:280/6\n;NodeGrps";
  for (int i = 0; i < 38; ++i) cfg += " w" + std::to_string(i);
  cfg += "\nNode 2:280/7\n;NodeGrps";
  for (int i = 0; i < 38; ++i) cfg += " fido";
  Read(cfg + "\n");
  auto n = Nodes();
  EXPECT_EQ(n[0]->groups, "ABAC");
  // The table of words is shared by all nodes: fido, local and ! take 3 of its 36 places, so 33 of
  // the 38 new words fit.
  EXPECT_EQ(n[1]->groups.size(), 33u);  // the table of 36 group words is full
  // Repeating one word still fills a node's 36 letters, and the two beyond that are dropped.
  EXPECT_EQ(n[2]->groups, std::string(36, 'A'));
  EXPECT_NE(env.out.find("Too many entries, ';NodeGrps w"), std::string::npos) << env.out;
}

// A group word that finds the table full must not leave the area open to every node.
TEST_F(ReadCfg, EchoGrpWordBeyondAFullTableClosesTheArea) {
  std::string cfg = ";WordGroups\nNode 2:280/5\n;NodeGrps";
  // w0 to w35 fill all 36 places of the word table.
  for (int i = 0; i < 36; ++i) cfg += " w" + std::to_string(i);
  cfg += "\nEchoArea KNOWN x\n;EchoGrp w35\nEchoArea FULL x\n;EchoGrp extra -\n";
  Read(cfg);
  node* n = Nodes()[0];
  ASSERT_EQ(n->groups.size(), 36u);
  echoarea* known = findarea(o, "KNOWN");
  echoarea* full = findarea(o, "FULL");
  // The 36th word, w35, has the letter '9'.
  EXPECT_EQ(known->group, '9');
  EXPECT_NE(n->groups.str().find(known->group), std::string::npos);  // the node may link it
  // FULL gets a nonzero group that no node holds, and its "-" still sets 0x01.
  EXPECT_NE(full->group, 0);
  EXPECT_EQ(full->xopts, 0x11);
  // Refused as not in group, whatever groups a node holds.
  EXPECT_EQ(n->groups.str().find(full->group), std::string::npos);
  EXPECT_EQ(env.out,
            "? CFG Error: Line 7 - Too many entries, ';EchoGrp EXTRA' ignored, area closed to "
            "every node\n");
}

TEST_F(ReadCfg, LogFileAndOrvekLogPrecedence) {
  // OrvekLog wins over LogFile in either order of the two lines.
  Read(";OrvekLog a.log\nLogFile b.log\n");
  EXPECT_EQ(o.log.logfile, "a.log");
  FakeEnv e;
  Orvek p(e);
  WriteFile(dir / "2.cfg", "LogFile b.log\n;OrvekLog a.log\n");
  readcfg(p, dir / "2.cfg");
  EXPECT_EQ(p.log.logfile, "a.log");
}

TEST_F(ReadCfg, SecondFileSemantics) {
  Read(
      "Address 2:280/1 2:280/2\n"
      "Node 2:280/5\n"
      "Node 2:280/6\n"
      "EchoArea A x 5\n"
      "EchoArea B x 6\n"
      ";OrvekName First\n");
  // The second file is given its own Address, Node and area lines, and also the orvek keywords
  // without ';'.
  Read(
      "Address 3:1/1 3:1/2\n"
      "EchoSDesc no area of this file yet\n"
      "NodePass no node of this file yet\n"
      "Node 2:280/7\n"
      "EchoArea C x 7\n"
      "EchoArea D x 8\n"
      "EchoArea a x 2:280/9\n"
      "OrvekName Second\n"
      "Sysop Jane\n",
      "orvek.cfg");
  // New areas of the second file go to the head, since that file has no current area yet;
  // "EchoArea a" adds to the first file's A.
  EXPECT_EQ(Tags(), (Strings{"C", "D", "A", "B"}));
  auto n = Nodes();
  // The second file's Node line leaves 2:280/7 as the only node.
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(pnode(n[0]->node[0]), "2:280/7");
  // Its first address replaces the main address, and its second is appended after 2:280/2.
  EXPECT_EQ(pnode(o.cfg.mynode[0]), "3:1/1");
  EXPECT_EQ(pnode(o.cfg.mynode[1]), "2:280/2");
  EXPECT_EQ(pnode(o.cfg.mynode[2]), "3:1/2");
  EXPECT_EQ(Links(findarea(o, "A")), (Strings{"2:280/5", "2:280/9"}));
  EXPECT_EQ(o.cfg.areafix[1], "First");
  EXPECT_EQ(o.cfg.areafix[2], "Second");
  EXPECT_EQ(o.cfg.sysop, "Jane");
  // The current area and node start empty in each file, so the first file's A and nodes do not
  // count.
  EXPECT_EQ(env.out,
            "? CFG Error: Line 2 - No EchoArea line before 'EchoSDesc'\n"
            "? CFG Error: Line 3 - No Node line before 'NodePass'\n");
}

TEST_F(ReadCfg, LongLinesArriveInPiecesAndNulEndsALine) {
  // 510 characters are one line; the 511th starts a line of its own.
  std::string exact = ";Sysop " + std::string(503, 'x');
  ASSERT_EQ(exact.size(), 510u);
  // This line is 522 characters: the first 510 form a line, and ";Sysop Piece" is read as a line
  // of its own.
  std::string longer = "Origin " + std::string(503, 'o') + ";Sysop Piece";
  // The NUL ends the line, so ";NodePass x" is never seen and reports no missing Node.
  std::string nul = std::string(";OrvekHelp help.txt\0;NodePass x", 31);
  Read(exact + "\r\n" + longer + "\r\n" + nul + "\r\n;EchoSDesc\r\n");
  EXPECT_EQ(o.cfg.sysop, "Piece");
  EXPECT_EQ(o.cfg.origin.size(), 79u);
  EXPECT_EQ(o.cfg.sqhelp, "help.txt");
  // The cut long line counts as two lines, so the EchoSDesc line is number 5.
  EXPECT_EQ(env.out, "? CFG Error: Line 5 - No EchoArea line before ';EchoSDesc'\n");
}

TEST_F(ReadCfg, HighBytesAreTextLikeAnyOther) {
  Read(
      "EchoArea \xE4\xF6\xFC.AREA x\n;EchoSDesc \xC4rger\xFF\n"
      "Node 2:280/5\n;NodePass pw\xA0\xFF\n;OrvekName Bot\xE9\xFF\xFF\n");
  ASSERT_NE(o.rec.areas.next, nullptr);
  EXPECT_EQ(o.rec.areas.next->name, "\xE4\xF6\xFC.AREA");
  EXPECT_EQ(o.rec.areas.next->shortdesc, "\xC4rger\xFF");
  // The short description keeps its trailing 0xFF, while the password and name lose their trailing
  // high bytes.
  EXPECT_EQ(Nodes()[0]->password, "pw");  // trim removes bytes of 128 and above
  EXPECT_EQ(o.cfg.areafix[1], "Bot");
}

class AreasBbs : public ReadCfg {};

TEST_F(AreasBbs, FirstLineMarksAndLinks) {
  // The first line that is not a comment is the origin, and after '!' the sysop; the later lines
  // are an optional "#" and "$" mark, a path, a tag and links.
  WriteFile(dir / "areas.bbs",
            "; comment\r\n"
            "\r\n"
            "The Hub ! Jane Doe\r\n"
            "#$c:\\echo\\one ONE 2:280/5 6 -p3:1/1 7 .2\r\n"
            "$#c:\\echo\\two two -x2:280/9 2:280/10\r\n"
            "c:\\echo\\a A 2:280/11\r\n"
            "lonely\r\n"
            "   \r\n");
  Read(
      "Address 2:280/1\n"
      "AreasBBS " +
      (dir / "areas.bbs") +
      "\n"
      "Origin overridden\n"
      "Sysop overridden\n"
      "EchoArea A x 2:280/20 -0\n"
      "EchoArea Z x\n");
  // readcfg alone does not read the AREAS.BBS-format file.
  EXPECT_EQ(o.rec.areas.next->name, "A");
  EXPECT_EQ(readareasbbs(o), 0);
  // The file's first line replaces the Origin and Sysop of the configuration file.
  EXPECT_EQ(o.cfg.origin, "The Hub ");
  EXPECT_EQ(o.cfg.sysop, "Jane Doe");
  // New tags from the file follow Z, the current area when reading ended.
  EXPECT_EQ(Tags(), (Strings{"A", "Z", "ONE", "TWO"}));
  echoarea* one = findarea(o, "ONE");
  EXPECT_EQ(one->xopts, 0x2C);
  EXPECT_EQ(Links(one), (Strings{"2:280/5", "2:280/6", "3:1/7", "3:1/7.2"}));
  EXPECT_EQ(findarea(o, "TWO")->xopts, 0x2C);
  // A "-x" link of this file is dropped, not kept with a flag as in a configuration file.
  EXPECT_EQ(Links(findarea(o, "TWO")), (Strings{"2:280/10"}));
  EXPECT_EQ(findarea(o, "A")->xopts, 0x1C);
  EXPECT_EQ(Links(findarea(o, "A")), (Strings{"2:280/20", "2:280/11"}));
  // A line with no tag after its path gets the message, counted with its comment and empty lines.
  EXPECT_EQ(env.out, "? CFG Error: Line 7 - Value missing after 'lonely'\n");
}

TEST_F(AreasBbs, FirstLineForms) {
  struct Case {
    const char* line;
    const char* origin;
    const char* sysop;
  };
  const Case cases[] = {
      {"Just an origin", "Just an origin", ""},
      {"Origin!", "Origin", ""},
      {"Origin !   ", "Origin ", ""},
      {"A!B!C", "A", "B!C"},
  };
  for (const Case& c : cases) {
    FakeEnv e;
    Orvek fresh(e);
    WriteFile(dir / "a.bbs", std::string(c.line) + "\n");
    fresh.cfg.areasbbs = dir / "a.bbs";
    readareasbbs(fresh);
    EXPECT_EQ(fresh.cfg.origin, c.origin) << c.line;
    EXPECT_EQ(fresh.cfg.sysop, c.sysop) << c.line;
  }
}

TEST_F(AreasBbs, MissingFileIsReportedTwice) {
  o.cfg.areasbbs = dir / "none.bbs";
  // A missing file still returns 0 and is printed twice: on standard error, and on standard output
  // with "? ".
  EXPECT_EQ(readareasbbs(o), 0);
  std::string text = "Could not open " + (dir / "none.bbs") + "!";
  EXPECT_EQ(env.err, text + "\n");
  EXPECT_EQ(env.out, "? " + text + "\n");
}

TEST_F(AreasBbs, ReadOnceAfterTwoFilesAddsEachLinkOnce) {
  WriteFile(dir / "areas.bbs", "Hub\nx ONE 2:280/5\n");
  Read("AreasBBS " + (dir / "areas.bbs") + "\nEchoArea ONE x\n");
  Read("EchoArea TWO x\n", "extra.cfg");
  readareasbbs(o);
  // Read once, after both configuration files, the file adds 2:280/5 to ONE a single time.
  EXPECT_EQ(Links(findarea(o, "ONE")), (Strings{"2:280/5"}));
}

// Its new areas go where reading it at the end of the first file that named it would put
// them: after that file's current area, which is the head when the file made no area.
TEST_F(AreasBbs, NewAreasFollowTheFileThatNamedIt) {
  WriteFile(dir / "areas.bbs", "Hub\nx BBS 2:280/5\n");
  const struct {
    const char* first;
    const char* second;
    Strings tags;
  } cases[] = {
      {"AreasBBS %s\nEchoArea A x\n", "EchoArea C x\n", {"C", "A", "BBS"}},
      {"EchoArea A x\n", "AreasBBS %s\n", {"BBS", "A"}},
      {"EchoArea A x\n", "AreasBBS %s\nEchoArea C x\n", {"C", "BBS", "A"}},
  };
  for (const auto& c : cases) {
    FakeEnv e;
    Orvek fresh(e);
    std::string bbs = dir / "areas.bbs";
    WriteFile(dir / "1.cfg", strf(c.first, bbs.c_str()));
    WriteFile(dir / "2.cfg", strf(c.second, bbs.c_str()));
    readcfg(fresh, dir / "1.cfg");
    readcfg(fresh, dir / "2.cfg");
    readareasbbs(fresh);
    Strings tags;
    for (echoarea* a = fresh.rec.areas.next; a; a = a->next) tags.push_back(a->name);
    EXPECT_EQ(tags, c.tags) << c.first << c.second;
  }
}

}  // namespace
}  // namespace orvek

// The forward queue the configuration names is loaded once its files are read.
namespace orvek::testing {
namespace {

TEST_F(LoadQue, PendingRecordsWithTheirPositionsAndAPartialTailIgnored) {
  // Records are 256 bytes: TWO and FOUR start at 256 and 768. The records built with `true` are
  // not listed, and the 255-byte tail is one byte short of a record, so it is passed over.
  WriteFile(dir / "fwrd.que", Bytes(Record("ONE", true, 7)) + Bytes(Record("TWO", false, 8)) +
                                  Bytes(Record("THREE", true, 9)) +
                                  Bytes(Record("FOUR", false, 10)) +
                                  Bytes(Record("PARTIAL", false, 11)).substr(0, 255));
  WriteFile(dir / "squish.cfg", ";FwrdQue " + (dir / "fwrd.que") + "\n");
  readcfg(o, dir / "squish.cfg");
  EXPECT_EQ(Pending(),
            (std::vector<std::string>{"256 TWO 2:280/8 2:280/1", "768 FOUR 2:280/10 2:280/1"}));
  // The second configuration file loads it again: the same list, not twice.
  WriteFile(dir / "extra.cfg", "; nothing\n");
  // The queue is loaded again, and the list is replaced, not added to.
  readcfg(o, dir / "extra.cfg");
  EXPECT_EQ(Pending().size(), 2u);
  // A second file naming another queue without pending records: nothing is pending, and no
  // position of the first file is left to be marked in the second one.
  WriteFile(dir / "other.que", Bytes(Record("GONE", true, 7)));
  WriteFile(dir / "extra.cfg", ";FwrdQue " + (dir / "other.que") + "\n");
  readcfg(o, dir / "extra.cfg");
  EXPECT_EQ(Pending().size(), 0u);
  WriteFile(dir / "extra.cfg", ";FwrdQue " + (dir / "none.que") + "\n");
  // A queue that cannot be opened also leaves nothing pending, after fwrd.que had loaded its two
  // records.
  readcfg(o, dir / "squish.cfg");
  readcfg(o, dir / "extra.cfg");
  EXPECT_EQ(Pending().size(), 0u);
}

}  // namespace
}  // namespace orvek::testing
