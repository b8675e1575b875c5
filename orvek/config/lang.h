// Language files: 40 reply texts per language, one text line per slot. The built-in
// English language LANGS heads the list; one file may be marked as the default and then
// replaces the built-in texts it reaches.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

inline constexpr size_t kLangPiece = 79;  // longest line of a language file

// Loads the language file `path` under the name `name` (its first 3 characters); `deflt`
// makes it the default language. Problems are logged with "?" and the line has no effect.
void loadlang(Orvek& o, const std::string& path, const std::string& name, bool deflt);

// The first language, from LANGS along the list, whose name matches `name` in its first
// 3 characters, case ignored; null when none does.
lang_t* findlang(Orvek& o, const std::string& name);

}  // namespace orvek
