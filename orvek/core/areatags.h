// Areas found by their tags, through the area index kept beside the list.
#pragma once

#include <string>
#include <string_view>

#include "orvek/core/records.h"

namespace orvek {

// The area whose own tag is `area`, whole (letters compared without regard to case): a
// tag is found by its full text, never by the part of it an area name holds, so a request
// for a tag longer than an area name finds its area, and a tag that only begins like a
// longer one finds nothing.
echoarea* findarea(const Orvek& o, std::string_view area);
// The area a tag of a configuration line names: areas are kept under their tags cut to
// the length of an area name, so a longer tag finds the area it was cut to (tagof tells
// whether it is that area's own tag).
echoarea* findtag(const Orvek& o, std::string_view tag);
// Whether a configuration line's tag names `a` itself: false for a tag that differs from
// the area's own only beyond the cut, which names another area the records cannot hold.
bool tagof(const echoarea& a, std::string_view tag);
// An area's own tag, whole: as first written when longer than an area name holds.
const std::string& tagtext(const echoarea& a);

}  // namespace orvek
