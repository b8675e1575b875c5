#include "orvek/core/address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "orvek/core/areatags.h"
#include "orvek/platform/clocktext.h"
#include "orvek/platform/text.h"
#include "tests/support/fake_env.h"

namespace orvek {
namespace {

struct AddrCase {
  std::string_view text;
  fidonode want;
};

TEST(Getnode, ParsesEveryShorteningAgainstTheReference) {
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
      {"0", {2, 280, 0, 0}},
      {"70000", {2, 280, 4464, 0}},
      {"0065535", {2, 280, 65535, 0}},
      {"105x", {2, 280, 105, 0}},
      {"12x:5", {12, 280, 100, 0}},  // the first separator decides what the number is
      {"abc", {2, 280, 100, 0}},
      {"2:280/1@fidonet", {2, 280, 1, 0}},
      {"", {2, 280, 100, 0}},
      {"1:65534/3", {1, 280, 3, 0}},
      // The text ends at a NUL, as a C string does: nothing after it counts.
      {std::string_view("5\0:3", 4), {2, 280, 5, 0}},
      {std::string_view("2:281/5\0.7", 10), {2, 281, 5, 0}},
      {std::string_view("\0/9", 3), {2, 280, 100, 0}},
  };
  FakeMemEnv env;
  Orvek o(env);
  for (const auto& c : cases) {
    fidonode got;
    getnode(o, c.text, got, ref);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(o.cur.NODE, c.want) << c.text;
  }
}

// The link-list reader takes the common forms itself and leaves the rest to getnode; what
// it takes must read exactly as getnode reads it.
TEST(Linkscan, ReadsWhatItTakesAsGetnodeDoes) {
  const fidonode ref{2, 280, 100, 5};
  const struct {
    std::string_view text;
    bool taken;
  } cases[] = {
      {"2:280/1", true},
      {"3:1/2.4", true},
      {"281/7", true},
      {"281/7.3", true},
      {"9", true},
      {"9.3", true},
      {"0", true},
      {"0:0/0.0", true},
      {"65535:65535/65535.65535", true},
      {"65534:65534/65534.65534", true},  // 65534 is getnode's mark of a part not given
      {"65534", true},
      {"65534.1", true},
      {"1/65534", true},
      {"65536", true},
      {"70000:70000/70000.70000", true},
      {"0065535", true},
      // A list's text ends at a NUL, as a C string does.
      {std::string_view("5\0:3", 4), true},
      {std::string_view("2:281/5\0.7", 10), true},
      {"2:280", false},
      {":7", false},
      {"2:", false},
      {"/5", false},
      {".", false},
      {".3", false},
      {"9.", false},
      {"281/", false},
      {"1:2/3.4.5", false},
      {"1:2.3", false},
      {"1/2/3", false},
      {"1.2/3", false},
      {"1:2:3/4", false},
      {"2:280/1@fidonet", false},
      {"105x", false},
      {"-x2:280/1", false},
      {"-$", false},
      {"", false},
      {std::string_view("\0/9", 3), false},
  };
  FakeMemEnv env;
  Orvek o(env);
  for (const auto& c : cases) {
    fidonode want;
    getnode(o, c.text, want, ref);
    for (std::string_view after : {"", " 7", "\t-x3"}) {
      // The word alone and followed by others: only the word is taken (a NUL ends the text).
      const bool word = !c.text.empty() && c.text.find('\0') == std::string_view::npos;
      if (!after.empty() && !word) continue;
      const std::string text = std::string(c.text) + std::string(after);
      Words words(text);
      const fidonode untouched{7, 7, 7, 7};
      fidonode got = untouched;
      EXPECT_EQ(nextnode(words, got, ref), c.taken) << text;
      EXPECT_EQ(got, c.taken ? want : untouched) << text;
      std::string_view next;
      if (!c.taken && word) {
        ASSERT_TRUE(words.next(next)) << text;
        EXPECT_EQ(next, c.text);  // left whole for getnode
      }
      EXPECT_EQ(words.next(next) ? next : std::string_view(), after.substr(after.empty() ? 0 : 1))
          << text;
    }
  }
}

// Lists of address characters, blanks and tabs in every arrangement up to a length: read
// with nextnode where it takes a word, they give what getnode gives for every word.
TEST(Linkscan, ListsReadAsGetnodeReadsTheirWords) {
  using namespace std::string_view_literals;
  const std::string_view alphabet[] = {"0", "7", "65534", "99999", ":", "/",
                                       ".", "x", "\0"sv,  "-",     " ", "\t"};
  FakeMemEnv env;
  Orvek o(env);
  const fidonode ref{2, 280, 100, 5};
  std::srand(11);
  for (int i = 0; i < 100000; ++i) {
    std::string list;
    for (int n = std::rand() % 14; n > 0; --n) list += alphabet[std::rand() % std::size(alphabet)];
    std::vector<fidonode> want, got;
    Words plain(list);
    for (std::string_view w; plain.next(w);) getnode(o, w, want.emplace_back(), ref);
    Words quick(list);
    for (;;) {
      fidonode n;
      std::string_view w;
      if (nextnode(quick, n, ref))
        got.push_back(n);
      else if (quick.next(w))
        getnode(o, w, got.emplace_back(), ref);
      else
        break;
    }
    ASSERT_EQ(got, want) << list;
  }
}

// What an area line takes for an address, and so for a link; every other word is kept as
// written and reported.
TEST(Isaddress, DigitsInTheirComponentsWithAnOptionalDomain) {
  const struct {
    std::string_view word;
    bool address;
  } cases[] = {
      {"2:280/1", true},
      {"281/7", true},
      {"9", true},
      {"9.3", true},
      {".3", true},
      {"/9", true},
      {":7/1", true},
      {"3:1/2.4", true},
      {"2:280", true},
      {"70000", true},
      {"2:280/1@fidonet", true},
      {"2:280/1.3@x", true},
      {"new!", false},
      {"", false},
      {";", false},
      {"2:280/abc", false},
      {"2:280/1x", false},
      {"105x", false},
      {"abc", false},
      {"2:280/", false},
      {"2:/1", false},
      {"2::280/1", false},
      {"1.2.3", false},
      {"2:280/1:5", false},
      {"2.5/1", false},
      {"280/1/2", false},
      {"2:5.3", false},
      {"@fidonet", false},
      {"2:280/1@", false},
      {"-x2:280/1", false},
      {"\"2:280/1\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isaddress(c.word), c.address) << c.word;
}

// A word opened by a double quote that is closed further on holds the blanks up to it.
TEST(Quotedend, AQuotedWordHoldsItsBlanks) {
  const struct {
    std::string_view text;
    size_t at;
    std::string_view word;
  } cases[] = {
      {"\"echo/with space\" 2:280/5", 0, "\"echo/with space\""},
      {"x \"a b\"c d", 2, "\"a b\"c"},
      {"\"unclosed path 2:280/5", 0, "\"unclosed"},
      {"plain\tnext", 0, "plain"},
      {"mid\"dle quote\"", 0, "mid\"dle"},
      {"\"\"", 0, "\"\""},
      {"\"tab\tinside\"", 0, "\"tab\tinside\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text.substr(c.at, quotedend(c.text, c.at) - c.at), c.word) << c.text;
}

TEST(Psnode, ShortFormReadsBackToTheSameAddress) {
  const fidonode old{2, 280, 1, 0};
  const struct {
    fidonode n;
    const char* text;
  } cases[] = {{{2, 280, 7, 0}, "7"},
               {{2, 281, 7, 0}, "281/7"},
               {{3, 280, 7, 0}, "3:280/7"},
               {{2, 280, 1, 4}, "1.4"}};
  FakeMemEnv env;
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
  EXPECT_EQ(ptrznn({2, 280, 1, 3}), "2:280/1");
  EXPECT_EQ(pfnode(65535, 65535, 65535, 65535), "65535:65535/65535.65535");
}

// The address texts are built by hand; they must read as the printf forms do, for every
// value a part can hold, and every short form must read back to its address.
TEST(Pnode, TextsAreThePrintfFormsAndShortFormsReadBack) {
  FakeMemEnv env;
  Orvek o(env);
  std::srand(7);
  const uint16_t edge[] = {0, 1, 9, 10, 99, 100, 9999, 10000, 65534, 65535};
  auto part = [&] {
    return std::rand() % 2 ? edge[std::rand() % 10] : static_cast<uint16_t>(std::rand() % 65536);
  };
  fidonode old{2, 280, 1, 0};
  for (int i = 0; i < 20000; ++i) {
    fidonode n{part(), part(), part(), static_cast<uint16_t>(std::rand() % 3 ? 0 : part())};
    if (std::rand() % 2) n.zone = old.zone;  // short forms of every length
    if (std::rand() % 2) n.net = old.net;
    std::string full = strf("%u:%u/%u", n.zone, n.net, n.node);
    ASSERT_EQ(ptrznn(n), full);
    ASSERT_EQ(pnode(n), n.point ? full + strf(".%u", n.point) : full);
    std::string s = n.zone != old.zone ? strf("%u:%u/", n.zone, n.net)
                    : n.net != old.net ? strf("%u/", n.net)
                                       : std::string();
    s += strf("%u", n.node);
    if (n.point) s += strf(".%u", n.point);
    ASSERT_EQ(psnode(n, old), s);
    // A zone of 0 or a part of 65534 reads back as the reference's: the reader's rules.
    if (n.zone != 0 && n.zone != 65534 && n.net != 65534 && n.node != 65534) {
      fidonode back;
      getnode(o, psnode(n, old), back, old);
      ASSERT_EQ(back, n) << psnode(n, old);
    }
    old = n.zone ? n : old;
  }
}

TEST(Cmpnode, ZoneIgnoredOnlyWithNozone) {
  FakeMemEnv env;
  Orvek o(env);
  EXPECT_EQ(cmpnode(o, {1, 280, 1, 0}, {2, 280, 1, 0}), 0);
  o.cfg.NOZONE = 1;
  EXPECT_EQ(cmpnode(o, {1, 280, 1, 0}, {2, 280, 1, 0}), 1);
  EXPECT_EQ(cmpnode(o, {1, 280, 1, 0}, {2, 280, 1, 1}), 0);
}

TEST(Cmpnodes, StopsAtEndMarkAndAfterSixEntries) {
  FakeMemEnv env;
  Orvek o(env);
  node n;
  n.node[0] = {2, 280, 1, 0};
  n.node[1] = {0, 0, 0, 0};
  n.node[2] = {2, 280, 9, 0};
  EXPECT_EQ(cmpnodes(o, {2, 280, 1, 0}, n), 1);
  EXPECT_EQ(cmpnodes(o, {2, 280, 9, 0}, n), 0);  // behind the end mark
  for (int i = 0; i < 6; ++i) n.node[i] = {2, 280, static_cast<uint16_t>(10 + i), 0};
  EXPECT_EQ(cmpnodes(o, {2, 280, 15, 0}, n), 1);
}

TEST(Getopt, SplitsAtBlanksAndTabsWithRestEntry) {
  const struct {
    std::string_view text;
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
      // The text ends at a NUL, in a word, between words and in the unsplit rest.
      {std::string_view("a b\0c d", 7), 50, {"a", "b"}},
      {std::string_view("a \0b", 4), 50, {"a"}},
      {std::string_view("a b c\0d", 7), 1, {"a", "b c"}},
      {std::string_view("\0a", 2), 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opt;
    int n = getopt(c.text, opt, c.max);
    EXPECT_EQ(opt, c.want) << c.text << " max " << c.max;
    EXPECT_EQ(n, static_cast<int>(c.want.size()) + 1);
    std::vector<std::string_view> views;
    EXPECT_EQ(getopt(c.text, views, c.max), n);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.want);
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
  FakeMemEnv env;
  Orvek o(env);
  newarea(o, "FIDO.TEST", nullptr, false);
  EXPECT_NE(findarea(o, "fido.test"), nullptr);
  EXPECT_EQ(findarea(o, "fido.test")->name.str(), "FIDO.TEST");
  EXPECT_EQ(findarea(o, "OTHER"), nullptr);
  EXPECT_EQ(findarea(o, "\x01"), nullptr);  // the list head is never found

  // Two tags longer than the field, cut to the same name: the one ahead in the list holds
  // the name, whichever was made first.
  const std::string cut(31, 'L');
  echoarea* later = newarea(o, cut + "-ONE", nullptr, false);
  echoarea* ahead = newarea(o, cut + "-TWO", nullptr, false);  // inserted after the head
  EXPECT_EQ(findtag(o, cut), ahead);
  newarea(o, cut + "-THREE", later, false);  // behind both
  EXPECT_EQ(findtag(o, cut), ahead);
  // A tag is found by its full text: the long one finds its own area; the part of it that
  // the name holds finds none, nor does a tag that differs beyond the cut (a configuration
  // line's tag is looked up cut, and tagof tells it apart).
  EXPECT_EQ(findarea(o, cut + "-two"), ahead);
  EXPECT_EQ(findarea(o, cut), nullptr);
  EXPECT_EQ(findarea(o, cut + "-ONE"), nullptr);
  EXPECT_EQ(findtag(o, cut + "-ONE"), ahead);
  EXPECT_EQ(tagtext(*ahead), cut + "-TWO");
  EXPECT_EQ(tagtext(*findarea(o, "FIDO.TEST")), "FIDO.TEST");
  EXPECT_TRUE(tagof(*ahead, cut + "-two"));
  EXPECT_FALSE(tagof(*ahead, cut + "-ONE"));
  EXPECT_FALSE(tagof(*ahead, cut));
  EXPECT_TRUE(tagof(*findarea(o, "FIDO.TEST"), "Fido.Test"));
}

// The index grows from empty and from a size given beforehand; every area stays found under
// any spelling of its tag, and texts that are no stored tag find nothing.
TEST(Findarea, ManyAreasThroughGrowth) {
  for (size_t reserved : {size_t{0}, size_t{100}, size_t{20000}}) {
    FakeMemEnv env;
    Orvek o(env);
    o.rec.areaindex.reserve(reserved);
    std::vector<echoarea*> made;
    echoarea* last = nullptr;
    for (int i = 0; i < 5000; ++i) {
      last = newarea(o, "Area." + std::to_string(i * 7919), last, false);
      made.push_back(last);
    }
    ASSERT_EQ(o.rec.areaindex.size(), 5000u);
    // As the reader enters areas: looked for in vain first, made right after, sometimes
    // with other tags looked for, made or grown in between, and tags that repeat.
    for (int i = 0; i < 5000; ++i) {
      const std::string tag = "NEW." + std::to_string(i % 3500);
      echoarea* had = findarea(o, tag);
      if (i % 3 == 1) findarea(o, "OTHER." + std::to_string(i));
      if (i % 7 == 2) made.push_back(last = newarea(o, "MID." + std::to_string(i), last, false));
      if (had) continue;
      made.push_back(last = newarea(o, tag, last, false));
    }
    for (int i = 0; i < 3500; ++i) {
      echoarea* a = findarea(o, "new." + std::to_string(i));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->name.str(), "NEW." + std::to_string(i));
    }
    for (echoarea* a : made) ASSERT_EQ(findarea(o, a->name.str()), a) << a->name.str();
    EXPECT_EQ(o.rec.areaindex.size(), made.size());
    for (int i = 0; i < 5000; ++i) {
      const std::string tag = "AREA." + std::to_string(i * 7919);
      ASSERT_EQ(findarea(o, tag), made[static_cast<size_t>(i)]) << tag;
      ASSERT_EQ(findarea(o, "area." + std::to_string(i * 7919)), made[static_cast<size_t>(i)]);
      // A tag ends at a NUL, as a C string would.
      ASSERT_EQ(findarea(o, tag + std::string("\0x", 2)), made[static_cast<size_t>(i)]);
      ASSERT_EQ(findarea(o, tag + "X"), nullptr);
    }
    EXPECT_EQ(findarea(o, ""), nullptr);
    EXPECT_EQ(findarea(o, std::string(100, 'A')), nullptr);
    EXPECT_EQ(o.rec.area_store.size(), made.size());
    EXPECT_EQ(&o.rec.area_store.back(), made.back());
  }
}

// A tag looked for in vain just before the index grows to take it.
TEST(Findarea, AreaMadeAsTheIndexGrows) {
  for (int k = 0; k < 40; ++k) {
    FakeMemEnv env;
    Orvek o(env);
    for (int i = 0; i < 8; ++i) newarea(o, "A" + std::to_string(i), nullptr, false);
    const std::string tag = "T" + std::to_string(k);
    ASSERT_EQ(findarea(o, tag), nullptr);
    echoarea* a = newarea(o, tag, nullptr, false);  // the ninth of 16 places: it grows
    EXPECT_EQ(findarea(o, tag), a) << tag;
  }
}

// Log and progress lines filled in without printf, against printf.
TEST(FormatTwo, IsThePrintfForm) {
  const char* formats[] = {" %s Linked (%s)",
                           "Message sent to %s (%s)",
                           "Msg: %s  Node: %s\n",
                           "%s%s",
                           "100%% %s and %s",
                           "%s only",
                           "none",
                           "%s %d %s"};
  const std::string args[] = {"", "FIDO.TEST", "2:280/5", std::string("a\0b", 3), "50%"};
  for (const char* f : formats)
    for (const std::string& a : args)
      for (const std::string& b : args) {
        const char* fmt = f;
        if (std::string_view(f) == "%s %d %s") {
          // Another conversion goes the general way; its arguments are the two texts.
          EXPECT_EQ(FormatTwo("%s %%d %s", a, b), strf("%s %%d %s", a.c_str(), b.c_str()));
          continue;
        }
        if (std::string_view(f) == "%s only" || std::string_view(f) == "none") {
          EXPECT_EQ(FormatTwo(fmt, a, b), strf(fmt, a.c_str())) << fmt;
          continue;
        }
        EXPECT_EQ(FormatTwo(fmt, a, b), strf(fmt, a.c_str(), b.c_str())) << fmt;
      }
  for (int v : {0, 5, 9, 10, 59, 99, 100, 123, -1, -12}) {
    std::string s = "x";
    AppendTwoDigits(s, v);
    EXPECT_EQ(s, "x" + strf("%02d", v));
  }
}

}  // namespace
}  // namespace orvek
