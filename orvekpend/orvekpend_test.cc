// End-to-end tests of orvekpend: the built program runs on queue files in a
// temporary directory; output, exit code and the resulting file are compared
// byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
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

// Printed before any other output, so every expected stdout below starts with it.
const std::string kBanner =
    "Orvek Queue Manager                     Part of the Orvek area manager\n"
    "OrvekPend v1.00  Copyright (c) The Orvek Developers. All rights reserved.\n"
    "-------------------------------------------------------------------------\n";

// The two blank lines around the node arguments are part of the expected text.
const std::string kUsage =
    "Syntax: OrvekPend <orvekpend> <command>\n"
    "Commands:  DEL <entry>\n"
    "           LIST [N]       (N=dont show deleted entries)\n"
    "           ADD <area> \"<description>\" <uplink> <downlink> \"<User>\"\n"
    "\n"
    "               <YourNode> <YourCalledNode>\n"
    "\n"
    "           PRUNE\n";

// Written as four uint16 values, low byte first, 8 bytes in all.
struct Addr {
  uint16_t zone, net, node, point;
};

// A queue record laid out byte by byte, independently of the program's codec.
struct Rec {
  uint8_t deleted = 0;
  std::string name;
  std::string desc;
  // These defaults are what the expected listings show: uplink after "To:", callednode after
  // "From:", downlink in parentheses after the user, and mynode after "MyNode:".
  Addr uplink{2, 280, 1, 0};
  Addr mynode{2, 280, 100, 0};
  Addr downlink{2, 280, 5, 0};
  std::string user = "John Doe";
  Addr callednode{2, 280, 100, 1};
  std::string fluff;  // bytes 197.., up to 59
};

// Replaces exactly as many bytes as it inserts, so the buffer keeps its 256 bytes. Bytes past the
// text stay NUL, and a text of exactly width bytes gets no closing NUL.
void put(std::string& b, size_t at, const std::string& s, size_t width) {
  b.replace(at, std::min(s.size(), width), s.substr(0, width));
}

// Low byte first, e.g. net 280 = 0x0118 is stored as 0x18 then 0x01.
void put(std::string& b, size_t at, Addr a) {
  const uint16_t v[4] = {a.zone, a.net, a.node, a.point};
  for (int i = 0; i < 4; ++i) {
    b[at + 2 * i] = static_cast<char>(v[i] & 0xFF);
    b[at + 2 * i + 1] = static_cast<char>(v[i] >> 8);
  }
}

// Starts from 256 NULs and places each field at the offsets of queue_record.h, independently of
// the program's encode().
std::string Bytes(const Rec& r) {
  std::string b(256, '\0');
  b[0] = static_cast<char>(r.deleted);
  put(b, 1, r.name, 48);
  put(b, 49, r.desc, 80);
  put(b, 129, r.uplink);
  put(b, 137, r.mynode);
  put(b, 145, r.downlink);
  put(b, 153, r.user, 36);
  put(b, 189, r.callednode);
  put(b, 197, r.fluff, 59);
  return b;
}

// A pending record (deleted byte 0) with all default addresses and a description derived from the
// name.
Rec Pending(const std::string& name) {
  Rec r;
  r.name = name;
  r.desc = "Description of " + name;
  return r;
}

// Deleted byte 1, which is the value DEL writes.
Rec Deleted(const std::string& name) {
  Rec r = Pending(name);
  r.deleted = 1;
  return r;
}

