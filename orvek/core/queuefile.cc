#include "orvek/core/queuefile.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "orvek/core/log.h"
#include "orvek/core/records.h"
#include "orvek/platform/bytes.h"
#include "orvek/platform/text.h"

namespace orvek {

namespace {

// Offsets of the fields in a record.
constexpr size_t kDeleted = 0;
constexpr size_t kName = 1;
constexpr size_t kDesc = 49;
constexpr size_t kUplink = 129;
constexpr size_t kMynode = 137;
constexpr size_t kDownlink = 145;
constexpr size_t kUser = 153;
constexpr size_t kCalled = 189;
constexpr size_t kAreafix = 197;
constexpr size_t kFluff = 213;

void PutNode(unsigned char* p, const fidonode& n) {
  Put16(p, n.zone);
  Put16(p + 2, n.net);
  Put16(p + 4, n.node);
  Put16(p + 6, n.point);
}

fidonode GetNode(const unsigned char* p) {
  return fidonode{Get16(p), Get16(p + 2), Get16(p + 4), Get16(p + 6)};
}

}  // namespace

void areafwrd_t::Encode(unsigned char out[kQueRecLen]) const {
  out[kDeleted] = deleted;
  PutText(out + kName, 48, name);
  PutText(out + kDesc, 80, desc);
  PutNode(out + kUplink, uplink);
  PutNode(out + kMynode, mynode);
  PutNode(out + kDownlink, downlink);
  PutText(out + kUser, 36, user);
  PutNode(out + kCalled, callednode);
  PutText(out + kAreafix, 16, areafix);
  for (size_t i = 0; i < fluff.size(); ++i) out[kFluff + i] = fluff[i];
}

void areafwrd_t::Decode(const unsigned char in[kQueRecLen]) {
  deleted = in[kDeleted];
  name = GetText(in + kName, 48);
  desc = GetText(in + kDesc, 80);
  uplink = GetNode(in + kUplink);
  mynode = GetNode(in + kMynode);
  downlink = GetNode(in + kDownlink);
  user = GetText(in + kUser, 36);
  callednode = GetNode(in + kCalled);
  areafix = GetText(in + kAreafix, 16);
  for (size_t i = 0; i < fluff.size(); ++i) fluff[i] = in[kFluff + i];
}

namespace {

std::string AskKey(const std::string& area, const fidonode& d) {
  return Upper(area) + strf("\x01%u:%u/%u.%u", d.zone, d.net, d.node, d.point);
}

void Count(std::unordered_map<std::string, int>& m, const std::string& key, int by) {
  int& n = m[key];
  n += by;
  if (n <= 0) m.erase(key);
}

// Notes the record `in` found at pos in the index.
void Index(Orvek& o, int64_t pos, const unsigned char* in) {
  areafwrd_t r;
  r.Decode(in);
  if (r.deleted)
    o.cache.queindex.free.insert(pos);
  else
    quenote(o, pos, r);
}

// Reads the whole records of fd from byte `from` on into the index, in large pieces;
// `each` is also called for every record. Stops at the end, at a partial record or at a
// read error; o.cache.queindex.end is then the end of the last whole record read. A read error
// is logged: the records after it are not known in this run.
void ReadRecords(Orvek& o, int fd, int64_t from,
                 const std::function<void(int64_t, const unsigned char*)>& each) {
  o.cache.queindex.end = from;
  int64_t at = from;
  if (o.env.Seek(fd, static_cast<off_t>(from), SEEK_SET) == static_cast<off_t>(from)) {
    std::vector<unsigned char> buf(kQueRecLen * 256);
    for (bool full = true; full;) {
      size_t got = 0;
      full = ReadFull(o.env, fd, buf.data(), buf.size(), &got);
      at += static_cast<int64_t>(got);
      size_t whole = got / kQueRecLen * kQueRecLen;
      for (size_t i = 0; i < whole; i += kQueRecLen) {
        int64_t pos = o.cache.queindex.end;
        Index(o, pos, buf.data() + i);
        if (each) each(pos, buf.data() + i);
        o.cache.queindex.end += static_cast<int64_t>(kQueRecLen);
      }
    }
  }
  const off_t size = o.env.FileSize(fd);
  if (size < 0 || at < static_cast<int64_t>(size))
    outlog(o, strf("Could not read area forward file '%s'", o.cfg.fwrdque.c_str()), "?");
}

void Restart(Orvek& o) {
  o.cache.queindex = queindex_t();
  o.cache.queindex.path = o.cfg.fwrdque.str();
  // Records waiting for the save point are pending all the same.
  for (const auto& [name, downlink] : o.deferred.queplanned) {
    Count(o.cache.queindex.pending, Upper(name), 1);
    Count(o.cache.queindex.asked, AskKey(name, downlink), 1);
  }
}

// The planned record (area, downlink) of `rec`, or end.
std::vector<std::pair<std::string, fidonode>>::iterator Planned(Orvek& o, const areafwrd_t& rec) {
  return std::find_if(
      o.deferred.queplanned.begin(), o.deferred.queplanned.end(),
      [&](const auto& p) { return p.first == rec.name.str() && p.second == rec.downlink; });
}

}  // namespace

void loadque(Orvek& o) {
  if (o.cfg.fwrdque.empty()) return;
  // The list is the pending part of this file alone. Positions kept from a file loaded
  // before (another FwrdQue in the extra configuration) would mark records of this one.
  o.rec.mque.next = nullptr;
  Restart(o);
  int fd = o.env.Open(o.cfg.fwrdque, O_RDONLY);
  if (fd < 0) return;  // no file yet: nothing pending
  que_t* tail = nullptr;
  ReadRecords(o, fd, 0, [&](int64_t pos, const unsigned char* rec) {
    // A position past 2 GiB does not fit the list's field; such a file is no real queue,
    // and its records beyond are left out of the list rather than given a wrong place.
    if (rec[kDeleted] != 0 || pos > INT32_MAX) return;
    areafwrd_t r;
    r.Decode(rec);
    tail = newque(o, tail ? tail : &o.rec.mque);
    tail->pos = static_cast<int32_t>(pos);
    tail->name = r.name.str();
    tail->uplink = r.uplink;
    tail->mynode = r.mynode;
    tail->downlink = r.downlink;
  });
  o.env.Close(fd);
}

int64_t syncque(Orvek& o, int fd) {
  constexpr int64_t kRec = static_cast<int64_t>(kQueRecLen);
  off_t size = o.env.FileSize(fd);
  int64_t whole = size < 0 ? 0 : static_cast<int64_t>(size) / kRec * kRec;
  if (o.cache.queindex.path != o.cfg.fwrdque.str() || whole < o.cache.queindex.end) {
    Restart(o);
    ReadRecords(o, fd, 0, nullptr);
  } else if (whole > o.cache.queindex.end) {
    ReadRecords(o, fd, o.cache.queindex.end, nullptr);  // records others appended meanwhile
  }
  // Records that could not be read are still there: nothing is written over them.
  return whole > o.cache.queindex.end ? whole : o.cache.queindex.end;
}

void readyque(Orvek& o) {
  if (o.cfg.fwrdque.empty() || o.cache.queindex.path == o.cfg.fwrdque.str()) return;
  Restart(o);
  int fd = o.env.Open(o.cfg.fwrdque, O_RDONLY);
  if (fd < 0) return;
  ReadRecords(o, fd, 0, nullptr);
  o.env.Close(fd);
}

void quenote(Orvek& o, int64_t pos, const areafwrd_t& rec) {
  o.cache.queindex.free.erase(pos);
  Count(o.cache.queindex.pending, Upper(rec.name), 1);
  Count(o.cache.queindex.asked, AskKey(rec.name, rec.downlink), 1);
}

void queplan(Orvek& o, const areafwrd_t& rec) {
  o.deferred.queplanned.emplace_back(rec.name.str(), rec.downlink);
  Count(o.cache.queindex.pending, Upper(rec.name), 1);
  Count(o.cache.queindex.asked, AskKey(rec.name, rec.downlink), 1);
}

void queunplan(Orvek& o, const areafwrd_t& rec) {
  auto it = Planned(o, rec);
  if (it == o.deferred.queplanned.end()) return;
  o.deferred.queplanned.erase(it);
  Count(o.cache.queindex.pending, Upper(rec.name), -1);
  Count(o.cache.queindex.asked, AskKey(rec.name, rec.downlink), -1);
}

void queplaced(Orvek& o, int64_t pos, const areafwrd_t& rec) {
  auto it = Planned(o, rec);
  if (it != o.deferred.queplanned.end()) {
    o.deferred.queplanned.erase(it);
    o.cache.queindex.free.erase(pos);
  } else {
    quenote(o, pos, rec);
  }
}

void queforget(Orvek& o, int64_t pos, const areafwrd_t& rec) {
  o.cache.queindex.free.insert(pos);
  Count(o.cache.queindex.pending, Upper(rec.name), -1);
  Count(o.cache.queindex.asked, AskKey(rec.name, rec.downlink), -1);
}

bool quepending(const Orvek& o, const std::string& area) {
  return o.cache.queindex.pending.count(Upper(area)) != 0;
}

bool queasked(const Orvek& o, const std::string& area, const fidonode& downlink) {
  return o.cache.queindex.asked.count(AskKey(area, downlink)) != 0;
}

bool readque(Orvek& o, int fd, int64_t pos, areafwrd_t& rec) {
  unsigned char buf[kQueRecLen];
  size_t got = 0;
  if (pos < 0 || o.env.Seek(fd, static_cast<off_t>(pos), SEEK_SET) != static_cast<off_t>(pos))
    return false;
  if (!ReadFull(o.env, fd, buf, sizeof buf, &got) || got != sizeof buf) return false;
  rec.Decode(buf);
  return true;
}

int OpenQueue(Orvek& o) {
  int fd = o.env.Open(o.cfg.fwrdque, O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    outlog(o, strf("Could not open area forward file '%s'", o.cfg.fwrdque.c_str()), "?");
    return -1;
  }
  if (o.env.Lock(fd, 0, 0, o.env.LockWait()) != 0) {
    outlog(o, strf("Could not lock area forward file '%s'", o.cfg.fwrdque.c_str()), "?");
    o.env.Close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Writes `rec` at pos of the locked queue file; logs a failure.
bool PutRecord(Orvek& o, int fd, int64_t pos, const unsigned char* rec, size_t n) {
  if (o.env.Seek(fd, static_cast<off_t>(pos), SEEK_SET) == static_cast<off_t>(pos) &&
      WriteFull(o.env, fd, rec, n))
    return true;
  outlog(o, strf("Could not write area forward file '%s'", o.cfg.fwrdque.c_str()), "?");
  return false;
}

// A record that may not be there whole (its close reported a failure) is marked deleted
// again: its request stays, and the next run records it anew.
void Withdraw(Orvek& o, int64_t pos, const areafwrd_t& rec) {
  int fd = OpenQueue(o);
  if (fd < 0) return;
  const unsigned char deleted = 1;
  if (PutRecord(o, fd, pos, &deleted, 1)) queforget(o, pos, rec);
  o.env.Close(fd);
}

}  // namespace

bool PlaceRecord(Orvek& o, const areafwrd_t& rec) {
  int fd = OpenQueue(o);
  if (fd < 0) return false;
  const int64_t end = syncque(o, fd);
  int64_t at = end;
  while (!o.cache.queindex.free.empty()) {
    const int64_t f = *o.cache.queindex.free.begin();
    areafwrd_t there;
    if (f < end && readque(o, fd, f, there) && there.deleted) {
      at = f;
      break;
    }
    o.cache.queindex.free.erase(f);
  }
  unsigned char buf[kQueRecLen] = {};
  rec.Encode(buf);
  bool written = PutRecord(o, fd, at, buf, sizeof buf);
  if (written) {
    queplaced(o, at, rec);
    if (at == o.cache.queindex.end) o.cache.queindex.end += static_cast<int64_t>(kQueRecLen);
  } else {
    // Nothing of a record cut short stays: a new one is cut off again, a deleted one whose
    // place it was to take is marked deleted again.
    const unsigned char deleted = 1;
    if (at >= end)
      o.env.Truncate(fd, static_cast<off_t>(at));
    else if (o.env.Seek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at))
      WriteFull(o.env, fd, &deleted, 1);
    queunplan(o, rec);
  }
  // A close can report what the write did not: the record may be there or not.
  if (o.env.Close(fd) != 0 && written) {
    outlog(o, strf("Could not write area forward file '%s'", o.cfg.fwrdque.c_str()), "?");
    Withdraw(o, at, rec);
    written = false;
  }
  return written;
}

namespace {

bool SameRecord(const areafwrd_t& a, const areafwrd_t& b) {
  return a.deleted == 0 && a.name.str() == b.name.str() && a.uplink == b.uplink &&
         a.mynode == b.mynode && a.downlink == b.downlink;
}

}  // namespace

int64_t FindRecord(Orvek& o, int fd, int64_t pos, const areafwrd_t& want, areafwrd_t& got) {
  const off_t end = o.env.Seek(fd, 0, SEEK_END);
  if (end < 0) return -2;
  if (pos >= 0 && pos + static_cast<int64_t>(kQueRecLen) <= end) {
    if (!readque(o, fd, pos, got)) return -2;
    if (SameRecord(got, want)) return pos;
  }
  for (int64_t at = 0; at + static_cast<int64_t>(kQueRecLen) <= end;
       at += static_cast<int64_t>(kQueRecLen)) {
    if (!readque(o, fd, at, got)) return -2;
    if (SameRecord(got, want)) return at;
  }
  return -1;
}

void markdone(Orvek& o, int32_t pos, const areafwrd_t& rec) {
  // Not made when missing: the record to mark is in the file already.
  int fd = o.env.Open(o.cfg.fwrdque, O_RDWR);
  const unsigned char done = 1;
  bool ok = fd >= 0 && o.env.Lock(fd, 0, 0, o.env.LockWait()) == 0;
  if (ok) {
    areafwrd_t there;
    const int64_t at = FindRecord(o, fd, pos, rec, there);
    ok = at != -2 &&
         (at == -1 || (o.env.Seek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at) &&
                       WriteFull(o.env, fd, &done, 1)));
  }
  if (fd >= 0 && o.env.Close(fd) != 0) ok = false;
  if (!ok)
    outlog(o,
           strf("Could not mark %s done in area forward file '%s'", rec.name.c_str(),
                o.cfg.fwrdque.c_str()),
           "?");
}

}  // namespace orvek
