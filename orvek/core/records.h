// The records and settings of one run. One Orvek object owns every list, setting and
// run-state value; functions take it by reference first.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvek/core/fidomsg.h"
#include "orvek/core/field.h"
#include "orvek/core/log.h"
#include "orvek/core/serials.h"
#include "orvek/core/slots.h"
#include "orvek/core/sqstate.h"
#include "orvek/core/store.h"
#include "orvek/platform/env.h"

namespace orvek {

inline constexpr const char* kVersion = "1.31";

struct fidonode {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  bool operator==(const fidonode&) const = default;
};

inline constexpr uint16_t kDefaultZone = 0xFFFF;  // first address of a default node entry
// The main address before the configuration's first Address line gives one.
inline constexpr fidonode kStartAddress{1, 1, 1, 0};

struct lang_t {
  lang_t* next = nullptr;
  Field<4> name;
  // A slot without text (none loaded) answers with the default language's text.
  std::array<std::optional<std::string>, 40> text;
};

struct aforward_t {
  aforward_t* next = nullptr;
  Field<60> fn;
  Field<32> password;
  Field<16> areafix;
  Field<16> retname;
  Field<16> added;
  Field<60> opt;
  char group = 0;
  char xopts = 0;
  uint16_t level = 0;
  fidonode node;
};

struct node {
  node* next = nullptr;
  std::array<fidonode, 6> node{};
  std::array<char, 6> akagroup{};
  Field<37> groups;
  uint16_t level = 0;
  Field<32> password;
  uint16_t flags = 0x0001;
  lang_t* lang = nullptr;
  bool newpass = false;
  bool newlang = false;
  aforward_t* afwrd = nullptr;
  bool is_default() const { return node[0].zone == kDefaultZone; }
};

// xopts bits of an echo area.
inline constexpr char XO_AUTOREMOVE = 0x01;
inline constexpr char XO_KILLED = 0x02;
inline constexpr char XO_PASSTHRU = 0x04;
inline constexpr char XO_AREASBBS = 0x08;
inline constexpr char XO_ECHOAREA = 0x10;
inline constexpr char XO_SQUISH = 0x20;

inline constexpr uint32_t kNoLine = UINT32_MAX;

// The fields a walk over every area looks at (the list link, the marks) come first, with
// the name: one cache line of each record.
struct echoarea {
  echoarea* next = nullptr;
  char group = 0;
  char changed = 0;
  char xopts = 0;
  uint16_t level = 0;
  // Where the area's first line begins in the Squish configuration file and in the
  // AREAS.BBS-format file (kNoLine: not there), for the rewrite (CfgLines).
  uint32_t cfgat = kNoLine;
  uint32_t bbsat = kNoLine;
  Field<32> name;
  // The tag as first written when it is longer than `name` holds (empty otherwise): a line
  // whose tag differs from it beyond the cut belongs to another area.
  RareText tag;
  RareText longdesc;  // empty = none
  InlineText<70> shortdesc;
  LinkSlots<fidonode> nodes;
  LinkMarks nodeopt;  // 1: the link is read-only
};

// Where the configuration reader found, in a file the rewrite writes back, the lines whose
// fate the rewrite decides (driver/rewrite.h): it copies the stretches between them as they
// are, once it has made sure the file still holds the bytes that were read.
struct CfgLines {
  std::string path;    // the file read; empty when none was noted
  bool whole = false;  // read to its end, with every such line noted
  FileInfo file;       // which file it was when read, its size and a hash of its bytes
  uint64_t size = 0;
  uint64_t hash = 0;
  // The area index's remaps() after the reading: a tag that has come to name another area
  // since would make lines the rewrite copies unseen lines of a changed area.
  uint64_t remaps = 0;
  // Starts of the lines that tell the lines below them apart, in file order: the Address
  // and Node lines (Squish configuration file), or the origin line (AREAS.BBS-format file).
  // A line longer than a piece is looked at whole when any piece of it is such a line or an
  // area line.
  std::vector<uint32_t> lines;
  // The area lines of an area after its first one (whose start is in its record).
  std::vector<std::pair<const echoarea*, uint32_t>> more;
};

// Case-blind index of area tags. Open addressing over pointers to the areas themselves,
// each beside the hash of its tag: no copy of a tag, no heap object per entry, a lookup
// that allocates nothing and looks at no area but the one it finds.
class AreaIndex {
 public:
  // Room for `n` areas without growing; never shrinks.
  void reserve(size_t n);
  // The area whose tag equals `tag` without regard to case (a tag ends at a NUL); null when
  // none.
  echoarea* find(std::string_view tag) const;
  // Starts loading the slot where `tag` would be looked up, so that a find of it a little
  // later does not wait for memory: a large hub's table is far bigger than the caches.
  void prefetch(std::string_view tag) const;
  // The same one step further: the area found in the slot (which should be loaded by now)
  // is loaded too, for a find that then waits for neither.
  void prefetch_area(std::string_view tag) const;
  // Enters `a` under its tag; when an area with the same tag is there already, that one is
  // returned and kept.
  echoarea* insert(echoarea* a);
  // Makes `a` the area of its tag (which must be entered).
  void replace(echoarea* a);
  size_t size() const { return used_; }
  // Forgets every area (the room stays).
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
    ++changes_;
    ++remaps_;
  }
  // Counts the times a tag came to name another area than before (replace, clear).
  uint64_t remaps() const { return remaps_; }

