#include "orvek/platform/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "tests/support/fake_env.h"

namespace orvek {
namespace {


std::vector<std::string> Lines(const std::string& bytes, size_t piece) {
  FakeMemEnv env;
  env.Put("/f", bytes);
  int fd = OpenRead(env, "/f");
  LineReader r(env, fd, piece);
  std::vector<std::string> out;
  std::string line;
  while (r.Next(line)) out.push_back(line);
  env.Close(fd);
  return out;
}

TEST(LineReader, DosTextRules) {
  const struct {
    std::string bytes;
    size_t piece;
    std::vector<std::string> want;
  } cases[] = {
      {"a\r\nb\n", 0, {"a", "b"}},
      {"a\r\n\r\nb", 0, {"a", "", "b"}},      // last line without a line end
      {"a\rb\r\n", 0, {"a\rb"}},              // a lone CR stays
      {"abc\r\r\n", 0, {"abc\r"}},            // only the CR right before LF goes
      {"abcdefg\n", 3, {"abc", "def", "g"}},  // pieces of the stated length
      {"abcdef\r\n", 3, {"abc", "def"}},      // a line of exactly two pieces
      {"abc\n", 3, {"abc"}},                  // exactly one piece is one line
      {std::string("a\0b\n", 4), 0, {std::string("a\0b", 3)}},
      {"", 0, {}},
      {"\n", 0, {""}},
      // A line end split between two reads of the file.
      {std::string(65535, 'y') + "\r\nz", 0, {std::string(65535, 'y'), "z"}},
      {std::string(65536, 'y') + "\nz\n", 0, {std::string(65536, 'y'), "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.bytes, c.piece), c.want) << c.bytes.substr(0, 20);
}

TEST(LineReader, LongLineAcrossBufferRefills) {
  std::string big(200000, 'x');
  auto lines = Lines(big + "\r\nend\r\n", 510);
  ASSERT_EQ(lines.size(), 200000 / 510 + 2);
  EXPECT_EQ(lines[0], std::string(510, 'x'));
  EXPECT_EQ(lines[lines.size() - 2], std::string(200000 % 510, 'x'));
  EXPECT_EQ(lines.back(), "end");
}

TEST(LineReader, RawKeepsTheLineEndForVerbatimCopies) {
  FakeMemEnv env;
  env.Put("/f", "one\r\ntwo\nthree");
  int fd = OpenRead(env, "/f");
  LineReader r(env, fd, 0);
  std::string line;
  std::vector<std::string> raws;
  while (r.Next(line)) raws.push_back(std::string(r.raw()));
  env.Close(fd);
  EXPECT_EQ(raws, (std::vector<std::string>{"one\r\n", "two\n", "three"}));
}

// Lines taken with NextHeld are gathered while they lie back to back and written out only
// before the next NextRaw, as the rewrite copies: the copy must be the file, across reads
// of the file, a line longer than a read and a last line without its line end.
TEST(LineReader, HeldLinesStayValidUntilTheNextRead) {
  std::string line_of(70000, 'L');
  const std::string files[] = {
      "",
      "one\r\ntwo\nthree",
      "\n\n\n",
      [] {
        std::string f;
        for (int i = 0; f.size() < 300000; ++i)
          f += std::string(static_cast<size_t>(i % 97), 'a' + i % 26) + "\r\n";
        return f;
      }(),
      std::string(65535, 'y') + "\r\n" + line_of + "\n" + std::string(100, 'z') + "\nlast",
  };
  for (const std::string& bytes : files) {
    FakeMemEnv env;
    env.Put("/f", bytes);
    int fd = OpenRead(env, "/f");
    LineReader r(env, fd, 0);
    std::string copy;
    std::string_view held;
    std::string_view raw;
    for (;;) {
      if (!r.NextHeld(raw)) {
        copy.append(held);
        held = {};
        if (!r.NextRaw(raw)) break;
      }
      if (!held.empty() && held.data() + held.size() == raw.data())
        held = std::string_view(held.data(), held.size() + raw.size());
      else {
        copy.append(held);
        held = raw;
      }
    }
    copy.append(held);
    env.Close(fd);
    EXPECT_TRUE(copy == bytes) << bytes.substr(0, 20);
  }
}

// The offsets the rewrite copies by: each line (each piece of a long one) names where its
// line begins; stretches taken by length and lines taken whole, mixed, give the file back;
// and the hash of what was read is the hash of the file's bytes however they were cut.
TEST(LineReader, OffsetsStretchesAndTheHashOfWhatWasRead) {
  std::string lines;
  for (int i = 0; lines.size() < 200000; ++i)
    lines += std::string(static_cast<size_t>(i * 7 % 1300), 'a' + i % 26) + (i % 3 ? "\r\n" : "\n");
  const std::string files[] = {"", "one\r\ntwo\nthree", "\n\n\n", lines + "last"};
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes.substr(0, 20));
    FakeMemEnv env;
    env.Put("/f", bytes);
    int fd = OpenRead(env, "/f");
    LineReader r(env, fd, 510);
    ContentHash hash;
    r.HashInto(&hash);
    std::string_view piece;
    size_t at = 0;  // where the next line begins
    while (r.Next(piece)) {
      ASSERT_EQ(r.line_offset(), at);
      if (r.at_line_end()) at += r.raw().size();
    }
    EXPECT_EQ(at, bytes.size());
    env.Close(fd);

    ContentHash whole, cut;
    whole.Add(bytes);
    for (size_t i = 0, n = 1; i < bytes.size(); i += n, n = n * 3 % 101 + 1)
      cut.Add(std::string_view(bytes).substr(i, n));
    EXPECT_EQ(hash.size(), bytes.size());
    EXPECT_EQ(hash.Value(), whole.Value());
    EXPECT_EQ(cut.Value(), whole.Value());
    for (size_t i : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
      if (bytes.empty()) break;
      std::string other = bytes;
      other[i] ^= 0x20;
      ContentHash h;
      h.Add(other);
      EXPECT_NE(h.Value(), whole.Value()) << i;
    }

    fd = OpenRead(env, "/f");
    LineReader copy(env, fd, 0);
    std::string back;
    std::string_view part;
    for (uint64_t n = 1;; n = n * 5 % 70001 + 1) {
      ASSERT_EQ(copy.offset(), back.size());
      if (n % 2 ? !copy.NextRaw(part) : !copy.NextBytes(n, part)) break;
      EXPECT_LE(part.size(), n % 2 ? part.size() : n);
      back += part;
    }
    env.Close(fd);
    EXPECT_TRUE(back == bytes);
  }
}

// A read that fails is not the end of the file: a caller copying the file must know.
TEST(LineReader, ReadErrorIsKept) {
  FakeMemEnv env;
  env.Put("/f", "one\r\ntwo\r\n");
  int fd = OpenRead(env, "/f");
  LineReader r(env, fd, 0);
  std::string line;
  env.FailNth(FakeEnv::Op::Read, 1, EIO);
  EXPECT_FALSE(r.Next(line));
  EXPECT_EQ(r.error(), EIO);
  env.Close(fd);
}

}  // namespace
}  // namespace orvek
