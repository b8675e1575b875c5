// The configuration rewrite: whole files before and after, read with the configuration
// reader, changed in memory and written back; and the failures on the way to the new file.
#include "orvek/driver/rewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <tuple>

#include "orvek/config/readcfg.h"
#include "orvek/core/address.h"
#include "orvek/core/areatags.h"
#include "orvek/core/groups.h"
#include "orvek/core/nodeindex.h"
#include "orvek/driver/cfgcheck.h"
#include "orvek/platform/text.h"
#include "orvek/request/links.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Strings = std::vector<std::string>;

// Text written with "\n" for line ends, in the line end `eol`.
std::string With(const std::string& text, const std::string& eol) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += eol;
    else
      out += c;
  }
  return out;
}

class Rewrite : public ::testing::Test {
 public:
  Rewrite() { Fresh(); }

  // A new run state, as for a new run.
  void Fresh() {
    env.ClearFaults();
    state = std::make_unique<Orvek>(env);
    state->cfg.squishcfg = cfg;
  }
  Orvek& O() { return *state; }

  // Writes the configuration files and reads them as a run does.
  void Read(const std::string& squish, const std::string& bbs = "") {
    WriteFile(cfg, squish);
    if (!bbs.empty()) WriteFile(dir / "areas.bbs", bbs);
    readcfg(O(), cfg);
    readareasbbs(O());
    env.out.clear();
  }
  node* Node(uint16_t net, uint16_t num) { return nodebyaddr(O(), {2, net, num, 0}); }
  void Link(const char* area, fidonode addr) {
    node* n = nodebyaddr(O(), addr);
    if (!n) {
      node* last = &O().rec.nodes;
      while (last->next) last = last->next;
      n = newnode(O(), last);
      n->node[0] = addr;
    }
    ASSERT_EQ(addnode(O(), *findtag(O(), area), *n), 0) << area;
  }
  void Unlink(const char* area, fidonode addr) {
    node n;
    n.node[0] = addr;
    ASSERT_EQ(delnode(O(), *findtag(O(), area), n), 0) << area;
  }
  Strings Links(const echoarea* a) {
    Strings l;
    for (size_t i = 0; i < 64; ++i)
      if (a->nodes[i].zone) l.push_back((a->nodeopt[i] & 1 ? "-x" : "") + pnode(a->nodes[i]));
    return l;
  }
  void Kill(const char* area) {
    echoarea* a = findarea(O(), area);
    a->xopts |= XO_KILLED;
    a->changed = 1;
    O().outcome.CHANGE = 1;
  }
  // Temporary files left in the directory.
  std::vector<std::string> Temps() {
    std::vector<DirEntry> e;
    env.ListDir(dir.path(), e);
    std::vector<std::string> t;
    for (auto& d : e)
      if (d.name.rfind("ORVK", 0) == 0) t.push_back(dir / d.name);
    return t;
  }

  TempDir dir;
  std::string cfg = dir / "squish.cfg";
  std::string old = dir / "squish.OLD";
  FakeEnv env;
  std::unique_ptr<Orvek> state;
};

// Every line that is not written anew comes out as it went in, line end included; the
// lines written anew take the file's own line end.
TEST_F(Rewrite, OnlyTheChangedLinesChange) {
  const struct {
    const char* what;
    std::string before;
    std::function<void(Rewrite&)> change;
    std::string after;
  } cases[] = {
      {"options kept in order, addresses written anew in the short form",
       "; Squish configuration   \n"
       "Address 2:280/1\n"
       "NetArea NETMAIL net\n"
       "\n"
       "EchoArea FIDO.TEST  C:\\ECHO\\TEST   -$ -p2:280/9 2:280/1 -x2:280/5  -0\n"
       ";EchoSDesc Test area\t \n"
       "EchoArea OTHER  o  2:280/7 8   \n"
       ";EchoArea FIDO.TEST C:\\X 2:280/77\n"
       "Origin  The hub  \n",
       [](Rewrite& t) {
         t.Link("FIDO.TEST", {2, 281, 1, 1});
       },
       "; Squish configuration   \n"
       "Address 2:280/1\n"
       "NetArea NETMAIL net\n"
       "\n"
       "EchoArea FIDO.TEST\tC:\\ECHO\\TEST\t-$ -p2:280/9 -0 2:280/1 -x5 281/1.1 \n"
       ";EchoSDesc Test area\t \n"
       "EchoArea OTHER  o  2:280/7 8   \n"
       ";EchoArea FIDO.TEST C:\\X 2:280/77\n"
       "Origin  The hub  \n"},
      // The area keywords up to the next EchoArea line are the area's (the reader gives
      // them to it); everything else between is not.
      {"a killed area loses its area keyword lines up to the next EchoArea line",
       "EchoArea KEEP k 2:280/7\n"
       ";EchoSDesc kept\n"
       "EchoArea GONE g 2:280/7\n"
       ";EchoSDesc gone\n"
       ";EchoLevel 10\n"
       "; a comment stays\n"
       ";Node 2:280/7\n"
       ";EchoGrp B -\n"
       "  ;EchoArea GONE x\n"
       "EchoLDesc long\n"
       "EchoArea NEXT n 2:280/7\n"
       ";EchoSDesc next\n",
       [](Rewrite& t) { t.Kill("GONE"); },
       "EchoArea KEEP k 2:280/7\n"
       ";EchoSDesc kept\n"
       "; a comment stays\n"
       ";Node 2:280/7\n"
       "  ;EchoArea GONE x\n"
       "EchoArea NEXT n 2:280/7\n"
       ";EchoSDesc next\n"},
      {"password and language lines under the node's NODE line",
       ";Node 2:280/5\n"
       ";NodePass old\n"
       "NodeLang ENG\n"
       ";Node 2:280/6\n"
       "NodePass other\n"
       ";Node *\n"
       ";NodePass star\n"
       ";Node 2:280/7\n"
       "NodePass seven\n"
       ";NodeLang eng\n"
       ";NODEPASS after\n",
       [](Rewrite& t) {
         static lang_t deu;
         deu.name = "DEUTSCH";
         node* five = t.Node(280, 5);
         five->password = "NEW5";
         five->newpass = true;
         five->lang = &deu;
         five->newlang = true;
         node* seven = t.Node(280, 7);
         seven->password = "NEW7";
         seven->newpass = true;
         t.O().outcome.CHANGE = 1;
       },
       ";Node 2:280/5\n"
       ";NodePass NEW5\n"
       "NodeLang DEU\n"
       ";Node 2:280/6\n"
       "NodePass other\n"
       ";Node *\n"
       ";NodePass star\n"
       ";Node 2:280/7\n"
       ";NodePass NEW7\n"
       ";NodeLang eng\n"
       ";NodePass NEW7\n"},
      {"a NODE address is completed as it was read: before the first Address line, from 1:1/1",
       ";Node 280/5\n"
       ";NodePass old\n"
       "Address 2:280/1\n"
       ";Node 280/5\n"
       ";NodePass five\n",
       [](Rewrite& t) {
         node* early = t.O().rec.nodes.next;
         ASSERT_EQ(pnode(early->node[0]), "1:280/5");
         early->password = "NEW";
         early->newpass = true;
         t.O().outcome.CHANGE = 1;
       },
       ";Node 280/5\n"
       ";NodePass NEW\n"
       "Address 2:280/1\n"
       ";Node 280/5\n"
       ";NodePass five\n"},
      {"a NODE line without an address is refused by the reader: the lines below it are still "
       "the node's before",
       ";Node 2:280/5\n"
       ";NodePass old\n"
       ";Node   \n"
       ";NodePass older\n"
       ";Node *\n"
       ";NodePass star\n",
       [](Rewrite& t) {
         node* five = t.Node(280, 5);
         ASSERT_EQ(five->password, "older");
         five->password = "NEW5";
         five->newpass = true;
         t.O().outcome.CHANGE = 1;
       },
       ";Node 2:280/5\n"
       ";NodePass NEW5\n"
       ";Node   \n"
       ";NodePass NEW5\n"
       ";Node *\n"
       ";NodePass star\n"},
      {"an area over several EchoArea lines is written once, at its first",
       "EchoArea BIG b -$ 2:280/1 2\n"
       ";EchoSDesc big\n"
       "EchoArea OTHER o 2:280/3\n"
       "EchoArea BIG b -$ 3 4\n"
       "; end\n",
       [](Rewrite& t) {
         t.Link("BIG", {2, 280, 5, 0});
       },
       "EchoArea BIG\tb\t-$ 2:280/1 2 3 4 5 \n"
       ";EchoSDesc big\n"
       "EchoArea OTHER o 2:280/3\n"
       "; end\n"},
      {"an EchoArea line without a path, which the reader skips, is not the area's line",
       "EchoArea BIG   \n"
       "EchoArea BIG b -$ 2:280/1\n",
       [](Rewrite& t) {
         t.Link("BIG", {2, 280, 5, 0});
       },
       "EchoArea BIG   \n"
       "EchoArea BIG\tb\t-$ 2:280/1 5 \n"},
  };
  for (const char* eol : {"\r\n", "\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (eol[0] == '\r' ? " (CR LF)" : " (LF)"));
      Fresh();
      Read(With(c.before, eol));
      c.change(*this);
      rewrite_result r = rewritecfg(O());
      EXPECT_TRUE(r.replaced);
      EXPECT_TRUE(r.complete);
      EXPECT_EQ(ReadFile(cfg), With(c.after, eol));
      EXPECT_EQ(ReadFile(old), With(c.before, eol));
      EXPECT_EQ(env.out, "");
    }
  }
}