 private:
  struct Slot {
    echoarea* area = nullptr;
    uint64_t hash = 0;
  };
  size_t Probe(std::string_view upper_tag, uint64_t hash) const;
  // TagHash of an upper-case tag; the last one is kept, as the reader looks up each tag
  // ahead of its line, for the line and to enter its new area.
  uint64_t Hash(std::string_view upper_tag) const;
  void Grow(size_t slots);
  Table<Slot> slots_;  // size a power of two, at most half used
  size_t used_ = 0;
  uint64_t remaps_ = 0;
  // The free slot where the last tag not found would go, while nothing has changed since:
  // a new area is mostly entered right after its tag was looked for in vain.
  uint64_t changes_ = 0;
  // Tags are kept up to kTagMax bytes (longer ones only so far as to stay longer than any
  // stored one).
  static constexpr size_t kTagMax = 64;
  struct Tag {
    size_t len = 0;
    char text[kTagMax];
    bool is(std::string_view t) const {
      return t.size() == len && std::char_traits<char>::compare(text, t.data(), len) == 0;
    }
    void set(std::string_view t) {
      len = t.size();
      std::char_traits<char>::copy(text, t.data(), len);
    }
  };
  mutable struct {
    uint64_t changes = ~uint64_t{0};
    uint64_t hash = 0;
    size_t slot = 0;
    Tag tag;
  } missed_;
  mutable struct {
    uint64_t hash = 0;
    Tag tag{kTagMax + 1, {}};
  } hashed_;
};

struct que_t {
  que_t* next = nullptr;
  int32_t pos = 0;
  Field<48> name;
  fidonode uplink;
  fidonode mynode;
  fidonode downlink;  // with the three above, tells the record apart should it move
};

// What the run knows of the forward-queue file: read once, then kept in step with every
// record written, so that a request naming an area many times costs no file reads
// (core/queuefile.h).
struct queindex_t {
  std::string path;                              // the file described; empty: not read
  int64_t end = 0;                               // bytes of whole records read
  std::set<int64_t> free;                        // places of deleted records, for reuse
  std::unordered_map<std::string, int> pending;  // upper-case area name -> pending records
  std::unordered_map<std::string, int> asked;    // the same per area and downlink
};

// A rescan asked for by a request: the areas of its rescan list and the command line, and
// the request (netmail area and message number as the scan names it), which stays for the
// next run when the rescan cannot be run.
struct rescan_t {
  std::string list;
  std::string cmd;
  int16_t net = -1;
  std::string onum;
  uint32_t work = 0;  // the request's piece of work (o.deferred.work)
};

struct nets_t {
  Field<60> netmail;
  char SQUISH = 0;
  Field<16> name;
  uint32_t MSGNUM = 0;
  // Once no *.MSG number is left (the directory holds 4294967295.MSG, or a message got that
  // number): the name of that highest file. Numbers never wrap to low ones, which other
  // programs keep as their high-water mark.
  std::string msgtop;
  // Messages this run wrote into the area (*.MSG numbers; Squish unique id and frame
  // offset as (umsgid << 32 | frame)): the scan never examines them.
  std::unordered_set<uint32_t> ownmsg;
  std::unordered_set<uint64_t> ownsq;
};

