/*
 * Loads language files into a linked list of languages and looks them up by name. The default
 * language fills the head entry `o.rec.LANGS`; each other language is a new entry appended at the
 * tail, owned by `o.rec.lang_store` and linked through `next`. Lines that are empty or start with
 * ';' are skipped, and each remaining line fills the next text slot.
 */
#include "orvek/config/lang.h"

#include "orvek/config/readcfg.h"
#include "orvek/core/log.h"
#include "orvek/core/records.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"

namespace orvek {

namespace {

// strnicmp(a, b, 3) == 0 on C strings: the terminator counts, so "EN" does not match "ENG".
bool SameLangName(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < 3; ++i) {
    // A position past a string's end counts as 0, so "EN" against "ENG" fails at the third
    // character (0 vs 'G'), while "ENGLISH" against "eng" matches.
    int x = i < a.size() ? UpperChar(a[i]) : 0;
    int y = i < b.size() ? UpperChar(b[i]) : 0;
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

}  // namespace

void loadlang(Orvek& o, const std::string& path, const std::string& name, bool deflt) {
  int fd = OpenCfgText(o.env, path);
  if (fd < 0) {
    outlog(o, strf("Couldn't open language file '%s'", path.c_str()), "?");
    return;
  }
  lang_t* target;
  if (deflt) {
    // Only one default load is accepted; a second is refused, and its open file is closed before
    // returning.
    if (o.rec.FREELANG) {
      outlog(o, strf("Too many default languages (%s)", name.c_str()), "?");
      o.env.Close(fd);
      return;
    }
    o.rec.FREELANG = 1;
    target = &o.rec.LANGS;
  } else {
    auto l = std::make_unique<lang_t>();
    lang_t* tail = &o.rec.LANGS;
    while (tail->next) tail = tail->next;  // languages are few
    // The list keeps a raw pointer, while `lang_store` keeps the entry alive.
    tail->next = l.get();
    target = l.get();
    o.rec.lang_store.push_back(std::move(l));
  }
  // The name is cut to three characters, the same width that `SameLangName` compares.
  target->name = name.substr(0, 3);

  LineReader in(o.env, fd, kLangPiece);
  std::string piece;
  size_t slot = 0;
  while (in.Next(piece)) {
    std::string line = UpToNul(piece);
    if (line.empty() || line[0] == ';') continue;
    // Lines beyond the 40th have no slot and are passed over.
    if (slot < target->text.size()) target->text[slot++] = line;
  }
  o.env.Close(fd);
}

lang_t* findlang(Orvek& o, const std::string& name) {
  for (lang_t* l = &o.rec.LANGS; l; l = l->next)
    if (SameLangName(l->name, name)) return l;
  return nullptr;
}

}  // namespace orvek
