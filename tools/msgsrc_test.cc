/*
 * Checks that a description gives one message whose stored bytes carry INTL, FMPT, TOPT and the
 * given kludge in that order, that those bytes read back with the same addresses, and that each
 * malformed description fails with an error naming the expected line.
 */
#include "tools/msgsrc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/view.h"

namespace orvek::testing {
namespace {

using tools::ShownMsg;

// The description format of example netmail: a mistake names its line, and a message comes
// out as an editor writes it (INTL across zones, FMPT and TOPT for points).
TEST(MsgSpecs, ParseAndStore) {
  std::vector<tools::MsgSpec> specs;
  std::string error;
  ASSERT_TRUE(
      tools::ParseMsgSpecs("; a request\n"
                           "file netmail/3.MSG\n"
                           "from Joe, 3:640/2.7\n"
                           "to AreaFix, 2:280/1.3\n"
                           "subject pw -L\n"
                           "kludge MSGID: 3:640/2.7 1\n"
                           "text\n"
                           "+FOO\n"
                           ".\n",
                           specs, error))
      << error;
  ASSERT_EQ(specs.size(), 1u);
  std::string bytes = tools::StoredMsg(specs[0]);
  // The literal breaks after \x01 because the next letter, F, is a hex digit and would join the
  // escape.
  EXPECT_EQ(bytes.substr(kFidoMsgSize),
            "\x01INTL 2:280/1 3:640/2\r\x01"
            "FMPT 7\r\x01TOPT 3\r\x01MSGID: 3:640/2.7 1\r+FOO\r" +
                std::string(1, '\0'));
  ShownMsg m;
  // Reading the bytes back checks that the points lost from INTL come back from FMPT and TOPT.
  ASSERT_TRUE(tools::ReadStored("3.MSG", bytes, m, error));
  EXPECT_EQ(m.orig, (fidonode{3, 640, 2, 7}));
  EXPECT_EQ(m.dest, (fidonode{2, 280, 1, 3}));
  EXPECT_EQ(m.attr, 0x0001u);

  const struct {
    std::string text, error;
  } bad[] = {
      {"from Joe, 2:280/5\n", "line 1: 'from' before the first 'file' or 'squish' line"},
      {"file a\nfrom Joe 2:280/5\n", "line 2: 'from' needs a name, a comma and a full address"},
      {"file a\nsize 5\n", "line 2: unknown keyword 'size'"},
      {"file a\nfrom a, 1:2/3\nto b, 1:2/4\ntext\nx\n", "line 5: the text of the last message"},
      {"file a\nfrom a, 1:2/3\n", "line 1: message without 'from' or 'to'"},
      {"file a\nattr 0x10000\n", "line 2: 'attr' needs a number below 0x10000"},
      // A description writes below its directory only.
      {"file ../x\n", "line 1: 'file' must name a path inside the directory"},
      {"file net/../../x\n", "line 1: 'file' must name a path inside the directory"},
      {"squish /tmp/base\n", "line 1: 'squish' must name a path inside the directory"},
      {"file C:\\x\n", "line 1: 'file' must name a path inside the directory"},
  };
  for (const auto& c : bad) {
    // ParseMsgSpecs appends to specs and its from/to check covers every entry, so leftovers from
    // the last case would change the result.
    specs.clear();
    EXPECT_FALSE(tools::ParseMsgSpecs(c.text, specs, error)) << c.text;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
  }
}

}  // namespace
}  // namespace orvek::testing