// Each test gets a fresh temporary directory. Pend runs the built binary there, so a relative
// queue name such as "q" resolves inside it.
class OrvekpendTest : public ::testing::Test {
 protected:
  RunResult Pend(const std::vector<std::string>& args) {
    return orvek::testing::Run(BinPath("orvekpend"), args, dir_.path());
  }
  // Absolute path of a file in the test's temporary directory.
  std::string Path(const std::string& name) { return dir_ / name; }
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Usage text: too few arguments, "-?", and commands missing their arguments
// (never read past the command line; nothing is created).

TEST_F(OrvekpendTest, UsageTextEndsWithCodeOneAndTouchesNothing) {
  // Covers too few arguments, "-?" first whatever follows, DEL without an entry number in either
  // case, and ADD with none or only six of its seven arguments.
  const std::vector<std::vector<std::string>> cases = {
      {},           {"q"},
      {"-?"},       {"-?", "LIST"},
      {"q", "DEL"}, {"q", "del"},
      {"q", "ADD"}, {"q", "ADD", "FIDO.TEST", "desc", "2:280/1", "2:280/5", "John", "2:280/100"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = Pend(args);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 1);
    // Not even the DEL cases create "q", although DEL otherwise creates a missing queue file.
    EXPECT_FALSE(FileExists(Path("q")));
  }
}

// --help and --version as the first argument answer on standard output with code 0 and
// touch nothing, whatever follows them.
TEST_F(OrvekpendTest, HelpAndVersion) {
  // --help prints banner and usage on stdout. --version prints a single line without the banner.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kBanner + kUsage},
      {{"--help", "LIST"}, kBanner + kUsage},
      {{"--version"},
       "OrvekPend v1.00 (Orvek v" + orvek::testing::kVersionText +
           ")  Copyright (c) The Orvek Developers. All rights "
           "reserved.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = Pend(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    // The first argument is normally the queue path, so this checks that "--help" was not taken as
    // one.
    EXPECT_FALSE(FileExists(Path("--help")));
  }
}

// ---------------------------------------------------------------------------
// A queue file that cannot be opened: exit code 2, nothing created (only
// command words beginning with D create the file).

TEST_F(OrvekpendTest, UnopenableQueueFile) {
  // A directory cannot be opened for reading and writing, so "dir" stands for an existing but
  // unopenable queue path.
  ASSERT_EQ(::mkdir(Path("dir").c_str(), 0755), 0);
  const std::vector<std::string> seven = {"FIDO.TEST", "d",         "2:280/1",  "2:280/5",
                                          "John",      "2:280/100", "2:280/100"};
  std::vector<std::string> add = {"q", "ADD"};
  add.insert(add.end(), seven.begin(), seven.end());
  // Every command but DEL on a missing file, plus LIST and DEL on the directory, where creating
  // the file cannot help.
  const std::vector<std::vector<std::string>> cases = {
      {"q", "LIST"}, {"q", "list", "N"}, {"q", "PRUNE"},      add,
      {"q", "FOO"},  {"dir", "LIST"},    {"dir", "DEL", "1"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = Pend(args);
    // The message names the path argument, "q" or "dir".
    EXPECT_EQ(r.out, kBanner + "Could not open '" + args[0] + "'!\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(FileExists(Path("q")));
  }
}

// ---------------------------------------------------------------------------
// DEL

TEST_F(OrvekpendTest, Del) {
  // Two pending records: entries #1 and #2.
  const std::string two = Bytes(Pending("ONE")) + Bytes(Pending("TWO"));
  std::string twoSecondDeleted = two;
  // Byte 256 is the deleted flag of the second record.
  twoSecondDeleted[256] = 1;
  // Any nonzero flag counts as deleted, and DEL rewrites it as 1.
  Rec seven = Pending("ONE");
  seven.deleted = 7;
  // 100 bytes after a whole record form an incomplete second record.
  const std::string tail(100, 'x');
  struct Case {
    const char* label;
    bool exists;
    std::string before;
    std::vector<std::string> args;
    std::string out;
    std::string after;
  };
  // A missing file is created empty and reports no entry. Entries count from 1. Zero, negative,
  // non-numeric and overflowing numbers find nothing, as does an incomplete record. Deleting #1
  // leaves the tail alone.
  const std::vector<Case> cases = {
      {"missing file is created", false, "", {"DEL", "1"}, "No such entry!\n", ""},
      {"past the end", true, two, {"DEL", "3"}, "No such entry!\n", two},
      {"last record", true, two, {"DEL", "2"}, "Entry #2 deleted!\n", twoSecondDeleted},
      {"lower case, already deleted",
       true,
       Bytes(seven),
       {"del", "1"},
       "Entry #1 deleted!\n",
       Bytes(Deleted("ONE"))},
      {"zero", true, two, {"Del", "0"}, "No such entry!\n", two},
      {"negative", true, two, {"DEL", "-1"}, "No such entry!\n", two},
      {"not a number", true, two, {"DEL", "abc"}, "No such entry!\n", two},
      {"huge number", true, two, {"DEL", "99999999999999999999999"}, "No such entry!\n", two},
      {"partial record is no entry",
       true,
       Bytes(Pending("ONE")) + tail,
       {"DEL", "2"},
       "No such entry!\n",
       Bytes(Pending("ONE")) + tail},
      {"partial record left alone",
       true,
       Bytes(Pending("ONE")) + tail,
       {"DEL", "1"},
       "Entry #1 deleted!\n",
       Bytes(Deleted("ONE")) + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous case's file so the "missing file" case starts without one.
    std::remove(Path("q").c_str());
    if (c.exists) WriteFile(Path("q"), c.before);
    std::vector<std::string> args = {"q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Pend(args);
    EXPECT_EQ(r.out, kBanner + c.out);
    // DEL ends with code 0 even when no entry matched.
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(FileExists(Path("q")));
    EXPECT_EQ(ReadFile(Path("q")), c.after);
  }
}

// ---------------------------------------------------------------------------
// LIST

TEST_F(OrvekpendTest, List) {
  Rec a = Deleted("FIDO.TEST");
  a.desc = "A test area";
  a.user = "Jane Roe";
  Rec b = Pending("LOCAL.CHAT");
  b.desc = "";
  b.uplink = {1, 2, 3, 4};
  b.callednode = {65535, 65535, 65535, 65535};
  b.downlink = {0, 0, 0, 0};
  b.fluff = std::string(59, '\xff');  // orvek's private bytes never show
  const std::string file = Bytes(a) + Bytes(b);
  // A deleted record ends its first line with "***DELETED!". A pending one ends with two blanks,
  // as in the second listing.
  const std::string first =
      "# 1    Area: FIDO.TEST   To: 2:280/1.0  From: 2:280/100.1      ***DELETED!\n"
      "Req.From: Jane Roe (2:280/5.0)  MyNode: 2:280/100.0\n"
      "Desc: A test area\n\n";
  // An empty description still prints "Desc: ". Address words of 65535 show as unsigned values.
  const std::string second =
      "# 2    Area: LOCAL.CHAT   To: 1:2/3.4  From: 65535:65535/65535.65535  \n"
      "Req.From: John Doe (0:0/0.0)  MyNode: 2:280/100.0\n"
      "Desc: \n\n";

  // Fields filled to the last byte without a closing NUL are shown within
  // their field; the description at most 73 characters.
  Rec full = Pending(std::string(48, 'N'));
  full.desc = std::string(80, 'D');
  full.user = std::string(36, 'U');
  // Name and user are shown in full at 48 and 36 bytes. Of the 80 description bytes only the first
  // 73 appear.
  const std::string fullText =
      "# 1    Area: " + std::string(48, 'N') +
      "   To: 2:280/1.0  From: 2:280/100.1  \nReq.From: " + std::string(36, 'U') +
      " (2:280/5.0)  MyNode: 2:280/100.0\nDesc: " + std::string(73, 'D') + "\n\n";

  // Names and descriptions from outside keep their format; only their control bytes are
  // shown as ^ and a letter (an escape sequence never reaches the terminal).
  Rec esc = Pending("EVIL\x1b[2J");
  // ESC (0x1B) plus 0x40 is '[', so it shows as ^[; BEL (0x07) shows as ^G.
  esc.user = "Joe\x1b]0;owned\x07";
  // 75 bytes cut to 73 leave 70 'd', ESC, '[' and '3'. The cut happens before escaping, so the
  // caret does not count toward the 73.
  esc.desc = std::string(70, 'd') + "\x1b[31m";  // the 73 characters cut before showing
  const std::string escText =
      "# 1    Area: EVIL^[[2J   To: 2:280/1.0  From: 2:280/100.1  \n"
      "Req.From: Joe^[]0;owned^G (2:280/5.0)  MyNode: 2:280/100.0\n"
      "Desc: " +
      std::string(70, 'd') + "^[[3\n\n";

  struct Case {
    const char* label;
    std::string file;
    std::vector<std::string> args;
    std::string out;
  };
  // A second argument beginning with N in any case hides deleted records without renumbering the
  // rest. Any other word lists all. An empty file lists nothing, and 255 trailing bytes are not a
  // record.
  const std::vector<Case> cases = {
      {"all, command in lower case", file, {"list"}, first + second},
      {"control bytes", Bytes(esc), {"LIST"}, escText},
      {"n hides deleted, numbers stay", file, {"LIST", "n"}, second},
      {"any word beginning with N", file, {"LiSt", "Nodeleted"}, second},
      {"other word shows all", file, {"LIST", "all"}, first + second},
      {"empty file", "", {"LIST"}, ""},
      {"one deleted record", Bytes(a), {"LIST"}, first},
      {"one deleted record, N", Bytes(a), {"LIST", "N"}, ""},
      {"partial record at the end not listed",
       file + std::string(255, 'x'),
       {"LIST"},
       first + second},
      {"fields without NUL", Bytes(full), {"LIST"}, fullText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path("q"), c.file);
    std::vector<std::string> args = {"q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Pend(args);
    EXPECT_EQ(r.out, kBanner + "Queue Listing:\n" + c.out);
    EXPECT_EQ(r.code, 0);
    // LIST never changes the file.
    EXPECT_EQ(ReadFile(Path("q")), c.file);
  }
}

// 1000 hidden deleted records put the pending one at #1001. The number sits in a three-character
// field followed by two blanks: "# 1" is followed by four blanks, and "1001" overflows the field
// leaving two.
TEST_F(OrvekpendTest, ListNumbersPastThreeDigits) {
  std::string file;
  for (int i = 0; i < 1000; ++i) file += Bytes(Deleted("OLD"));
  file += Bytes(Pending("NEW"));
  WriteFile(Path("q"), file);
  RunResult r = Pend({"q", "LIST", "N"});
  EXPECT_EQ(r.out, kBanner +
                       "Queue Listing:\n"
                       "# 1001  Area: NEW   To: 2:280/1.0  From: 2:280/100.1  \n"
                       "Req.From: John Doe (2:280/5.0)  MyNode: 2:280/100.0\n"
                       "Desc: Description of NEW\n\n");
}

// ---------------------------------------------------------------------------
// ADD

TEST_F(OrvekpendTest, AddWritesTheWholeRecord) {
  // The file must exist, since ADD on a missing file is refused.
  WriteFile(Path("q"), "");
  // Argument order is area, description, uplink, downlink, user, mynode, callednode. The eighth
  // word after ADD is ignored.
  RunResult r = Pend({"q", "ADD", "FIDO.TEST", "A test area", "2:280/1", "2:280/5.2", "John Doe",
                      "2:280/100", "3:33/3.3", "ignored"});
  EXPECT_EQ(r.out, kBanner + "Area 'FIDO.TEST' added to the Orvek Queue.\n");
  EXPECT_EQ(r.code, 0);
  // Fluff stays all zero in a new record.
  Rec want;
  want.name = "FIDO.TEST";
  want.desc = "A test area";
  want.uplink = {2, 280, 1, 0};
  want.downlink = {2, 280, 5, 2};
  want.user = "John Doe";
  want.mynode = {2, 280, 100, 0};
  want.callednode = {3, 33, 3, 3};
  EXPECT_EQ(ReadFile(Path("q")), Bytes(want));
}

TEST_F(OrvekpendTest, AddCutsTextsToTheirFields) {
  // Each text is longer than its field.
  const std::string area(60, 'A'), desc(100, 'd'), user(50, 'u');
  WriteFile(Path("q"), "");
  RunResult r = Pend({"q", "ADD", area, desc, "1", "2", user, "3", "4"});
  // The message repeats the area name uncut, though the file keeps only 47 bytes of it.
  EXPECT_EQ(r.out, kBanner + "Area '" + area + "' added to the Orvek Queue.\n");
  const std::string rec = ReadFile(Path("q"));
  ASSERT_EQ(rec.size(), 256u);
  // Texts are cut to field size minus one so a NUL always ends them: 47 of 48, 79 of 80, 35 of 36.
  EXPECT_EQ(rec.substr(1, 48), std::string(47, 'A') + '\0');
  EXPECT_EQ(rec.substr(49, 80), std::string(79, 'd') + '\0');
  EXPECT_EQ(rec.substr(153, 36), std::string(35, 'u') + '\0');
}

TEST_F(OrvekpendTest, AddAppendsAtTheNextRecordBoundary) {
  // Deleted records stay in place, so the new one goes after it at byte 256.
  const std::string del = Bytes(Deleted("GONE"));
  const std::vector<std::string> add = {"q",       "ADD",      "NEW",       "New area",   "2:280/1",
                                        "2:280/5", "John Doe", "2:280/100", "2:280/100.1"};
  Rec added = Pending("NEW");
  added.desc = "New area";
  // Deleted places are not reused; an incomplete record at the end is
  // overwritten so the new record starts on its boundary.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {del, del + Bytes(added)},
      {del + std::string(100, 'x'), del + Bytes(added)},
  };
  for (const auto& [before, after] : cases) {
    WriteFile(Path("q"), before);
    RunResult r = Pend(add);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ReadFile(Path("q")), after);
  }
}

TEST_F(OrvekpendTest, AddressForms) {
  // Only the shown results are checked. A zone of 0 or none shows as 1. A lone number is the node.
  // "@domain" is dropped. 70000 wraps to 70000 - 65536 = 4464. Zone 65536 wraps to 0 and so shows
  // as 1. An endless digit string stops at 65535. Text that is not a number gives 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"280/1", "1:280/1.0"},
      {"2:280/1.3", "2:280/1.3"},
      {"5", "1:0/5.0"},
      {"1.3", "1:0/1.3"},
      {"0:280/1", "1:280/1.0"},
      {":3", "1:3/0.0"},
      {"/4.5", "1:0/4.5"},
      {".7", "1:0/0.7"},
      {"2:280", "2:280/0.0"},
      {"2:280/1@fidonet", "2:280/1.0"},
      {"2:280/1.2.3", "2:280/1.3"},
      {"abc", "1:0/0.0"},
      {"", "1:0/0.0"},
      {"-5", "1:0/0.0"},
      {"65535:65535/65535.65535", "65535:65535/65535.65535"},
      {"2:280/70000", "2:280/4464.0"},
      {"65536:1/1", "1:1/1.0"},
      {"2:280/99999999999999999999", "2:280/65535.0"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    WriteFile(Path("q"), "");
    // The address under test is the uplink, read back from the "To:" part of the listing.
    RunResult add = Pend({"q", "ADD", "A", "d", text, "2:2/2", "u", "3:3/3", "4:4/4"});
    ASSERT_EQ(add.code, 0);
    RunResult r = Pend({"q", "LIST"});
    EXPECT_EQ(r.out, kBanner + "Queue Listing:\n# 1    Area: A   To: " + shown +
                         "  From: 4:4/4.0  \nReq.From: u (2:2/2.0)  MyNode: 3:3/3.0\n"
                         "Desc: d\n\n");
  }
}

TEST_F(OrvekpendTest, AddOnMissingFileIsRefused) {
  // Unlike DEL, ADD does not create the missing file.
  RunResult r = Pend({"q", "ADD", "A", "d", "1", "2", "u", "3", "4"});
  EXPECT_EQ(r.out, kBanner + "Could not open 'q'!\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(FileExists(Path("q")));
}

TEST_F(OrvekpendTest, FailedWriteIsNotReportedAsDone) {
  // Writes to /dev/full fail with ENOSPC, so the open succeeds but the record write does not.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RunResult r = orvek::testing::Run(BinPath("orvekpend"),
                                    {"/dev/full", "ADD", "A", "d", "1", "2", "u", "3", "4"}, "/");
  EXPECT_EQ(r.out, kBanner + "Could not write '/dev/full'!\n");
  EXPECT_EQ(r.code, 2);
}

// ---------------------------------------------------------------------------
// PRUNE: pending records keep their order and every byte; the file ends
// after the last of them.

TEST_F(OrvekpendTest, Prune) {
  // A queue from a pattern: 'P' pending, 'D' deleted; each record distinct,
  // down to orvek's private bytes.
  auto make = [](const std::string& pattern, bool pendingOnly) {
    // With pendingOnly, deleted records are left out, which gives the expected pruned file. The
    // fluff carries the index, so moved, mixed or dropped bytes would show.
    std::string file;
    for (size_t i = 0; i < pattern.size(); ++i) {
      Rec r = Pending("AREA." + std::to_string(i + 1));
      r.deleted = pattern[i] == 'D' ? 1 : 0;
      r.fluff = "ORVEK" + std::to_string(i) + std::string(40, static_cast<char>(i));
      if (!pendingOnly || pattern[i] == 'P') file += Bytes(r);
    }
    return file;
  };
  std::string mixed;
  // i*7 % 5 below 2 marks a record deleted: i = 0..4 gives D P P D P, repeating, so 120 of 300
  // records are deleted.
  for (int i = 0; i < 300; ++i) mixed += (i * 7 % 5 < 2) ? 'D' : 'P';
  struct Case {
    std::string pattern;
    std::string tail;  // an incomplete record after the whole ones
    // With "PP" nothing moves and the tail stays; with "PDP" the file is cut after the last
    // pending record.
    bool tailStays;    // kept when no record had to move
  };
  // Includes an empty queue and queues with no pending records, which end up empty.
  const std::vector<Case> cases = {
      {"DPDP", "", false},
      {"PPP", "", false},
      {"DD", "", false},
      {"", "", false},
      {"D", "", false},
      {"PDPDDPP", "", false},
      {"DDDPPP", "", false},
      {"PPPDDD", "", false},
      {mixed, "", false},
      {"PDP", std::string(100, 'x'), false},
      {"PP", std::string(100, 'x'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + (c.tail.empty() ? "" : " + tail"));
    WriteFile(Path("q"), make(c.pattern, false) + c.tail);
    // The command word matches in lower case too.
    RunResult r = Pend({"q", "prune"});
    EXPECT_EQ(r.out, kBanner + "Orvek Queue Pruned!\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ReadFile(Path("q")), make(c.pattern, true) + (c.tailStays ? c.tail : ""));
  }
}

// ---------------------------------------------------------------------------
// Command words other than the four.

TEST_F(OrvekpendTest, UnknownCommand) {
  struct Case {
    bool exists;
    std::string word;
  };
  // "Dump" and "DELETE" create a missing file though neither is a known command. "LISTN" is not
  // LIST.
  const std::vector<Case> cases = {
      {true, "FOO"},
      {false, "Dump"},  // words beginning with D create the file
      {false, "DELETE"},
      {true, "LISTN"},
  };
  const std::string file = Bytes(Pending("KEEP"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::remove(Path("q").c_str());
    if (c.exists) WriteFile(Path("q"), file);
    RunResult r = Pend({"q", c.word, "1"});
    EXPECT_EQ(r.out, kBanner + "Unknown command '" + c.word + "'\n");
    // An unknown command still ends with code 0.
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(FileExists(Path("q")));
    // A file created by a D word stays empty.
    EXPECT_EQ(ReadFile(Path("q")), c.exists ? file : "");
  }
}

// ---------------------------------------------------------------------------
// Commands that write take the queue file's lock, as orvek does when it adds a
// record; one held beyond the wait leaves the file alone.

TEST_F(OrvekpendTest, WritingCommandsWaitForTheQueueLock) {
  const std::string file = Bytes(Deleted("OLD")) + Bytes(Pending("KEEP"));
  WriteFile(Path("q"), file);
  // Holds the fcntl lock on "q" from outside the program for the loop below.
  auto holder = std::make_unique<orvek::testing::LockHolder>(Path("q"));
  ASSERT_TRUE(holder->holding());
  const std::vector<std::vector<std::string>> writes = {
      {"q", "DEL", "2"},
      {"q", "PRUNE"},
      {"q", "ADD", "FIDO.TEST", "d", "2:280/1", "2:280/5", "John", "2:280/100", "2:280/100"},
  };
  for (const auto& args : writes) {
    SCOPED_TRACE(args[1]);
    // ORVEK_LOCK_WAIT=0 is passed so that the held lock is reported without waiting.
    RunResult r =
        orvek::testing::Run(BinPath("orvekpend"), args, dir_.path(), {"ORVEK_LOCK_WAIT=0"});
    EXPECT_EQ(r.out, kBanner + "Could not lock 'q'!\n");
    EXPECT_EQ(r.code, 2);
    // A refused write leaves every byte of the file as it was.
    EXPECT_EQ(ReadFile(Path("q")), file);
  }
  // Reading needs no lock.
  RunResult r = orvek::testing::Run(BinPath("orvekpend"), {"q", "LIST", "N"}, dir_.path(),
                                    {"ORVEK_LOCK_WAIT=0"});
  // LIST N still works while the lock is held.
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Area: KEEP"), std::string::npos);
  // Releasing the holder frees the lock for the ADD that follows.
  holder.reset();
  r = orvek::testing::Run(BinPath("orvekpend"), writes[2], dir_.path(), {"ORVEK_LOCK_WAIT=0"});
  EXPECT_EQ(r.code, 0);
  // Two original records plus the appended one; the deleted record is not pruned or reused.
  EXPECT_EQ(ReadFile(Path("q")).size(), 3 * 256u);
}

}  // namespace
