// Path helpers. Paths from the configuration are used as written; where a directory and a
// name are joined, the separator is the one the directory already uses, so DOS-style texts
// stay DOS-style and Unix paths stay Unix paths.
#pragma once

#include <string>
#include <string_view>

#include "orvek/platform/env.h"
#include "orvek/platform/text.h"

namespace orvek {

char PathSeparator(const std::string& dir);
std::string JoinPath(const std::string& dir, const std::string& name);
// Directory part (with its trailing separator, empty when none) and name part.
void SplitPath(const std::string& path, std::string* dir, std::string* name);
// The directory as the OS wants it for listing ("." for an empty one).
std::string DirForListing(const std::string& dir);

// Case-blind match of a name against "*.MSG".
bool IsMsgName(const std::string& name);

// Creates a new empty file with a unique name in `dir` (O_EXCL); returns its descriptor and
// sets *path, or -1.
int CreateTemp(Env& env, const std::string& dir, std::string* path);

}  // namespace orvek
