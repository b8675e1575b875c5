// The example hub of examples/hub: its netmail areas and forward queue are what the tools
// make of examples/netmail.txt (so the description, which the demo reads, tells the truth
// about them), and its Squish base is sound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_util.h"
#include "tools/view.h"

namespace orvek::testing {
namespace {

const std::string kHub = std::string(ORVEK_SOURCE_DIR) + "/examples/hub/";

TEST(ExampleHub, NetmailAndQueueAreMadeFromTheirDescription) {
  TempDir dir;
  ::mkdir((dir / "netmail").c_str(), 0755);
  ::mkdir((dir / "sqmail").c_str(), 0755);
  auto r = testing::Run(BinPath("mkmsgs"),
                        {std::string(ORVEK_SOURCE_DIR) + "/examples/netmail.txt", "."}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  testing::Run(BinPath("orvekpend"), {"orvek.que", "DEL", "1"}, dir.path());
  r = testing::Run(BinPath("orvekpend"),
                   {"orvek.que", "ADD", "FIDO.DOS", "DOS software, old and new", "2:280/100",
                    "2:280/5", "Bob Node", "2:280/1", "2:280/1"},
                   dir.path());
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* f : {"netmail/3.MSG", "netmail/4.MSG", "netmail/5.MSG", "netmail/6.MSG",
                        "netmail/7.MSG", "sqmail/netmail.SQD", "sqmail/netmail.SQI", "orvek.que"}) {
    EXPECT_EQ(ReadFile(dir / f), ReadFile(kHub + f))
        << f << " differs from examples/netmail.txt: run `make example-netmail`";
  }
  EXPECT_FALSE(FileExists(dir / "netmail/8.MSG"));
  EXPECT_FALSE(FileExists(kHub + "netmail/8.MSG"));
}

TEST(ExampleHub, SquishBaseIsSound) {
  auto v = tools::ReadSquish(ReadFile(kHub + "sqmail/netmail.SQD"),
                             ReadFile(kHub + "sqmail/netmail.SQI"));
  EXPECT_TRUE(v.problems.empty()) << v.problems.front();
  EXPECT_EQ(v.msgs.size(), 5u);
}

}  // namespace
}  // namespace orvek::testing
