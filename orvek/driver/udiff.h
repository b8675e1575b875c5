// Unified differences between two versions of a text file, in the form `diff -u` writes
// and `patch` reads: the two names, then hunks with three lines of context.
#pragma once

#include <string>

namespace orvek {

// The difference from `a` to `b` as a unified diff headed "--- old_name" / "+++ new_name";
// empty when the texts are equal. Lines are compared with their line ends, so a changed
// line end shows as a changed line; a last line without one is marked "\ No newline at end
// of file". Shortest for texts of a few thousand lines; larger ones are first matched at
// the lines that occur once in each, so that many changes stay quick.
std::string udiff(const std::string& old_name, const std::string& new_name, const std::string& a,
                  const std::string& b);

}  // namespace orvek
