/*
 * Splits text in place into blank- or tab-separated words, keeping the unsplit rest as one entry
 * after max words, and compares case-blind over the ASCII letters only; splitwords works on a
 * copy, so the caller's text stays whole, and drops the closing null.
 */
#include "words.h"

namespace orvektag {

namespace {
bool isblankc(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

int getopt(char* buf, char** opt, int max) {
  int n = 0;
  int words = 0;
  char* p = buf;
  while (*p != '\0' && words < max) {
    opt[n++] = p;
    while (*p != '\0' && !isblankc(*p)) ++p;
    ++words;
    if (*p == '\0') break;
    *p++ = '\0';
    while (isblankc(*p)) ++p;
  }
  // For example, "a b c" with max 2 gives the words a and b, then c as the rest entry.
  if (words == max && *p != '\0') opt[n++] = p;
  opt[n++] = nullptr;
  return n;
}

std::vector<std::string> splitwords(const std::string& text, int max) {
  std::string buf = text;
  std::vector<char*> opt(static_cast<size_t>(max) + 2);
  int n = getopt(buf.data(), opt.data(), max);
  std::vector<std::string> words;
  for (int i = 0; i + 1 < n; ++i) words.emplace_back(opt[static_cast<size_t>(i)]);
  return words;
}

bool beginsnocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::string lowercase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower(c);
  return r;
}

}  // namespace orvektag
