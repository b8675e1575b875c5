/*
 * Unit tests of orvek's node address parsing, printing and comparison, its word splitter, trim,
 * area lookup and fixed-size fields. Tests that need program state build an Orvek over a FakeEnv,
 * and getnode leaves its result in o.NODE as well as in its output argument.
 */
#include "orvek/core/address.h"

#include <gtest/gtest.h>

#include "orvek/platform/fake_env.h"

namespace orvek {
namespace {

struct AddrCase {
  const char* text;
  fidonode want;
};

TEST(Getnode, ParsesEveryShorteningAgainstTheReference) {
  // Missing parts come from ref; the point is never taken from ref and is 0 unless the text gives
  // one. The table also fixes that 65534 leaves a part at ref's value, 65537 gives 1, and
  // unreadable or empty text gives ref with point 0.
  const fidonode ref{2, 280, 100, 5};
  const AddrCase cases[] = {
      {"2:280/1", {2, 280, 1, 0}},
      {"281/7", {2, 281, 7, 0}},
      {"9", {2, 280, 9, 0}},
      {"9.3", {2, 280, 9, 3}},
      {".3", {2, 280, 100, 3}},
      {"/9", {2, 280, 9, 0}},
      {"3:1/2.4", {3, 1, 2, 4}},
      {"2:280", {2, 280, 100, 0}},
      {":7", {2, 7, 100, 0}},
      {"65534", {2, 280, 100, 0}},
      {"65537", {2, 280, 1, 0}},
      {"abc", {2, 280, 100, 0}},
      {"2:280/1@fidonet", {2, 280, 1, 0}},
      {"", {2, 280, 100, 0}},
      {"1:65534/3", {1, 280, 3, 0}},
  };
  FakeEnv env;
  Orvek o(env);
  for (const auto& c : cases) {
    fidonode got;
    getnode(o, c.text, got, ref);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(o.NODE, c.want) << c.text;
  }
}

TEST(Psnode, ShortFormReadsBackToTheSameAddress) {
  // psnode prints only what differs from old, and getnode against old reads that text back to the
  // same address.
  const fidonode old{2, 280, 1, 0};
  const struct {
    fidonode n;
    const char* text;
  } cases[] = {{{2, 280, 7, 0}, "7"},
               {{2, 281, 7, 0}, "281/7"},
               {{3, 280, 7, 0}, "3:280/7"},
               {{2, 280, 1, 4}, "1.4"}};
  FakeEnv env;
  Orvek o(env);
  for (const auto& c : cases) {
    EXPECT_EQ(psnode(c.n, old), c.text);
    fidonode back;
    getnode(o, psnode(c.n, old), back, old);
    EXPECT_EQ(back, c.n) << c.text;
  }
}

TEST(Pnode, PrintsPointOnlyWhenSet) {
  EXPECT_EQ(pnode({2, 280, 1, 0}), "2:280/1");
  EXPECT_EQ(pnode({2, 280, 1, 3}), "2:280/1.3");
  // ptrznn prints the address without its point.
  EXPECT_EQ(ptrznn({2, 280, 1, 3}), "2:280/1");
  EXPECT_EQ(pfnode(65535, 65535, 65535, 65535), "65535:65535/65535.65535");
}

TEST(Cmpnode, ZoneIgnoredOnlyWithNozone) {
  FakeEnv env;
  Orvek o(env);
  // cmpnode gives 1 on a match; without NOZONE, zones 1 and 2 make the addresses differ.
  EXPECT_EQ(cmpnode(o, {1, 280, 1, 0}, {2, 280, 1, 0}), 0);
  o.NOZONE = 1;
  EXPECT_EQ(cmpnode(o, {1, 280, 1, 0}, {2, 280, 1, 0}), 1);
  // With NOZONE set the zone is ignored, but a different point still gives 0.
  EXPECT_EQ(cmpnode(o, {1, 280, 1, 0}, {2, 280, 1, 1}), 0);
}

TEST(Cmpnodes, StopsAtEndMarkAndAfterSixEntries) {
  FakeEnv env;
  Orvek o(env);
  node n;
  n.node[0] = {2, 280, 1, 0};
  n.node[1] = {0, 0, 0, 0};
  n.node[2] = {2, 280, 9, 0};
  EXPECT_EQ(cmpnodes(o, {2, 280, 1, 0}, n), 1);
  EXPECT_EQ(cmpnodes(o, {2, 280, 9, 0}, n), 0);  // behind the end mark
  // Six entries and no end mark: the sixth, at index 5, is still compared.
  for (int i = 0; i < 6; ++i) n.node[i] = {2, 280, static_cast<uint16_t>(10 + i), 0};
  EXPECT_EQ(cmpnodes(o, {2, 280, 15, 0}, n), 1);
}

// This is orvek's own getopt, which skips leading blanks, so blank-only text gives no words; with
// max 0, all text after the leading blanks is the rest entry.
TEST(Getopt, SplitsAtBlanksAndTabsWithRestEntry) {
  const struct {
    const char* text;
    int max;
    std::vector<std::string> want;
  } cases[] = {
      {"  a\tb  ", 50, {"a", "b"}},
      {"  a\tb  ", 1, {"a", "b  "}},
      {"", 50, {}},
      {"   ", 50, {}},
      {"  key  value with  blanks ", 1, {"key", "value with  blanks "}},
      {"  x y", 0, {"x y"}},
      {"a b c", 2, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opt;
    int n = getopt(c.text, opt, c.max);
    EXPECT_EQ(opt, c.want) << c.text << " max " << c.max;
    EXPECT_EQ(n, static_cast<int>(c.want.size()) + 1);
  }
}

TEST(Trim, RemovesTrailingControlAndHighBytesButNeverTheFirst) {
  const struct {
    std::string in, want;
  } cases[] = {{"abc  \t", "abc"}, {"   ", " "},     {"", ""},      {"ab\x80\xff", "ab"},
               {"a\r\n", "a"},     {"\xff", "\xff"}, {"a b", "a b"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    trim(s);
    EXPECT_EQ(s, c.want);
  }
}

TEST(Findarea, CaseBlindAndFirstInListOrder) {
  FakeEnv env;
  Orvek o(env);
  newarea(o, "FIDO.TEST", nullptr, false);
  EXPECT_NE(findarea(o, "fido.test"), nullptr);
  EXPECT_EQ(findarea(o, "fido.test")->name.str(), "FIDO.TEST");
  EXPECT_EQ(findarea(o, "OTHER"), nullptr);
  EXPECT_EQ(findarea(o, "\x01"), nullptr);  // the list head is never found

  // Two tags longer than the field, cut to the same name: the one ahead in the list counts,
  // whichever was made first.
  const std::string cut(31, 'L');
  echoarea* later = newarea(o, cut + "-ONE", nullptr, false);
  echoarea* ahead = newarea(o, cut + "-TWO", nullptr, false);  // inserted after the head
  EXPECT_EQ(findarea(o, cut), ahead);
  newarea(o, cut + "-THREE", later, false);  // behind both
  EXPECT_EQ(findarea(o, cut), ahead);
  // A long tag is looked up cut as the names were; the area knows its own tag in full.
  EXPECT_EQ(findarea(o, cut + "-ONE"), ahead);
  // tagof compares against the area's full tag, case-blind.
  EXPECT_TRUE(tagof(*ahead, cut + "-two"));
  EXPECT_FALSE(tagof(*ahead, cut + "-ONE"));
  EXPECT_FALSE(tagof(*ahead, cut));
  EXPECT_TRUE(tagof(*findarea(o, "FIDO.TEST"), "Fido.Test"));
}

TEST(Field, CutsToItsSizeAndAtNul) {
  Field<4> f;
  // Field<4> keeps at most three characters, and a NUL in the source ends the text early.
  f = "abcdef";
  EXPECT_EQ(f.str(), "abc");
  f = std::string("a\0b", 3);
  EXPECT_EQ(f.str(), "a");
}

}  // namespace
}  // namespace orvek
