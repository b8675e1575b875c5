#include "orvek/core/groups.h"

#include <gtest/gtest.h>

#include <string>

#include "orvek/core/records.h"
#include "tests/support/fake_env.h"

namespace orvek {
namespace {

TEST(Groups, WordGroupsGetCodesInFirstNamedOrder) {
  FakeMemEnv env;
  Orvek o(env);
  o.cfg.WORDGROUPS = 1;
  EXPECT_EQ(findgroup(o, "NET"), 'A');
  EXPECT_EQ(findgroup(o, "LOC"), 'B');
  EXPECT_EQ(findgroup(o, "net"), 'A');
  EXPECT_EQ(findgroup(o, "loc"), 'B');
  EXPECT_EQ(o.cfg.maxgroups, 2);
  EXPECT_EQ(getgroup(o, 'B'), "LOC");
  EXPECT_EQ(getgroup(o, '#'), "#");
  // Words count by their first four characters: a longer word is known by them, and a
  // word that only begins like a shorter one is a group of its own.
  EXPECT_EQ(findgroup(o, "REGION"), 'C');
  EXPECT_EQ(findgroup(o, "regional"), 'C');
  EXPECT_EQ(getgroup(o, 'C'), "REGI");
  EXPECT_EQ(findgroup(o, "NETWORK"), 'D');
  EXPECT_EQ(findgroup(o, "NETMAIL"), 'E');
  EXPECT_EQ(findgroup(o, "netw"), 'D');
  EXPECT_EQ(findgroup(o, "NET"), 'A');
  EXPECT_EQ(findgroup(o, "NE"), 'F');
  EXPECT_EQ(getgroup(o, 'D'), "NETW");
  EXPECT_EQ(findgroup(o, ""), '\0');
}

TEST(Groups, TableOf36WordsThenNoCode) {
  FakeMemEnv env;
  Orvek o(env);
  o.cfg.WORDGROUPS = 1;
  for (int i = 0; i < 36; ++i) {
    char want = i < 26 ? static_cast<char>('A' + i) : static_cast<char>('0' + i - 26);
    EXPECT_EQ(findgroup(o, "W" + std::to_string(i)), want) << i;
  }
  EXPECT_EQ(findgroup(o, "EXTRA"), '\0');
  EXPECT_EQ(o.cfg.maxgroups, 36);
  EXPECT_EQ(findgroup(o, "W35"), '9');
  EXPECT_EQ(getgroup(o, '9'), "W35");
}

TEST(Groups, PlainCodesWithoutWordGroups) {
  FakeMemEnv env;
  Orvek o(env);
  EXPECT_EQ(findgroup(o, "Bxx"), 'B');
  EXPECT_EQ(findgroup(o, "\xC1"), 'A');  // top bit cleared
  EXPECT_EQ(findgroup(o, ""), '\0');
  EXPECT_EQ(getgroup(o, 'B'), "B");
  EXPECT_EQ(o.cfg.maxgroups, 0);
}

}  // namespace
}  // namespace orvek
