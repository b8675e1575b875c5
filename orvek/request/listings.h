// The fixed-layout pieces of replies: the status table header, the own-address line of
// listing headers, one area with its description, the help file, the waiting forward
// requests and the areas uplinks offer. All write into an open message, CR line ends.
#pragma once

#include <string>
#include <string_view>

#include "orvek/core/records.h"
#include "orvek/output/writer.h"

namespace orvek {

// `s` padded with blanks to `width` characters (a negative width counts by its size, as in
// "%-*s"); a longer text is kept whole.
std::string pad(const std::string& s, int width);
// `a` written n times (nothing for n <= 0).
void fpnchar(Orvek& o, const msgfile& f, char a, int n);
// The column titles and the rule of the status table.
void fareahdr(Orvek& o, const msgfile& f, const lang_t* lang);
// " " + the address n and, with LISTAKAS and more than one own address, the other own
// addresses in parentheses, wrapped before column 77 with continuation lines indented by
// len. No line end.
void printnodes(Orvek& o, const msgfile& f, const fidonode& n, int len, const lang_t* lang);
// `s` as a listing shows it (control bytes as blanks, as shown() does), padded as pad()
// pads, appended to `out`.
void AppendShown(std::string& out, std::string_view s, int width = 0);
// One area: name padded to AREALEN, a blank, its description; ends with CR. `line` is room
// for composing it, kept by a caller that lists many areas.
void listecho(Orvek& o, const echoarea& a, const msgfile& f, std::string& line);
void listecho(Orvek& o, const echoarea& a, const msgfile& f);
// The waiting forward requests (heading text 34), or nothing.
void reqout(Orvek& o, const msgfile& f, const node& n, const lang_t* lang);
// The areas offered by uplinks' forward lists (heading text 33), or nothing.
void fwrdout(Orvek& o, const msgfile& f, const node& n, const lang_t* lang);
// Copies the open help file into the message: each line, in pieces of at most 126
// characters, followed by a CR.
void copyhelp(Orvek& o, const msgfile& f, int fd);

}  // namespace orvek