// What the configuration check (-t) prints about the file `path`, with the file named
// squish.cfg, lines for information and the summary left out.
std::string CheckOf(const std::string& path) {
  FakeEnv env;
  std::string prog = "orvek", t = "-t", file = path;
  char* argv[] = {prog.data(), t.data(), file.data(), nullptr};
  cfgcheck(env, 3, argv);
  std::string out;
  size_t at = 0;
  while (at < env.out.size()) {
    size_t end = env.out.find('\n', at) + 1;
    std::string line = env.out.substr(at, end - at);
    at = end;
    if (line.rfind(path + ":", 0) != 0 || line.find(": information: ") != std::string::npos)
      continue;
    out += "squish.cfg" + line.substr(path.size());
  }
  return out;
}

// Words on an area's lines that are no addresses are no links: the run reads the links
// around them and logs each run of such words once, the rewrite keeps them as written after
// the links, and the check names them. A quoted path is one word. A node listed twice is
// written once, and an unlink takes every copy. Read back, the new line gives the same
// links and the same words, and a rewrite of it changes nothing.
TEST_F(Rewrite, WordsThatAreNoLinks) {
  auto link9 = [](Rewrite& t) { t.Link("FOO", {2, 280, 9, 0}); };
  const struct {
    const char* what;
    std::string lines;  // from line 2 on
    std::function<void(Rewrite&)> change;
    Strings read;       // FOO's links as the run reads them
    std::string after;  // from line 2 on
    std::string log;    // the run's log while reading
    std::string check;  // what -t says
  } cases[] = {
      {"a word without digits between links",
       "EchoArea FOO foo 2:280/5 new! 6\n",
       link9,
       {"2:280/5", "2:280/6"},
       "EchoArea FOO\tfoo\t2:280/5 6 9 new!\n",
       "? CFG Error: Line 2 - 'new!' is not an address\n",
       "squish.cfg:2: 'new!' is not an address\n"},
      {"a comment after the links, kept as written",
       "EchoArea FOO foo -$ 2:280/5 ; test area,  do not touch\n",
       link9,
       {"2:280/5"},
       "EchoArea FOO\tfoo\t-$ 2:280/5 9 ; test area,  do not touch\n",
       "? CFG Error: Line 2 - '; test area,  do not touch' is not an address\n",
       "squish.cfg:2: '; test area,  do not touch' is not an address\n"},
      {"letters in an address",
       "EchoArea FOO foo 2:280/5 2:280/abc 281/7x\t-x6y 7\n",
       link9,
       {"2:280/5", "2:280/7"},
       "EchoArea FOO\tfoo\t2:280/5 7 9 2:280/abc 281/7x\t-x6y\n",
       "? CFG Error: Line 2 - '2:280/abc 281/7x\t-x6y' is not an address\n",
       "squish.cfg:2: '2:280/abc 281/7x\t-x6y' is not an address\n"},
      {"a quoted path with a blank",
       "EchoArea FOO \"echo/with space\" -0 2:280/5\n",
       link9,
       {"2:280/5"},
       "EchoArea FOO\t\"echo/with space\"\t-0 2:280/5 9 \n",
       "",
       ""},
      {"a domain after an address",
       "EchoArea FOO foo 2:280/5@fidonet 6\n",
       link9,
       {"2:280/5", "2:280/6"},
       "EchoArea FOO\tfoo\t2:280/5 6 9 \n",
       "",
       ""},
      {"the same node twice, unlinked",
       "EchoArea FOO foo 2:280/5 6 2:280/5\n",
       [](Rewrite& t) {
         t.Unlink("FOO", {2, 280, 5, 0});
       },
       {"2:280/5", "2:280/6", "2:280/5"},
       "EchoArea FOO\tfoo\t2:280/6 \n",
       "",
       "squish.cfg:2: link 2:280/5 is given twice\n"},
      {"the same node three times, written once",
       "EchoArea FOO foo 2:280/5 5 -x5\n",
       link9,
       {"2:280/5", "2:280/5", "-x2:280/5"},
       "EchoArea FOO\tfoo\t2:280/5 9 \n",
       "",
       "squish.cfg:2: link 2:280/5 is given twice\n"},
      {"words on a continuation line join those of the first",
       "EchoArea FOO foo 2:280/5 one\nEchoArea FOO foo 6 two  three\n;EchoSDesc Foo\n",
       link9,
       {"2:280/5", "2:280/6"},
       "EchoArea FOO\tfoo\t2:280/5 6 9 one two  three\n;EchoSDesc Foo\n",
       "? CFG Error: Line 2 - 'one' is not an address\n"
       "? CFG Error: Line 3 - 'two  three' is not an address\n",
       "squish.cfg:2: 'one' is not an address\nsquish.cfg:3: 'two  three' is not an address\n"},
      {"options that are no links stay options",
       "EchoArea FOO foo -pnone -x 2:280/5\n",
       link9,
       {"2:280/5"},
       "EchoArea FOO\tfoo\t-pnone -x 2:280/5 9 \n",
       "? CFG Error: Line 2 - '-pnone' is not an address\n",
       "squish.cfg:2: '-pnone' is not an address\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    env.out.clear();
    const std::string before = "Address 2:280/1\n" + c.lines;
    WriteFile(cfg, before);
    readcfg(O(), cfg);
    EXPECT_EQ(Links(findarea(O(), "FOO")), c.read);
    EXPECT_EQ(env.out, c.log);
    EXPECT_EQ(CheckOf(cfg), c.check);
    env.out.clear();
    c.change(*this);
    const Strings changed = Links(findarea(O(), "FOO"));
    rewrite_result r = rewritecfg(O());
    EXPECT_TRUE(r.replaced && r.complete);
    EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\n" + c.after);
    EXPECT_EQ(ReadFile(old), before);

    Fresh();
    readcfg(O(), cfg);
    // Each node once, where it stood first.
    Strings once, seen;
    for (const std::string& l : changed) {
      const std::string addr = l.substr(l.rfind('-', 0) == 0 ? 2 : 0);
      if (std::find(seen.begin(), seen.end(), addr) != seen.end()) continue;
      seen.push_back(addr);
      once.push_back(l);
    }
    EXPECT_EQ(Links(findarea(O(), "FOO")), once);
    findarea(O(), "FOO")->changed = 1;
    O().outcome.CHANGE = 1;
    r = rewritecfg(O());
    EXPECT_FALSE(r.replaced);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\n" + c.after);
    EXPECT_EQ(ReadFile(old), before);
  }
}

// The lines that follow the last area of the file, when it is killed or given up: its
// area keyword lines (the reader gives them to it, wherever they stand before the next
// EchoArea line) go with it; everything else stays, and read back every other area keeps
// what it had.
TEST_F(Rewrite, RemovalKeepsWhatFollowsTheArea) {
  const std::string first =
      "Address 2:280/1\n"
      "EchoArea FIRST f 2:280/5\n"
      ";EchoSDesc First\n"
      ";EchoLevel 3\n";
  const struct {
    const char* what;
    std::string below;  // from the last area's EchoArea line on
    std::string kept;
  } cases[] = {
      {"a commented-out area kept for reference",
       "EchoArea LAST l 2:280/5\n;EchoSDesc Last\n\n; retired:\n;EchoArea RETIRED r 2:280/7\n",
       "\n; retired:\n;EchoArea RETIRED r 2:280/7\n"},
      {"Squish's own Echo keywords",
       "EchoArea LAST l 2:280/5\n;EchoGrp B -\nEchoTossLog toss.log\nEchoDupes 2000\n",
       "EchoTossLog toss.log\nEchoDupes 2000\n"},
      {"a Node block and more below it",
       "EchoArea LAST l 2:280/5\n;EchoLevel 5\n;Node 2:280/5\n;NodePass pw\n"
       "EchoTossLog toss.log\n; the end\n",
       ";Node 2:280/5\n;NodePass pw\nEchoTossLog toss.log\n; the end\n"},
      {"area keywords without ';' and in any case",
       "EchoArea LAST l\nEchoLDesc one\nECHOLDESC two\n  echosdesc Last\n;EchoGrpX keep\n",
       ";EchoGrpX keep\n"},
      {"an area keyword further down is still the area's",
       "EchoArea LAST l\n;Node 2:280/5\n;EchoSDesc not First\n;EchoLevel 9\n", ";Node 2:280/5\n"},
      {"nothing below", "EchoArea LAST l 2:280/5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Read(first + c.below);
    Kill("LAST");
    rewrite_result r = rewritecfg(O());
    EXPECT_TRUE(r.replaced && r.complete);
    EXPECT_EQ(ReadFile(cfg), first + c.kept);
    Fresh();
    readcfg(O(), cfg);
    const echoarea* a = findarea(O(), "FIRST");
    EXPECT_EQ(a->shortdesc, "First");
    EXPECT_EQ(a->level, 3);
    EXPECT_EQ(a->longdesc, "");
    EXPECT_EQ(a->group, 0);
    EXPECT_EQ(findarea(O(), "LAST"), nullptr);
  }
}

// An area line of the AREAS.BBS-format file written anew keeps its options (-p<address>,
// the mail processor's own) in their order before the links, and its words that are no
// addresses after them; read back it gives the same links.
TEST_F(Rewrite, AreasBbsLineKeepsItsOptions) {
  const std::string bbs = dir / "areas.bbs";
  WriteFile(cfg, "Address 2:280/1\nAreasBBS " + bbs + "\n");
  WriteFile(bbs, "Origin ! Sysop\nC:\\B BOTH 2:280/1 -p2:281/0 2 -sX\t5 none\n");
  readcfg(O(), cfg);
  readareasbbs(O());
  EXPECT_EQ(Links(findarea(O(), "BOTH")), (Strings{"2:280/1", "2:281/2", "2:281/5"}));
  EXPECT_EQ(env.out, "? CFG Error: Line 2 - 'none' is not an address\n");
  Link("BOTH", {2, 280, 7, 0});
  const Strings links = Links(findarea(O(), "BOTH"));
  ASSERT_TRUE(rewritecfg(O()).complete);
  EXPECT_EQ(ReadFile(bbs),
            "Origin ! Sysop\nC:\\B\tBOTH\t-p2:281/0 -sX 2:280/1 281/2 5 280/7 none\n");
  Fresh();
  readcfg(O(), cfg);
  readareasbbs(O());
  EXPECT_EQ(Links(findarea(O(), "BOTH")), links);
}

// Two files replaced in one run never share a backup name; a file the run did not change is
// not replaced and keeps the backup it has.
TEST_F(Rewrite, BackupNames) {
  const struct {
    const char* cfg;
    const char* bbs;
    const char* cfgbackup;
    const char* bbsbackup;  // null: the area file does not change in the run
  } cases[] = {
      {"squish.cfg", "squish.bbs", "squish.OLD", "squish.bbs.OLD"},
      {"squish.cfg", "areas.bbs", "squish.OLD", "areas.OLD"},
      {"squish.cfg", "squish", "squish.OLD", "squish.OLD.OLD"},
      {"squish", "squish.bbs", "squish.OLD", "squish.bbs.OLD"},
      {"squish.cfg", "sub/squish.bbs", "squish.OLD", "sub/squish.OLD"},
      {"squish.cfg", "sub/../squish.bbs", "squish.OLD", "sub/../squish.bbs.OLD"},
      // The area file bears the name the other's backup would have: it would be lost.
      {"hub.cfg", "hub.OLD", "hub.cfg.OLD", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cfg) + " " + c.bbs);
    TempDir d;
    ::mkdir((d / "sub").c_str(), 0755);
    const std::string cfgfile = d / c.cfg, bbsfile = d / c.bbs;
    const std::string cfgtext = "AreasBBS " + bbsfile + "\nEchoArea A a 2:280/1\n";
    const std::string bbstext = "Origin ! Sysop\nb B 2:280/1\n";
    WriteFile(cfgfile, cfgtext);
    WriteFile(bbsfile, bbstext);
    env.ClearFaults();
    env.out.clear();
    state = std::make_unique<Orvek>(env);
    O().cfg.squishcfg = cfgfile;
    readcfg(O(), cfgfile);
    readareasbbs(O());
    Link("A", {2, 280, 2, 0});
    if (c.bbsbackup) Link("B", {2, 280, 2, 0});
    rewrite_result r = rewritecfg(O());
    EXPECT_TRUE(r.replaced && r.complete);
    EXPECT_EQ(ReadFile(d / c.cfgbackup), cfgtext);
    EXPECT_EQ(ReadFile(cfgfile), "AreasBBS " + bbsfile + "\nEchoArea A\ta\t2:280/1 2 \n");
    if (c.bbsbackup) {
      EXPECT_EQ(ReadFile(d / c.bbsbackup), bbstext);
      EXPECT_EQ(ReadFile(bbsfile), "Origin ! Sysop\nb\tB\t2:280/1 2 \n");
    } else {
      EXPECT_EQ(ReadFile(bbsfile), bbstext);
    }
    EXPECT_EQ(env.out, "");
  }
}

// A file whose new content is the old one is not replaced: its backup stays the one that
// holds an earlier state. The run then counts as saved without rewriting anything.
TEST_F(Rewrite, UnchangedFileIsNotReplaced) {
  const std::string bbs = dir / "areas.bbs";
  const std::string bbsold = dir / "areas.OLD";
  const std::string cfgtext = "AreasBBS " + bbs + "\nEchoArea A\ta\t2:280/1 \n";
  const std::string bbstext = "Origin ! Sysop\nb\tB\t2:280/1 \n";
  const struct {
    const char* what;
    std::function<void(Rewrite&)> change;
    bool cfg_replaced, bbs_replaced;
  } cases[] = {
      {"a link in the Squish configuration file",
       [](Rewrite& t) {
         t.Link("A", {2, 280, 2, 0});
       },
       true, false},
      {"a link in the AREAS.BBS-format file",
       [](Rewrite& t) {
         t.Link("B", {2, 280, 2, 0});
       },
       false, true},
      {"a link taken and given back",
       [](Rewrite& t) {
         t.Unlink("A", {2, 280, 1, 0});
         t.Link("A", {2, 280, 1, 0});
         t.Unlink("B", {2, 280, 1, 0});
         t.Link("B", {2, 280, 1, 0});
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    WriteFile(old, "older squish.cfg\n");
    WriteFile(bbsold, "older areas.bbs\n");
    Read(cfgtext, bbstext);
    c.change(*this);
    ASSERT_EQ(O().outcome.CHANGE, 1);
    rewrite_result r = rewritecfg(O());
    EXPECT_EQ(r.replaced, c.cfg_replaced || c.bbs_replaced);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(ReadFile(old), c.cfg_replaced ? cfgtext : "older squish.cfg\n");
    EXPECT_EQ(ReadFile(bbsold), c.bbs_replaced ? bbstext : "older areas.bbs\n");
    EXPECT_EQ(ReadFile(cfg) != cfgtext, c.cfg_replaced);
    EXPECT_EQ(ReadFile(bbs) != bbstext, c.bbs_replaced);
    EXPECT_EQ(Temps(), std::vector<std::string>{});
    EXPECT_EQ(env.out, "");
  }
}

// Lines written anew take the file's line end: in a file without any, CR LF, as a DOS
// text-mode line end. An area left without links keeps its prefix alone.
TEST_F(Rewrite, FileWithoutLineEndsGetsCrLf) {
  Read("EchoArea LONE l -0 2:280/1");
  echoarea* a = findarea(O(), "LONE");
  a->nodes[0].zone = 0;
  a->changed = 1;
  ASSERT_TRUE(rewritecfg(O()).complete);
  EXPECT_EQ(ReadFile(cfg), "EchoArea LONE\tl\t-0 \r\n");
}

// Lines of 510 characters are one line, longer ones arrive in pieces of 510; pieces are
// copied byte for byte, and the lone blank that ends a regenerated line of 511 characters
// goes with that line instead of turning into a line of its own.
TEST_F(Rewrite, LongLinesAndTheirPieces) {
  const std::string c510 = ";" + std::string(509, 'a');
  const std::string c511 = ";" + std::string(510, 'b');
  const std::string c1200 = ";" + std::string(1199, 'c');
  // Lines of 511 characters as the rewrite writes them: the blank after the last address
  // is the 511th character.
  auto line511 = [](const std::string& tag) {
    std::string head = "EchoArea " + tag + "\t";
    std::string tail = "\t2:280/1 2 ";
    return head + std::string(511 - head.size() - tail.size(), 'p') + tail;
  };
  const std::string changed = line511("T1");
  const std::string unchanged = line511("T2");
  ASSERT_EQ(changed.size(), 511u);
  // Written by hand over 600 characters: the reader took its second piece for a line of
  // its own; it is kept as one, nothing of it is lost.
  const std::string hand = "EchoArea T3 t 2:280/1 " + std::string(488, ' ') + "2:280/5 6 7";
  ASSERT_GT(hand.size(), 510u);
  const std::string eol = "\r\n";
  Read(c510 + eol + c511 + eol + c1200 + eol + changed + eol + "; after" + eol + unchanged + eol +
       hand + eol + "; end" + eol);
  Link("T1", {2, 280, 3, 0});
  Link("T3", {2, 280, 4, 0});
  ASSERT_TRUE(rewritecfg(O()).complete);
  // T1 is written anew at 511 characters again; the third link starts a continuation line.
  EXPECT_EQ(ReadFile(cfg), c510 + eol + c511 + eol + c1200 + eol + changed + eol +
                               changed.substr(0, 501) + "2:280/3 " + eol + "; after" + eol +
                               unchanged + eol + "EchoArea T3\tt\t2:280/1 4 " + eol +
                               hand.substr(510) + eol + "; end" + eol);
}

std::vector<std::string> Split(const std::string& text, const std::string& eol) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find(eol, at);
    lines.push_back(text.substr(at, e - at));
    at = e + eol.size();
  }
  return lines;
}

// 64 links that need more than one line: the area continues on further EchoArea lines with
// the same prefix, each beginning with an address in full and none longer than 511
// characters; read back, the file gives the same links in the same order.
TEST_F(Rewrite, LinksWrapOntoContinuationLines) {
  const struct {
    const char* what;
    std::string prefix_words;  // path and options on the EchoArea line
    bool readonly;             // every other link read-only
    size_t lines;
  } cases[] = {
      {"two continuation lines", "C:\\ECHO\\WRAP -$", false, 3},
      {"three continuation lines", "C:\\ECHO\\" + std::string(100, 'W') + " -$ -0", true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // Spread by hand over four short lines, as an earlier rewrite may have left it: the links
    // of the later lines are the area's too, and the area is written once.
    std::string in = "EchoArea WRAP " + c.prefix_words;
    for (int i = 0; i < 63; ++i) {
      if (i % 16 == 0 && i > 0) in += "\r\n;EchoSDesc between\r\nEchoArea WRAP " + c.prefix_words;
      in += strf(" %s%u:%u/%u.%u", c.readonly && i % 2 ? "-x" : "", 10 + i, 30000 + i, 20000 + i,
                 1000 + i);
    }
    in += "\r\n; end\r\n";
    Read(in);
    Link("WRAP", {99, 30099, 20099, 1099});
    ASSERT_TRUE(rewritecfg(O()).complete);
    const echoarea before = *findarea(O(), "WRAP");

    std::vector<std::string> lines = Split(ReadFile(cfg), "\r\n");
    ASSERT_EQ(lines.size(), c.lines + 4);
    const std::string prefix = "EchoArea WRAP\t" +
                               c.prefix_words.substr(0, c.prefix_words.find(' ')) + "\t" +
                               c.prefix_words.substr(c.prefix_words.find(' ') + 1) + " ";
    for (size_t i = 0; i < c.lines; ++i) {
      EXPECT_LE(lines[i].size(), 511u) << i;
      ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
      std::string first = lines[i].substr(prefix.size());
      if (first.rfind("-x", 0) == 0) first = first.substr(2);
      EXPECT_LT(first.find(':'), first.find(' ')) << "full address first: " << lines[i];
      // A line ends where the next address would not have fitted.
      if (i + 1 < c.lines) {
        std::string next = lines[i + 1].substr(prefix.size());
        EXPECT_GT(lines[i].size() + next.find(' ') + 1, 511u) << i;
      }
    }
    for (size_t i = c.lines; i < c.lines + 3; ++i) EXPECT_EQ(lines[i], ";EchoSDesc between");
    EXPECT_EQ(lines[c.lines + 3], "; end");

    Orvek back(env);
    readcfg(back, cfg);
    const echoarea* a = findarea(back, "WRAP");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nodes, before.nodes);
    EXPECT_EQ(a->nodeopt, before.nodeopt);
  }
}

// The AREAS.BBS-format file: its lines hold all links of an area, without marks; the Squish
// configuration line of an area listed there too keeps only its read-only links. The origin
// line stays whatever its words are, a killed area loses only its own line.
TEST_F(Rewrite, AreasBbsFile) {
  Read("AreasBBS " + (dir / "areas.bbs") +
           "\r\n"
           "EchoArea BOTH b -$ -x2:280/5\r\n"
           ";EchoSDesc both\r\n",
       "; areas of the hub\n"
       "  ; an indented comment\n"
       "The FIDO.ONLY hub ! Jane Sysop\n"
       "C:\\B BOTH 2:280/1 2\n"
       "\t;C:\\K KILLME 2:280/9\n"
       "#C:\\O FIDO.ONLY 2:280/3\n"
       "C:\\K  KILLME  2:280/4   \n"
       "; between\n"
       "#C:\\O FIDO.ONLY 4 -p2:280/9\n"
       "$C:\\U UNCH 2:280/9\n");
  Link("BOTH", {2, 280, 7, 0});
  Link("FIDO.ONLY", {2, 280, 6, 0});
  Kill("KILLME");
  rewrite_result r = rewritecfg(O());
  EXPECT_TRUE(r.replaced);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(ReadFile(cfg), "AreasBBS " + (dir / "areas.bbs") +
                               "\r\n"
                               "EchoArea BOTH\tb\t-$ -x2:280/5 \r\n"
                               ";EchoSDesc both\r\n");
  EXPECT_EQ(ReadFile(dir / "areas.bbs"),
            "; areas of the hub\n"
            "  ; an indented comment\n"
            "The FIDO.ONLY hub ! Jane Sysop\n"
            "C:\\B\tBOTH\t2:280/5 1 2 7 \n"
            "\t;C:\\K KILLME 2:280/9\n"
            "#C:\\O\tFIDO.ONLY\t2:280/3 4 6 \n"
            "; between\n"
            "$C:\\U UNCH 2:280/9\n");
  EXPECT_TRUE(FileExists(dir / "areas.OLD"));
}

// Tags longer than an area name holds: every line of the area is found by its tag as
// written, so its links are written anew and read back; a line whose tag differs from it
// only beyond the cut names another area, which is reported and left as it stands.
TEST_F(Rewrite, TagsLongerThanAnAreaName) {
  const std::string tag = "A.VERY.LONG.AREA.TAG.OF.FORTY.CHARS";
  const std::string twin = tag.substr(0, 31) + ".TWIN";
  WriteFile(cfg,
            "Address 2:280/1\n"
            "EchoArea " +
                tag +
                " p -$ 5\n"
                "EchoArea " +
                twin +
                " q -$ 6\n"
                "EchoArea " +
                tag + " p -$ 7\n");
  readcfg(O(), cfg);
  EXPECT_EQ(env.out, "? CFG Error: Line 3 - Tag '" + twin + "' is cut to the name of area '" + tag +
                         "', line skipped\n");
  Link(tag.c_str(), {2, 280, 9, 0});
  EXPECT_TRUE(rewritecfg(O()).complete);
  EXPECT_EQ(ReadFile(cfg),
            "Address 2:280/1\n"
            "EchoArea " +
                tag +
                "\tp\t-$ 2:280/5 7 9 \n"
                "EchoArea " +
                twin + " q -$ 6\n");
  Fresh();
  readcfg(O(), cfg);
  const echoarea* a = findtag(O(), tag);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pnode(a->nodes[2]), "2:280/9");
  EXPECT_EQ(a->next, nullptr);
}

