#include "orvek/core/slots.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "orvek/core/field.h"
#include "orvek/core/records.h"

namespace orvek {
namespace {

// The compact link slots against the plain 64-slot array they stand for, under random
// writes, clearings, fills and copies: every slot reads back the same, and a copy is a
// copy of its own.
TEST(LinkSlotsTest, BehaveAsTheirSixtyFourSlots) {
  std::srand(7);
  LinkSlots<fidonode> slots;
  std::array<fidonode, 64> plain{};
  LinkMarks opts;
  std::array<uint8_t, 64> plain_opts{};
  auto same = [&](const char* after, int step) {
    const auto& ro = std::as_const(slots);
    size_t walked = 0;
    for (const fidonode& n : ro) EXPECT_EQ(n, plain[walked++]) << after << " " << step;
    EXPECT_EQ(walked, 64u);
    for (size_t i = 0; i < 64; ++i) {
      ASSERT_EQ(ro[i], plain[i]) << after << " " << step << " slot " << i;
      ASSERT_EQ(std::as_const(opts)[i], plain_opts[i]) << after << " " << step << " slot " << i;
    }
    // Past the record's own slots nothing is held until one of them is written.
    bool beyond = false;
    for (size_t i = LinkSlots<fidonode>::kInline; i < 64; ++i) beyond |= plain[i].zone != 0;
    if (beyond) {
      EXPECT_TRUE(ro.spilled()) << after << " " << step;
    }
  };
  for (int step = 0; step < 4000; ++step) {
    // Mostly the low slots, where links sit; now and then any.
    size_t i = std::rand() % 4 ? std::rand() % 30 : std::rand() % 64;
    fidonode v{static_cast<uint16_t>(1 + std::rand() % 3), static_cast<uint16_t>(std::rand()),
               static_cast<uint16_t>(std::rand()), static_cast<uint16_t>(std::rand() % 2)};
    switch (std::rand() % 9) {
      case 0:
      case 1:
      case 2:
        slots[i] = v, plain[i] = v;
        opts[i] = static_cast<uint8_t>(v.point), plain_opts[i] = static_cast<uint8_t>(v.point);
        same("write", step);
        break;
      case 3:
        slots[i].zone = 0, plain[i].zone = 0;  // an unlink
        same("unlink", step);
        break;
      case 4:
        slots.reset(i), plain[i] = fidonode{};
        opts.reset(i), plain_opts[i] = 0;
        same("reset", step);
        break;
      case 5:
        if (std::rand() % 20 == 0) {
          slots.fill({}), plain.fill({});
          opts.fill(0), plain_opts.fill(0);
          EXPECT_FALSE(std::as_const(slots).spilled());
          same("fill", step);
        }
        break;
      default: {
        LinkSlots<fidonode> copy = slots;
        EXPECT_TRUE(copy == slots);
        const fidonode mark{9, static_cast<uint16_t>(step), 9, 9};  // in no slot yet
        copy[i] = mark;
        EXPECT_EQ(std::as_const(slots)[i], plain[i]) << "a copy shares its slots";
        EXPECT_FALSE(copy == slots);
        LinkSlots<fidonode> assigned;
        assigned[63] = v;
        assigned = copy;
        EXPECT_TRUE(assigned == copy);
        slots = std::move(copy);
        plain[i] = mark;
        same("copy", step);
      }
    }
  }
}

// The short description held in the record cuts text as the field does.
TEST(InlineTextTest, CutsAsTheField) {
  const std::string cases[] = {"",
                               "Short",
                               std::string(69, 'x'),
                               std::string(70, 'y'),
                               std::string(200, 'z'),
                               std::string("ab\0cd", 5),
                               std::string("\0rest", 5),
                               "\xC4rger\xFF"};
  for (const std::string& c : cases) {
    Field<70> field(c);
    InlineText<70> text(c);
    EXPECT_EQ(text.view(), field.str()) << c.size();
    EXPECT_EQ(text.str(), field.str());
    EXPECT_EQ(std::string(text.c_str()), std::string(field.c_str()));
    EXPECT_EQ(text.size(), field.size());
    EXPECT_EQ(text.empty(), field.empty());
    text = "again";
    EXPECT_TRUE(text == "again");
  }
}

// The tag and long description held apart from the area record: a copied record owns
// copies of its own, an emptied one reads as empty, and a record that had none gets them.
TEST(RareTextTest, RecordCopiesAndClearsItsTexts) {
  echoarea a;
  EXPECT_TRUE(a.longdesc.empty());
  EXPECT_EQ(a.longdesc.str(), "");
  a.tag = "A.VERY.LONG.TAG.BEYOND.THE.NAME.FIELD";
  a.longdesc = std::string("one\ntwo\n");
  echoarea b = a;
  a.longdesc = "changed\n";
  a.tag = "";
  EXPECT_EQ(b.longdesc, "one\ntwo\n");
  EXPECT_EQ(b.tag.str(), "A.VERY.LONG.TAG.BEYOND.THE.NAME.FIELD");
  EXPECT_TRUE(a.tag.empty());
  EXPECT_EQ(a.tag.size(), 0u);
  echoarea c;
  c = b;  // into a record without texts
  b = a;  // over a record with texts: its own go
  EXPECT_EQ(c.longdesc, "one\ntwo\n");
  EXPECT_EQ(b.longdesc, "changed\n");
  EXPECT_TRUE(b.tag.empty());
  const echoarea& same = c;
  c = same;  // onto itself
  EXPECT_EQ(c.longdesc, "one\ntwo\n");
  echoarea d = std::move(c);
  EXPECT_EQ(d.longdesc, "one\ntwo\n");
  d.longdesc = std::string_view();
  EXPECT_TRUE(d.longdesc.empty());
}

}  // namespace
}  // namespace orvek
