// End-to-end tests of orvektag: the built program runs on a configuration
// file and an echo list in a temporary directory; output, exit code, the
// rewritten configuration and its backup are compared byte for byte.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace {

using orvek::testing::BinPath;
using orvek::testing::FileExists;
using orvek::testing::ReadFile;
using orvek::testing::RunResult;
using orvek::testing::TempDir;
using orvek::testing::WriteFile;

// Runs the built orvektag binary in a fresh temporary directory and compares its standard output,
// standard error, exit code, the rewritten configuration, its backup and the directory contents
// byte for byte. The fixture's TempDir lasts one test: Tag runs the binary with it as working
// directory, Path names files in it and Entries lists them. Table-driven tests write every input
// file again before each case, so cases in one table share the directory but start from the same
// files. kBanner is what every run except --help and --version writes first to standard error.
const std::string kBanner =
    "Orvek Get Description                   Part of the Orvek area manager\n"
    "ORVEKTAG v1.0  Copyright (c) The Orvek Developers. All rights reserved.\n"
    "-------------------------------------------------------------------------\n";

// Standard output for too few arguments, and after kBanner for --help; it is compared byte for
// byte, so any change to the program's text must be made here too.
const std::string kUsage =
    "Syntax: ORVEKTAG <fidonet.na> <squish.cfg> [options]\n"
    "Options:   -A     Searches and changes all areas, regardless if it\n"
    "                  already has a shorst description.\n"
    "Purpose: Inserts short descriptions of an area from the fidonet.na file\n";

// Written as squish.OLD before each case: if it is still there afterwards the backup was left
// alone, and if it was replaced a new one was made.
const std::string kStaleBackup = "stale backup\r\n";

// The "Found:" output for these names, each padded to 40 columns.
std::string Found(const std::vector<std::string>& names) {
  std::string s = "Found:\n";
  // Names are run together with no separator or line end, each padded with blanks to 40 columns; a
  // name of 40 or more characters is neither padded nor cut, so "A" takes 40 columns and a
  // 45-character tag takes 45.
  for (const auto& n : names) s += n + std::string(n.size() < 40 ? 40 - n.size() : 0, ' ');
  return s;
}

class OrvektagTest : public ::testing::Test {
 protected:
  // Relative names such as fidonet.na resolve in the temporary directory, since it is the working
  // directory of the run.
  RunResult Tag(const std::vector<std::string>& args) {
    return orvek::testing::Run(BinPath("orvektag"), args, dir_.path());
  }
  std::string Path(const std::string& name) { return dir_ / name; }
  // Every name in the directory but . and ..; an empty set shows the run created nothing, not even
  // orvek.lck.
  std::set<std::string> Entries() {
    std::set<std::string> names;
    DIR* d = ::opendir(dir_.path().c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
    return names;
  }
  TempDir dir_;
};

// Too few arguments is not an error: the banner goes to standard error, the usage to standard
// output, and the exit code is 0.
TEST_F(OrvektagTest, UsageWithFewerThanTwoArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"fidonet.na"}}) {
    RunResult r = Tag(args);
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.code, 0);
    // Nothing in the directory, so the run lock is not taken before the arguments are checked.
    EXPECT_TRUE(Entries().empty());
  }
}

// --help and --version as the first argument answer on standard output, banner included
// for --help, with code 0, and touch nothing.
TEST_F(OrvektagTest, HelpAndVersion) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kBanner + kUsage},
      {{"--help", "squish.cfg"}, kBanner + kUsage},
      {{"--version"},
       "ORVEKTAG v1.0 (Orvek v" + orvek::testing::kVersionText +
           ")  Copyright (c) The Orvek Developers. All rights reserved.\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Tag(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_TRUE(Entries().empty()) << c.args[0];
  }
}

// ---------------------------------------------------------------------------
// Runs that find something: the configuration is rewritten and the previous
// one kept as squish.OLD, replacing an older backup.

struct RewriteCase {
  const char* label;
  // Written as squish.cfg before the run, and also the exact content squish.OLD must have
  // afterwards.
  std::string cfg;
  std::string list;
  std::string option;  // empty: none given
  // Expected standard output, built with Found.
  std::string out;
  // Expected squish.cfg after the run.
  std::string after;
};

