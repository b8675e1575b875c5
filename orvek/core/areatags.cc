/*
 * Finds echo areas by tag, ignoring case, through the area index. findtag cuts the tag at a NUL
 * and to the name field's length before the lookup; findarea then keeps the hit only when tagof
 * matches the area's full tag.
 */
#include "orvek/core/areatags.h"

#include "orvek/platform/text.h"

namespace orvek {

echoarea* findarea(const Orvek& o, std::string_view area) {
  echoarea* a = findtag(o, area);
  return a && tagof(*a, area) ? a : nullptr;
}

echoarea* findtag(const Orvek& o, std::string_view tag) {
  tag = tag.substr(0, tag.find('\0'));
  // A tag longer than the name holds is looked up by that prefix, so different long tags can reach
  // the same area.
  if (tag.size() > decltype(echoarea::name)::kSize - 1)
    tag = tag.substr(0, decltype(echoarea::name)::kSize - 1);
  return o.rec.areaindex.find(tag);
}

const std::string& tagtext(const echoarea& a) { return a.tag.empty() ? a.name.str() : a.tag.str(); }

bool tagof(const echoarea& a, std::string_view tag) {
  tag = tag.substr(0, tag.find('\0'));
  return EqualNoCase(tagtext(a), tag);
}

}  // namespace orvek
