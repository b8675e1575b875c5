/*
 * Tests how OrvekLang lines load language files into the list after the built-in LANGS head, and
 * how NodeLang lines then pick from that list. Each test writes files into a fake in-memory
 * environment, reads a configuration through readcfg, and checks the slot texts, the names, the
 * list links and the "?" log lines.
 */
#include "orvek/config/lang.h"

#include <gtest/gtest.h>

#include "orvek/config/readcfg.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace orvek {
namespace {

class Lang : public ::testing::Test {
 protected:
  void Read(const std::string& cfg) {
    env.Put(dir / "squish.cfg", cfg);
    readcfg(o, dir / "squish.cfg");
  }
  // Joins slots [from, to) as "i=text|", with each text found through langtext and its
  // default-language fallback.
  std::string Texts(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += std::to_string(i) + "=" + langtext(o, lang(), i) + "|";
    return s;
  }
  // The first language loaded; a default file replaces the texts of the head itself, so it never
  // appears here.
  lang_t* lang() { return o.rec.LANGS.next; }

  FakeMemEnv env;
  testing::MemDir dir{env};
  Orvek o{env};
};

// The leading ';' is dropped because OrvekLang is not a Squish keyword. A comment line and blank
// lines take no slot, a 41st line is ignored, and the name keeps only "DEU".
TEST_F(Lang, CommentsAndBlankLinesTakeNoSlot) {
  std::string file = "; German texts\r\n";
  for (int i = 0; i < 40; ++i) file += "T" + std::to_string(i) + (i % 7 == 0 ? "\r\n\r\n" : "\r\n");
  file += "beyond the 40th\r\n";
  env.Put(dir / "deu.lng", file);
  Read(";OrvekLang " + (dir / "deu.lng") + " DEUTSCH\n");
  ASSERT_NE(lang(), nullptr);
  EXPECT_EQ(lang()->name, "DEU");
  for (int i = 0; i < 40; ++i) EXPECT_EQ(*lang()->text[i], "T" + std::to_string(i));
  EXPECT_EQ(lang()->next, nullptr);
  EXPECT_EQ(*o.rec.LANGS.text[0], "aka");
  EXPECT_EQ(o.rec.FREELANG, 0);
}

// The '!' word makes the file the default. Its ten lines keep their blanks and replace slots 0 to
// 9 of the head, slots 10 to 39 stay English, and the name becomes "eng".
TEST_F(Lang, DefaultFileOfTenLinesKeepsEnglishForTheRest) {
  std::string file;
  for (int i = 0; i < 10; ++i) file += "  D" + std::to_string(i) + " \n";
  env.Put(dir / "def.lng", file);
  Read("OrvekLang " + (dir / "def.lng") + " english !\n");
  EXPECT_EQ(lang(), nullptr);
  EXPECT_EQ(o.rec.FREELANG, 1);
  EXPECT_EQ(o.rec.LANGS.name, "eng");
  EXPECT_EQ(*o.rec.LANGS.text[0], "  D0 ");
  EXPECT_EQ(*o.rec.LANGS.text[9], "  D9 ");
  EXPECT_EQ(*o.rec.LANGS.text[10], "Rescan not available");
  EXPECT_EQ(*o.rec.LANGS.text[39], "Killed areas");
}

// With kLangPiece at 79, a 100-byte line is split into 79 bytes and 21 bytes, each in its own
// slot.
TEST_F(Lang, HundredCharacterLineFillsTwoSlots) {
  env.Put(dir / "x.lng", std::string(79, 'a') + std::string(21, 'b') + "\r\nnext\r\n" +
                             std::string(79, 'c') + "\r\nlast\r\n");
  Read("OrvekLang " + (dir / "x.lng") + " XX\n");
  EXPECT_EQ(*lang()->text[0], std::string(79, 'a'));
  EXPECT_EQ(*lang()->text[1], std::string(21, 'b'));
  EXPECT_EQ(*lang()->text[2], "next");
  EXPECT_EQ(*lang()->text[3], std::string(79, 'c'));
  EXPECT_EQ(*lang()->text[4], "last");
  // Slots the file does not reach answer in the default language.
  EXPECT_FALSE(lang()->text[5].has_value());
  EXPECT_EQ(langtext(o, lang(), 5), "Already unlinked");
}

// A NUL ends the text of its line. A line that is empty up to its NUL takes no slot, so "zwei"
// lands in slot 1.
TEST_F(Lang, NulBytesEndTheTextAndHighBytesStay) {
  const char bytes[] = "Gr\xFC\xDF\0hidden\n\0only hidden\nzwei\n";
  env.Put(dir / "x.lng", std::string(bytes, sizeof bytes - 1));
  Read("OrvekLang " + (dir / "x.lng") + " XX\n");
  EXPECT_EQ(*lang()->text[0], "Gr\xFC\xDF");
  EXPECT_EQ(*lang()->text[1], "zwei");
}

TEST_F(Lang, SecondDefaultAndMissingFileAreRefused) {
  env.Put(dir / "a.lng", "A0\n");
  env.Put(dir / "b.lng", "B0\n");
  Read("OrvekLang " + (dir / "a.lng") +
       " AAA !\n"
       "OrvekLang " +
       (dir / "b.lng") +
       " BBBB !x\n"
       "OrvekLang " +
       (dir / "none.lng") +
       " NON\n"
       "OrvekLang " +
       dir.path() +
       " DIR\n"
       "OrvekLang " +
       (dir / "b.lng") + "\n");
  EXPECT_EQ(*o.rec.LANGS.text[0], "A0");
  EXPECT_EQ(o.rec.LANGS.name, "AAA");
  EXPECT_EQ(lang(), nullptr);
  EXPECT_EQ(env.out,
            "? Too many default languages (BBBB)\n"
            "? Couldn't open language file '" +
                (dir / "none.lng") +
                "'\n"
                "? Couldn't open language file '" +
                dir.path() +
                "'\n"
                "? CFG Error: Line 5 - Value missing after 'OrvekLang'\n");
}

// NodeLang looks only at languages already loaded, so the first node keeps the head. "deutsch"
// matches "DEU" by its first three characters, while the two letters of "De" do not.
TEST_F(Lang, NodeLangFindsByTheFirstThreeCharacters) {
  env.Put(dir / "deu.lng", "x\n");
  env.Put(dir / "en.lng", "y\n");
  Read(
      "Node 2:280/1\n;NodeLang DEU\n"
      "OrvekLang " +
      (dir / "deu.lng") +
      " DEUTSCH\n"
      "OrvekLang " +
      (dir / "en.lng") +
      " EN\n"
      "Node 2:280/2\n;NodeLang deutsch\n"
      "Node 2:280/3\n;NodeLang deu\n"
      "Node 2:280/4\n;NodeLang ENG\n"
      "Node 2:280/5\n;NodeLang en\n");
  std::vector<lang_t*> got;
  for (node* n = o.rec.nodes.next; n; n = n->next) got.push_back(n->lang);
  lang_t* deu = o.rec.LANGS.next;
  ASSERT_NE(deu, nullptr);
  lang_t* en = deu->next;
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(got, (std::vector<lang_t*>{&o.rec.LANGS, deu, deu, &o.rec.LANGS, en}));
  EXPECT_EQ(findlang(o, "De"), nullptr);
  EXPECT_EQ(env.out, "");
}

}  // namespace
}  // namespace orvek
