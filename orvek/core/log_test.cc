#include "orvek/core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "orvek/core/records.h"
#include "orvek/platform/text.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::ReadFile;
using testing::TempDir;

// The log line composed by hand against the printf form it stands for, with every line end
// then written as CR LF: prefixes and texts with and without line ends, every time of day,
// and fields outside their usual range.
TEST(Outlog, LineIsThePrintfFormWithDosLineEnds) {
  std::srand(11);
  auto plain = [](const struct tm& t, const std::string& a, const char* b) {
    std::string line = strf("%s %02d %s %02d:%02d:%02d ORVK %s\n", b, t.tm_mday, mon[t.tm_mon % 12],
                            t.tm_hour, t.tm_min, t.tm_sec, a.c_str());
    std::string dos;
    for (char c : line) {
      if (c == '\n') dos += '\r';
      dos += c;
    }
    return dos;
  };
  const char* prefixes[] = {"?", ":", "+", "\n+", ""};
  const std::string texts[] = {"",       "Message sent to 2:280/5 (Del/Add)",
                               "ends\n", "\n\nx\ny",
                               "a\rb\n", std::string(300, 'w')};
  for (int i = 0; i < 3000; ++i) {
    struct tm t {};
    t.tm_mday = 1 + std::rand() % 31;
    t.tm_mon = std::rand() % 12;
    t.tm_hour = std::rand() % 24;
    t.tm_min = std::rand() % 60;
    t.tm_sec = std::rand() % 61;
    if (i % 100 == 0) t.tm_sec = i % 200 == 0 ? 123 : -5;
    const char* b = prefixes[std::rand() % 5];
    const std::string& a = texts[std::rand() % 6];
    ASSERT_EQ(logline(t, a, b), plain(t, a, b)) << i;
  }
}

TEST(Outlog, WithoutLogFileWritesPrefixAndTextToConsole) {
  FakeEnv env;
  Orvek o(env);
  outlog(o, "Could not open Squish netmail area!", "?");
  EXPECT_EQ(env.out, "? Could not open Squish netmail area!\n");
  EXPECT_EQ(o.log.LOGF, 0);
}

TEST(Outlog, FirstLineOfRunIsFramedByBeginWithDosLineEnds) {
  FakeMemEnv env;
  testing::MemDir dir{env};
  Orvek o(env);
  o.log.logfile = dir / "squish.log";
  outlog(o, "Notify message sent to 2:280/1", ":");
  outlog(o, "second", "?");
  outlog(o, "ends with a line end\n", ":");
  EXPECT_EQ(env.Get(dir / "squish.log"),
            "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v" + testing::kVersionText +
                "\r\n"
                ": 05 Mar 09:07:03 ORVK Notify message sent to 2:280/1\r\n"
                "? 05 Mar 09:07:03 ORVK second\r\n"
                ": 05 Mar 09:07:03 ORVK ends with a line end\r\n\r\n");
  EXPECT_EQ(env.out, "");
  EXPECT_EQ(o.log.LOGF, 1);
}

// The caller's time is read before the Begin line is written; the Begin line reads the
// clock again, so it may carry the later time.
TEST(Outlog, BeginLineReadsTheClockAfterTheLineItPrecedes) {
  struct TickingEnv : FakeMemEnv {
    time_t Now() override { return now++; }
  };
  TickingEnv env;
  testing::MemDir dir{env};
  Orvek o(env);
  o.log.logfile = dir / "squish.log";
  outlog(o, "first", ":");
  EXPECT_EQ(env.Get(dir / "squish.log"), "\r\n+ 05 Mar 09:07:04 ORVK Begin, Orvek v" +
                                             testing::kVersionText +
                                             "\r\n"
                                             ": 05 Mar 09:07:03 ORVK first\r\n");
}

TEST(Outlog, AppendsToWhatOtherProgramsWrote) {
  FakeMemEnv env;
  testing::MemDir dir{env};
  env.Put(dir / "log", "squish line\r\n");
  Orvek o(env);
  o.log.logfile = dir / "log";
  env.now += 3600 * 24 * 40 + 3 * 3600;  // 14 Apr, 12:07:03
  outlog(o, "x", ":");
  EXPECT_EQ(env.Get(dir / "log"), "squish line\r\n\r\n+ 14 Apr 12:07:03 ORVK Begin, Orvek v" +
                                      testing::kVersionText +
                                      "\r\n"
                                      ": 14 Apr 12:07:03 ORVK x\r\n");
}

TEST(Outlog, UnopenableLogFileFallsBackToConsoleLineByLine) {
  FakeMemEnv env;
  testing::MemDir dir{env};
  Orvek o(env);
  o.log.logfile = dir / "missing/x.log";
  outlog(o, "one", ":");
  EXPECT_EQ(env.out, "\n+ Begin, Orvek v" + testing::kVersionText + "\n: one\n");
  // Said once on standard error, with the file and the reason: a script that sends
  // standard output away would lose the lines without a word.
  EXPECT_EQ(env.err, "Could not write log file '" + (dir / "missing/x.log") +
                         "' (No such file or directory): log lines go to standard output\n");
  // The file becomes writable later in the run: later lines go there.
  o.log.logfile = dir / "x.log";
  outlog(o, "two", "?");
  EXPECT_EQ(env.Get(dir / "x.log"), "? 05 Mar 09:07:03 ORVK two\r\n");
  // A full disk: the line goes to the console; standard error has said it already.
  env.FillDisk(0, "x.log");
  outlog(o, "three", "?");
  EXPECT_EQ(env.out, "\n+ Begin, Orvek v" + testing::kVersionText + "\n: one\n? three\n");
  EXPECT_EQ(env.err.find("log lines go", env.err.find("log lines go") + 1), std::string::npos);
}

