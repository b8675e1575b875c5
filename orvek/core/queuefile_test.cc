#include "orvek/core/queuefile.h"

#include <gtest/gtest.h>

#include "orvek/core/records.h"
#include "tests/support/fake_env.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::Bytes;
using testing::LoadQue;
using testing::Record;
using testing::TempDir;
using testing::WriteFile;

TEST(QueueRecord, FieldsSitAtTheirOffsetsLittleEndian) {
  areafwrd_t r = Record("FIDO.TEST", true, 0x1234);
  r.fluff[0] = 0xAB;
  std::string b = Bytes(r);
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b.substr(1, 10), std::string("FIDO.TEST\0", 10));
  EXPECT_EQ(b.substr(49, 15), "Description of ");
  EXPECT_EQ(b.substr(129, 8), std::string("\x02\x00\x18\x01\x34\x12\x00\x00", 8));
  EXPECT_EQ(b.substr(137, 8), std::string("\x02\x00\x18\x01\x01\x00\x00\x00", 8));
  EXPECT_EQ(b.substr(145, 8), std::string("\x02\x00\x18\x01\x05\x00\x03\x00", 8));
  EXPECT_EQ(b.substr(153, 9), std::string("Jane Doe\0", 9));
  EXPECT_EQ(b.substr(189, 8), std::string("\x02\x00\x18\x01\x02\x00\x00\x00", 8));
  EXPECT_EQ(b.substr(197, 8), std::string("AreaFix\0", 8));
  EXPECT_EQ(static_cast<unsigned char>(b[213]), 0xAB);
  EXPECT_EQ(b.substr(214), std::string(42, '\0'));

  areafwrd_t back;
  back.Decode(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(Bytes(back), b);
}

TEST(QueueRecord, UnterminatedTextsStopAtTheFieldEnd) {
  std::string b(256, 'x');
  b[0] = 0;
  areafwrd_t r;
  r.Decode(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(r.name.str(), std::string(47, 'x'));
  EXPECT_EQ(r.desc.str(), std::string(79, 'x'));
  EXPECT_EQ(r.user.str(), std::string(35, 'x'));
  EXPECT_EQ(r.areafix.str(), std::string(15, 'x'));
}

TEST_F(LoadQue, MissingOrEmptyFileLoadsNothing) {
  o.cfg.fwrdque = dir / "none.que";
  loadque(o);
  EXPECT_EQ(o.rec.mque.next, nullptr);
  WriteFile(dir / "empty.que", std::string(100, '\0'));
  o.cfg.fwrdque = dir / "empty.que";
  loadque(o);
  EXPECT_EQ(o.rec.mque.next, nullptr);
  EXPECT_EQ(env.out + env.err, "");
}

TEST_F(LoadQue, ReadFailureStopsAtTheRecordsReadSoFar) {
  // The file is read in pieces of 256 records; the second piece cannot be read.
  std::string file;
  for (int i = 0; i < 300; ++i) file += Bytes(Record("A" + std::to_string(i), false, 1));
  WriteFile(dir / "fwrd.que", file);
  o.cfg.fwrdque = dir / "fwrd.que";
  env.FailNth(FakeEnv::Op::Read, 2);
  loadque(o);
  std::vector<std::string> p = Pending();
  ASSERT_EQ(p.size(), 256u);
  EXPECT_EQ(p.back(), "65280 A255 2:280/1 2:280/1");
}

// A record is marked done under the lock of the whole file, as every write of the file is
// made: while another program holds the lock beyond the wait, the record stays as it is.
// orvekpend may have moved the record since the run read it (PRUNE drops the records
// before it, DEL marks it): the record marked is the one the run confirmed, wherever it
// stands now, never another area's record that took its place.
TEST_F(LoadQue, MarkdoneMarksTheRecordItWasGivenUnderTheLock) {
  const std::string path = dir / "fwrd.que";
  const std::string failed =
      "? Could not mark FIDO.TEST done in area forward file '" + path + "'\n";
  const areafwrd_t mine = Record("FIDO.TEST", false, 8);
  areafwrd_t theirs = mine;  // the same area asked for by another downlink
  theirs.downlink = {2, 280, 6, 0};
  const std::string one = Bytes(Record("ONE", false, 7)), other = Bytes(Record("OTHER", false, 9));
  struct Case {
    const char* what;
    bool file;
    std::string before;  // the file when the mark is made; the run read `mine` at 256
    bool locked_elsewhere;
    std::string after;  // the first byte of each record afterwards
    std::string log;
  };
  const Case cases[] = {
      {"marked where it was read", true, one + Bytes(mine), false, std::string("\0\1", 2), ""},
      {"lock held by another program", true, one + Bytes(mine), true, std::string("\0\0", 2),
       failed},
      {"no file: none is made", false, "", false, "", failed},
      {"moved up by a prune, another area in its old place", true, Bytes(mine) + other, false,
       std::string("\1\0", 2), ""},
      {"moved behind a record of the same area for another downlink", true,
       one + Bytes(theirs) + Bytes(mine), false, std::string("\0\0\1", 3), ""},
      {"gone: marked or removed by another program", true, one + other, false,
       std::string("\0\0", 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnv fresh;
    Orvek run{fresh};
    run.cfg.fwrdque = path;
    std::remove(path.c_str());
    if (c.file) WriteFile(path, c.before);
    if (c.locked_elsewhere) fresh.FailNth(FakeEnv::Op::Lock, 1, EAGAIN);
    markdone(run, 256, mine);
    EXPECT_EQ(fresh.out, c.log);
    if (!c.file) {
      EXPECT_FALSE(testing::FileExists(path));
      continue;
    }
    const std::string got = testing::ReadFile(path);
    ASSERT_EQ(got.size(), c.before.size());
    std::string firsts;
    for (size_t at = 0; at < got.size(); at += kQueRecLen) firsts += got[at];
    EXPECT_EQ(firsts, c.after);
  }
}

}  // namespace
}  // namespace orvek
