// The four programs of one build name one version of Orvek.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "orvek/core/records.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

// Runs each program with --version in a scratch directory; SCOPED_TRACE tags a failure with the
// program's name.
TEST(Version, EveryProgramNamesOrveksVersionOnOneLine) {
  testing::TempDir dir;
  const std::string want = std::string("orvek v") + kVersion;
  for (const char* prog : {"orvek", "orvekpend", "orvektag", "orvekview"}) {
    SCOPED_TRACE(prog);
    testing::RunResult r = testing::Run(testing::BinPath(prog), {"--version"}, dir.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    // The first newline must be the last byte, so the output is one terminated line; the assertion
    // above keeps size() - 1 from wrapping.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    std::string lower = r.out;
    // Lowered so the name may be printed in any case.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find(want), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace orvek
