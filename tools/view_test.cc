// The message viewer: what it makes of stored messages, what it finds wrong in a Squish
// base, and the exit codes of the program.
#include "tools/view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <random>

#include "orvek/core/fidomsg.h"
#include "orvek/core/records.h"
#include "orvek/squish/squish.h"
#include "tests/support/fake_env.h"
#include "tests/support/squish_builder.h"
#include "tests/support/test_util.h"
#include "tools/msgsrc.h"

namespace orvek::testing {
namespace {

using tools::ReadSquish;
using tools::ShownMsg;

// Gives each message one MSGID kludge whose last digit is body.size() % 10; e.g. "%LIST\r" is 6
// bytes long and gives 00000006, which is what the first test expects.
SqMsg Msg(const std::string& to, const std::string& body) {
  SqMsg m;
  m.to = to;
  m.ctrl = "\x01MSGID: 2:280/5 0000000" + std::to_string(body.size() % 10);
  m.body = body;
  return m;
}

// A base of three messages whose index records carry the hashes of their addressees.
SqImage Sound() {
  std::vector<SqMsg> msgs = {Msg("AreaFix", "+FIDO.TEST\r"), Msg("Orvek", "%LIST\r"),
                             Msg("Jane Sysop", "Hello\r")};
  SqImage img = BuildBase(msgs);
  // Index records are 12 bytes with the hash at byte 8; each record is patched with its
  // addressee's SquishHash so that the hash check passes.
  for (size_t i = 0; i < msgs.size(); ++i) P32(img.sqi, i * 12 + 8, SquishHash(msgs[i].to));
  return img;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  // A newline follows each item, so an empty list joins to "" and problems print one per line in
  // failure output.
  for (const auto& x : v) s += x + "\n";
  return s;
}

TEST(ViewSquish, SoundBaseShowsEveryMessageInIndexOrder) {
  SqImage img = Sound();
  auto v = ReadSquish(img.sqd, img.sqi);
  EXPECT_EQ(Joined(v.problems), "");
  ASSERT_EQ(v.msgs.size(), 3u);
  EXPECT_EQ(v.msgs[1].id, "#2");
  EXPECT_EQ(v.msgs[1].to, "Orvek");
  // The kludge from the control area comes through without its 0x01, and msgid holds the text
  // after "MSGID: ".
  EXPECT_EQ(v.msgs[1].kludges, std::vector<std::string>{"MSGID: 2:280/5 00000006"});
  EXPECT_EQ(v.msgs[1].msgid, "2:280/5 00000006");
  EXPECT_EQ(v.msgs[1].text, "%LIST\r");
  EXPECT_EQ(v.msgs[1].orig, (fidonode{2, 280, 5, 0}));
}

// Each damage is named; the base's bytes are changed after it was built sound.
TEST(ViewSquish, DamageIsNamed) {
  // F holds the frame offsets; the damages use the frame header words at +4 next, +8 previous, +12
  // frame length, +20 control length and +24 frame type, and index records at 12 bytes each.
  const auto& F = Sound().frames;
  const struct {
    const char* what;
    std::function<void(SqImage&)> damage;
    std::string problem;  // a part of one of the problems reported
  } cases[] = {
      {"count", [](SqImage& b) { P32(b.sqd, kNumMsg, 4); },
       "num_msg is 4, but the message chain holds 3 messages"},
      {"high_msg", [](SqImage& b) { P32(b.sqd, kHighMsg, 9); }, "high_msg is 9, but num_msg is 3"},
      {"end_frame", [](SqImage& b) { P32(b.sqd, kEnd, 300); }, "end_frame is 300"},
      {"short data file", [](SqImage& b) { b.sqd.resize(100); },
       "shorter than the 256-byte base header"},
      {"back link", [&](SqImage& b) { P32(b.sqd, F[2] + 8, F[0]); },
       "frame at " + std::to_string(F[2]) + " points back to " + std::to_string(F[0])},
      {"loop", [&](SqImage& b) { P32(b.sqd, F[2] + 4, F[0]); },
       "message chain: loops back to the frame at " + std::to_string(F[0])},
      {"link out of the file", [&](SqImage& b) { P32(b.sqd, F[1] + 4, 99999); },
       "message chain: frame at 99999 lies outside the data file"},
      {"signature", [&](SqImage& b) { P32(b.sqd, F[1], 0x12345678); }, "signature 12345678"},
      {"last_frame", [&](SqImage& b) { P32(b.sqd, kLast, F[1]); },
       "ends at " + std::to_string(F[2]) + ", but the base header says " + std::to_string(F[1])},
      {"free frame in the message chain", [&](SqImage& b) { P16(b.sqd, F[1] + 24, 1); },
       "has type 1, not 0"},
      {"control information", [&](SqImage& b) { P32(b.sqd, F[0] + 20, 5000); },
       "control information of 5000 bytes"},
      {"frame past the end", [&](SqImage& b) { P32(b.sqd, F[2] + 12, 5000); },
       "runs past the end of the data file"},
      {"index length", [](SqImage& b) { b.sqi += "xy"; }, "not a multiple of 12"},
      {"index short", [](SqImage& b) { b.sqi.resize(24); },
       "the index holds 2 records, but num_msg is 3"},
      {"index record to no message", [](SqImage& b) { P32(b.sqi, 12, 300); },
       "index record 2 points at 300"},
      {"two records, one message", [&](SqImage& b) { P32(b.sqi, 12, F[0]); },
       "index records 1 and 2 point at the same message"},
      {"message without record", [&](SqImage& b) { P32(b.sqi, 12, F[0]); },
       "the message at " + std::to_string(F[1]) + " has no index record"},
      {"hash", [](SqImage& b) { P32(b.sqi, 8, 1); }, "index record 1: hash 00000001"},
      {"message id", [](SqImage& b) { P32(b.sqi, 4, 100); }, "message id 100 is not below"},
      {"stale record past the count",
       [](SqImage& b) {
         // The third index record still points at a message, so once the counts drop to 2 it lies
         // past num_msg.
         P32(b.sqd, kNumMsg, 2);
         P32(b.sqd, kHighMsg, 2);
       },
       "index record 3 lies past num_msg 2 but is not empty"},
      {"empty record within the count", [](SqImage& b) { P32(b.sqi, 24, 0); },
       "index record 3 is empty, but num_msg is 3"},
      {"frames overlap", [&](SqImage& b) { P32(b.sqd, F[0] + 12, F[1] - F[0]); },
       "the frames at " + std::to_string(F[0]) + " and " + std::to_string(F[1]) + " overlap"},
      {"frame in no chain",
       [&](SqImage& b) {
         // Links F[0] straight to F[2] and drops index record 2, padding with an empty record, so
         // chain, index and counts agree and the frame at F[1] is left in neither chain.
         P32(b.sqd, F[0] + 4, F[2]);
         P32(b.sqd, F[2] + 8, F[0]);
         b.sqi = b.sqi.substr(0, 12) + b.sqi.substr(24) + std::string(12, '\0');
         P32(b.sqd, kNumMsg, 2);
         P32(b.sqd, kHighMsg, 2);
       },
       "the frame at " + std::to_string(F[1]) + " is in no chain"},
      {"index in another order than the chain",
       [](SqImage& b) { b.sqi = b.sqi.substr(12, 12) + b.sqi.substr(0, 12) + b.sqi.substr(24); },
       "index record 1: its message is number 2 in the message chain"},
      {"frames not back to back",
       [&](SqImage& b) { P32(b.sqd, F[1] + 12, G32(b.sqd, F[1] + 12) - 8); },
       "no frame header at " + std::to_string(F[2] - 8)},
  };
  // Each case starts from a freshly built sound base, so damages never add up; the expected text
  // only needs to appear somewhere in the joined problems.
  for (const auto& c : cases) {
    SqImage img = Sound();
    c.damage(img);
    auto v = ReadSquish(img.sqd, img.sqi);
    EXPECT_NE(Joined(v.problems).find(c.problem), std::string::npos) << c.what << " gave:\n"
                                                                     << Joined(v.problems);
  }
}

// Whatever bytes a base holds, the check reads only inside its files (the sanitizer build
// watches) and ends: a fixed series of damaged copies, bytes changed and files cut short.
TEST(ViewSquish, AnyDamageIsReadWithinTheFiles) {
  const SqImage sound = Sound();
  // The 32-bit fields that steer the walk: counts and chain ends of the base header, links
  // and lengths of each frame header, and every index offset.
  std::vector<std::pair<bool, size_t>> fields;  // (in the index, offset)
  for (size_t at : {size_t{kNumMsg}, size_t{kHighMsg}, size_t{kUid}, size_t{kBegin}, size_t{kLast},
                    size_t{kFree}, size_t{kLastFree}, size_t{kEnd}, size_t{128}})
    fields.emplace_back(false, at);
  // Each frame contributes the seven 32-bit words of its header, at offsets 0 through 24.
  for (uint32_t f : sound.frames)
    for (size_t at : {0, 4, 8, 12, 16, 20, 24}) fields.emplace_back(false, f + at);
  // Every 4-byte word of the index is a target, including offsets, ids and hashes.
  for (size_t at = 0; at < sound.sqi.size(); at += 4) fields.emplace_back(true, at);
  // A fixed seed makes the 5000 rounds repeat exactly, so a failure can be run again.
  std::mt19937 rng(13);
  for (int round = 0; round < 5000; ++round) {
    SqImage img = sound;
    // Between one and three fields are overwritten in each round.
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
      auto [in_index, at] = fields[rng() % fields.size()];
      std::string& f = in_index ? img.sqi : img.sqd;
      // A value near the data file's size leads the walk to plausible places, including
      // the frames themselves and their middles; any other value, anywhere.
      uint32_t v = rng() % 2 ? static_cast<uint32_t>(rng() % (img.sqd.size() + 64)) : rng();
      // A value is written only where all four of its bytes fit in the file.
      if (at + 4 <= f.size()) P32(f, at, v);
    }
    // In one round in eight, one of the two files is also cut to a random length, anywhere from
    // empty to whole.
    if (rng() % 8 == 0) {
      std::string& f = rng() % 2 ? img.sqi : img.sqd;
      f.resize(rng() % (f.size() + 1));
    }
    auto v = ReadSquish(img.sqd, img.sqi);
    // At most one message is shown per index record.
    EXPECT_LE(v.msgs.size(), img.sqi.size() / 12);
  }
}

// What orvek's own routines make of a base (messages added and removed) checks sound:
// the free chain, the zeroed index records and the counts agree.
TEST(ViewSquish, BaseChangedByTheBaseRoutinesStaysSound) {
  TempDir dir;
  std::string base = dir / "net";
  WriteBase(base, Sound());
  FakeEnv env;
  auto o = std::make_unique<Orvek>(env);
  // Each base routine is expected to return 0 on success.
  ASSERT_EQ(OpenSquish(*o, base), 0);
  // The two kills leave only the third message, Jane Sysop, which the checks below expect to find
  // first.
  EXPECT_EQ(SquishKillMsg(*o, 1), 0);
  EXPECT_EQ(SquishKillMsg(*o, 0), 0);
  fidomsg m;
  m.to = "Bob Node";
  ASSERT_EQ(SquishAddMsg(*o, m), 0);
  // The control text ends in a NUL that SQCTRLLEN counts; the viewer's kludge comes out without
  // the NUL and without the 0x01.
  std::string ctrl = std::string("\x01PID: ORVEK " + kVersionText) + '\0';
  o->sq.SQCTRLLEN = static_cast<int32_t>(ctrl.size());
  ASSERT_EQ(SquishEndMsg(*o, ctrl), 0);
  CloseSquish(*o);
  auto v = ReadSquish(ReadFile(base + ".SQD"), ReadFile(base + ".SQI"));
  EXPECT_EQ(Joined(v.problems), "");
  // The free chain is expected to hold two frames after the kills and the added message.
  EXPECT_EQ(v.free_frames, 2u);
  ASSERT_EQ(v.msgs.size(), 2u);
  EXPECT_EQ(v.msgs[0].to, "Jane Sysop");
  EXPECT_EQ(v.msgs[1].to, "Bob Node");
  EXPECT_EQ(v.msgs[1].kludges, std::vector<std::string>{"PID: ORVEK " + kVersionText});
}

std::string Stored(const std::string& kludges, const std::string& body) {
  fidomsg h;
  h.from = "Joe";
  h.to = "AreaFix";
  h.subject = "pw";
  h.date = "01 Mar 93  10:00:00";
  h.orignet = 640;
  h.orignode = 2;
  h.destnet = 280;
  h.destnode = 1;
  h.origzone = h.destzone = 2;
  // 0x0101 sets the bits that FormatFull names "Pvt Local".
  h.attribute = 0x0101;
  unsigned char b[kFidoMsgSize];
  EncodeFidoMsg(h, b);
  // Kludges and body follow the header directly, with no terminator; tests that need a NUL append
  // one themselves.
  return std::string(reinterpret_cast<char*>(b), sizeof b) + kludges + body;
}

// Zones and points of a stored message come from INTL, FMPT and TOPT when it has them.
TEST(ViewStored, AddressesFromTheKludges) {
  const struct {
    std::string kludges;
    fidonode orig, dest;
  } cases[] = {
      {"", {2, 640, 2, 0}, {2, 280, 1, 0}},
      {"\x01INTL 2:280/1 3:640/2\r\x01TOPT 3\r\x01"
       "FMPT 7\r",
       {3, 640, 2, 7},
       {2, 280, 1, 3}},
      {"\x01INTL 1:1/1\r", {2, 640, 2, 0}, {2, 280, 1, 0}},  // one address: nothing taken
  };
  // In the second case, INTL sets destination 2:280/1 and origin 3:640/2, and TOPT 3 and FMPT 7
  // then add the points.
  for (const auto& c : cases) {
    ShownMsg m;
    std::string why;
    ASSERT_TRUE(tools::ReadStored("1.MSG", Stored(c.kludges, "+FOO\r"), m, why));
    EXPECT_EQ(m.orig, c.orig) << c.kludges;
    EXPECT_EQ(m.dest, c.dest) << c.kludges;
  }
  ShownMsg m;
  std::string why;
  // 100 bytes fall short of the 190-byte header, so ReadStored fails and sets why.
  EXPECT_FALSE(tools::ReadStored("2.MSG", std::string(100, 'x'), m, why));
  EXPECT_EQ(why, "100 bytes, shorter than the 190-byte header of a stored message");
}

TEST(ViewStored, FullTextShowsKludgesAndControlBytes) {
  ShownMsg m;
  std::string why;
  // The NUL after the body ends the text, so "junk" is not shown; \x07 must appear as ^G, and the
  // text's own 0x01 line after a CR LF stays in the text.
  ASSERT_TRUE(tools::ReadStored("5.MSG",
                                Stored("\x01MSGID: 2:640/2 1\r\x01REPLY: 2:280/1 2\r",
                                       "+FOO\rbell\x07 here\r\n\x01Via 2:280/1\r") +
                                    std::string(1, '\0') + "junk",
                                m, why));
  EXPECT_EQ(tools::FormatFull(m),
            "== 5.MSG\n"
            "From:     Joe, 2:640/2\n"
            "To:       AreaFix, 2:280/1\n"
            "Subject:  pw\n"
            "Date:     01 Mar 93  10:00:00\n"
            "Attr:     Pvt Local (0x0101)\n"
            "Kludges:  ^AMSGID: 2:640/2 1\n"
            "          ^AREPLY: 2:280/1 2\n"
            "Text:\n"
            "  | +FOO\n"
            "  | bell^G here\n"
            "  | ^AVia 2:280/1\n");
  // msgid and reply fill the last two fields; the stored message without them in the "-l" case
  // ends in two empty fields.
  EXPECT_EQ(tools::FormatLine(m),
            "5.MSG\tJoe\t2:640/2\tAreaFix\t2:280/1\tpw\t0x0101\t2:640/2 1\t2:280/1 2\n");
}

// The program: 0 for sound, 1 for a problem, 2 for a path it cannot read.
TEST(ViewProgram, ExitCodes) {
  // "good" is sound and "bad" differs from it only in num_msg; net holds two stored messages, with
  // upper-case and lower-case suffixes, and short.MSG is too short to be a message.
  TempDir dir;
  WriteBase(dir / "good", Sound());
  SqImage bad = Sound();
  P32(bad.sqd, kNumMsg, 7);
  WriteBase(dir / "bad", bad);
  ::mkdir((dir / "net").c_str(), 0755);
  WriteFile(dir / "net/3.MSG", Stored("", "+FOO\r"));
  WriteFile(dir / "net/12.msg", Stored("", "-BAR\r"));
  WriteFile(dir / "short.MSG", "abc");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;  // a part of standard output
  } cases[] = {
      {{"-c", "good"},
       0,
       "Squish base good: 3 messages, 0 free frames, 3 index records\n"
       "Structure: sound\n"},
      {{"-c", "good.sqd"}, 0, "Structure: sound"},
      {{"-c", "bad.SQI"}, 1, "  - num_msg is 7, but the message chain holds 3 messages\n"},
      {{"-l", "net"},
       0,
       "net/3.MSG\tJoe\t2:640/2\tAreaFix\t2:280/1\tpw\t0x0101\t\t\n"
       "net/12.msg\tJoe"},
      {{"-m", "2", "good"}, 0, "== good#2\n"},
      {{"short.MSG"}, 1, "short.MSG: not a stored message: 3 bytes"},
      {{"nothing"}, 2, ""},
      {{"-x", "good"}, 2, ""},
  };
  for (const auto& c : cases) {
    // The program runs in dir, so every path in the arguments is relative to it.
    auto r = testing::Run(BinPath("orvekview"), c.args, dir.path());
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args.back() << ":\n" << r.out;
  }
  auto r = testing::Run(BinPath("orvekview"), {"-m", "2", "good"}, dir.path());
  // With "-m 2" only the second message is shown, so the first must not appear.
  EXPECT_EQ(r.out.find("== good#1"), std::string::npos);
  // A pipe named as a message, or as a base's file, is refused, not waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.MSG").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.SQD").c_str(), 0644), 0);
  // A name ending in .MSG that is a pipe must fail with exit code 2 and an error, rather than
  // block on the read.
  r = testing::Run(BinPath("orvekview"), {"pipe.MSG"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "orvekview: cannot read pipe.MSG: not a regular file\n");
  // "fifo" names a base whose .SQD file is a pipe, and the program is expected to refuse it in the
  // same way.
  r = testing::Run(BinPath("orvekview"), {"fifo"}, dir.path());
  EXPECT_EQ(r.code, 2);
}

}  // namespace
}  // namespace orvek::testing