// An area listed in both files keeps its read-only links on its EchoArea line and has all
// its links in the area file: read back, a read-only link is held once, so a full area
// loses none of its 64 links and keeps its marks.
TEST_F(Rewrite, FullAreaInBothFilesWithReadOnlyLinks) {
  std::string links;
  for (int n = 2; n <= 64; ++n) links += " " + std::to_string(n);
  Read("AreasBBS " + (dir / "areas.bbs") + "\nEchoArea BOTH b -$ -x2:280/1\n",
       "Origin ! Sysop\nC:\\B BOTH 2:280/1" + links + "\n");
  echoarea* a = findarea(O(), "BOTH");
  ASSERT_EQ(a->nodes[63], (fidonode{2, 280, 64, 0}));
  a->changed = 1;
  O().outcome.CHANGE = 1;
  EXPECT_TRUE(rewritecfg(O()).complete);
  Fresh();
  Read(ReadFile(cfg), ReadFile(dir / "areas.bbs"));
  a = findarea(O(), "BOTH");
  EXPECT_EQ(a->nodes[0], (fidonode{2, 280, 1, 0}));
  EXPECT_EQ(a->nodeopt[0], 1);
  for (uint16_t n = 2; n <= 64; ++n) {
    EXPECT_EQ(a->nodes[n - 1], (fidonode{2, 280, n, 0}));
    EXPECT_EQ(a->nodeopt[n - 1], 0);
  }
}

