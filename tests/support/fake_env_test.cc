/*
 * Checks that a fault armed for the second Open of one name fails that call alone, with the chosen
 * errno, while opens of other names and later opens succeed.
 */
#include "tests/support/fake_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::TempDir;

TEST(FakeEnv, ChosenCallFailsOnce) {
  TempDir dir;
  FakeEnv env;
  env.FailNth(FakeEnv::Op::Open, 2, ENOSPC, "target");
  EXPECT_GE(env.Open(dir / "other", O_WRONLY | O_CREAT), 0);  // does not count
  int first = env.Open(dir / "target", O_WRONLY | O_CREAT);
  EXPECT_GE(first, 0);
  // The second open of "target" is the one armed.
  EXPECT_EQ(env.Open(dir / "target", O_WRONLY | O_CREAT), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_GE(env.Open(dir / "target", O_WRONLY | O_CREAT), 0);
}

}  // namespace
}  // namespace orvek
