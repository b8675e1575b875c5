/*
 * Parses the text description of netmail messages into MsgSpec values and writes each one out,
 * either as the bytes of a stored *.MSG file or as a new message added to a Squish base.
 * ParseMsgSpecs reads line by line, keeping a pointer to the block that the last 'file' or
 * 'squish' line opened and a flag for being inside a body; WriteMsgSpec then takes one spec at a
 * time. Header supplies the header fields for both forms, and only the *.MSG form adds INTL, FMPT
 * and TOPT kludge lines. Paths are checked against leaving the target directory when they are
 * parsed.
 */
#include "tools/msgsrc.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "orvek/core/address.h"
#include "orvek/core/fidomsg.h"
#include "orvek/platform/path.h"
#include "orvek/platform/text.h"
#include "orvek/squish/squish.h"

namespace orvek::tools {

namespace {

// "Name, zone:net/node.point": the name before the last comma, the address after it.
bool NameAndAddress(Orvek& o, const std::string& value, std::string& name, fidonode& addr) {
  // The last comma separates the two parts, so a name may itself contain commas: "Smith, Bob,
  // 2:280/5" gives the name "Smith, Bob".
  size_t comma = value.rfind(',');
  if (comma == std::string::npos) return false;
  name = value.substr(0, comma);
  std::string a = value.substr(comma + 1);
  size_t start = a.find_first_not_of(' ');
  // Leading blanks are skipped, and an address without a ':' (no zone) is refused here.
  if (start == std::string::npos || a.find(':', start) == std::string::npos) return false;
  getnode(o, a.substr(start), addr, fidonode{});
  return true;
}

fidomsg Header(const MsgSpec& m) {
  fidomsg h;
  h.from = m.from;
  h.to = m.to;
  h.subject = m.subject;
  h.date = m.date;
  setorig(h, m.orig);
  setdest(h, m.dest);
  // The bits are kept unchanged; values of 0x8000 and above become negative in the signed field.
  h.attribute = static_cast<int16_t>(m.attr);
  return h;
}

std::string Body(const MsgSpec& m) {
  std::string s;
  // Every line, the last one included, ends in CR: {"+FOO"} gives "+FOO\r".
  for (const std::string& line : m.body) s += line + "\r";
  return s;
}

// An empty base: the 256-byte header, which names the base as `name`, and an empty index.
bool CreateBase(Env& env, const std::string& base, const std::string& name, std::string& error) {
  sqhdr h;
  // Length and end of the frames both equal the header size, so the base holds no frames yet.
  h.len = kSqHdrSize;
  h.uid = 1;
  h.end_frame = kSqHdrSize;
  h.sz_sqhdr = kFrameHdrSize;
  // At most sizeof base - 1 bytes are copied, so a longer name is cut.
  std::strncpy(reinterpret_cast<char*>(h.base), name.c_str(), sizeof h.base - 1);
  unsigned char b[kSqHdrSize];
  EncodeSqHdr(h, b);
  // O_EXCL makes creation fail if either file exists; the .SQI file is not opened when the .SQD
  // file failed, and it is left empty.
  int sqd = env.Open(base + ".SQD", O_WRONLY | O_CREAT | O_EXCL, 0666);
  int sqi = sqd < 0 ? -1 : env.Open(base + ".SQI", O_WRONLY | O_CREAT | O_EXCL, 0666);
  bool ok = sqd >= 0 && sqi >= 0 && WriteFull(env, sqd, b, sizeof b);
  // Each file is closed whatever happened before, and a failed close also makes the result false.
  ok = (sqi < 0 || env.Close(sqi) == 0) && ok;
  ok = (sqd < 0 || env.Close(sqd) == 0) && ok;
  if (!ok) error = "cannot create the Squish base " + base + ": " + std::strerror(errno);
  return ok;
}

bool AddToBase(Env& env, const std::string& base, const MsgSpec& m, std::string& error) {
  auto o = std::make_unique<SquishBases>(env);
  if (OpenSquish(*o, base) != 0) {
    error = "cannot open the Squish base " + base;
    return false;
  }
  std::string ctrl;
  // Control info is each kludge after 0x01 with no CR, then one NUL: kludges "A" and "B" give
  // "\x01A\x01B\0", length 5.
  for (const std::string& k : m.kludges) ctrl += "\x01" + k;
  ctrl += '\0';
  std::string body = Body(m);
  bool ok = SquishAddMsg(*o, Header(m)) == 0;
  if (ok) {
    // The length, closing NUL included, is set after SquishAddMsg and before SquishEndMsg, which
    // gets control info and body as one string.
    o->sq.SQCTRLLEN = static_cast<int32_t>(ctrl.size());
    ok = SquishEndMsg(*o, ctrl + body) == 0;
  }
  // The base is closed whether or not writing succeeded.
  CloseSquish(*o);
  if (!ok) error = "cannot write into the Squish base " + base;
  return ok;
}

// Whether a relative path stays below the directory it is taken from: no absolute path,
// no ".." among its parts (a description must not write anywhere else).
bool InsideDir(const std::string& path) {
  // Any ':' refuses the path, which also covers drive letters such as "C:\x".
  if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos)
    return false;
  size_t at = 0;
  // The bound is <= so the part after the last separator is checked too; only a part that is
  // exactly ".." is refused, so "..." passes.
  while (at <= path.size()) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    if (path.compare(at, end - at, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

bool ParseMsgSpecs(const std::string& text, std::vector<MsgSpec>& out, std::string& error) {
  PosixEnv env;
  Orvek o(env);  // the address parser keeps its last result in the run state
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // out is appended to, never cleared; cur is taken again from back() after each emplace_back, so
  // it stays valid when the vector grows.
  MsgSpec* cur = nullptr;
  bool in_text = false;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(n) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++n;
    // Descriptions with CRLF line ends read the same as with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_text) {
      // Inside a body, blank lines and ';' lines are kept as text; only a line that is exactly "."
      // ends it.
      if (line == ".") {
        in_text = false;
      } else {
        cur->body.push_back(line);
      }
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    // The key runs to the first blank, and the value is the whole rest of the line, blanks
    // included.
    std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "file" || key == "squish") {
      if (value.empty()) return fail("'" + key + "' needs a path");
      if (!InsideDir(value)) return fail("'" + key + "' must name a path inside the directory");
      out.emplace_back();
      cur = &out.back();
      cur->line = n;
      (key == "file" ? cur->file : cur->squish) = value;
      continue;
    }
    if (!cur) return fail("'" + key + "' before the first 'file' or 'squish' line");
    if (key == "from" || key == "to") {
      bool from = key == "from";
      if (!NameAndAddress(o, value, from ? cur->from : cur->to, from ? cur->orig : cur->dest))
        return fail("'" + key + "' needs a name, a comma and a full address");
    } else if (key == "subject") {
      cur->subject = value;
    } else if (key == "date") {
      cur->date = value;
    } else if (key == "attr") {
      char* end = nullptr;
      unsigned long v = std::strtoul(value.c_str(), &end, 0);
      // Base 0 accepts decimal, 0x hex and leading-0 octal; trailing characters or 0x10000 and
      // above fail.
      if (value.empty() || *end || v > 0xFFFF) return fail("'attr' needs a number below 0x10000");
      cur->attr = static_cast<uint16_t>(v);
    } else if (key == "kludge") {
      cur->kludges.push_back(value);
    } else if (key == "note") {
      cur->note = value;
    } else if (key == "alone") {
      cur->alone = value;
    } else if (key == "text") {
      // A second 'text' in the same block adds more lines to the same body.
      in_text = true;
    } else {
      return fail("unknown keyword '" + key + "'");
    }
  }
  // The error names the last line of the description.
  if (in_text) return fail("the text of the last message has no closing '.'");
  for (const MsgSpec& m : out) {
    if (m.from.empty() || m.to.empty()) {
      // The error points at the block's 'file' or 'squish' line, not at the end of the text.
      n = m.line;
      return fail("message without 'from' or 'to'");
    }
  }
  return true;
}

std::string StoredMsg(const MsgSpec& m) {
  unsigned char h[kFidoMsgSize];
  EncodeFidoMsg(Header(m), h);
  std::string k;
  // INTL names the destination first, then the origin, without points: orig 3:640/2.7 and dest
  // 2:280/1.3 give "INTL 2:280/1 3:640/2".
  if (m.orig.zone != m.dest.zone)
    k += strf("\x01INTL %u:%u/%u %u:%u/%u\r", m.dest.zone, m.dest.net, m.dest.node, m.orig.zone,
              m.orig.net, m.orig.node);
  if (m.orig.point)
    k += strf(
        "\x01"
        "FMPT %u\r",
        m.orig.point);
  if (m.dest.point) k += strf("\x01TOPT %u\r", m.dest.point);
  // Here each kludge ends in CR, unlike the Squish control info built in AddToBase.
  for (const std::string& x : m.kludges) k += "\x01" + x + "\r";
  return std::string(reinterpret_cast<char*>(h), sizeof h) + k + Body(m) + std::string(1, '\0');
}

bool WriteMsgSpec(Env& env, const std::string& dir, const MsgSpec& m, std::string& error) {
  if (!m.squish.empty()) {
    std::string base = JoinPath(dir, m.squish);
    // Only the upper-case .SQD name is probed; if it opens, the existing base is used, otherwise a
    // new one is created.
    int probe = env.Open(base + ".SQD", O_RDONLY);
    if (probe >= 0) {
      env.Close(probe);
    } else if (!CreateBase(env, base, m.squish, error)) {
      return false;
    }
    return AddToBase(env, base, m, error);
  }
  std::string path = JoinPath(dir, m.file);
  std::string bytes = StoredMsg(m);
  // O_EXCL means an existing message file is never overwritten.
  int fd = env.Open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  bool ok = fd >= 0 && WriteFull(env, fd, bytes.data(), bytes.size());
  ok = (fd < 0 || env.Close(fd) == 0) && ok;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace orvek::tools