// What a rewrite left: both files, what it said, and its result.
struct Written {
  std::string cfg, bbs, log;
  rewrite_result r;
};

// A rewrite of a file that still holds what was read goes by the reader's notes of where
// the lines stand that can change, and copies the stretches between them; its new content
// is the one made by deciding every line. Each case is read, changed and rewritten both
// ways, in either line end, and the files compared byte for byte.
class Notes : public Rewrite {
 public:
  using Change = std::function<void(Rewrite&)>;
  // Reads the files, makes the change and rewrites: by the notes, or with `every_line`.
  Written Rewritten(const std::string& squish, const std::string& bbs, const Change& change,
                    bool every_line) {
    Fresh();
    Read(squish, bbs);
    change(*this);
    O().outcome.CHANGE = 1;
    if (every_line) O().rec.cfglines.whole = O().rec.bbslines.whole = false;
    Written w;
    w.r = rewritecfg(O());
    w.cfg = ReadFile(cfg);
    w.bbs = bbs.empty() ? "" : ReadFile(dir / "areas.bbs");
    w.log = env.out;
    return w;
  }
  // Both ways give the same; the notes serve every file the run read whole.
  void Same(const std::string& squish, const std::string& bbs, const Change& change) {
    const Written lines = Rewritten(squish, bbs, change, true);
    const Written notes = Rewritten(squish, bbs, change, false);
    EXPECT_EQ(lines.r.bynotes, 0);
    EXPECT_EQ(notes.r.bynotes, bbs.empty() ? 1 : 2);
    EXPECT_EQ(notes.cfg, lines.cfg);
    EXPECT_EQ(notes.bbs, lines.bbs);
    EXPECT_EQ(notes.log, lines.log);
    EXPECT_EQ(notes.r.replaced, lines.r.replaced);
    EXPECT_EQ(notes.r.complete, lines.r.complete);
  }
  std::string BbsLine() { return "AreasBBS " + (dir / "areas.bbs") + "\n"; }
};