// A handled message of the netmail scan. It is disposed of (deleted, or marked received
// with NOKILL) only once what the run changed is saved; until then it stays untouched.
struct disposal_t {
  int16_t net = 0;  // index into nets
  bool squish = false;
  std::string onum;     // its number as the scan shows it (file name, index position)
  std::string path;     // *.MSG: the file
  FileInfo file;        // *.MSG: the file that was read (a file put in its place since, or
                        //   one changed since, is left alone)
  uint32_t umsgid = 0;  // Squish: its unique id and its frame, which together name it
  int32_t frame = 0;    //   whatever positions change meanwhile
  uint32_t work = 0;    // its piece of work (o.deferred.work)
};

// A message to the robot that the scan leaves where it is, and why: kept for the preview
// (-n) and the configuration check (-t).
struct leftalone_t {
  int16_t net = 0;    // index into nets
  std::string where;  // the *.MSG file, or the Squish base and index position
  std::string from, to;
  fidonode orig, dest;
  std::string why;
  // Marked Sent, not written here, to an own address: a request the run would answer if
  // the tosser's Sent mark were known (TossedSent).
  bool tossed = false;
};

struct flags_t {
  const char* name;
  uint16_t value;
};

inline constexpr flags_t kFlags[8] = {{"CRASH", 0x0002},  {"KILL", 0x0080}, {"LOCAL", 0x0100},
                                      {"HOLD", 0x0200},   {"RRR", 0x1000},  {"IMM", 0x4000},
                                      {"DIRECT", 0x8000}, {"", 0}};

