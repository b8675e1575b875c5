#include "orvek/platform/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(Env, ByteLockHeldByAnotherProcessIsRefusedAfterTheWait) {
  TempDir dir;
  WriteFile(dir / "f", "x");
  PosixEnv env;
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open((dir / "f").c_str(), O_RDWR);
    PosixEnv child;
    char c = child.Lock(fd, 0, 1, 0) == 0 ? 'L' : 'F';
    if (::write(pipefd[1], &c, 1) != 1) _exit(1);
    ::sleep(3);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  int fd = env.Open(dir / "f", O_RDWR);
  EXPECT_NE(env.Lock(fd, 0, 1, 1), 0);  // held elsewhere: refused after about a second
  EXPECT_EQ(env.Lock(fd, 1, 1, 0), 0);  // another byte is free
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(env.Lock(fd, 0, 1, 1), 0);  // free once the holder is gone
  env.Close(fd);
}

}  // namespace
}  // namespace orvek
