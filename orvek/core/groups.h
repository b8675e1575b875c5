// Group codes and group words. A group is kept in the records as one character; with
// WORDGROUPS the configuration names groups by words, each given a code in the order in
// which the configuration first names it.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

// The code of a group word as written in the configuration. Without WORDGROUPS it is the
// word's first character (top bit cleared; 0 for an empty word). With WORDGROUPS, words
// are told apart by their first 4 characters, case ignored; a word not yet known gets the
// next code ('A'..'Z', then '0'..'9'). When all 36 codes are taken a new word gets 0,
// which the caller must treat as "no code"; so does an empty word.
char findgroup(Orvek& o, const std::string& word);

// Display text of a group code: the group word with WORDGROUPS (codes 'A'..'Z', '0'..'9'),
// otherwise the code itself as a one-character text.
std::string getgroup(const Orvek& o, char g);

}  // namespace orvek
