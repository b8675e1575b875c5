// The file that keeps MSGID serials between runs, beside the run lock.
#include "orvek/driver/runctl.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_env.h"

namespace orvek {
namespace {

// Each test gets its own in-memory environment and directory, with the serial file's path derived
// from a lock file placed there.
class SerialFileTest : public ::testing::Test {
 protected:
  FakeMemEnv env;
  Orvek o{env};
  testing::MemDir dir{env};
  std::string path = serialpath(dir / "orvek.lck");
};

TEST_F(SerialFileTest, LiesBesideTheRunLockAndHoldsEightHexDigits) {
  EXPECT_EQ(path, dir / "orvek.msgid");
  EXPECT_EQ(serialpath("orvek.lck"), "orvek.msgid");
  {
    SerialFile f(o, path);
    // Opening with O_CREAT makes the missing file; reading gives 0 bytes, so Load returns 0 and
    // logs nothing.
    EXPECT_EQ(f.Load(), 0u);  // created empty
    EXPECT_TRUE(f.Save(0x2b97183a));
  }
  // Save writes "%08x" plus CR LF, ten bytes at offset 0.
  EXPECT_EQ(env.Get(path), "2b97183a\r\n");
  SerialFile again(o, path);
  EXPECT_EQ(again.Load(), 0x2b97183au);
  EXPECT_EQ(env.out, "");
}

TEST_F(SerialFileTest, AFileThatCannotBeReadOrWrittenIsSaidOnce) {
  // 'g' is not a hex digit, so fewer than 8 digits are read and Load reports "read".
  env.Put(path, "garbage\r\n");
  {
    SerialFile f(o, path);
    EXPECT_EQ(f.Load(), 0u);
    EXPECT_EQ(env.out, "? Could not read '" + path +
                           "': MSGID serials may repeat those of an earlier run\n");
    env.out.clear();
    env.FailNth(FakeEnv::Op::Write);
    EXPECT_FALSE(f.Save(1));
    // said_ is already set, so the failed write adds no second line.
    EXPECT_EQ(env.out, "");  // said once
  }
  env.out.clear();
  SerialFile gone(o, dir / "no/such/orvek.msgid");
  EXPECT_EQ(gone.Load(), 0u);
  // The open failed, so fd_ stays -1 and Save returns false before writing or logging.
  EXPECT_FALSE(gone.Save(5));
  EXPECT_EQ(env.out, "? Could not open '" + dir / "no/such/orvek.msgid" +
                         "': MSGID serials may repeat those of an earlier run\n");
}

}  // namespace
}  // namespace orvek
