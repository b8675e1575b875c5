#include "orvek/request/listings.h"

#include <cstdlib>

#include "orvek/core/queuefile.h"
#include "tests/support/request_fixture.h"

namespace orvek::testing {
namespace {

using Listings = Hub;

TEST_F(Listings, FareahdrColumnsFollowArealen) {
  EXPECT_EQ(Capture([&](const msgfile& f) { fareahdr(o, f, &o.rec.LANGS); }),
            "Area" + std::string(16, ' ') + "  Status\r" + std::string(20, '-') + "  " +
                std::string(28, '-') + "\r");
  o.cfg.AREALEN = 3;
  EXPECT_EQ(Capture([&](const msgfile& f) { fareahdr(o, f, &o.rec.LANGS); }),
            "Area  Status\r---  " + std::string(28, '-') + "\r");
}

TEST_F(Listings, PrintnodesListsTheOtherAddresses) {
  struct Case {
    std::vector<fidonode> own;
    fidonode to;
    char listakas;
    std::string want;
  } cases[] = {
      {{{2, 280, 1, 0}}, {2, 280, 1, 0}, 1, " 2:280/1"},
      {{{2, 280, 1, 0}, {2, 280, 2, 0}}, {2, 280, 2, 0}, 1, " 2:280/2 (aka 2:280/1)"},
      {{{2, 280, 1, 0}, {2, 280, 2, 0}}, {2, 280, 2, 0}, 0, " 2:280/2"},
      {{{2, 280, 1, 0}, {2, 280, 2, 0}, {2, 280, 3, 7}},
       {2, 280, 3, 7},
       1,
       " 2:280/3.7 (aka 2:280/1, 2:280/2)"},
      {{{2, 280, 1, 0}, {2, 280, 2, 0}, {2, 280, 3, 0}},
       {2, 280, 1, 0},
       1,
       " 2:280/1 (aka 2:280/2, 2:280/3)"},
  };
  for (const auto& c : cases) {
    o.cfg.mynode = {};
    for (size_t i = 0; i < c.own.size(); ++i) o.cfg.mynode[i] = c.own[i];
    o.cfg.LISTAKAS = c.listakas;
    EXPECT_EQ(Capture([&](const msgfile& f) { printnodes(o, f, c.to, 20, &o.rec.LANGS); }), c.want);
  }
}

TEST_F(Listings, PrintnodesWrapsBeforeColumn77) {
  // 20 + 7 + 6 = 33 before the first AKA; each AKA "2:2800/1NN" is 10 wide plus ", ".
  o.cfg.mynode = {};
  o.cfg.mynode[0] = {2, 280, 1, 0};
  for (int i = 1; i <= 6; ++i) o.cfg.mynode[i] = {2, 2800, static_cast<uint16_t>(100 + i), 0};
  std::string got =
      Capture([&](const msgfile& f) { printnodes(o, f, o.cfg.mynode[0], 20, &o.rec.LANGS); });
  // Count: 43, 45, 55, 57, 67, 69, then 79 > 77: wrap before the fourth, count back to 20.
  EXPECT_EQ(got, " 2:280/1 (aka 2:2800/101, 2:2800/102, 2:2800/103, \r" + std::string(20, ' ') +
                     "2:2800/104, 2:2800/105, 2:2800/106)");
}

TEST_F(Listings, ListechoShortAndLongDescriptions) {
  echoarea* a = Area("FIDO_SYSOP", "Sysops only");
  EXPECT_EQ(Capture([&](const msgfile& f) { listecho(o, *a, f); }),
            "FIDO_SYSOP" + std::string(11, ' ') + "Sysops only\r");
  a->longdesc = "First line\nSecond line\n";
  EXPECT_EQ(Capture([&](const msgfile& f) { listecho(o, *a, f); }),
            "FIDO_SYSOP" + std::string(11, ' ') + "First line\r" + std::string(21, ' ') +
                "Second line\r");
  echoarea* b = Area("A_VERY_LONG_AREA_NAME_OF_30_CH", "x");
  EXPECT_EQ(Capture([&](const msgfile& f) { listecho(o, *b, f); }),
            "A_VERY_LONG_AREA_NAME_OF_30_CH x\r");
}

TEST_F(Listings, ListechoWithSmallAndNegativeAreamax) {
  // A negative width pads by its size, as a "%-*s" field does; the continuation indent of
  // AREALEN + 1 blanks is empty once that is not positive.
  echoarea* a = Area("FOO");
  a->longdesc = "one\ntwo\n";
  struct {
    int16_t arealen;
    std::string want;
  } cases[] = {{3, "FOO one\r    two\r"},
               {0, "FOO one\r two\r"},
               {-1, "FOO one\rtwo\r"},
               {-5, "FOO   one\rtwo\r"}};
  for (const auto& c : cases) {
    o.cfg.AREALEN = c.arealen;
    EXPECT_EQ(Capture([&](const msgfile& f) { listecho(o, *a, f); }), c.want) << c.arealen;
  }
  EXPECT_EQ(pad("ab", -4), "ab  ");
  EXPECT_EQ(pad("abcdef", -4), "abcdef");
}

TEST_F(Listings, ForwardListsAndQueueWithHideRules) {
  node* up = Node({2, 280, 10, 0});
  aforward_t* fw = newafwrd(o, up);
  fw->fn = Path("up.lst");
  fw->group = 'U';
  node* gone = Node({2, 280, 11, 0});
  newafwrd(o, gone)->fn = Path("missing.lst");
  WriteFile(Path("up.lst"),
            "UP.ONE  First area\r\n ignored\r\n\r\nUP.TWO\r\n\x01kludge\r\nUP.THREE\tTabbed");
  que_t* q = newque(o, nullptr);
  q->name = "QUEUED";
  q->uplink = up->node[0];
  que_t* q2 = newque(o, q);
  q2->name = "NOUPLINK";
  q2->uplink = {9, 9, 9, 0};
  node* down = Node({2, 280, 5, 0}, "", "A");

  std::string offered = "\rAlso available:\r  UP.ONE" + std::string(14, ' ') +
                        " First area\r  UP.TWO" + std::string(14, ' ') + " \r  UP.THREE" +
                        std::string(12, ' ') + " Tabbed\r";
  EXPECT_EQ(Capture([&](const msgfile& f) { fwrdout(o, f, *down, &o.rec.LANGS); }), offered);
  std::string queued = "\rFowarded Requests:\r  QUEUED" + std::string(14, ' ') +
                       " (request forwarded to 2:280/10)\r";
  EXPECT_EQ(Capture([&](const msgfile& f) { reqout(o, f, *down, &o.rec.LANGS); }), queued);

  o.cfg.HIDE = 1;
  EXPECT_EQ(Capture([&](const msgfile& f) {
              fwrdout(o, f, *down, &o.rec.LANGS);
              reqout(o, f, *down, &o.rec.LANGS);
            }),
            "");
  down->groups = "AU";
  EXPECT_EQ(Capture([&](const msgfile& f) { fwrdout(o, f, *down, &o.rec.LANGS); }), offered);
}

TEST_F(Listings, FwrdoutReadsTheFirstListOfEachUplinkInPiecesOf119) {
  node* up = Node({2, 280, 10, 0});
  newafwrd(o, up)->fn = Path("first.lst");
  newafwrd(o, up)->fn = Path("second.lst");  // only an uplink's first setting is listed
  WriteFile(Path("first.lst"), std::string(125, 'L') + " tail\r\n");
  WriteFile(Path("second.lst"), "NOT.SHOWN\r\n");
  node* down = Node({2, 280, 5, 0});
  o.cfg.AREALEN = 4;
  EXPECT_EQ(Capture([&](const msgfile& f) { fwrdout(o, f, *down, &o.rec.LANGS); }),
            "\rAlso available:\r  " + std::string(119, 'L') + " \r  LLLLLL tail\r");
}

TEST_F(Listings, TextFromOutsideShowsNoControlBytes) {
  // A bare CR would start a line of its own and 0x01 a kludge in the reply: each control
  // byte is shown as a blank. 0x8D is a letter in the code pages of many nodes and stays.
  echoarea* a = Area("TAGGED", "Bad\rline\x01PID: x\tend\x7f\x8d");
  EXPECT_EQ(Capture([&](const msgfile& f) { listecho(o, *a, f); }),
            "TAGGED" + std::string(15, ' ') + "Bad line PID: x end \x8d\r");
  a->longdesc = "one\rtwo\n\x01three\n";
  EXPECT_EQ(Capture([&](const msgfile& f) { listecho(o, *a, f); }),
            "TAGGED" + std::string(15, ' ') + "one two\r" + std::string(21, ' ') + " three\r");
  node* up = Node({2, 280, 10, 0});
  newafwrd(o, up)->fn = Path("up.lst");
  WriteFile(Path("up.lst"), "EVIL\x01NAME Bad\rdesc\x01MSGID: 1:1/1 1\r\n");
  que_t* q = newque(o, nullptr);
  q->name = "Q\rNAME";
  q->uplink = up->node[0];
  node* down = Node({2, 280, 5, 0});
  EXPECT_EQ(Capture([&](const msgfile& f) {
              fwrdout(o, f, *down, &o.rec.LANGS);
              reqout(o, f, *down, &o.rec.LANGS);
            }),
            "\rAlso available:\r  EVIL NAME" + std::string(11, ' ') +
                " Bad desc MSGID: 1:1/1 1\r\rFowarded Requests:\r  Q NAME" + std::string(14, ' ') +
                " (request forwarded to 2:280/10)\r");
}

// A name or description as a listing shows it, eight bytes at a time, against the plain
// rule: every control byte a blank, then padded. Random texts of every length with the
// bytes around the control range, at every width.
TEST(AppendShown, IsPaddedShownText) {
  std::srand(5);
  const unsigned char bytes[] = {0x00, 0x01, 0x0D, 0x1F, 0x20, 0x21, 'A',  'z',
                                 0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xC4, 0xFE, 0xFF};
  for (int round = 0; round < 5000; ++round) {
    std::string text(static_cast<size_t>(std::rand() % 40), 'x');
    // Mostly plain letters with a control byte now and then, as real texts are.
    for (char& c : text)
      c = static_cast<char>(std::rand() % 8 ? 'a' + std::rand() % 26 : bytes[std::rand() % 16]);
    const int width = std::rand() % 50 - 10;
    std::string got = "* ";
    AppendShown(got, text, width);
    ASSERT_EQ(got, "* " + pad(shown(text), width)) << round;
  }
}

TEST_F(Listings, NothingToListWritesNoHeading) {
  node* down = Node({2, 280, 5, 0});
  newafwrd(o, Node({2, 280, 10, 0}))->fn = Path("missing.lst");
  EXPECT_EQ(Capture([&](const msgfile& f) {
              fwrdout(o, f, *down, &o.rec.LANGS);
              reqout(o, f, *down, &o.rec.LANGS);
            }),
            "");
}

}  // namespace
}  // namespace orvek::testing