TEST_F(Notes, SameFileAsDecidingEveryLine) {
  const std::string long_comment = "; " + std::string(700, 'c');
  std::string long_links = "EchoArea LONG l -$";
  for (int i = 1; long_links.size() < 700; ++i) long_links += " 2:28000/" + std::to_string(i) + ".100";
  const std::string tag = "A.VERY.LONG.AREA.TAG.OF.FORTY.CHARS";
  const std::string twin = tag.substr(0, 31) + ".TWIN";
  auto newpass = [](Rewrite& t, uint16_t num, const char* pw) {
    node* n = t.Node(280, num);
    ASSERT_NE(n, nullptr) << num;
    n->password = pw;
    n->newpass = true;
  };
  const struct {
    const char* what;
    std::string cfg, bbs;
    Change change;
  } cases[] = {
      {"areas changed here and there, one on two lines, one killed with its keyword lines",
       "; hub\n"
       "Address 2:280/1 2:280/2\n"
       ";Node 2:280/5\n"
       ";NodePass old5\n"
       "EchoArea A a -$ 2:280/5 6\n"
       ";EchoSDesc A\n"
       "EchoArea B b 2:280/5\n"
       ";EchoSDesc B\n"
       ";EchoGrp B\n"
       "EchoArea C c 2:280/6\n"
       "EchoArea B b 7 ; more\n"
       "; between\n"
       "EchoArea D d 2:280/5\n"
       ";EchoLDesc line one\n"
       "; a comment\n"
       ";Node 2:280/9\n"
       "EchoLevel 3\n"
       "  echogrp x\n"
       "EchoArea E e 2:280/8 9\n"
       ";EchoSDesc E\n"
       "EchoArea KILLED k\n"
       ";EchoSDesc last\n",
       "",
       [](Rewrite& t) {
         t.Link("A", {2, 280, 9, 0});
         t.Link("B", {2, 280, 9, 0});
         t.Kill("D");
         t.Unlink("E", {2, 280, 8, 0});
         t.Kill("KILLED");
       }},
      {"new passwords under Node lines, a node given twice, a Node line without its address",
       "Address 2:280/1\n"
       ";Node 2:280/5\n"
       ";NodePass old\n"
       ";NodeLang ENG\n"
       "EchoArea A a 2:280/5\n"
       ";NodePass below the area\n"
       ";Node 2:280/6\n"
       ";NodePass six\n"
       ";Node\n"
       ";NodePass none\n"
       "Node 5\n"
       "NodePass again\n"
       ";Node *\n"
       ";NodePass star\n"
       ";Node 2:280/6\n"
       "Address 2:281/1\n"
       ";Node 7\n"
       ";NodePass seven\n",
       "",
       [&](Rewrite& t) {
         newpass(t, 5, "NEW5");
         t.Node(280, 5)->newlang = true;
         newpass(t, 7, "NEW7");
         t.O().outcome.CHANGE = 1;
       }},
      {"long lines, NUL bytes, lines without a path, no line end at the end",
       long_comment + "\n" + long_links + "\n" + "EchoArea LONG2" + long_links.substr(13, 600) +
           "\n"
           "EchoArea M m 2:280/5 " +
           std::string(1, '\0') +
           " tail\n"
           "EchoArea N n 2:280/5 " +
           std::string(1, '\0') +
           "\n"
           "EchoArea P\n"
           "EchoArea P p 2:280/5",
       "",
       [](Rewrite& t) {
         t.Link("LONG", {2, 281, 1, 0});
         t.Link("M", {2, 280, 9, 0});
         t.Link("P", {2, 280, 9, 0});
       }},
      {"a tag longer than an area name, and its twin",
       "EchoArea " + tag + " x 2:280/5\nEchoArea " + twin + " y 2:280/6\nEchoArea " + tag +
           " x 7\n",
       "",
       [&](Rewrite& t) { t.Link(tag.c_str(), {2, 280, 9, 0}); }},
      {"the AREAS.BBS-format file, its origin the second piece of a long comment",
       BbsLine() + "EchoArea BOTH b -$ -x2:280/5\n;EchoSDesc both\n",
       "; comment\n"
       "  ; indented\n" +
           long_comment +
           "\n"
           "C:\\B BOTH 2:280/1 2\n"
           "C:\\K KILLME 2:280/4\n"
           "; between\n"
           "C:\\O ONLY 2:280/3\n"
           "C:\\O ONLY 4 -p2:280/9\n"
           "C:\\U UNCH 2:280/9\n",
       [](Rewrite& t) {
         t.Link("BOTH", {2, 280, 7, 0});
         t.Link("ONLY", {2, 280, 6, 0});
         t.Kill("KILLME");
       }},
      {"changes that come to nothing",
       BbsLine() + "EchoArea A a 2:280/5\n",
       "Origin\nb B 2:280/5\n",
       [](Rewrite& t) {
         t.Unlink("A", {2, 280, 5, 0});
         t.Link("A", {2, 280, 5, 0});
         t.Unlink("B", {2, 280, 5, 0});
         t.Link("B", {2, 280, 5, 0});
       }},
  };
  for (const char* eol : {"\n", "\r\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (eol[1] ? " (CR LF)" : " (LF)"));
      Same(With(c.cfg, eol), With(c.bbs, eol), c.change);
    }
  }
}

// Files made of lines drawn at random from what configurations hold, changed at random.
TEST_F(Notes, SameFileAsDecidingEveryLineForRandomFiles) {
  std::mt19937 rnd(20261217);
  auto pick = [&](size_t n) { return static_cast<size_t>(rnd() % n); };
  const char* tags[] = {"A", "b", "C.LONGER.TAG", "D", "e.e", "F"};
  auto tag = [&] { return std::string(tags[pick(std::size(tags))]); };
  auto addr = [&] {
    const char* forms[] = {"2:280/5", "280/6", "7", "2:281/5.1", "8", "2:280/9"};
    return std::string(forms[pick(std::size(forms))]);
  };
  auto line = [&]() -> std::string {
    switch (pick(16)) {
      case 0:
        return "EchoArea " + tag() + " p " + addr() + " " + addr();
      case 1:
        return "EchoArea " + tag() + "\t\"a b\" -$ " + addr() + " word " + addr();
      case 2:
        return "echoarea " + tag();
      case 3:
        return std::string(pick(2) ? ";" : "") + "EchoSDesc text";
      case 4:
        return std::string(pick(2) ? ";" : "") + (pick(2) ? "EchoGrp A" : "EchoLevel 4");
      case 5:
        return std::string(pick(2) ? ";" : "") + "Node " + (pick(5) ? addr() : "");
      case 6:
        return std::string(pick(2) ? ";" : "") + (pick(2) ? "NodePass pw" : "NodeLang ENG");
      case 7:
        return "Address " + addr();
      case 8:
        return "; comment " + std::string(pick(3) ? 0 : 500 + pick(600), 'x');
      case 9:
        return "";
      case 10:
        return "EchoArea " + tag() + " p " + addr() + std::string(1, '\0') + " after";
      case 11:
        return ";EchoArea " + tag() + " p " + addr();
      default: {
        std::string l = "EchoArea " + tag() + " p";
        for (size_t i = 0, n = pick(3) ? 3 : 120; i < n; ++i) l += " " + addr();
        return l;
      }
    }
  };
  auto bbsline = [&]() -> std::string {
    switch (pick(5)) {
      case 0:
        return "; comment";
      case 1:
        return "";
      default:
        return "C:\\P " + tag() + " " + addr() + " " + addr();
    }
  };
  env.skip_sync = true;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::string eol = pick(2) ? "\n" : "\r\n";
    const bool with_bbs = pick(3) == 0;
    std::string squish = with_bbs ? BbsLine() : "";
    for (size_t i = 0, n = 1 + pick(40); i < n; ++i) squish += line() + (pick(20) ? eol : "\n");
    if (pick(4) == 0) squish.resize(squish.size() - 1);
    std::string bbs;
    if (with_bbs) {
      bbs = pick(2) ? "; hub\n" : "";
      bbs += "Origin ! Sysop\n";
      for (size_t i = 0, n = pick(10); i < n; ++i) bbs += bbsline() + eol;
    }
    const uint32_t seed = static_cast<uint32_t>(rnd());
    Same(squish, bbs, [seed](Rewrite& t) {
      std::mt19937 r(seed);
      Orvek& o = t.O();
      for (echoarea* a = o.rec.areas.next; a; a = a->next) {
        switch (r() % 5) {
          case 0:
            a->xopts |= XO_KILLED;
            a->changed = 1;
            break;
          case 1:
            for (size_t i = 0; i < 64; ++i)
              if (std::as_const(a->nodes)[i].zone == 0) {
                a->nodes[i] = fidonode{2, 282, static_cast<uint16_t>(1 + r() % 9), 0};
                break;
              }
            a->changed = 1;
            break;
          case 2:
            a->changed = 1;
            break;
          default:
            break;
        }
      }
      for (node* n = o.rec.nodes.next; n; n = n->next)
        if (r() % 3 == 0) {
          n->password = "NEW";
          n->newpass = true;
          n->newlang = r() % 2;
        }
    });
  }
}

