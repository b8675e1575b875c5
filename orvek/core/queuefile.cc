#include "orvek/core/queuefile.h"

#include <fcntl.h>

#include <cstdint>

#include "orvek/platform/bytes.h"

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

void loadque(Orvek& o) {
  if (o.fwrdque.empty()) return;
  // The list is the pending part of this file alone. Positions kept from a file loaded
  // before (another FwrdQue in the extra configuration) would mark records of this one.
  o.mque.next = nullptr;
  int fd = o.env.Open(o.fwrdque, O_RDONLY);
  if (fd < 0) return;  // no file yet: nothing pending
  unsigned char rec[kQueRecLen];
  que_t* tail = nullptr;
  int64_t pos = 0;
  for (;;) {
    size_t got = 0;
    if (!ReadFull(o.env, fd, rec, sizeof rec, &got) || got != sizeof rec) break;
    // A position past 2 GiB does not fit the list's field; such a file is no real queue,
    // and its records beyond are left unloaded rather than given a wrong place.
    if (pos > INT32_MAX) break;
    if (rec[kDeleted] == 0) {
      areafwrd_t r;
      r.Decode(rec);
      tail = newque(o, tail ? tail : &o.mque);
      tail->pos = static_cast<int32_t>(pos);
      tail->name = r.name.str();
      tail->uplink = r.uplink;
      tail->mynode = r.mynode;
    }
    pos += static_cast<int64_t>(kQueRecLen);
  }
  o.env.Close(fd);
}

}  // namespace orvek
