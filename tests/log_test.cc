#include "orvek/core/log.h"

#include <gtest/gtest.h>

#include "orvek/platform/fake_env.h"
#include "tests/test_util.h"

namespace orvek {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(Outlog, WithoutLogFileWritesPrefixAndTextToConsole) {
  FakeEnv env;
  Orvek o(env);
  outlog(o, "Could not open Squish netmail area!", "?");
  EXPECT_EQ(env.out, "? Could not open Squish netmail area!\n");
  EXPECT_EQ(o.LOGF, 0);
}

TEST(Outlog, FirstLineOfRunIsFramedByBeginWithDosLineEnds) {
  TempDir dir;
  FakeEnv env;
  Orvek o(env);
  o.logfile = dir / "squish.log";
  outlog(o, "Notify message sent to 2:280/1", ":");
  outlog(o, "second", "?");
  outlog(o, "ends with a line end\n", ":");
  flushlog(o);
  EXPECT_EQ(ReadFile(dir / "squish.log"),
            "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v1.31\r\n"
            ": 05 Mar 09:07:03 ORVK Notify message sent to 2:280/1\r\n"
            "? 05 Mar 09:07:03 ORVK second\r\n"
            ": 05 Mar 09:07:03 ORVK ends with a line end\r\n\r\n");
  EXPECT_EQ(env.out, "");
  EXPECT_EQ(o.LOGF, 1);
}

// The caller's time is read before the Begin line is written; the Begin line reads the
// clock again, so it may carry the later time.
TEST(Outlog, BeginLineReadsTheClockAfterTheLineItPrecedes) {
  struct TickingEnv : FakeEnv {
    time_t Now() override { return now++; }
  };
  TempDir dir;
  TickingEnv env;
  Orvek o(env);
  o.logfile = dir / "squish.log";
  outlog(o, "first", ":");
  flushlog(o);
  EXPECT_EQ(ReadFile(dir / "squish.log"),
            "\r\n+ 05 Mar 09:07:04 ORVK Begin, Orvek v1.31\r\n"
            ": 05 Mar 09:07:03 ORVK first\r\n");
}

TEST(Outlog, AppendsToWhatOtherProgramsWrote) {
  TempDir dir;
  testing::WriteFile(dir / "log", "squish line\r\n");
  FakeEnv env;
  Orvek o(env);
  o.logfile = dir / "log";
  env.now += 3600 * 24 * 40 + 3 * 3600;  // 14 Apr, 12:07:03
  outlog(o, "x", ":");
  flushlog(o);
  EXPECT_EQ(ReadFile(dir / "log"),
            "squish line\r\n\r\n+ 14 Apr 12:07:03 ORVK Begin, Orvek v1.31\r\n"
            ": 14 Apr 12:07:03 ORVK x\r\n");
}

TEST(Outlog, UnopenableLogFileFallsBackToConsoleLineByLine) {
  TempDir dir;
  FakeEnv env;
  Orvek o(env);
  o.logfile = dir / "missing/x.log";
  outlog(o, "one", ":");
  EXPECT_EQ(env.out, "\n+ Begin, Orvek v1.31\n: one\n");
  // The file becomes writable later in the run: later lines go there.
  o.logfile = dir / "x.log";
  outlog(o, "two", "?");
  flushlog(o);
  EXPECT_EQ(ReadFile(dir / "x.log"), "? 05 Mar 09:07:03 ORVK two\r\n");
}

// Lines are collected and written in pieces: none may be lost, reordered or sent to
// another file than the one named when it was logged.
TEST(Outlog, CollectedLinesReachTheirFileInOrder) {
  TempDir dir;
  FakeEnv env;
  std::string want = "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v1.31\r\n";
  {
    Orvek o(env);
    o.logfile = dir / "a.log";
    // Enough lines that the collection is written several times on its own.
    for (int i = 0; i < 2000; ++i) {
      std::string text =
          "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 40), 'x');
      outlog(o, text, ":");
      want += ": 05 Mar 09:07:03 ORVK " + text + "\r\n";
    }
    // A new name: what was logged before goes to the old file.
    o.logfile = dir / "b.log";
    outlog(o, "to b", "?");
    EXPECT_EQ(ReadFile(dir / "a.log"), want);
    // The last lines are written when the run state is released.
  }
  EXPECT_EQ(ReadFile(dir / "b.log"), "? 05 Mar 09:07:03 ORVK to b\r\n");
}

}  // namespace
}  // namespace orvek