// A file changed after it was read (by the sysop's editor, say) is not written from the
// reader's notes: it is read and decided line by line as it is now, and the sysop's edit
// stays. So too when the edit kept its size and modification time, or the file is another
// one under the same name.
TEST_F(Notes, FileChangedSinceItWasReadKeepsTheEdit) {
  const std::string before = "; note\nEchoArea A a 2:280/1\n; end\n";
  const struct {
    const char* what;
    std::string edited;
    bool same_time;
    bool new_file;
  } cases[] = {
      {"a line added", "; note\n; added\nEchoArea A a 2:280/1\n; end\n", false, false},
      {"two lines swapped, size and time kept", "EchoArea A a 2:280/1\n; note\n; end\n", true,
       false},
      {"a line changed, size and time kept", "; NOTE\nEchoArea A a 2:280/1\n; end\n", true, false},
      {"another file under the name", "; note\nEchoArea A a 2:280/1\n; END\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Read(before);
    Link("A", {2, 280, 2, 0});
    struct stat st {};
    ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
    if (c.new_file) {
      WriteFile(cfg + ".new", c.edited);
      ASSERT_EQ(::rename((cfg + ".new").c_str(), cfg.c_str()), 0);
    } else {
      WriteFile(cfg, c.edited);
    }
    if (c.same_time) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, cfg.c_str(), times, 0), 0);
    }
    rewrite_result r = rewritecfg(O());
    EXPECT_TRUE(r.replaced && r.complete);
    EXPECT_EQ(r.bynotes, 0);
    std::string want = c.edited;
    want.replace(want.find("EchoArea A a 2:280/1\n"), 21, "EchoArea A\ta\t2:280/1 2 \n");
    EXPECT_EQ(ReadFile(cfg), want);
    EXPECT_EQ(ReadFile(old), c.edited);
    EXPECT_EQ(env.out, "");
  }
}