inline constexpr const char* mon[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Formats of messages shared by the configuration reader and the request processing.
inline constexpr const char* MAXNODE = " %s Maximum nodes/area reached (%s)";
inline constexpr const char* NOVALUE = "CFG Error: Line %d - Value missing after '%s'";
inline constexpr const char* NOAREA = "CFG Error: Line %d - No EchoArea line before '%s'";
inline constexpr const char* NONODE = "CFG Error: Line %d - No Node line before '%s'";

// The run state, grouped by concern: a function reaches through the group it works with
// (o.cfg.NOZONE, o.cur.MSG, o.outcome.CHANGE), and a module that needs only a part is given
// that part (the log: RunLog, core/log.h; the Squish bases: SquishIO, core/sqstate.h).
struct Orvek {
  explicit Orvek(Env& e);
  Orvek(const Orvek&) = delete;
  Orvek& operator=(const Orvek&) = delete;

  Env& env;

  // The parts a module is given when it needs no more than them: outlog(o, ...) passes the
  // log, OpenSquish(o, ...) the Squish bases.
  operator RunLog&() { return log; }
  operator SquishIO() { return {env, log, sq, sqaside}; }

  // Settings and paths, as the configuration files give them, and the reader's place in
  // them.
  struct Settings {
    // Paths and texts.
    std::optional<std::string> squishcfg;
    std::optional<std::string> orvekcfg;
    Field<80> areasbbs;
    Field<80> fwrdque;
    Field<80> sqhelp;
    Field<80> sqfoot;
    Field<80> origin;
    Field<40> sysop;
    Field<127> rescan;
    Field<60> ET_LOG;

    // Switches.
    char NOZONE = 0;
    char LISTAKAS = 1;
    char HIDE = 0;
    char SORTNODES = 0;
    char SORTAREAS = 0;
    char WORDGROUPS = 0;
    char listreq = 0;
    char listfwrd = 0;
    char NOKILL = 0;
    char SQLOG = 0;
    char NOAFWRD = 0;
    // The tosser marks the netmail it tosses Sent (TossedSent): a Sent message not written
    // here (no Local bit) is mail that came in, not the hub's own outgoing mail.
    char TOSSEDSENT = 0;
    // New *.MSG files are named N.msg instead of N.MSG (LowerCaseMsg).
    char LOWERMSG = 0;

    // Numbers.
    int16_t AREALEN = 20;
    int32_t MAXTEXT = 4096;
    // What one request may cost: the lines of its text carried out, and the bytes of its
    // first reply before the next line is taken. No real request comes near either; a
    // stranger's request of millions of lines would make a reply and a log as many times
    // larger.
    int32_t MAXREQLINES = 20000;
    int64_t MAXREPLY = int64_t{8} << 20;
    int16_t maxnodes = 1;
    int16_t areafixmax = 1;
    int8_t maxgroups = 0;

    // Tables.
    std::array<fidonode, 32> mynode{};
    std::array<Field<16>, 10> areafix{};
    std::array<Field<5>, 36> groups{};  // group words: 4 characters count

    // The reader's place.
    int16_t LINE = 0;
    // The line (piece) of the configuration file being read, counted on past LINE's 16
    // bits: the configuration check names it beside the reader's reports.
    long cfgline = 0;
    // The AREAS.BBS-format file is read once, after every configuration file. Its new areas
    // go where reading it at the end of the first file that named it would put them: after
    // that file's current area (&areas when it had none). Null until a file named it.
    echoarea* areasbbs_after = nullptr;
    // When set (the configuration check), the reader's reports of words it cannot take (no
    // address, no number, a link given twice) come here as bare text, o.cfg.cfgline naming
    // the line, and the reader makes the checks that only the configuration check wants.
    std::function<void(const std::string& text)> cfgproblem;
  } cfg;

  // The record lists, their storage and their indexes.
  struct Records {
    std::array<nets_t, 6> nets{};
    int16_t maxnets = 0;
    lang_t LANGS;
    char FREELANG = 0;
    node nodes;      // head: nodes.next is the first node
    echoarea areas;  // head: areas.next is the first area
    que_t mque;      // head: mque.next is the first pending request
    // The serials of the MSGID kludges of every message written (core/serials.h).
    MsgSerials serials;

    // Record storage: lists link through `next`; the records live here until the run ends.
    Store<node> node_store;
    Store<echoarea> area_store;
    std::vector<std::unique_ptr<aforward_t>> afwrd_store;
    std::vector<std::unique_ptr<que_t>> que_store;
    std::vector<std::unique_ptr<lang_t>> lang_store;

    // Case-blind tag index of the area list. Kept in step with the list by newarea(); it
    // gives the first area in list order of a tag.
    AreaIndex areaindex;
    // Address index of the node list (core/nodeindex.h): the first node in list order for
    // each address. Built on first use; rebuilt when nodes were added or NOZONE changed.
    struct NodeIndex {
      size_t built_for = 0;  // node_store.size() when built; 0 = not built
      char nozone = 0;
      std::unordered_map<uint64_t, node*> map;
      std::vector<node*> defaults;  // the default entries, in list order
    } nodeindex;

    // The lines of the Squish configuration file and of the AREAS.BBS-format file that the
    // rewrite looks at, as the reader found them.
    CfgLines cfglines, bbslines;
    // Words of an area's lines that are neither options nor addresses (a comment, a typing
    // error), as written: each run of them, joined by one blank. The rewrite keeps them
    // after the links. `cfg`: the EchoArea lines of the Squish configuration file; `bbs`:
    // the AREAS.BBS-format file.
    struct {
      std::unordered_map<const echoarea*, std::string> cfg, bbs;
    } strays;
  } rec;

  // The message at hand: the netmail area it is in, the message, its sender's node, the
  // MSGID of the messages written in answer, and the rescan list of its request.
  struct AtHand {
    int16_t CURNET = 0;
    fidomsg* MSG = nullptr;
    Field<80> MSGID;
    fidonode NODE;
    int ECHOTOSS_LOG = -1;  // open rescan list file, -1 when none
  } cur;

  // What the run came to.
  struct Outcome {
    int16_t RET = 0;
    char CHANGE = 0;
    // Messages (replies, notices, requests to uplinks) that could not be written whole;
    // the writer counts them.
    int msgfailures = 0;
    // Parts of a request that could not be carried out for a failure here (a forward
    // request that could not be recorded or sent, a rescan list that could not be
    // written): counted like msgfailures, so the scan leaves that request for the next run.
    int undone = 0;
    // A configuration file could not be read to its end: the records hold part of it, and
    // the run does nothing on that ground (config/readcfg.h).
    bool cfgbroken = false;
    // The stop signal that ended the scan early (0: none).
    int STOPPED = 0;
    // With noteleft set, the scan lists here the messages to the robot it leaves alone.
    bool noteleft = false;
    std::vector<leftalone_t> leftalone;
  } outcome;

  // What waits for the save point: a node is told only what is saved.
  // - holdmsgs: messages written in this run reach their netmail areas only once the
  //   configuration holding the run's changes is saved (or nothing needed saving); until
  //   then they are `outgoing` (output/writer.h, CommitHeld), and the Squish bases holding
  //   some stay open and locked, the one worked on in `sq`, the others in `sqaside`.
  // - work: the piece of work being carried out (a request, a batch operation), counted up
  //   from 1 in `works`; what is written, recorded or disposed of on its behalf carries it,
  //   so that a message of it that could not be put in place keeps its request, and
  //   whatever else was to record it, for the next run.
  // - queplanned: queue records of forwards (area, downlink) that wait for the save point
  //   to be written; the queue index counts them meanwhile (core/queuefile.h).
  struct outmsg_t {
    nets_t* area = nullptr;
    bool squish = false;
    std::string tmp, path;  // *.MSG: written whole into tmp, to be given the name path
    uint32_t work = 0;
    uint64_t dev = 0, ino = 0;  // Squish: the base's data file
  };
  struct deferred_t {
    uint32_t work = 0;
    std::function<bool(Orvek&)> run;  // false: not done (logged), its work stays undone
    bool operator()(Orvek& o) const { return run(o); }
  };
  struct Deferred {
    // Messages to uplinks asked for while a message of the Squish base is being written (a
    // base holds one open message at a time); sent once that message is closed (sendheld,
    // forward/forward.h).
    std::vector<std::function<void(Orvek&)>> heldmsgs;
    bool holdmsgs = false;
    std::vector<outmsg_t> outgoing;
    uint32_t work = 0, works = 0;
    std::vector<std::pair<std::string, fidonode>> queplanned;
    // Changes to outside files that record what the run did (a forward's queue record, a
    // confirmed queue record marked done, ...): carried out in order once the configuration
    // holding the run's changes is on disk (or nothing needed saving) and the messages are
    // in place, dropped otherwise so the next run sees the same.
    std::vector<deferred_t> aftersave;
    // Rescans of the requests carried out, run in order at the save point once no base is
    // locked (driver/run.cc; request/domsg.h, runrescans).
    std::vector<rescan_t> rescans;
    // Handled netmail messages waiting for the same moment (driver/scan.h, dispose).
    std::vector<disposal_t> disposals;
  } deferred;

  // The activity log (core/log.h).
  RunLog log;

  // The Squish base worked on, and the bases set aside, open and locked, while they hold
  // messages held back (squish/squish.h; SquishIO is what the base routines receive).
  SquishState sq;
  std::vector<SquishState> sqaside;

  // What is kept so as not to read or build it again.
  struct Caches {
    // Buffers of closed messages, kept with their room for the messages that follow: a
    // listing of a large hub takes megabytes, and memory the process has not touched yet
    // costs a page fault per 4 KB.
    std::vector<std::string> msgbufs;
    queindex_t queindex;
    // Forward lists read in this run, by path: upper-case area name -> the description on
    // the first line naming it. A list that could not be opened is not kept.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> fwdlists;
    // The paths the configuration files give their areas, as driver/areapath.h compares
    // them: read when the first area is created in a run, then kept with the new areas'
    // own.
    std::optional<std::unordered_set<std::string>> areapaths;
  } cache;
};

// A new echo area with the defaults of a freshly read one, linked after `after` (or, with
// `sorted`, before the first area whose tag compares greater), and entered in the index.
echoarea* newarea(Orvek& o, std::string_view tag, echoarea* after, bool sorted);
// Appends a new record after `after`, owned by the run.
node* newnode(Orvek& o, node* after);
aforward_t* newafwrd(Orvek& o, node* n);
que_t* newque(Orvek& o, que_t* after);
// nets[CURNET], the netmail area being worked on; null when CURNET is outside the table.
nets_t* CurNet(Orvek& o);
// Text of a language slot; a slot without text falls back to the default language.
const std::string& langtext(const Orvek& o, const lang_t* l, int slot);

}  // namespace orvek
