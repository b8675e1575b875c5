// Unified differences: the form `diff -u` writes, a shortest edit, and patches that give the
// new text back.
#include "orvek/driver/udiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/test_util.h"

namespace orvek {
namespace {

// Each case runs udiff with both names "f" and compares the whole output, headers included; equal
// texts give the empty string.
TEST(Udiff, WrittenAsDiffDashUWritesIt) {
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const struct {
    const char* what;
    std::string a, b, want;
  } cases[] = {
      {"equal", ten, ten, ""},
      {"one line changed, three lines of context", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
       "--- f\n+++ f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"changes seven kept lines apart make two hunks", "a\n" + ten + "b\n", "A\n" + ten + "B\n",
       "--- f\n+++ f\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -9,4 +9,4 @@\n 8\n 9\n 10\n-b\n+B\n"},
      {"changes six kept lines apart make one hunk", "a\n1\n2\n3\n4\n5\n6\nb\n",
       "A\n1\n2\n3\n4\n5\n6\nB\n",
       "--- f\n+++ f\n@@ -1,8 +1,8 @@\n-a\n+A\n 1\n 2\n 3\n 4\n 5\n 6\n-b\n+B\n"},
      {"lines added at the start", "x\n", "new\nx\n", "--- f\n+++ f\n@@ -1 +1,2 @@\n+new\n x\n"},
      {"from nothing", "", "a\r\n", "--- f\n+++ f\n@@ -0,0 +1 @@\n+a\r\n"},
      {"to nothing", "a\nb\n", "", "--- f\n+++ f\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"a line end added to the last line", "a\nb", "a\nb\n",
       "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"only the line end differs", "a\r\n", "a\n", "--- f\n+++ f\n@@ -1 +1 @@\n-a\r\n+a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(udiff("f", "f", c.a, c.b), c.want) << c.what;
}

// Shortest edit length by dynamic programming, to hold the difference to being minimal.
size_t EditLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // l[i][j] is the length of the longest common subsequence of a[i..] and b[j..], filled from the
  // ends backwards so that row i+1 and column j+1 are ready when needed.
  std::vector<std::vector<size_t>> l(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      l[i][j] = a[i] == b[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
  // The lines outside the common subsequence are deleted from a or inserted from b: for a = {x, y}
  // and b = {y, z}, l[0][0] is 1 and the edit length is 2 + 2 - 2 = 2.
  return a.size() + b.size() - 2 * l[0][0];
}

// The fixed seed makes every failing round repeat. Texts stay under 30 lines, well within the size
// where udiff is shortest, so minimality can be checked.
TEST(Udiff, RandomEditsArePatchedBackWithAShortestScript) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> a, b;
    // Only four line values, so lines repeat often and many edits of the same length compete.
    for (size_t i = rng() % 30; i > 0; --i) a.push_back(std::string(1, 'a' + rng() % 4) + "\r\n");
    b = a;
    for (int e = static_cast<int>(rng() % 6); e > 0; --e) {
      // at may equal b.size(): then it can only insert, at the end.
      size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
      if (rng() % 2 && at < b.size())
        b.erase(b.begin() + static_cast<long>(at));
      else
        b.insert(b.begin() + static_cast<long>(at), std::string(1, 'a' + rng() % 5) + "\r\n");
    }
    std::string sa, sb;
    for (const auto& l : a) sa += l;
    for (const auto& l : b) sb += l;
    // Only the '\n' of the final "\r\n" goes, so the last line ends in a bare "\r".
    if (rng() % 4 == 0 && !sb.empty()) sb.pop_back();  // sometimes no line end at the end
    std::vector<std::string> lb = b;
    // lb keeps b's lines as sb now holds them, so that a last line cut short counts as a changed
    // line.
    if (!sb.empty() && sb.back() != '\n') lb.back().pop_back();
    std::string d = udiff("old", "new", sa, sb);
    std::string back;
    ASSERT_TRUE(testing::ApplyUdiff(sa, d, &back)) << d;
    EXPECT_EQ(back, sb) << d;
    size_t changed = 0;
    // Counts the lines that begin with '+' or '-', skipping the "+++ " header. The "--- " header
    // opens d and follows no newline, so it is never counted.
    for (size_t p = d.find('\n'); p != std::string::npos && p + 1 < d.size();
         p = d.find('\n', p + 1))
      if ((d[p + 1] == '+' || d[p + 1] == '-') && d.compare(p + 1, 4, "+++ ") != 0) ++changed;
    // Every added or removed line in the output must be one edit of a shortest script.
    EXPECT_EQ(changed, EditLength(a, lb)) << d;
  }
}

TEST(Udiff, RandomLargeTextsArePatchedBack) {
  std::mt19937 rng(5);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> lines;
    // With 3000 lines drawn from 1500 values, most lines occur more than once. Only patching back
    // is checked here, not the length of the edit.
    for (int i = 0; i < 3000; ++i) lines.push_back(std::to_string(rng() % 1500) + "\n");
    std::vector<std::string> b = lines;
    for (int e = 0; e < 400; ++e) {
      size_t at = rng() % (b.size() + 1);
      if (rng() % 2 && at < b.size())
        b.erase(b.begin() + static_cast<long>(at));
      else
        b.insert(b.begin() + static_cast<long>(at), std::to_string(rng() % 3000) + "\n");
    }
    std::string sa, sb;
    for (const auto& l : lines) sa += l;
    for (const auto& l : b) sb += l;
    std::string back;
    ASSERT_TRUE(testing::ApplyUdiff(sa, udiff("a", "b", sa, sb), &back)) << round;
    EXPECT_EQ(back, sb) << round;
  }
}

}  // namespace
}  // namespace orvek