// A failure before the new file is complete leaves the file as it was, removes the
// temporary file and logs why; the run then counts as not rewritten.
TEST_F(Rewrite, FailuresBeforeTheNewFileIsCompleteChangeNothing) {
  const std::string before =
      "EchoArea A a 2:280/1\r\n; big\r\n" + std::string(100000, ';') + "\r\n";
  const struct {
    FakeEnv::Op op;
    int nth;
    int error;
    const char* path_part;
    std::string log;  // TMP stands for the temporary file's path
  } cases[] = {
      {FakeEnv::Op::Write, 1, ENOSPC, "",
       "? Could not write TMP (No space left on device), CFG not rewritten\n"},
      {FakeEnv::Op::Write, 2, ENOSPC, "",
       "? Could not write TMP (No space left on device), CFG not rewritten\n"},
      {FakeEnv::Op::Sync, 1, EIO, "",
       "? Could not write TMP (Input/output error), CFG not rewritten\n"},
      {FakeEnv::Op::Close, 2, EIO, "",
       "? Could not write TMP (Input/output error), CFG not rewritten\n"},
      {FakeEnv::Op::Chmod, 1, EPERM, "",
       "? Could not create a temporary file for CFG (Operation not permitted), not rewritten\n"},
      {FakeEnv::Op::Open, 1, EACCES, "ORVK",  // a directory that takes no new file
       "? Could not create a temporary file for CFG (Permission denied), not rewritten\n"},
      {FakeEnv::Op::Open, 1, EROFS, "ORVK",
       "? Could not create a temporary file for CFG (Read-only file system), not rewritten\n"},
      {FakeEnv::Op::Open, 1, EACCES, "squish.cfg",
       "? Could not read CFG (Permission denied), not rewritten\n"},
      {FakeEnv::Op::Read, 2, EIO, "", "? Could not read CFG (Input/output error), not rewritten\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    Fresh();
    ::unlink(old.c_str());
    Read(before);
    Link("A", {2, 280, 2, 0});
    env.FailNth(c.op, c.nth, c.error, c.path_part);
    rewrite_result r = rewritecfg(O());
    EXPECT_FALSE(r.replaced);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(ReadFile(cfg), before);
    EXPECT_FALSE(FileExists(old));
    EXPECT_EQ(Temps(), std::vector<std::string>{});
    std::string log = c.log;
    log.replace(log.find("CFG"), 3, cfg);
    size_t tmp = log.find("TMP");
    if (tmp != std::string::npos) {
      // The temporary file was in the configuration's directory.
      size_t end = env.out.find(' ', tmp);
      ASSERT_NE(end, std::string::npos) << env.out;
      std::string name = env.out.substr(tmp, end - tmp);
      EXPECT_EQ(name.rfind(dir / "ORVK", 0), 0u) << name;
      log.replace(tmp, 3, name);
    }
    EXPECT_EQ(env.out, log);
  }
}

// Renames that fail: without a backup the file stays as it was and the new content stays
// in the temporary file; a backup that is a copy where links fail is as good as a link.
TEST_F(Rewrite, BackupAndRename) {
  const std::string before = "EchoArea A a 2:280/1\n";
  const std::string after = "EchoArea A\ta\t2:280/1 2 \n";
  const struct {
    const char* what;
    std::vector<std::tuple<FakeEnv::Op, int, const char*>> faults;
    bool replaced;
    bool backup;
    int lines;  // "Could not rename" lines: 0, 1 (the temporary file) or 2 (the file first)
  } cases[] = {
      {"all well", {}, true, true, 0},
      {"no link, a copy", {{FakeEnv::Op::Link, EPERM, ""}}, true, true, 0},
      {"no link, no copy",
       {{FakeEnv::Op::Link, EPERM, ""}, {FakeEnv::Op::Open, EACCES, "squish.OLD"}},
       false,
       false,
       2},
      {"the copy cannot be written",
       {{FakeEnv::Op::Link, EPERM, ""}, {FakeEnv::Op::Write, ENOSPC, ""}},
       false,
       false,
       2},
      {"the new file cannot take the name",
       {{FakeEnv::Op::Rename, EACCES, "squish.cfg"}},
       false,
       true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    for (const std::string& t : Temps()) ::unlink(t.c_str());
    WriteFile(old, "older backup\n");
    Read(before);
    ::chmod(cfg.c_str(), 0600);
    Link("A", {2, 280, 2, 0});
    for (const auto& [op, error, part] : c.faults)
      env.FailNth(op, op == FakeEnv::Op::Write ? 2 : 1, error, part);
    rewrite_result r = rewritecfg(O());
    EXPECT_EQ(r.replaced, c.replaced);
    EXPECT_EQ(r.complete, c.replaced);
    EXPECT_EQ(ReadFile(cfg), c.replaced ? after : before);
    struct stat st {};
    ::stat(cfg.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a configuration holds passwords";
    if (c.backup) {
      EXPECT_EQ(ReadFile(old), before);
    } else {
      EXPECT_FALSE(FileExists(old));
    }
    std::vector<std::string> temps = Temps();
    std::string want;
    if (c.lines > 0) {
      ASSERT_EQ(temps.size(), 1u);
      EXPECT_EQ(ReadFile(temps[0]), after);
      if (c.lines == 2) want += "? Could not rename " + cfg + "\n";
      want += "? Could not rename " + temps[0] + "\n";
    } else {
      EXPECT_EQ(temps, std::vector<std::string>{});
    }
    EXPECT_EQ(env.out, want);
  }
}

// A configuration reached through a symbolic link (kept elsewhere, shared with other
// programs): the file behind it is replaced and backed up beside itself; the link stays.
TEST_F(Rewrite, ConfigurationBehindASymbolicLink) {
  const std::string real = dir / "etc";
  ::mkdir(real.c_str(), 0755);
  WriteFile(real + "/squish.cfg", "EchoArea A a 2:280/1\n");
  ASSERT_EQ(::symlink("etc/squish.cfg", cfg.c_str()), 0);
  PosixEnv posix;  // follows the link as the real system does
  Orvek o(posix);
  o.cfg.squishcfg = cfg;
  readcfg(o, cfg);
  node* n = newnode(o, &o.rec.nodes);
  n->node[0] = {2, 280, 2, 0};
  ASSERT_EQ(addnode(o, *findarea(o, "A"), *n), 0);
  rewrite_result r = rewritecfg(o);
  EXPECT_TRUE(r.replaced && r.complete);
  struct stat st {};
  ASSERT_EQ(::lstat(cfg.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(cfg), "EchoArea A\ta\t2:280/1 2 \n");
  EXPECT_EQ(ReadFile(real + "/squish.OLD"), "EchoArea A a 2:280/1\n");
  EXPECT_FALSE(FileExists(old));
}

// A configuration whose own name is the backup name gets no backup: "deleting the older
// backup" would delete the file itself.
TEST_F(Rewrite, FileNamedLikeItsBackupIsNotReplaced) {
  cfg = dir / "squish.OLD";
  O().cfg.squishcfg = cfg;
  Read("EchoArea A a 2:280/1\n");
  Link("A", {2, 280, 2, 0});
  EXPECT_FALSE(rewritecfg(O()).replaced);
  EXPECT_EQ(ReadFile(cfg), "EchoArea A a 2:280/1\n");
  ASSERT_EQ(Temps().size(), 1u);
  EXPECT_EQ(env.out, "? Could not rename " + cfg + "\n? Could not rename " + Temps()[0] + "\n");

  // An area file so named holds up the other file, which would tell another story alone.
  ::unlink(Temps()[0].c_str());
  cfg = dir / "squish.cfg";
  const std::string bbs = dir / "areas.OLD";
  Fresh();
  WriteFile(bbs, "Origin\nb B 2:280/1\n");
  Read("AreasBBS " + bbs + "\nEchoArea A a 2:280/1\n");
  Link("A", {2, 280, 2, 0});
  Link("B", {2, 280, 2, 0});
  rewrite_result r = rewritecfg(O());
  EXPECT_FALSE(r.replaced || r.complete);
  EXPECT_EQ(ReadFile(cfg), "AreasBBS " + bbs + "\nEchoArea A a 2:280/1\n");
  EXPECT_EQ(ReadFile(bbs), "Origin\nb B 2:280/1\n");
  ASSERT_EQ(Temps().size(), 1u);  // the area file's new content, as for any refused rename
  EXPECT_EQ(env.out, "? Could not rename " + bbs + "\n? Could not rename " + Temps()[0] + "\n? " +
                         cfg + " not rewritten, to stay in step with " + bbs + "\n");
}

// The two files describe the areas together: when either cannot be given its new content,
// neither is replaced, or a killed area would leave one only (and come back from the other).
TEST_F(Rewrite, AreasBbsWaitsForTheSquishConfiguration) {
  const std::string cfgtext = "AreasBBS " + (dir / "areas.bbs") + "\r\nEchoArea KILLME k\r\n";
  const std::string bbs = "Origin\r\nC:\\K KILLME 2:280/4\r\n";
  Read(cfgtext, bbs);
  Kill("KILLME");
  env.FailNth(FakeEnv::Op::Write, 1, ENOSPC);
  rewrite_result r = rewritecfg(O());
  EXPECT_FALSE(r.replaced);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(ReadFile(dir / "areas.bbs"), bbs);
  EXPECT_NE(env.out.find("? " + (dir / "areas.bbs") + " not rewritten, to stay in step with " +
                         cfg + "\n"),
            std::string::npos)
      << env.out;

  // The other way round: the area file's directory takes no new file.
  Fresh();
  Read(cfgtext, bbs);
  Kill("KILLME");
  env.FailNth(FakeEnv::Op::Open, 2, EACCES, "ORVK");  // the first is the other file's
  r = rewritecfg(O());
  EXPECT_FALSE(r.replaced || r.complete || r.cfgsaved || r.bbssaved);
  EXPECT_EQ(ReadFile(cfg), cfgtext);
  EXPECT_EQ(ReadFile(dir / "areas.bbs"), bbs);
  EXPECT_FALSE(FileExists(old));
  EXPECT_EQ(Temps(), std::vector<std::string>{});
  EXPECT_EQ(env.out, "? Could not create a temporary file for " + (dir / "areas.bbs") +
                         " (Permission denied), not rewritten\n? " + cfg +
                         " not rewritten, to stay in step with " + (dir / "areas.bbs") + "\n");
}

// An AREAS.BBS-format file that is missing holds nothing the run changed: its failure does
// not keep the run from counting as saved.
TEST_F(Rewrite, MissingAreasBbsFileHoldsNoChange) {
  Read("AreasBBS " + (dir / "none.bbs") + "\nEchoArea A a 2:280/1\n");
  env.out.clear();
  Link("A", {2, 280, 2, 0});
  rewrite_result r = rewritecfg(O());
  EXPECT_TRUE(r.replaced);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(env.out, "? Could not read " + (dir / "none.bbs") +
                         " (No such file or directory), not rewritten\n");
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

class Append : public Rewrite {
 public:
  aforward_t Fw(const std::string& opt) {
    aforward_t fw;
    fw.opt = opt;
    return fw;
  }
  fidonode up{2, 280, 10, 0};
};

// The block of an area confirmed by an uplink, at the end of the file in the file's own line
// end. The uplink stands on the EchoArea line until the rewrite writes it anew.
TEST_F(Append, BlockForANewArea) {
  const std::string echo = dir / "echo";
  ::mkdir(echo.c_str(), 0755);
  const struct {
    const char* what;
    std::string opt;
    uint16_t level;
    const char* group;  // group word or letter; "" for none
    char xopts;
    bool wordgroups;
    std::string desc;
    std::string file;  // the configuration before
    std::string block;
    bool mkdir;  // the *.MSG directory is created
  } cases[] = {
      {"a directory, Squish options, level and letter group", "C:\\ECHO -$ -0", 10, "B", 0, false,
       "", "Address 2:280/1\r\n",
       "\r\nEchoArea FIDO.GERMAN\tC:\\ECHO\\FIDO\t-$ -0 2:280/10\r\n;EchoLevel 10\r\n;EchoGrp "
       "B\r\n",
       false},
      {"options alone: the base name is the path", "-$ -0", 0, "", 0, false, "Germany  \t",
       "Address 2:280/1\n", "\nEchoArea FIDO.GERMAN\tFIDO\t-$ -0 2:280/10\n;EchoSDesc Germany\n",
       false},
      {"a *.MSG area gets its directory", echo, 0, "B", XO_AUTOREMOVE, false, "", "",
       "\r\nEchoArea FIDO.GERMAN\t" + echo + "/FIDO\t2:280/10\r\n;EchoGrp B-\r\n", true},
      {"word groups with the removal mark", echo + " -p", 0, "NETWORK", XO_AUTOREMOVE, true, "",
       "; no line end",
       "\r\nEchoArea FIDO.GERMAN\t" + echo + "/FIDO\t-p 2:280/10\r\n;EchoGrp NETW -\r\n", true},
      {"no group, removal mark (word groups)", "-$", 0, "", XO_AUTOREMOVE, true, "",
       "EchoArea X x\n", "\nEchoArea FIDO.GERMAN\tFIDO\t-$ 2:280/10\n;EchoGrp  -\n", false},
      {"no group, removal mark (letters)", "-$", 0, "", XO_AUTOREMOVE, false, "", "EchoArea X x\n",
       "\nEchoArea FIDO.GERMAN\tFIDO\t-$ 2:280/10\n;EchoGrp -\n", false},
      // The description comes from an uplink's list: no control byte may end its line.
      {"control bytes in the description", "-$", 0, "", 0, false,
       "x\rEchoArea INJECTED\x01\x1b[0m\x07\x7f end\r\n", "",
       "\r\nEchoArea FIDO.GERMAN\tFIDO\t-$ 2:280/10\r\n;EchoSDesc x EchoArea INJECTED  [0m   "
       "end\r\n",
       false},
      {"a description of control bytes alone", "-$", 0, "", 0, false, "\r", "",
       "\r\nEchoArea FIDO.GERMAN\tFIDO\t-$ 2:280/10\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    env.out.clear();
    env.err.clear();
    ::rmdir((echo + "/FIDO").c_str());
    WriteFile(cfg, c.file);
    O().cfg.WORDGROUPS = c.wordgroups;
    aforward_t fw = Fw(c.opt);
    fw.level = c.level;
    fw.xopts = c.xopts;
    if (*c.group) fw.group = findgroup(O(), c.group);
    // A Squish area has no directory to create: a call would fail here.
    if (!c.mkdir) env.FailNth(FakeEnv::Op::Mkdir, 1, EIO);
    bool inbbs = true;
    EXPECT_TRUE(appendarea(O(), "FIDO.GERMAN", up, fw, c.desc, &inbbs));
    EXPECT_FALSE(inbbs);
    EXPECT_EQ(ReadFile(cfg), c.file + c.block);
    EXPECT_EQ(testing::FileExists(echo + "/FIDO"), c.mkdir);
    EXPECT_EQ(env.err, "");
    EXPECT_EQ(env.out, "");
    env.ClearFaults();
  }
}

// An area name from a request and an uplink's list cannot lead the new area's directory out
// of the place the uplink's options give: separators in it become '_'. A name beginning
// with '.' takes its first part that is not empty, so the path is never empty (nor the
// directory of the options itself).
TEST_F(Append, SeparatorsInTheNameStayInTheDirectory) {
  const std::string echo = dir / "echo";
  ::mkdir(echo.c_str(), 0755);
  const struct {
    const char* name;
    const char* dirname;
  } cases[] = {{"/TMP/X.Y", "_TMP_X"}, {"A\\B.C", "A_B"},       {"C:X", "C_X"},
               {"../UP.DIR", "_UP"},   {".HIDDEN.X", "HIDDEN"}, {"...", "_"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cfg, "");
    EXPECT_TRUE(appendarea(O(), c.name, up, Fw(echo), "", nullptr));
    EXPECT_TRUE(FileExists(echo + "/" + c.dirname));
    EXPECT_EQ(ReadFile(cfg), std::string("\r\nEchoArea ") + c.name + "\t" + echo + "/" + c.dirname +
                                 "\t2:280/10\r\n");
    // Without a directory in the options the base name is the path.
    WriteFile(cfg, "");
    EXPECT_TRUE(appendarea(O(), c.name, up, Fw("-$"), "", nullptr));
    EXPECT_EQ(ReadFile(cfg),
              std::string("\r\nEchoArea ") + c.name + "\t" + c.dirname + "\t-$ 2:280/10\r\n");
  }
}

// No two areas keep their mail in one place: the tag up to its first '.' while no area of
// either file (as Squish reads them) has that path and nothing lies there on the disk;
// else the whole tag with '_' for each '.', then that with a number.
TEST_F(Append, EachNewAreaGetsAPathOfItsOwn) {
  const struct {
    const char* what;
    std::string tag;
    std::string squish;  // the configuration before, "<E>" for the directory of the options
    std::string bbs;     // the AREAS.BBS-format file, none when empty
    std::vector<std::string> disk;  // made in that directory
    std::string path;               // the new area's, in it
  } cases[] = {
      {"free", "FIDO.LINUX", "", "", {}, "FIDO"},
      {"another area's",
       "FIDO.LINUX",
       "EchoArea FIDO.DOS <E>/FIDO 2:280/5\r\n",
       "",
       {},
       "FIDO_LINUX"},
      {"written otherwise",
       "FIDO.LINUX",
       "ECHOAREA FIDO.DOS <E>/fido/ -$\r\n",
       "",
       {},
       "FIDO_LINUX"},
      {"another area's, quoted",
       "FIDO.LINUX",
       "EchoArea FIDO.DOS \"<E>/FIDO\" -$\r\n",
       "",
       {},
       "FIDO_LINUX"},
      {"a quoted path with a blank is one path",
       "FIDO.LINUX",
       "EchoArea FIDO.DOS \"<E>/FIDO old\" -$\r\n",
       "",
       {},
       "FIDO"},
      {"a commented-out area's", "FIDO.LINUX", ";EchoArea FIDO.DOS <E>/FIDO\r\n", "", {}, "FIDO"},
      {"an area of the AREAS.BBS-format file",
       "FIDO.LINUX",
       "AreasBBS <B>\r\n",
       "Origin\r\n; <E>/FIDO FIDO.OLD\r\n$#<E>/FIDO FIDO.DOS\r\n",
       {},
       "FIDO_LINUX"},
      {"the origin line of that file is none",
       "FIDO.LINUX",
       "AreasBBS <B>\r\n",
       "<E>/FIDO FIDO.DOS\r\n",
       {},
       "FIDO"},
      {"a directory on the disk", "FIDO.LINUX", "", "", {"FIDO/"}, "FIDO_LINUX"},
      {"a Squish base on the disk", "FIDO.LINUX", "", "", {"FIDO.sqd"}, "FIDO_LINUX"},
      {"the whole tag taken too",
       "FIDO.LINUX",
       "EchoArea A <E>/FIDO\r\nEchoArea B <E>/FIDO_LINUX\r\n",
       "",
       {"FIDO_LINUX_2.SQI"},
       "FIDO_LINUX_3"},
      {"a tag without a dot", "LINUX", "EchoArea OTHER <E>/LINUX\r\n", "", {}, "LINUX_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const std::string echo = d / "echo", bbs = d / "areas.bbs";
    ::mkdir(echo.c_str(), 0755);
    for (const std::string& f : c.disk) {
      if (f.back() == '/')
        ::mkdir((echo + "/" + f).c_str(), 0755);
      else
        WriteFile(echo + "/" + f, "");
    }
    auto fill = [&](std::string text) {
      for (size_t at; (at = text.find("<E>")) != std::string::npos;) text.replace(at, 3, echo);
      for (size_t at; (at = text.find("<B>")) != std::string::npos;) text.replace(at, 3, bbs);
      return text;
    };
    if (!c.bbs.empty()) WriteFile(bbs, fill(c.bbs));
    const std::string before = fill(c.squish);
    WriteFile(cfg, before);
    Fresh();
    if (!c.bbs.empty()) O().cfg.areasbbs = bbs;
    bool inbbs = false;
    EXPECT_TRUE(appendarea(O(), c.tag, up, Fw(echo), "", &inbbs));
    EXPECT_EQ(ReadFile(cfg), before + "\r\nEchoArea " + c.tag + "\t" + echo + "/" + c.path +
                                 (inbbs ? "\t\r\n" : "\t2:280/10\r\n"));
    EXPECT_TRUE(std::filesystem::is_directory(echo + "/" + c.path));
  }
}

// With an AREAS.BBS-format file the area's line goes there, with the uplink; the EchoArea
// line then has none, or the uplink would be read twice.
TEST_F(Append, AreasBbsLine) {
  WriteFile(cfg, "Address 2:280/1\r\n");
  WriteFile(dir / "areas.bbs", "Origin ! Jane\n");
  O().cfg.areasbbs = dir / "areas.bbs";
  bool inbbs = false;
  EXPECT_TRUE(appendarea(O(), "FIDO.GERMAN", up, Fw("-$"), "", &inbbs));
  EXPECT_TRUE(inbbs);
  EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\r\n\r\nEchoArea FIDO.GERMAN\tFIDO\t-$\r\n");
  EXPECT_EQ(ReadFile(dir / "areas.bbs"), "Origin ! Jane\n\nFIDO\tFIDO.GERMAN 2:280/10\n");

  // An area file that cannot be opened is passed over in silence. (FIDO is FIDO.GERMAN's
  // path: FIDO.DUTCH gets its whole tag.)
  O().cfg.areasbbs = dir / "none/areas.bbs";
  EXPECT_TRUE(appendarea(O(), "FIDO.DUTCH", up, Fw("-$"), "", &inbbs));
  EXPECT_FALSE(inbbs);
  EXPECT_EQ(ReadFile(cfg),
            "Address 2:280/1\r\n\r\nEchoArea FIDO.GERMAN\tFIDO\t-$\r\n\r\nEchoArea "
            "FIDO.DUTCH\tFIDO_DUTCH\t-$ 2:280/10\r\n");
  EXPECT_EQ(env.out, "");
}

// A directory that cannot be created is reported; the block is written all the same. An
// existing directory is no error.
TEST_F(Append, DirectoryThatCannotBeCreated) {
  WriteFile(cfg, "");
  const std::string missing = dir / "no/such";
  EXPECT_TRUE(appendarea(O(), "FIDO.GERMAN", up, Fw(missing), "", nullptr));
  EXPECT_EQ(env.err, "ERROR:: No such file or directory\n");
  EXPECT_EQ(env.out, "? Could not create a directory '" + missing + "/FIDO'\n");
  EXPECT_EQ(ReadFile(cfg), "\r\nEchoArea FIDO.GERMAN\t" + missing + "/FIDO\t2:280/10\r\n");

  env.err.clear();
  env.out.clear();
  ::mkdir((dir / "FIDO").c_str(), 0755);
  EXPECT_TRUE(appendarea(O(), "FIDO.GERMAN", up, Fw(dir.path()), "", nullptr));
  EXPECT_EQ(env.err, "");
  EXPECT_EQ(env.out, "");
}

// A block that cannot be added whole leaves nothing of it in the file.
TEST_F(Append, FailureLeavesTheFileAsItWas) {
  const struct {
    FakeEnv::Op op;
    int nth;
    int error;
    const char* path_part;
    const char* why;
  } cases[] = {
      {FakeEnv::Op::Write, 1, ENOSPC, "", "No space left on device"},
      {FakeEnv::Op::Close, 2, EIO, "", "Input/output error"},  // the first closes the read
      {FakeEnv::Op::Open, 2, EACCES, "squish.cfg", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    env.out.clear();
    WriteFile(cfg, "Address 2:280/1\r\n");
    env.FailNth(c.op, c.nth, c.error, c.path_part);
    EXPECT_FALSE(appendarea(O(), "FIDO.GERMAN", up, Fw("-$"), "", nullptr));
    EXPECT_EQ(ReadFile(cfg), "Address 2:280/1\r\n");
    EXPECT_EQ(env.out, "? Could not add area FIDO.GERMAN to " + cfg + " (" + c.why + ")\n");
  }
}

}  // namespace
}  // namespace orvek
