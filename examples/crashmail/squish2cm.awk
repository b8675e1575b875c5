# squish2cm.awk: the echo areas of a Squish configuration file as CrashMail II area lines.
#
#   awk -f squish2cm.awk squish.cfg                 areas kept as *.msg directories
#   awk -v type=JAM -f squish2cm.awk squish.cfg     areas kept as JAM bases
#
# Each EchoArea line becomes an AREA line (the hub's main address as its AKA, the path of
# the EchoArea line; a passthru area, -0, without a message base) and EXPORT lines with
# its links in full, read-only links (-x) marked with "!". A second EchoArea line of the
# same tag adds its links to the same area. Addresses are read as Orvek reads them: each
# relative to the one before, the first of an area relative to the main address.

function full(a,    z, n, f, p, i, zoned) {
  z = Z; n = N; f = F; p = 0; zoned = 0
  if ((i = index(a, ":")) > 0) { if (i > 1) z = substr(a, 1, i - 1); a = substr(a, i + 1); zoned = 1 }
  if ((i = index(a, "/")) > 0) { if (i > 1) n = substr(a, 1, i - 1); a = substr(a, i + 1) }
  else if (zoned) { if (a != "") n = a; a = "" }
  if ((i = index(a, ".")) > 0) { if (i > 1) f = substr(a, 1, i - 1); p = substr(a, i + 1) }
  else if (a != "") f = a
  Z = z + 0; N = n + 0; F = f + 0
  return Z ":" N "/" F "." (p + 0)
}

BEGIN { if (type == "") type = "MSG"; Z = 1; N = 1; F = 1; aka = "" }
{ sub(/\r$/, "") }
tolower($1) == "address" && aka == "" { aka = full($2); mz = Z; mn = N; mf = F; next }
tolower($1) == "echoarea" && NF >= 3 {
  tag = $2
  if (!(tag in path)) { order[++areas] = tag; path[tag] = $3; links[tag] = ""; pass[tag] = 0 }
  Z = mz; N = mn; F = mf  # the first link of a line is read against the main address
  for (i = 4; i <= NF; i++) {
    w = $i; mark = ""
    if (w ~ /^-[xX]./) { mark = "!"; w = substr(w, 3) }
    else if (w ~ /^-[pP]/) { Z = mz; N = mn; F = mf; full(substr(w, 3)); continue }
    else if (w == "-0") { pass[tag] = 1; continue }
    else if (w ~ /^-/) continue
    links[tag] = links[tag] " " mark full(w)
  }
}
END {
  for (k = 1; k <= areas; k++) {
    tag = order[k]
    print ""
    if (pass[tag]) print "AREA \"" tag "\" " aka
    else print "AREA \"" tag "\" " aka " " type " \"" path[tag] "\""
    n = split(links[tag], l, " ")
    for (i = 1; i <= n; i += 8) {
      line = "EXPORT"
      for (j = i; j < i + 8 && j <= n; j++) line = line " " l[j]
      print line
    }
  }
}
