// Writing the run's changes back into the configuration files: the Squish configuration
// file and the AREAS.BBS-format file are streamed into temporary files that replace them,
// the previous content kept as ".OLD"; and the block appended for a new area.
#pragma once

#include <string>

#include "orvek/core/records.h"

namespace orvek {

struct rewrite_result {
  bool replaced = false;  // a configuration file was replaced: the run ends with code 2
  bool complete = false;  // everything the run changed is on disk
  bool cfgsaved = false;  // the Squish configuration file holds the run's changes
  bool bbssaved = false;  // the AREAS.BBS-format file does (or has none to hold)
  // Files whose new content was made from the reader's notes of where their lines stand,
  // copying the stretches between the lines that can change; the others were read and
  // decided line by line (a file that changed since it was read, say).
  int bynotes = 0;
};

// Rewrites the configuration files from the records (step 9 of a run, when CHANGE is set).
// A file whose new content is the same as the old is left alone, its backup too. With an
// AREAS.BBS-format file both new contents are made before either is put in place: when
// one cannot be made, neither file changes. A file that still holds the bytes the reader
// read is not read line by line again: the lines that can change are where the reader
// noted them (o.rec.cfglines, o.rec.bbslines), and the stretches between are copied as they are.
rewrite_result rewritecfg(Orvek& o);

// Appends the block of an area created from an uplink's confirmation to the Squish
// configuration file (and a line to the AREAS.BBS-format file when one is used), creating
// its *.MSG directory unless the uplink's options make it a Squish area. False when the
// block could not be added to the Squish configuration file (logged; nothing of it is left
// there). *inbbs tells whether the AREAS.BBS-format file got the area's line.
bool appendarea(Orvek& o, const std::string& name, const fidonode& uplink, const aforward_t& fw,
                const std::string& desc, bool* inbbs = nullptr);

}  // namespace orvek
