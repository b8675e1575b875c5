/*
 * Appends zero-padded two-digit fields, and a time of day as hh:mm:ss built from them, to a
 * string.
 */
#include "orvek/platform/clocktext.h"

#include "orvek/platform/text.h"

namespace orvek {

void AppendTwoDigits(std::string& out, int v) {
  // Values outside 0 to 99 fall back to strf with the same format.
  if (v < 0 || v > 99) {
    out += strf("%02d", v);
    return;
  }
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

void AppendClock(std::string& out, const struct tm& t) {
  AppendTwoDigits(out, t.tm_hour);
  out += ':';
  AppendTwoDigits(out, t.tm_min);
  out += ':';
  AppendTwoDigits(out, t.tm_sec);
}

}  // namespace orvek