// A failure cron must see goes to the log and to standard error.
TEST(Outlog, FailuresGoToStandardErrorToo) {
  FakeMemEnv env;
  testing::MemDir dir{env};
  Orvek o(env);
  o.log.logfile = dir / "x.log";
  outfail(o, "Could not read netmail area NET 'net' (No such file or directory)");
  EXPECT_EQ(env.Get(dir / "x.log"),
            "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v" + testing::kVersionText +
                "\r\n"
                "? 05 Mar 09:07:03 ORVK Could not read netmail area NET 'net' (No such file or "
                "directory)\r\n");
  EXPECT_EQ(env.err, "Could not read netmail area NET 'net' (No such file or directory)\n");
  EXPECT_EQ(env.out, "");
}

// Each line is in the file when outlog returns, and outside a scan the file is not held
// open: another program of the mail system (Squish run for a rescan) appends between the
// robot's lines, and a line whose open fails goes to the console while the next one
// reaches the file.
TEST(Outlog, EachLineIsInTheFileWhenOutlogReturns) {
  FakeMemEnv env;
  testing::MemDir dir{env};
  Orvek o(env);
  o.log.logfile = dir / "squish.log";
  outlog(o, "one", ":");
  EXPECT_EQ(env.Get(dir / "squish.log"), "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v" +
                                             testing::kVersionText +
                                             "\r\n"
                                             ": 05 Mar 09:07:03 ORVK one\r\n");
  env.Put(dir / "squish.log", env.Get(dir / "squish.log") + "squish line\r\n");
  env.FailNth(FakeEnv::Op::Open, 1, EACCES, "squish.log");
  outlog(o, "two", "?");
  outlog(o, "three", ":");
  EXPECT_EQ(env.Get(dir / "squish.log"), "\r\n+ 05 Mar 09:07:03 ORVK Begin, Orvek v" +
                                             testing::kVersionText +
                                             "\r\n"
                                             ": 05 Mar 09:07:03 ORVK one\r\n"
                                             "squish line\r\n"
                                             ": 05 Mar 09:07:03 ORVK three\r\n");
  EXPECT_EQ(env.out, "? two\n");
}

// A request's lines are gathered and appended at its end in one write (nested batches at
// the outermost's end). A disk that takes only part of them: nothing of them stays in the
// file, and every one of them is shown on the console instead.
TEST(Outlog, BatchAppendsItsLinesTogetherOrShowsThemAll) {
  FakeMemEnv env;
  testing::MemDir dir{env};
  Orvek o(env);
  o.log.logfile = dir / "x.log";
  outlog(o, "before", ":");
  const std::string head = env.Get(dir / "x.log");
  {
    LogBatch batch(o);
    outlog(o, "one", ":");
    {
      LogBatch inner(o);
      outlog(o, "two", "?");
    }
    EXPECT_EQ(env.Get(dir / "x.log"), head);
    outlog(o, "three", ":");
  }
  EXPECT_EQ(env.Get(dir / "x.log"), head +
                                        ": 05 Mar 09:07:03 ORVK one\r\n"
                                        "? 05 Mar 09:07:03 ORVK two\r\n"
                                        ": 05 Mar 09:07:03 ORVK three\r\n");
  EXPECT_EQ(env.out, "");

  const std::string full = env.Get(dir / "x.log");
  env.FillDisk(10, "x.log");
  {
    LogBatch batch(o);
    outlog(o, "four", ":");
    outlog(o, "five\nsix", "?");
  }
  EXPECT_EQ(env.Get(dir / "x.log"), full);
  EXPECT_EQ(env.out, ": four\n? five\nsix\n");
}

// A scan holds the log file open between its appends. Lines still land at the end of what
// other programs append meanwhile; an open that fails inside the hold is tried again by
// the next append; when the hold ends the file is let go (a log removed afterwards is
// made anew, not written into the removed one).
TEST(Outlog, HoldKeepsAppendingAtTheEndAndLetsTheFileGo) {
  TempDir dir;
  FakeEnv env;
  Orvek o(env);
  o.log.logfile = dir / "x.log";
  outlog(o, "zero", ":");
  const std::string head = ReadFile(dir / "x.log");
  {
    LogHold hold(o);
    env.FailNth(FakeEnv::Op::Open, 1, EACCES, "x.log");
    outlog(o, "one", ":");
    outlog(o, "two", ":");
    int other = ::open((dir / "x.log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, "squish line\r\n", 13), 13);
    ::close(other);
    {
      LogBatch batch(o);
      outlog(o, "three", "?");
    }
  }
  EXPECT_EQ(env.out, ": one\n");
  EXPECT_EQ(o.log.logfd, -1);
  EXPECT_EQ(ReadFile(dir / "x.log"), head +
                                         ": 05 Mar 09:07:03 ORVK two\r\n"
                                         "squish line\r\n"
                                         "? 05 Mar 09:07:03 ORVK three\r\n");
  ASSERT_EQ(::unlink((dir / "x.log").c_str()), 0);
  outlog(o, "four", ":");
  EXPECT_EQ(ReadFile(dir / "x.log"), ": 05 Mar 09:07:03 ORVK four\r\n");
}

}  // namespace
}  // namespace orvek
