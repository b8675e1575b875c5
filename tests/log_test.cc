#include "orvek/core/log.h"

#include <gtest/gtest.h>

#include <cerrno>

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
  EXPECT_EQ(ReadFile(dir / "x.log"), "? 05 Mar 09:07:03 ORVK two\r\n");
}

// Each line is in the file when outlog returns, and the file is not held open: another
// program of the mail system (Squish run for a rescan) appends between the robot's lines,
// and a line whose open fails goes to the console while the next one reaches the file.
TEST(Outlog, EachLineIsInTheFileWhenOutlogReturns) {
  TempDir dir;
  FakeEnv env;
  Orvek o(env);
  o.logfile = dir / "squish.log";
  outlog(o, "one", ":");
  EXPECT_EQ(ReadFile(dir / "squish.log"),
            "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v1.31\r\n"
            ": 05 Mar 09:07:03 ORVK one\r\n");
  testing::WriteFile(dir / "squish.log", ReadFile(dir / "squish.log") + "squish line\r\n");
  env.FailNth(FakeEnv::Op::Open, 1, EACCES, "squish.log");
  outlog(o, "two", "?");
  outlog(o, "three", ":");
  EXPECT_EQ(ReadFile(dir / "squish.log"),
            "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v1.31\r\n"
            ": 05 Mar 09:07:03 ORVK one\r\n"
            "squish line\r\n"
            ": 05 Mar 09:07:03 ORVK three\r\n");
  EXPECT_EQ(env.out, "? two\n");
}

}  // namespace
}  // namespace orvek
