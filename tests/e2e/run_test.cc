// The command line and the run sequence of the built orvek, end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::BinPath;
using testing::ReadFile;
using testing::StoredMsg;
testing::RunResult Exec(const std::string& prog, const std::vector<std::string>& args,
                        const std::string& cwd) {
  return testing::Run(prog, args, cwd);
}
using testing::TempDir;
using testing::WriteFile;

const std::string kBanner =
    "Orvek - Echomail Area Manager for Squish-compatible hubs                 \n"
    "ORVEK v" +
    testing::kVersionText +
    "  (C) The Orvek developers                                    \n"
    "-------------------------------------------------------------------------\n";

const char kUsage[] =
    "Syntax: ORVEK [options] <Squish CFG file>\n"
    "Options:\n"
    "          -a<z:n/n.p>Additional AKA node number(s)\n"
    "          -c<fname>  Extra Squish/Orvek configuration file\n"
    "          -f         Disallow area forwarding\n"
    "          @ADD <area_name> <node_address>\n"
    "                     Links the node to that specific area without any\n"
    "                     validation\n"
    "          @DROP <area_name> <node_address>\n"
    "                     Unlinks the node from that area\n"
    "          @LIST <filename> <groups>\n"
    "                     Creates a text file containing a list of areas\n"
    "                     and their descriptions.\n"
    "          @NOTIFY [node [node...]]\n"
    "                     Sends a linked area message to all or specified\n"
    "                     nodes.\n"
    "          @KILL \"<area_name> [area_name] [area_name] [...]\"\n"
    "                     Deletes an area from the squish.cfg file and\n"
    "                     notifies all linked nodes of the drop.\n"
    "                     If you specifiy more than one area, you must enclose\n"
    "                     all area names with one set of quotes.\n"
    "          -?         This help page\n";

// A hub with one empty netmail directory and a log file.
struct Hub {
  TempDir dir;
  Hub() {
    WriteFile(dir / "squish.cfg",
              "Address 2:280/1\r\nNetArea NETMAIL netmail\r\nLogFile squish.log\r\n");
    ::mkdir((dir / "netmail").c_str(), 0777);
  }
};

TEST(RunCommandLine, EarlyEnds) {
  const std::string usage = std::string(kBanner) + kUsage;
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{}, 2, usage},
      {{"-x", "squish.cfg"}, 1, "Unknown flag: '-x'\n" + usage},
      {{"-X"}, 1, "Unknown flag: '-X'\n" + usage},
      {{"squish.cfg", "-?", "-x"}, 0, usage},
      {{"-a2:280/5", "-?"}, 0, usage},
      // 1.cfg begins with a digit, so it is a node address of @NOTIFY.
      {{"@NOTIFY", "2:280/1", "1.cfg"}, 2, usage},
      {{"@KILL"}, 2, "Missing argument after '@KILL': operation ignored\n" + usage},
  };
  Hub hub;
  for (const auto& c : cases) {
    auto r = Exec(BinPath("orvek"), c.args, hub.dir.path());
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.code, c.code) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_FALSE(testing::FileExists(hub.dir / "squish.log")) << what;
  }
}

