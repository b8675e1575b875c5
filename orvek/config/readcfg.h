// The configuration reader: the Squish configuration file, whose comment lines carry the
// robot's own keywords, the optional extra configuration file, and the AREAS.BBS-format
// echo list file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvek/core/records.h"

namespace orvek {

inline constexpr size_t kCfgPiece = 510;  // longest line of a configuration file

// Reads one configuration file into the records. Returns 1 when the file cannot be opened
// ("Could not open %s!" on standard error), else 0 whatever errors the file holds. A file
// that is there but cannot be opened (no permission) or read to its end (a read error) is
// reported and sets o.outcome.cfgbroken: the records then hold part of the configuration. Loads
// the forward queue at the end when FWRDQUE is set. Does not read the AREAS.BBS-format
// file: the run calls readareasbbs once after every configuration file has been read, so
// its links are not added twice.
int readcfg(Orvek& o, const std::string& path);

// Reads the AREAS.BBS-format file named by `areasbbs` (nothing when none is named). Areas
// that only this file names are inserted after the current area of the first configuration
// file that named it (in tag order with SORTAREAS). Returns 0. A read error sets
// o.outcome.cfgbroken, as for readcfg.
int readareasbbs(Orvek& o);

// Whether a line of the AREAS.BBS-format file is passed over as a comment: an empty line, or
// one whose first word begins with ';' (indented or not, as the rewrite copies it).
bool bbscomment(std::string_view line);

// The tag of the EchoArea line that `text` starts with, cut to the length of an area name;
// empty when text does not start with one. For looking at the next line before it is read:
// `text` may hold part of a line only, and then gives part of its tag.
std::string_view echoareatag(std::string_view text);

// Reads the configuration as a run does: the Squish configuration file, the extra file
// of -c when one was given, then the AREAS.BBS-format file.
void readconfig(Orvek& o);

// Opens a configuration, language or list file for reading as text; -1 when it cannot be
// opened or is not a regular file (a directory, which DOS could not open, or a pipe, which
// would hold the run): platform/textfile.h, OpenRead.
int OpenCfgText(Env& env, const std::string& path);

// A keyword of the configuration files: its name as the manual writes it, and whether it
// is one of Squish's own, which count only when written without ';'.
struct cfgkey_t {
  const char* name;
  bool squish;
};
// Every keyword the reader knows, in the order of the manual's tables.
const std::vector<cfgkey_t>& cfgkeys();
// The keyword the reader takes a line whose first word is `first` for; null when it takes
// none (an unknown word, or one of Squish's keywords behind ';').
const cfgkey_t* cfgkeyword(const std::string& first);

// Logs a configuration error with prefix "?": `prob` is one of NOVALUE, NOAREA, NONODE,
// formatted with the line number and `key`, the first word of the line as written.
void errcfg(Orvek& o, const std::string& key, const char* prob);
void errcfg(Orvek& o, const std::string& key, const char* prob, long line);

}  // namespace orvek
