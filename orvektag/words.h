// orvektag's word splitter and case-blind comparisons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvektag {

// Splits `buf` in place into at most `max` words separated by blanks and
// tabs, then the unsplit rest (inner and trailing blanks kept) as one more
// entry, then a null entry; returns the number of entries, the null one
// included.  `opt` must have room for max + 2 entries.  Unlike orvek's
// splitter, blanks at the start are not skipped: a text that begins with a
// blank has an empty first word, so an indented echo list line names no area.
int getopt(char* buf, char** opt, int max);

// The entries getopt gives for `text`, without the closing null.
std::vector<std::string> splitwords(const std::string& text, int max);

// True when `text` begins with `prefix`, compared without regard to case.
bool beginsnocase(std::string_view text, std::string_view prefix);

// Lower-case copy, for case-blind lookups of area tags.
std::string lowercase(std::string_view s);

}  // namespace orvektag