// --help and --version answer on standard output and end the run with 0; only an argument
// that is exactly one of them counts, and -? keeps its text.
TEST(RunCommandLine, LongOptions) {
  std::string help = kUsage;
  const std::string after_f = "Disallow area forwarding\n";
  help.insert(help.find(after_f) + after_f.size(),
              "          -n  preview the run: print what it would write, change nothing\n"
              "          -t  check the configuration and report problems\n");
  help = kBanner + help +
         "          --help     This help page, on standard output\n"
         "          --version  The version line\n";
  const std::string version = "ORVEK v" + testing::kVersionText + "  (C) The Orvek developers\n";
  const std::string usage = std::string(kBanner) + kUsage;
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"squish.cfg", "--version", "-x"}, 0, version, ""},  // later arguments are not looked at
      {{"-x", "--help"}, 1, "", "Unknown flag: '-x'\n" + usage},
      {{"--helpme", "squish.cfg"}, 1, "", "Unknown flag: '--'\n" + usage},
      {{"@LIST", "--help", "AB", "squish.cfg"},
       0,
       "Scanning NETMAIL...\n\nOrvek: Done!\n",
       kBanner},  // an argument of a batch operation is taken as it is
  };
  Hub hub;
  for (const auto& c : cases) {
    auto r = Exec(BinPath("orvek"), c.args, hub.dir.path());
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// -n and -t are options like the others: looked at by their letter in either case, not
// when they are the argument of a batch operation, and not after -? or an unknown option.
TEST(RunCommandLine, PreviewAndCheckAreChosenLikeOptions) {
  enum Kind { kRuns, kPreviews, kChecks, kUsageOnly };
  const struct {
    std::vector<std::string> args;
    Kind kind;
    int code;
  } cases[] = {
      {{"-n", "squish.cfg"}, kPreviews, 0},
      {{"squish.cfg", "-N"}, kPreviews, 0},
      {{"-t", "squish.cfg"}, kChecks, 0},
      {{"-Tx", "squish.cfg"}, kChecks, 0},
      {{"-n", "-t", "squish.cfg"}, kChecks, 0},
      {{"-t", "-n", "squish.cfg"}, kChecks, 0},
      {{"@ADD", "-t", "2:280/5", "squish.cfg"}, kRuns, 0},  // -t is @ADD's area
      {{"@NOTIFY", "2:280/1", "-n", "squish.cfg"}, kPreviews, 0},
      {{"-n", "-?", "squish.cfg"}, kUsageOnly, 0},
      {{"-n"}, kUsageOnly, 2},
      {{"-t"}, kUsageOnly, 2},
      {{"-t", "-x", "squish.cfg"}, kUsageOnly, 1},
  };
  for (const auto& c : cases) {
    Hub hub;
    auto r = Exec(BinPath("orvek"), c.args, hub.dir.path());
    std::string what = c.args[0] + " " + c.args[1 % c.args.size()];
    EXPECT_EQ(r.code, c.code) << what;
    switch (c.kind) {
      case kRuns:
        EXPECT_EQ(r.out, "Scanning NETMAIL...\n\nOrvek: Done!\n") << what;
        break;
      case kPreviews:
        EXPECT_EQ(r.out.rfind("Scanning NETMAIL...\n\nOrvek: Done!\n\n== Preview:", 0), 0u) << what;
        break;
      case kChecks:
        EXPECT_EQ(r.out, "0 problems, 0 lines for information\n") << what;
        break;
      case kUsageOnly:
        EXPECT_EQ(r.out, "") << what;
        EXPECT_NE(r.err.find(kUsage), std::string::npos) << what;
        break;
    }
    EXPECT_FALSE(testing::FileExists(hub.dir / "squish.log")) << what;
  }
}

TEST(RunSequence, QuietRunScansAndEndsWithoutLogFraming) {
  const std::vector<std::vector<std::string>> variants = {
      {"squish.cfg"},
      {"@XYZ", "squish.cfg"},                      // unknown operation: ignored silently
      {"missing.cfg", "squish.cfg"},               // only the last plain argument counts
      {"@NOTIFY", "squish.cfg"},                   // no address: squish.cfg ends the list
      {"@LIST", "AREAS.TXT", "AB", "squish.cfg"},  // the scan runs with a batch operation
      {"-f", "-cmissing2.cfg", "squish.cfg"},
  };
  for (const auto& args : variants) {
    Hub hub;
    auto r = Exec(BinPath("orvek"), args, hub.dir.path());
    EXPECT_EQ(r.code, 0) << args[0];
    std::string err = kBanner;
    if (args.size() > 1 && args[1] == "-cmissing2.cfg")
      err += "Could not open missing2.cfg!\n  No such file or directory\n";
    EXPECT_EQ(r.err, err) << args[0];
    EXPECT_EQ(r.out, "Scanning NETMAIL...\n\nOrvek: Done!\n") << args[0];
    EXPECT_FALSE(testing::FileExists(hub.dir / "squish.log")) << args[0];
  }
}

TEST(RunSequence, MissingConfigurationIsReportedAndTheRunGoesOn) {
  TempDir dir;
  auto r = Exec(BinPath("orvek"), {"nowhere.cfg"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            std::string(kBanner) + "Could not open nowhere.cfg!\n  No such file or directory\n");
  EXPECT_EQ(r.out, "\nOrvek: Done!\n");
}

TEST(RunSequence, LoggedRunIsFramedByBeginAndEnd) {
  Hub hub;
  // An unknown language file is logged, so the run writes Begin and End lines.
  WriteFile(hub.dir / "squish.cfg",
            "LogFile squish.log\r\nNetArea NETMAIL netmail\r\n;OrvekLang none.lng XX\r\n");
  auto r = Exec(BinPath("orvek"), {"squish.cfg"}, hub.dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadFile(hub.dir / "squish.log"),
            "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v" + testing::kVersionText +
                "\r\n"
                "? 05 Mar 09:07:03 ORVK Couldn't open language file 'none.lng'\r\n"
                "+ 05 Mar 09:07:03 ORVK End, Orvek v" +
                testing::kVersionText + "\r\n");
}

TEST(RunCommandLine, TooManyAkasAreRefusedWithALogLine) {
  Hub hub;
  std::vector<std::string> args;
  for (int i = 0; i < 31; ++i) args.push_back("-a2:280/" + std::to_string(100 + i));
  args.push_back("squish.cfg");
  auto r = Exec(BinPath("orvek"), args, hub.dir.path());
  EXPECT_EQ(r.code, 0);
  // Entry 0 is the main address, so 30 of the 31 fit; before the configuration is read the
  // log goes to the console.
  EXPECT_EQ(r.out,
            "? Too many addresses, -a2:280/130 ignored\nScanning NETMAIL...\n\nOrvek: Done!\n");
}

fidomsg RequestTo(uint16_t destnode) {
  fidomsg m;
  m.from = "Joe";
  m.to = "AreaFix";
  m.date = "01 Mar 93  10:00:00";
  m.orignet = 280;
  m.orignode = 5;
  m.destnet = 280;
  m.destnode = destnode;
  return m;
}

void WriteRequest(const std::string& path, const fidomsg& m, const std::string& body) {
  WriteFile(path, StoredMsg(m, body));
}

// A request links a node: the configuration is rewritten, the previous one kept as ".OLD",
// and the run ends with exit code 2.
TEST(RunSequence, ChangesAreSavedAndReportedByTheExitCode) {
  Hub hub;
  const std::string cfg =
      "Address 2:280/1\r\nNetArea NETMAIL netmail\r\nEchoArea FIDO.TEST x\r\n;Node 2:280/5\r\n";
  WriteFile(hub.dir / "squish.cfg", cfg);
  WriteRequest(hub.dir / "netmail/1.MSG", RequestTo(1), "+FIDO.TEST\r");
  auto r = Exec(BinPath("orvek"), {"squish.cfg"}, hub.dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, std::string(kBanner));
  EXPECT_NE(r.out.find(":  FIDO.TEST Linked (2:280/5)\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(hub.dir / "squish.cfg"),
            "Address 2:280/1\r\nNetArea NETMAIL netmail\r\nEchoArea FIDO.TEST\tx\t2:280/5 \r\n"
            ";Node 2:280/5\r\n");
  EXPECT_EQ(ReadFile(hub.dir / "squish.OLD"), cfg);
}

// -a addresses are own addresses behind the configured main address; parts left out come
// from 1:1/1.0, as the configuration is not read yet. A request to an own address is
// answered and removed; one to another address stays.
TEST(RunCommandLine, AkasFromTheCommandLineReceiveRequests) {
  const struct {
    std::vector<std::string> args;
    bool answered;
  } cases[] = {
      {{"-a2:280/6", "squish.cfg"}, true},
      {{"-a2:280/9", "-A2:280/6", "squish.cfg"}, true},
      {{"-a6", "squish.cfg"}, false},  // 1:1/6
      {{"squish.cfg"}, false},
  };
  for (const auto& c : cases) {
    Hub hub;
    WriteFile(hub.dir / "squish.cfg",
              "Address 2:280/1\r\nNetArea NETMAIL netmail\r\n;Node 2:280/5\r\n");
    WriteRequest(hub.dir / "netmail/1.MSG", RequestTo(6), "%LIST\r");
    auto r = Exec(BinPath("orvek"), c.args, hub.dir.path());
    EXPECT_EQ(r.code, 0) << c.args[0];
    EXPECT_EQ(testing::FileExists(hub.dir / "netmail/1.MSG"), !c.answered) << c.args[0];
  }
}

}  // namespace
}  // namespace orvek
