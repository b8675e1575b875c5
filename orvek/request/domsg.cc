#include "orvek/request/domsg.h"

#include <fcntl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvek/config/lang.h"
#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/core/nodeindex.h"
#include "orvek/forward/forward.h"
#include "orvek/output/writer.h"
#include "orvek/platform/text.h"
#include "orvek/platform/textfile.h"
#include "orvek/request/links.h"
#include "orvek/request/listings.h"

namespace orvek {

namespace {

constexpr uint16_t kUnknownFlags = 0x0381;  // private, kill-sent, local, hold
constexpr size_t kChangeBuf = 127;          // working buffer of a %CHANGE argument
// The answer to a request for an area an uplink offers under a tag the hub cannot carry
// whole (longer than a queue record holds, or alike in its first 31 characters to another
// area's). The 40 texts of a language have no slot for it.
constexpr const char* kBadTag = "Sorry, tag too long to forward";

// A new password goes into the configuration file: only printable characters are taken.
bool Printable(const std::string& w) {
  for (char ch : w) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return !w.empty();
}

// One request being carried out: the working state of a domsg call.
class Request {
 public:
  Request(Orvek& o, fidomsg& msg, std::string_view replyto) : o_(o), msg_(msg), replyto_(replyto) {}
  ~Request() {
    if (holding_) o_.log.logtap = tap_;  // never left pointing at a request that is gone
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  int Run(std::string& text, std::string onum);

 private:
  void Put(std::string_view s) { msgput(o_, s, f_); }
  void Header() {
    if (ahdr_) return;
    fareahdr(o_, f_, lang_);
    ahdr_ = true;
  }
  const std::string& Text(LangText slot) const { return langtext(o_, lang_, slot); }
  void Log(const std::string& what, const char* prefix) { outlog(o_, what, prefix); }
  // "Message sent" for the message being written. The line and every line logged after it
  // wait for the message's end: a message that does not reach the disk is not logged as
  // sent, and the log keeps its order either way.
  void Sent(const std::string& what) {
    if (!f_.open) return;
    if (!holding_) {
      holding_ = true;
      tap_ = o_.log.logtap;
      o_.log.logtap = [this](const std::string& a, const char* b) {
        held_.push_back({a, b, false});
      };
    }
    held_.push_back({FormatTwo("Message sent to %s (%s)", orignode_, what), ":", true});
  }
  // Ends the current message; requests to uplinks held back while it was open go out now.
  // A request that is left for the next run (a part of it could not be carried out) gets
  // no reply now: the next run answers it whole, and this one would say done what is not.
  void EndMessage() {
    bool written = false;
    if (o_.outcome.undone == undone_) {
      written = endmsg(o_, f_, out_);
    } else if (f_.open) {
      dropmsg(o_, f_);
      if (!dropped_)
        Log(strf("Reply to %s not sent: the request is left for the next run", orignode_.c_str()),
            "?");
      dropped_ = true;
    }
    if (holding_) {
      o_.log.logtap = tap_;
      holding_ = false;
      std::vector<HeldLine> lines;
      lines.swap(held_);
      for (const HeldLine& l : lines)
        if (written || !l.sent) outlog(o_, l.text, l.prefix.c_str());
    }
    sendheld(o_);
  }
  void NewMessage(LangText subject);
  void ListingHeader();
  bool OpenRescanList();
  void CloseRescanList();
  void Command(std::string_view line);
  void Change(std::string_view line);
  void Unlink(std::string_view line);
  void Link(std::string_view line);
  bool Limited(int32_t handled);
  void Body(const std::string& text);
  void Prefetch(std::string_view body) const;
  void Query();
  void Rescan();
  void Help();
  void ForwardList();
  void AreaList(LangText subject, int which);

  Orvek& o_;
  fidomsg& msg_;
  const std::string replyto_;  // the MSGID its replies answer
  node* t_ = nullptr;
  node noname_;
  const lang_t* lang_ = nullptr;
  std::string orignode_;
  fidonode dest_;
  fidomsg out_;
  msgfile f_;
  struct HeldLine {
    std::string text, prefix;
    bool sent;
  };
  bool holding_ = false;
  std::vector<HeldLine> held_;
  int undone_ = 0;        // o.outcome.undone when the request began
  bool dropped_ = false;  // a reply was given up
  std::string onum_;      // the message number as the scan names it
  std::function<void(const std::string&, const char*)> tap_;
  bool ahdr_ = false;
  bool q_ = false, l_ = false, linked_ = false, u_ = false, h_ = false, fl_ = false, r_ = false;
};

void Request::NewMessage(LangText subject) {
  if (!ahdr_) return;
  EndMessage();
  f_ = initmsg(o_, out_, nullptr, nullptr, Text(subject).c_str(),
               static_cast<uint16_t>(t_->flags & 0x3FFF));
  writehdr(o_, f_, out_);
  fmsg(o_, f_, t_->flags, out_, replyto_);
}

void Request::ListingHeader() {
  const std::string& t16 = Text(LangText::kAreasAvailableFrom);
  Put(t16);
  printnodes(o_, f_, dest_, static_cast<int>(t16.size()), lang_);
  Put("\r\r");
}

bool Request::OpenRescanList() {
  if (o_.cur.ECHOTOSS_LOG >= 0) return true;
  if (o_.cfg.ET_LOG.empty()) return false;
  o_.env.Remove(o_.cfg.ET_LOG);
  o_.cur.ECHOTOSS_LOG = o_.env.Open(o_.cfg.ET_LOG, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (o_.cur.ECHOTOSS_LOG >= 0) return true;
  // Rescan mode is not entered: the request's lines are carried out as links.
  Log(strf("Could not create rescan list '%s' (%s)", o_.cfg.ET_LOG.c_str(), orignode_.c_str()),
      "?");
  return false;
}

void Request::CloseRescanList() {
  if (o_.cur.ECHOTOSS_LOG >= 0) o_.env.Close(o_.cur.ECHOTOSS_LOG);
  o_.cur.ECHOTOSS_LOG = -1;
}

void Request::Command(std::string_view line) {
  std::string_view kw = line.substr(1);
  if (StartsNoCase(kw, "CHANGE")) {
    Change(line);
    return;
  }
  struct Cmd {
    const char* word;
    bool* flag;
  };
  const Cmd cmds[] = {{"REQ", &fl_}, {"QUERY", &q_},    {"LIST", &l_},  {"LINKED", &linked_},
                      {"HELP", &h_}, {"UNLINKED", &u_}, {"RESCAN", &r_}};
  for (const Cmd& c : cmds) {
    if (*c.flag || !StartsNoCase(kw, c.word)) continue;
    *c.flag = true;
    if (c.flag == &r_ && !o_.cfg.rescan.empty() && !OpenRescanList()) r_ = false;
    return;
  }
}

void Request::Change(std::string_view line) {
  // A sender served under the default entry has no settings of its own: a change would
  // last for this reply and be stored nowhere, so it is refused as for a node that may
  // not change its settings.
  if (t_ == &noname_ || t_->groups.str().find('%') != std::string::npos) {
    Put(pad("%CHANGE", o_.cfg.AREALEN) + "  " + Text(LangText::kCannotChange) + "\r");
    return;
  }
  // The argument: the rest of the line after "%CHANGE" and one separator, into the
  // working buffer.
  std::string_view rest = line.substr(7);
  if (!rest.empty()) rest.remove_prefix(1);
  std::string arg(rest.substr(0, kChangeBuf - 1));
  std::vector<std::string> w;
  getopt(arg, w, 2);
  if (w.empty()) return;
  if (StartsNoCase(w[0], "PASS")) {
    Header();
    if (w.size() >= 2 && Printable(w[1])) {
      t_->password = w[1].substr(0, 31);
      t_->newpass = true;
      o_.outcome.CHANGE = 1;
      Put("*" + pad(Text(LangText::kPassword), o_.cfg.AREALEN - 1) + "  " +
          Text(LangText::kChanged) + "\r");
      // The new password stays out of the log.
      Log(strf("Password changed (%s)", orignode_.c_str()), ":");
    } else {
      // No usable new password: the old one stays, and "Changed" is withheld.
      Put("*" + pad(Text(LangText::kPassword), o_.cfg.AREALEN - 1) + "  \r");
    }
  } else if (StartsNoCase(w[0], "LANG")) {
    Header();
    lang_t* found = w.size() >= 2 ? findlang(o_, w[1]) : nullptr;
    if (found) {
      lang_ = found;
      t_->lang = found;
      t_->newlang = true;
      o_.outcome.CHANGE = 1;
      Put("*" + pad(Text(LangText::kLanguage), o_.cfg.AREALEN - 1) + "  " +
          Text(LangText::kChanged) + "\r");
    } else {
      Put("*" + pad(Text(LangText::kLanguage), o_.cfg.AREALEN - 1) + "  " +
          Text(LangText::kUnknownLanguage) + "\r");
    }
  }
}

void Request::Unlink(std::string_view line) {
  Header();
  int16_t cmd = 2;
  std::string name = addarea(o_, line.substr(1), *t_, cmd, 0, &msg_);
  Put(pad(name, o_.cfg.AREALEN) + "  " +
      Text(cmd == AA_DONE ? LangText::kUnlinked : LangText::kAlreadyUnlinked) + "\r");
  if (cmd == AA_DONE) Log(FormatTwo(" %s Unlinked (%s)", name, orignode_), ":");
}

void Request::Link(std::string_view line) {
  if (line[0] == '+') line.remove_prefix(1);
  Header();
  int16_t cmd = 1;
  std::string name;
  if (!o_.cfg.rescan.empty()) {
    name = addarea(o_, line, *t_, cmd, r_ ? 1 : 0, &msg_);
  } else if (r_) {
    name = areaword(line);
    cmd = AA_NORESCAN;
  } else {
    name = addarea(o_, line, *t_, cmd, 0, &msg_);
  }
  struct Result {
    std::optional<LangText> text;  // none: kBadTag
    const char* log;  // null: no log line
    const char* prefix;
  };
  static const Result kResults[13] = {
      {LangText::kAdded, " %s Linked (%s)", ":"},
      {LangText::kLevelTooLow, " %s Level too low (%s)", "?"},
      {LangText::kNotInGroup, " %s Not in group (%s)", "?"},
      {LangText::kNotFound, " %s Not found (%s)", "?"},
      {LangText::kNotRescanned, nullptr, nullptr},
      {LangText::kRescanUnavailable, " %s Rescan not available (%s)", "?"},
      {LangText::kRescanned, " %s Rescaned (%s)", "?"},
      {LangText::kAlreadyLinked, nullptr, nullptr},
      {LangText::kMaxNodes, MAXNODE, "?"},
      {LangText::kNoMoreAreas, nullptr, nullptr},
      {LangText::kCannotForward, nullptr, nullptr},
      {LangText::kForwarded, " %s Area forwarded (%s)", ":"},
      {std::nullopt, " %s Tag too long to forward (%s)", "?"},
  };
  const Result& r =
      kResults[cmd >= 0 && cmd <= 12 ? static_cast<int>(cmd) : static_cast<int>(AA_NOTFOUND)];
  Put(pad(name, o_.cfg.AREALEN) + "  " + (r.text ? Text(*r.text) : std::string(kBadTag)) + "\r");
  if (r.log) Log(FormatTwo(r.log, name, orignode_), r.prefix);
}

// The line of a request's body at `pos` (a line ends at CR, LF or a soft CR); `pos` moves
// past its end.
std::string_view BodyLine(std::string_view body, size_t& pos) {
  size_t eol = pos;
  while (eol < body.size() && body[eol] != '\r' && body[eol] != '\n' && body[eol] != '\x8d') ++eol;
  std::string_view line = body.substr(pos, eol - pos);
  pos = eol < body.size() ? eol + 1 : eol;
  return line;
}

// The places in the area index of the areas the first lines name are loaded together
// before the lines are carried out: in a large hub each lookup would otherwise wait for
// memory in turn. Only a hint; the lines are read again as Body reads them.
void Request::Prefetch(std::string_view body) const {
  constexpr int kLines = 32;  // more would be gone from the cache before their turn
  std::array<std::string_view, kLines> tags;
  size_t count = 0;
  size_t pos = 0;
  for (int n = 0; n < kLines && pos < body.size(); ++n) {
    std::string_view line = BodyLine(body, pos);
    if (line.empty() || line[0] == '%') continue;
    if (line[0] == '-' || line[0] == '+') line.remove_prefix(1);
    size_t end = 0;
    // The index holds the part of a tag that an area name holds.
    constexpr size_t kNameMax = decltype(echoarea::name)::kSize - 1;
    while (end < line.size() && end<kNameMax&& static_cast<unsigned char>(line[end])> ' ' &&
           static_cast<unsigned char>(line[end]) < 0x7F)
      ++end;
    if (end == 0) continue;
    tags[count] = line.substr(0, end);
    o_.rec.areaindex.prefetch(tags[count++]);
  }
  // Then the areas themselves, which the lookups compare and the lines change.
  for (size_t i = 0; i < count; ++i) o_.rec.areaindex.prefetch_area(tags[i]);
}

// Ends the body early when the request has cost what one may: the rest is answered with
// one line and logged once.
bool Request::Limited(int32_t handled) {
  std::string why;
  if (handled >= o_.cfg.MAXREQLINES)
    why = strf("a request is limited to %ld lines", static_cast<long>(o_.cfg.MAXREQLINES));
  else if (msgsize(f_) > static_cast<uint64_t>(o_.cfg.MAXREPLY))
    why = strf("a reply is limited to %lld bytes", static_cast<long long>(o_.cfg.MAXREPLY));
  else
    return false;
  Put("The rest of your request was not handled: " + why + ".\r");
  Log(strf("Request of %s cut short after %ld lines, the rest not handled: %s", orignode_.c_str(),
           static_cast<long>(handled), why.c_str()),
      "?");
  return true;
}

void Request::Body(const std::string& text) {
  // The body ends at its first NUL, as the stored text would.
  std::string_view body(text.data(),
                        text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  Prefetch(body);
  size_t pos = 0;
  int32_t handled = 0;
  while (pos < body.size()) {
    std::string_view line = BodyLine(body, pos);
    if (line.substr(0, 3) == "---") break;
    if (line.empty()) continue;
    unsigned char c = static_cast<unsigned char>(line[0]);
    if (c < 0x21 || c > 0x7A) continue;
    if (Limited(handled)) break;
    ++handled;
    if (c == '%') {
      Command(line);
    } else if (c == '-') {
      unsigned char n = line.size() > 1 ? static_cast<unsigned char>(line[1]) : 0;
      if (n >= 0x21 && n <= 0x7F) Unlink(line);
    } else {
      Link(line);
    }
  }
}

void Request::Query() {
  if (ahdr_) Put("\r\r");
  ListingHeader();
  std::string line;
  const LinkFinder linked(o_, *t_);
  for (const echoarea* a = o_.rec.areas.next; a; a = a->next) {
    if (o_.cfg.HIDE && chkarea(*t_, *a)) continue;
    line.assign(linked.find(*a) >= 0 ? "* " : "  ");
    AppendShown(line, a->name.str(), o_.cfg.AREALEN);
    line += ' ';
    AppendShown(line, a->shortdesc.view());
    line += '\r';
    Put(line);
  }
  if (o_.cfg.listreq) reqout(o_, f_, *t_, lang_);
  if (o_.cfg.listfwrd) fwrdout(o_, f_, *t_, lang_);
  Put("\r" + Text(LangText::kLinkedMarkNote) + "\r");
  ahdr_ = true;
}

void Request::Rescan() {
  // A request left for the next run is rescanned then.
  if (o_.cfg.rescan.empty() || !r_ || o_.cur.ECHOTOSS_LOG < 0 || o_.outcome.undone != undone_) {
    CloseRescanList();
    return;
  }
  // The list as this request wrote it: the command runs later, once no base is locked
  // (the rescan program is usually the tosser, which writes into the netmail base), and
  // the list file may have been written anew by another request by then.
  std::string list;
  off_t size = o_.env.FileSize(o_.cur.ECHOTOSS_LOG);
  bool read = size >= 0 && o_.env.Seek(o_.cur.ECHOTOSS_LOG, 0, SEEK_SET) == 0;
  if (read && size > 0) {
    list.resize(static_cast<size_t>(size));
    read = ReadFull(o_.env, o_.cur.ECHOTOSS_LOG, list.data(), list.size());
  }
  CloseRescanList();
  if (!read) {
    Log(strf("Could not read rescan list '%s' (%s)", o_.cfg.ET_LOG.c_str(), orignode_.c_str()),
        "?");
    ++o_.outcome.undone;
    return;
  }
  if (list.empty()) return;
  // The operator's command; the request contributes only the sender's address, made from
  // numbers.
  std::vector<std::string> w;
  getopt(o_.cfg.rescan.str(), w, 1);
  std::string first = w.empty() ? std::string() : w[0];
  std::string rest = w.size() > 1 ? w[1] : std::string();
  std::string cmd = first + " -c" + o_.cfg.squishcfg.value_or("") + " " + rest + " " + orignode_;
  o_.deferred.rescans.push_back(
      {std::move(list), std::move(cmd), o_.cur.CURNET, onum_, o_.deferred.work});
}

void Request::Help() {
  int fd = o_.cfg.sqhelp.empty() ? -1 : OpenRead(o_.env, o_.cfg.sqhelp);
  if (fd < 0) {
    Log(strf("Could not open help file '%s'", o_.cfg.sqhelp.c_str()), "?");
    return;
  }
  NewMessage(LangText::kHelpSubject);
  ahdr_ = true;
  copyhelp(o_, f_, fd);
  o_.env.Close(fd);
  Sent("Orvek Help");
}

void Request::ForwardList() {
  NewMessage(LangText::kForwardListSubject);
  ListingHeader();
  int fd = o_.cfg.fwrdque.empty() ? -1 : o_.env.Open(o_.cfg.fwrdque, O_RDONLY);
  for (const que_t* q = o_.rec.mque.next; q; q = q->next) {
    // Without its record (file gone or shortened) the entry still shows its name.
    areafwrd_t rec;
    if (fd < 0 || !readque(o_, fd, q->pos, rec)) {
      rec = areafwrd_t();
      rec.name = q->name.str();
    }
    Put(" " + pad(shown(rec.name), o_.cfg.AREALEN) + " " + shown(rec.desc) + "\r");
  }
  if (fd >= 0) o_.env.Close(fd);
}

// which: 0 linked areas, 1 unlinked areas, 2 every area.
void Request::AreaList(LangText subject, int which) {
  NewMessage(subject);
  ListingHeader();
  std::string line;
  const LinkFinder linked(o_, *t_);
  for (const echoarea* a = o_.rec.areas.next; a; a = a->next) {
    if (which != 2 && (linked.find(*a) >= 0) != (which == 0)) continue;
    if (o_.cfg.HIDE && chkarea(*t_, *a)) continue;
    listecho(o_, *a, f_, line);
  }
}

int Request::Run(std::string& text, std::string onum) {
  undone_ = o_.outcome.undone;
  onum_ = onum;
  // 1. The sender.
  const fidonode orig = origof(msg_);
  t_ = nodebyaddr(o_, orig);
  const std::vector<node*>& defaults = defaultnodes(o_);
  lang_ = t_ && t_->lang ? t_->lang : &o_.rec.LANGS;
  orignode_ = pfnode(orig.zone, orig.net, orig.node, orig.point);
  dest_ = destof(msg_);
  setdest(out_, orig);
  setorig(out_, dest_);
  f_ = initmsg(o_, out_, msg_.from.c_str(), msg_.to.c_str(), Text(LangText::kReplySubject).c_str(),
               t_ ? static_cast<uint16_t>(t_->flags & 0x3FFF) : kUnknownFlags);
  if (!onum.empty()) {
    onum = onum.substr(0, onum.find('.'));
    o_.env.Out(FormatTwo("Msg: %s  Node: %s\n", Visible(onum), orignode_));
  }

  // 2. Whether to serve it.
  bool unknown = false, badpass = false;
  std::vector<std::string> subj;
  getopt(msg_.subject.str(), subj, 5);
  const std::string given = subj.empty() ? std::string() : subj[0];
  auto accepts = [&](const node& n) {
    return n.password.empty() || EqualNoCase(given, n.password.str());
  };
  if (!t_ && defaults.empty()) {
    Log(strf("Unknown node! (%s)", orignode_.c_str()), "?");
    unknown = true;
  } else if (t_) {
    badpass = !accepts(*t_);
  } else {
    const node* def = nullptr;
    for (const node* d : defaults)
      if (accepts(*d)) {
        def = d;
        break;
      }
    if (def) {
      // The sender is served as a copy of the default entry with its own address only.
      noname_ = *def;
      noname_.next = nullptr;
      noname_.node = {};
      noname_.node[0] = orig;
      t_ = &noname_;
    } else {
      badpass = true;
    }
  }
  if (badpass) Log(strf("Bad password! (%s)", orignode_.c_str()), "?");

  // 3. Header and kludges of the reply.
  writehdr(o_, f_, out_);
  fmsg(o_, f_, t_ ? t_->flags : kUnknownFlags, out_, replyto_);

  // 4. Refusals say nothing about the configuration.
  if (unknown || badpass) {
    if (unknown)
      Put(Text(LangText::kNodeUnknown) + "\r" + Text(LangText::kAskToBeAdded) + "\r");
    else
      // The word comes from the sender's subject: a CR or 0x01 in it must not start a line
      // or a kludge of the reply.
      Put(Text(LangText::kBadPassword) + " (" + shown(given) + ")\r");
    EndMessage();
    return unknown ? 0 : 1;
  }

  // 5. Subject switches.
  for (size_t i = t_->password.empty() ? 0 : 1; i < subj.size(); ++i) {
    const std::string& w = subj[i];
    if (w.size() < 2 || w[0] != '-') continue;
    switch (w[1]) {
      case 'L':
      case 'l':
        if (w.size() > 2 && (w[2] == 'I' || w[2] == 'i'))
          linked_ = true;
        else
          l_ = true;
        break;
      case 'Q':
      case 'q':
        q_ = true;
        break;
      case 'H':
      case 'h':
        h_ = true;
        break;
      case 'U':
      case 'u':
        u_ = true;
        break;
      case 'F':
      case 'f':
        fl_ = true;
        break;
      case 'R':
      case 'r':
        r_ = true;
        if (!o_.cfg.rescan.empty() && !OpenRescanList()) r_ = false;
        break;
      default:
        break;
    }
  }

  // 6. The body.
  Body(text);

  // 8. What the request asked for besides its lines.
  if (q_) Query();
  if (ahdr_) Sent("Del/Add");
  Rescan();
  if (h_) Help();
  if (fl_) ForwardList();
  if (linked_) AreaList(LangText::kLinkedListSubject, 0);
  if (u_) {
    AreaList(LangText::kUnlinkedListSubject, 1);
    Sent("Unlinked Area Listings");
    ahdr_ = true;
  }
  if (l_) {
    AreaList(LangText::kAreaListSubject, 2);
    if (o_.cfg.listreq) reqout(o_, f_, *t_, lang_);
    if (o_.cfg.listfwrd) fwrdout(o_, f_, *t_, lang_);
    Sent("Linked Area Listings");
  }
  EndMessage();
  return 1;
}

}  // namespace

void runrescans(Orvek& o) {
  if (o.sq.SQMSG >= 0 || !o.sqaside.empty()) return;  // a base is open and locked: later
  std::vector<rescan_t> due;
  due.swap(o.deferred.rescans);
  for (const rescan_t& r : due) {
    // The list file holds this request's areas, and only those, while its command runs.
    int fd = o.env.Open(o.cfg.ET_LOG, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && WriteFull(o.env, fd, r.list.data(), r.list.size());
    if (fd >= 0 && o.env.Close(fd) != 0) ok = false;
    if (!ok) {
      outlog(o,
             strf("Could not write rescan list '%s', not run: %s", o.cfg.ET_LOG.c_str(),
                  r.cmd.c_str()),
             "?");
    } else {
      flushlog(o);  // the rescan program's own log lines follow ours
      if (o.env.RunCommand(r.cmd) < 0) {
        // Its exit status is the rescan program's own business; a command that could not
        // be started at all did nothing.
        outlog(o, "Could not run the rescan command: " + r.cmd, "?");
        ok = false;
      }
    }
    // The request that asked stays for the next run, which rescans then.
    if (!ok)
      std::erase_if(o.deferred.disposals,
                    [&r](const disposal_t& d) { return d.net == r.net && d.onum == r.onum; });
  }
}

RequestResult CarryOut(Orvek& o, fidomsg& msg, std::string& text, std::string onum,
                       std::string_view replyto) {
  const int failures = o.outcome.msgfailures, undone = o.outcome.undone;
  RequestResult r;
  {
    LogBatch batch(o);
    Request req(o, msg, replyto);
    r.known = req.Run(text, std::move(onum));
  }
  r.whole = o.outcome.msgfailures == failures && o.outcome.undone == undone;
  return r;
}

int domsg(Orvek& o, fidomsg& msg, std::string& text, std::string onum) {
  // The scan has made the request's MSGID the one at hand.
  const std::string replyto = o.cur.MSGID.str();
  return CarryOut(o, msg, text, std::move(onum), replyto).known;
}

}  // namespace orvek
