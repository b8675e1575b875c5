// The paths of the echo areas (their *.MSG directories or Squish bases): no two areas may
// keep their mail in one place, so an area created from an uplink's confirmation gets a
// path no other area has.
#pragma once

#include <string>
#include <string_view>

#include "orvek/core/records.h"

namespace orvek {

// The form in which two paths count as one: without the quotes around a path with blanks,
// letters in upper case (the tosser may be a DOS program, the disk case-blind), '\' as
// '/', without separators at the end.
std::string pathkey(std::string_view path);

// The path word at the start of `text` (after blanks): up to the next blank or tab, or,
// when it begins with '"', up to and with the closing quote (a path with blanks). *rest
// gets the text after it.
std::string_view pathword(std::string_view text, std::string_view* rest = nullptr);

// The path of an area as an AREAS.BBS-format line writes it: without the '#' (passthru)
// and '$' (Squish base) marks in front.
std::string_view bbspath(std::string_view word);

// The path for a new area `tag` in the directory `dir` (empty: the path is the name
// alone). The plain one is the tag up to its first '.'; when an area of the configuration
// files already has it, or something lies there on the disk (a directory, a file, a Squish
// base's .sqd or .sqi), the whole tag with '_' for each '.', and then that with "_2", "_3"
// and so on behind it, until one is free. '/', '\' and ':' in a tag become '_', and a tag
// that begins with '.' is taken from its first part that is not empty. The paths of the
// configuration files are read once per run (o.cache.areapaths); the path returned is noted
// there as taken.
std::string newareapath(Orvek& o, const std::string& dir, const std::string& tag);

}  // namespace orvek
