#include "orvek/core/groups.h"

#include "orvek/platform/text.h"

namespace orvek {

namespace {

constexpr int kMaxGroups = 36;

char CodeOf(int i) {
  return i < 26 ? static_cast<char>('A' + i) : static_cast<char>('0' + (i - 26));
}

}  // namespace

char findgroup(Orvek& o, const std::string& word) {
  if (!o.cfg.WORDGROUPS) return word.empty() ? '\0' : static_cast<char>(word[0] & 0x7F);
  // Words are told apart by their first 4 characters: a longer word is kept as those, so
  // naming it again finds the same entry, while a shorter word stays a word of its own.
  std::string key = word.substr(0, word.find('\0')).substr(0, 4);
  if (key.empty()) return '\0';
  int used =
      o.cfg.maxgroups < 0 ? 0 : (o.cfg.maxgroups > kMaxGroups ? kMaxGroups : o.cfg.maxgroups);
  for (int i = 0; i < used; ++i)
    if (EqualNoCase(o.cfg.groups[i].str(), key)) return CodeOf(i);
  if (used >= kMaxGroups) return '\0';
  o.cfg.groups[used] = key;
  o.cfg.maxgroups = static_cast<int8_t>(used + 1);
  return CodeOf(used);
}

std::string getgroup(const Orvek& o, char g) {
  if (o.cfg.WORDGROUPS) {
    if (g >= 'A' && g <= 'Z') return o.cfg.groups[g - 'A'].str();
    if (g >= '0' && g <= '9') return o.cfg.groups[26 + (g - '0')].str();
  }
  return std::string(1, g);
}

}  // namespace orvek
