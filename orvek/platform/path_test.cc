/*
 * Checks that joining keeps the separator the directory already uses and that splitting keeps the
 * trailing separator. It also checks that ".MSG" matching ignores case but needs a name before the
 * extension, and that temporary files are new, distinct and inside the given directory.
 */
#include "orvek/platform/path.h"

#include <gtest/gtest.h>

#include "orvek/platform/env.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

using testing::TempDir;

TEST(Path, JoinUsesTheSeparatorTheDirectoryUses) {
  // The mixed "a\\b/c" joins with '/' because a backslash is chosen only when the directory holds
  // no forward slash.
  const struct {
    const char *dir, *name, *want;
  } cases[] = {
      {"/fido/net", "1.MSG", "/fido/net/1.MSG"},
      {"/fido/net/", "1.MSG", "/fido/net/1.MSG"},
      {"C:\\FIDO\\NET", "1.MSG", "C:\\FIDO\\NET\\1.MSG"},
      {"C:\\NET\\", "1.MSG", "C:\\NET\\1.MSG"},
      {"net", "1.MSG", "net/1.MSG"},
      {"", "1.MSG", "1.MSG"},
      {"a\\b/c", "x", "a\\b/c/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir;
  std::string d, n;
  SplitPath("/etc/fido/squish.cfg", &d, &n);
  EXPECT_EQ(d, "/etc/fido/");
  EXPECT_EQ(n, "squish.cfg");
  SplitPath("squish.cfg", &d, &n);
  EXPECT_EQ(d, "");
  EXPECT_EQ(n, "squish.cfg");
}

TEST(Path, MsgNamesMatchInAnyCase) {
  for (const char* yes : {"1.MSG", "12.msg", "README.Msg", "x.mSg"})
    EXPECT_TRUE(IsMsgName(yes)) << yes;
  // ".MSG" and "MSG" are shorter than five characters. "1.MSGX" and "1_MSG" do not end in ".MSG".
  for (const char* no : {".MSG", "1.MSGX", "1.MS", "MSG", "1_MSG"})
    EXPECT_FALSE(IsMsgName(no)) << no;
}

TEST(Path, TempFilesAreNewAndUnique) {
  TempDir dir;
  PosixEnv env;
  std::string a, b;
  int fa = CreateTemp(env, dir.path(), &a);
  // Back-to-back calls: the counter advances, so the second name differs even though neither file
  // is closed yet.
  int fb = CreateTemp(env, dir.path(), &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  // `rfind(x, 0) == 0` holds only when the path begins with the directory.
  EXPECT_EQ(a.rfind(dir.path(), 0), 0u);
  env.Close(fa);
  env.Close(fb);
}

}  // namespace
}  // namespace orvek