TEST_F(OrvektagTest, Rewrite) {
  // One 510-character EchoArea line for BIG, followed on the same line by "EchoArea FAKE 2:280/1":
  // only BIG may be found, so a reader that broke lines at 510 characters would fail this case.
  const std::string big = [] {
    // A hub's EchoArea line easily passes 510 characters; here one that holds
    // "EchoArea FAKE" exactly at that point.
    std::string l = "EchoArea BIG D:\\Msg\\Big -$";
    while (l.size() < 510) l += " 2:280/" + std::to_string(l.size() % 1000);
    // Pads with blanks, or cuts whatever the last append ran past 510, so FAKE begins at offset
    // 510 exactly.
    l.resize(510, ' ');
    return l + "EchoArea FAKE 2:280/1";
  }();
  // 45 characters: wider than the 40 output columns and longer than the 31-character prefix the
  // list also names; only the full tag may match.
  const std::string longTag(45, 'T');
  // The cases fix these rules: ;EchoSDesc goes right after each EchoArea line whose area has no
  // description before the next EchoArea line; -A, -a and /A drop the area's old descriptions for
  // one new one; a list tag matches case-blind at the very start of its line; each matching list
  // line prints its tag, and the last one wins; an empty description prints the tag but adds
  // nothing; a description is cut to 79 bytes, CR, 0x01 and 0x7f become blanks while tab and 0x8d
  // stay; new lines take the file's line end.
  const std::vector<RewriteCase> cases = {
      {"area without description gets one",
       "; Squish\r\nEchoArea FIDO.TEST D:\\Msg\\Test -$ 2:280/1 5\r\nNetArea NETMAIL x\r\n",
       "FIDO.TEST   The test area\r\n", "", Found({"FIDO.TEST"}),
       "; Squish\r\nEchoArea FIDO.TEST D:\\Msg\\Test -$ 2:280/1 5\r\n"
       ";EchoSDesc The test area\r\nNetArea NETMAIL x\r\n"},
      {"area with description keeps it",
       "EchoArea FIDO.TEST x\r\n;EchoSDesc old\r\nEchoArea OTHER y\r\n",
       "FIDO.TEST new\r\nOTHER other\r\n", "", Found({"OTHER"}),
       "EchoArea FIDO.TEST x\r\n;EchoSDesc old\r\nEchoArea OTHER y\r\n;EchoSDesc other\r\n"},
      {"-A replaces and moves the old description",
       "EchoArea FIDO.TEST x\r\n; comment\r\n;EchoSDesc old\r\nEchoArea OTHER y\r\n",
       "FIDO.TEST new\r\n", "-A", Found({"FIDO.TEST"}),
       "EchoArea FIDO.TEST x\r\n;EchoSDesc new\r\n; comment\r\nEchoArea OTHER y\r\n"},
      {"-a drops every old line of the area",
       "EchoArea A x\r\n;EchoSDesc one\r\n;EchoSDesc two\r\nEchoArea B\r\n;EchoSDesc three\r\n",
       "A new\r\n", "-a", Found({"A"}),
       "EchoArea A x\r\n;EchoSDesc new\r\nEchoArea B\r\n;EchoSDesc three\r\n"},
      {"/A keeps areas the list does not name",
       "EchoArea A x\r\n;EchoSDesc keep\r\nEchoArea B y\r\n;EchoSDesc old\r\n", "B new\r\n", "/A",
       Found({"B"}), "EchoArea A x\r\n;EchoSDesc keep\r\nEchoArea B y\r\n;EchoSDesc new\r\n"},
      {"tag alone: found, no line", "EchoArea FIDO.TEST x\r\n", "FIDO.TEST   \r\n", "",
       Found({"FIDO.TEST"}), "EchoArea FIDO.TEST x\r\n"},
      {"list tag in lower case", "EchoArea FIDO.TEST x\r\n", "fido.test Test\r\n", "",
       Found({"FIDO.TEST"}), "EchoArea FIDO.TEST x\r\n;EchoSDesc Test\r\n"},
      {"keywords in any case, tabs between words",
       "echoarea\tA\tx\r\n;echosdesc\told\r\nECHOAREA\tB\tx\r\n", "a aa\r\nb\tbb\r\n", "",
       Found({"B"}), "echoarea\tA\tx\r\n;echosdesc\told\r\nECHOAREA\tB\tx\r\n;EchoSDesc bb\r\n"},
      {"commented EchoArea line is no candidate", ";EchoArea FIDO.TEST x\r\nEchoArea OTHER y\r\n",
       "FIDO.TEST a\r\nOTHER b\r\n", "", Found({"OTHER"}),
       ";EchoArea FIDO.TEST x\r\nEchoArea OTHER y\r\n;EchoSDesc b\r\n"},
      {"indented ;EchoSDesc is an ordinary line", "EchoArea A x\r\n  ;EchoSDesc old\r\n",
       "A new\r\n", "", Found({"A"}), "EchoArea A x\r\n;EchoSDesc new\r\n  ;EchoSDesc old\r\n"},
      {"area split over two lines", "EchoArea BIG a 1\r\nEchoArea BIG a 2\r\n", "BIG Big area\r\n",
       "", Found({"BIG"}),
       "EchoArea BIG a 1\r\n;EchoSDesc Big area\r\nEchoArea BIG a 2\r\n;EchoSDesc Big area\r\n"},
      {"inner and trailing blanks kept", "EchoArea A x\r\n", "A \t  Inner   blanks  \t\r\n", "",
       Found({"A"}), "EchoArea A x\r\n;EchoSDesc Inner   blanks  \t\r\n"},
      {"later line for the same tag wins", "EchoArea A x\r\n", "A first\r\nB none\r\na second\r\n",
       "", Found({"A", "A"}), "EchoArea A x\r\n;EchoSDesc second\r\n"},
      {"description cut to 79", "EchoArea A x\r\n", "A " + std::string(100, 'd') + "\r\n", "",
       Found({"A"}), "EchoArea A x\r\n;EchoSDesc " + std::string(79, 'd') + "\r\n"},
      {"names over 40 columns and 31 characters", "EchoArea " + longTag + " x\r\nEchoArea B y\r\n",
       longTag.substr(0, 31) + " wrong\r\n" + longTag + " right\r\nB b\r\n", "",
       Found({longTag, "B"}),
       "EchoArea " + longTag + " x\r\n;EchoSDesc right\r\nEchoArea B y\r\n;EchoSDesc b\r\n"},
      {"EchoArea line without a tag", "EchoArea\r\nEchoArea A x\r\n", "A a\r\n", "", Found({"A"}),
       "EchoArea\r\nEchoArea A x\r\n;EchoSDesc a\r\n"},
      {"LF line ends kept", "EchoArea A x\nEchoArea B y\n", "A aa\nB bb\n", "", Found({"A", "B"}),
       "EchoArea A x\n;EchoSDesc aa\nEchoArea B y\n;EchoSDesc bb\n"},
      {"last line without line end", "EchoArea B y\r\nEchoArea A x", "A aa", "", Found({"A"}),
       "EchoArea B y\r\nEchoArea A x\r\n;EchoSDesc aa\r\n"},
      {"last line without line end, LF file", "EchoArea B y\nEchoArea A x", "A aa\n", "",
       Found({"A"}), "EchoArea B y\nEchoArea A x\n;EchoSDesc aa\n"},
      {"no line end at all gets CR LF", "EchoArea A x", "A aa\n", "", Found({"A"}),
       "EchoArea A x\r\n;EchoSDesc aa\r\n"},
      {"EchoArea line over 510 characters stays one line", big + "\r\n",
       "BIG Big area\r\nFAKE fake\r\n", "", Found({"BIG"}), big + "\r\n;EchoSDesc Big area\r\n"},
      {"echo list line over 510 characters is one line",
       "EchoArea FIDO.TEST a\r\nEchoArea OTHER b\r\n",
       "FIDO.TEST " + std::string(500, 'x') + "OTHER tail\r\n", "", Found({"FIDO.TEST"}),
       "EchoArea FIDO.TEST a\r\n;EchoSDesc " + std::string(79, 'x') + "\r\nEchoArea OTHER b\r\n"},
      {"control bytes in a description become blanks, tabs stay",
       "EchoArea A x\r\nEchoArea B y\r\n",
       std::string("A One\rTwo\x01PID: x\tend\x7f\x8d\r\nB \x01\r\n"), "", Found({"A", "B"}),
       "EchoArea A x\r\n;EchoSDesc One Two PID: x\tend \x8d\r\nEchoArea B y\r\n;EchoSDesc  \r\n"},
  };
  // All cases share the fixture directory; the three files are written afresh each time, so only
  // orvek.lck carries over.
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path("squish.cfg"), c.cfg);
    WriteFile(Path("fidonet.na"), c.list);
    WriteFile(Path("squish.OLD"), kStaleBackup);
    std::vector<std::string> args = {"fidonet.na", "squish.cfg"};
    // An option follows both file names; an empty option means no argument is passed at all, not
    // an empty one.
    if (!c.option.empty()) args.push_back(c.option);
    RunResult r = Tag(args);
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ReadFile(Path("squish.cfg")), c.after);
    // The backup is byte for byte the configuration as it was before the run, and the stale backup
    // is replaced.
    EXPECT_EQ(ReadFile(Path("squish.OLD")), c.cfg);
    // Exactly four names: the lock file orvek.lck remains after the run, and no temporary file is
    // left.
    EXPECT_EQ(Entries(),
              (std::set<std::string>{"fidonet.na", "orvek.lck", "squish.cfg", "squish.OLD"}));
  }
}

// ---------------------------------------------------------------------------
// Nothing found: neither the configuration nor an old backup is touched.

TEST_F(OrvektagTest, NothingFound) {
  struct Case {
    const char* label;
    std::string cfg;
    std::string list;
  };
  // None of these leaves an undescribed EchoArea line with a listed description: an indented list
  // line starts with an empty word, AA does not match A, ;EchoSDescription and ;ECHOSDESC count as
  // descriptions because the keyword is a case-blind prefix, and commented EchoArea lines and
  // NetArea lines are no areas.
  const std::vector<Case> cases = {
      {"empty echo list", "EchoArea A x\r\n", ""},
      {"unknown tags", "EchoArea A x\r\n", "B b\r\nAA a\r\n"},
      {"indented list line names no area", "EchoArea A x\r\n", " A a\r\n\tA a\r\n"},
      {"all areas described", "EchoArea A x\r\n;EchoSDesc a\r\n", "A new\r\n"},
      {"description before the next EchoArea line",
       "EchoArea A x\r\n; note\r\n;EchoSDescription\r\nEchoArea B\r\n;ECHOSDESC b\r\n",
       "A new\r\nB new\r\n"},
      {"no EchoArea lines", "; EchoArea A x\r\nNetArea A x\r\n", "A a\r\n"},
      {"empty configuration", "", "A a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path("squish.cfg"), c.cfg);
    WriteFile(Path("fidonet.na"), c.list);
    WriteFile(Path("squish.OLD"), kStaleBackup);
    RunResult r = Tag({"fidonet.na", "squish.cfg"});
    EXPECT_EQ(r.err, kBanner);
    EXPECT_EQ(r.out, "Nothing found!\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ReadFile(Path("squish.cfg")), c.cfg);
    // The stale backup survives: a backup is made only when the configuration is rewritten.
    EXPECT_EQ(ReadFile(Path("squish.OLD")), kStaleBackup);
  }
}

// ---------------------------------------------------------------------------
// Files that cannot be read, and a backup that cannot be made: reported on
// standard error, exit code 1, the configuration left exactly as it was.

TEST_F(OrvektagTest, FailuresLeaveTheConfigurationAlone) {
  const std::string cfg = "EchoArea A x\r\n";
  const std::string list = "A a\r\n";
  struct Case {
    const char* label;
    std::string cfgname;
    std::string listname;
    std::string out;
    std::string err;
  };
  // dir.cfg is a directory, so opening it succeeds and reading fails; block.OLD is a directory
  // that can be neither unlinked, linked over nor created, so the backup fails after Found: is
  // printed; a configuration named squish.OLD has itself as its backup name.
  const std::vector<Case> cases = {
      {"missing configuration", "missing.cfg", "fidonet.na", "", "Could not open 'missing.cfg'!\n"},
      {"configuration is a directory", "dir.cfg", "fidonet.na", "", "Could not read 'dir.cfg'!\n"},
      {"missing echo list", "squish.cfg", "missing.na", "", "Could not open 'missing.na'!\n"},
      {"echo list is a directory", "squish.cfg", "dir.cfg", "", "Could not read 'dir.cfg'!\n"},
      {"backup cannot be made", "block.cfg", "fidonet.na", Found({"A"}),
       "Could not make backup 'block.OLD'!\n"},
      {"backup name is the file itself", "squish.OLD", "fidonet.na", Found({"A"}),
       "Backup would overwrite 'squish.OLD'!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh TempDir for each case, so one case's leftovers cannot reach the next.
    TempDir dir;
    WriteFile(dir / "fidonet.na", list);
    WriteFile(dir / "squish.cfg", cfg);
    WriteFile(dir / "block.cfg", cfg);
    // squish.OLD holds cfg, so the case that names it as the configuration also checks that it is
    // neither changed nor removed.
    WriteFile(dir / "squish.OLD", cfg);
    ASSERT_EQ(::mkdir((dir / "dir.cfg").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "block.OLD").c_str(), 0755), 0);
    WriteFile(dir / "block.OLD/keep", "x");
    RunResult r = orvek::testing::Run(BinPath("orvektag"), {c.listname, c.cfgname}, dir.path());
    EXPECT_EQ(r.err, kBanner + c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(ReadFile(dir / "squish.cfg"), cfg);
    EXPECT_EQ(ReadFile(dir / "block.cfg"), cfg);
    EXPECT_EQ(ReadFile(dir / "squish.OLD"), cfg);
    // missing.OLD would be the backup name of missing.cfg.
    EXPECT_FALSE(FileExists(dir / "missing.OLD"));
    // No temporary file is left behind (orvek.lck is the run lock's file).
    size_t entries = 0;
    DIR* d = ::opendir(dir.path().c_str());
    while (dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
    ::closedir(d);
    // The seven are fidonet.na, squish.cfg, block.cfg, squish.OLD, dir.cfg, block.OLD and
    // orvek.lck; names starting with a dot are skipped, and a leftover temporary file would make
    // eight.
    EXPECT_EQ(entries, 7u);
  }
}

// ---------------------------------------------------------------------------
// The backup name replaces the last three characters of the file name, and
// the new configuration keeps the old one's permissions.

TEST_F(OrvektagTest, BackupNameAndPermissions) {
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  // backupname worked through: "squish" keeps "squ" and adds OLD; "a.c" has exactly three
  // characters and becomes OLD; "sub/ab" has two characters after the slash, so only the part
  // after it is replaced.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sub/squish.cfg", "sub/squish.OLD"},
      {"Squish.Cfg", "Squish.OLD"},
      {"squish", "squOLD"},
      {"a.c", "OLD"},
      {"sub/ab", "sub/OLD"},
  };
  const std::string cfg = "EchoArea A x\r\n";
  // One list serves every case; each configuration has its own name and backup, so the cases do
  // not disturb one another.
  WriteFile(Path("fidonet.na"), "A a\r\n");
  for (const auto& [name, backup] : cases) {
    SCOPED_TRACE(name);
    WriteFile(Path(name), cfg);
    // 0640 is neither the 0644 default nor mkstemp's 0600, so the mode check below shows the old
    // mode is carried over.
    ASSERT_EQ(::chmod(Path(name).c_str(), 0640), 0);
    RunResult r = Tag({"fidonet.na", name});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ReadFile(Path(name)), cfg + ";EchoSDesc a\r\n");
    EXPECT_EQ(ReadFile(Path(backup)), cfg);
    struct stat st;
    ASSERT_EQ(::stat(Path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// A configuration reached through a symbolic link: the file behind it is replaced and backed
// up beside itself, and the link still leads to the configuration.
TEST_F(OrvektagTest, ConfigurationBehindASymbolicLink) {
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
  const std::string cfg = "EchoArea A x\r\n";
  WriteFile(Path("real/squish.cfg"), cfg);
  // The link target is relative and is resolved from the link's own directory.
  ASSERT_EQ(::symlink("real/squish.cfg", Path("squish.cfg").c_str()), 0);
  WriteFile(Path("fidonet.na"), "A a\r\n");
  RunResult r = Tag({"fidonet.na", "squish.cfg"});
  EXPECT_EQ(r.code, 0);
  struct stat st;
  ASSERT_EQ(::lstat(Path("squish.cfg").c_str(), &st), 0);
  // lstat, not stat: the name itself must still be a link, not a regular file left by a rename
  // onto it.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(Path("real/squish.cfg")), cfg + ";EchoSDesc a\r\n");
  // The backup sits beside the real file in real/, not beside the link.
  EXPECT_EQ(ReadFile(Path("real/squish.OLD")), cfg);
}

}  // namespace
