// Test helpers for message bases: a temporary directory, whole-file reads and writes, and
// a Squish base built byte by byte from the format description (independent of the base
// routines), so tests can compare the routines' files with expected bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvek/platform/bytes.h"
#include "orvek/squish/squish.h"
#include "tests/support/test_util.h"

namespace orvek::testing {

// Whole-file bytes, under the names the message-base tests use.
inline std::string ReadFileBytes(const std::string& path) { return ReadFile(path); }
inline void WriteFileBytes(const std::string& path, const std::string& data) {
  WriteFile(path, data);
}

inline void P16(std::string& s, size_t at, uint16_t v) {
  Put16(reinterpret_cast<unsigned char*>(s.data()) + at, v);
}
inline void P32(std::string& s, size_t at, uint32_t v) {
  Put32(reinterpret_cast<unsigned char*>(s.data()) + at, v);
}
inline uint32_t G32(const std::string& s, size_t at) {
  return Get32(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
inline uint16_t G16(const std::string& s, size_t at) {
  return Get16(reinterpret_cast<const unsigned char*>(s.data()) + at);
}
inline void PText(std::string& s, size_t at, size_t n, const std::string& v) {
  PutText(reinterpret_cast<unsigned char*>(s.data()) + at, n, v);
}

struct SqMsg {
  std::string from = "Node Five", to = "AreaFix", subj = "secret";
  uint16_t orig[4] = {2, 280, 5, 0};
  uint16_t dest[4] = {2, 280, 1, 0};
  uint32_t attr = 0;
  std::string date = "01 Jan 93  10:00:00";
  std::string ctrl;  // kludges back to back, without the closing NUL
  std::string body = "+FIDO.TEST\r";
  uint16_t frame_type = 0;
};

// The 238-byte message header of m.
inline std::string Xmsg(const SqMsg& m) {
  std::string x(238, '\0');
  P32(x, 0, m.attr);
  PText(x, 4, 36, m.from);
  PText(x, 40, 36, m.to);
  PText(x, 76, 72, m.subj);
  for (int i = 0; i < 4; ++i) P16(x, 148 + 2 * i, m.orig[i]);
  for (int i = 0; i < 4; ++i) P16(x, 156 + 2 * i, m.dest[i]);
  PText(x, 218, 20, m.date);
  return x;
}

inline std::string FrameHdr(uint32_t next, uint32_t prev, uint32_t len, uint32_t clen,
                            uint16_t type) {
  std::string h(28, '\0');
  P32(h, 0, 0xAFAE4453);
  P32(h, 4, next);
  P32(h, 8, prev);
  P32(h, 12, len);
  P32(h, 16, len);
  P32(h, 20, clen);
  P16(h, 24, type);
  return h;
}

struct SqImage {
  std::string sqd, sqi;
  std::vector<uint32_t> frames;  // offset of each message's frame
};

// Header fields at their offsets.
enum : size_t {
  kNumMsg = 4,
  kHighMsg = 8,
  kUid = 20,
  kBegin = 104,
  kLast = 108,
  kFree = 112,
  kLastFree = 116,
  kEnd = 120,
  kSzSqhdr = 130
};

// A base holding msgs in one message chain, in index order; uid is the next id.
inline SqImage BuildBase(const std::vector<SqMsg>& msgs, uint32_t uid = 100) {
  SqImage img;
  img.sqd.assign(256, '\0');
  P16(img.sqd, 0, 256);
  P16(img.sqd, kSzSqhdr, 28);
  PText(img.sqd, 24, 80, "netmail");
  std::vector<std::string> bodies;
  uint32_t pos = 256;
  for (const auto& m : msgs) {
    img.frames.push_back(pos);
    std::string data = Xmsg(m) + (m.ctrl.empty() ? "" : m.ctrl + std::string(1, '\0')) + m.body;
    bodies.push_back(data);
    pos += 28 + static_cast<uint32_t>(data.size());
  }
  uint32_t n = static_cast<uint32_t>(msgs.size());
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t next = i + 1 < n ? img.frames[i + 1] : 0;
    uint32_t prev = i > 0 ? img.frames[i - 1] : 0;
    uint32_t clen = msgs[i].ctrl.empty() ? 0 : static_cast<uint32_t>(msgs[i].ctrl.size() + 1);
    img.sqd +=
        FrameHdr(next, prev, static_cast<uint32_t>(bodies[i].size()), clen, msgs[i].frame_type) +
        bodies[i];
    std::string r(12, '\0');
    P32(r, 0, img.frames[i]);
    P32(r, 4, i + 1);
    img.sqi += r;
  }
  P32(img.sqd, kNumMsg, n);
  P32(img.sqd, kHighMsg, n);
  P32(img.sqd, kUid, uid);
  P32(img.sqd, kBegin, n ? img.frames[0] : 0);
  P32(img.sqd, kLast, n ? img.frames[n - 1] : 0);
  P32(img.sqd, kEnd, pos);
  return img;
}

inline void WriteBase(const std::string& base, const SqImage& img) {
  WriteFileBytes(base + ".SQD", img.sqd);
  WriteFileBytes(base + ".SQI", img.sqi);
}

// A base as a tosser using the public MSGAPI library leaves it: control information
// stored without its closing NUL (clen is the string's length), message frames in space
// taken over from earlier free frames (longer than their message, and in another order
// in the file than in the chain), a free chain of two frames, index hashes with bit 31
// set, and two empty index records past the count, written as 00000000 FFFFFFFF FFFFFFFF.
inline SqImage BuildTosserBase(const std::vector<SqMsg>& msgs, uint32_t uid = 500) {
  constexpr uint32_t kSlack = 40;  // what a reused frame holds beyond its message
  SqImage img;
  img.sqd.assign(256, '\0');
  P16(img.sqd, 0, 256);
  P16(img.sqd, kSzSqhdr, 28);
  PText(img.sqd, 24, 80, "netmail");
  size_t n = msgs.size();
  std::vector<std::string> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = Xmsg(msgs[i]) + msgs[i].ctrl + msgs[i].body;
  // File order: message 1, a free frame, message 0, messages 2.., a free frame.
  std::vector<int> order;
  if (n > 1) order.push_back(1);
  order.push_back(-1);
  if (n > 0) order.push_back(0);
  for (size_t i = 2; i < n; ++i) order.push_back(static_cast<int>(i));
  order.push_back(-2);
  img.frames.assign(n, 0);
  uint32_t free1 = 0, free2 = 0, pos = 256;
  for (int k : order) {
    if (k < 0) {
      (k == -1 ? free1 : free2) = pos;
      pos += 28 + 64;
    } else {
      img.frames[static_cast<size_t>(k)] = pos;
      pos += 28 + static_cast<uint32_t>(data[static_cast<size_t>(k)].size()) + kSlack;
    }
  }
  img.sqd.resize(pos, '\0');
  for (size_t i = 0; i < n; ++i) {
    uint32_t next = i + 1 < n ? img.frames[i + 1] : 0;
    uint32_t prev = i > 0 ? img.frames[i - 1] : 0;
    std::string h = FrameHdr(next, prev, static_cast<uint32_t>(data[i].size()),
                             static_cast<uint32_t>(msgs[i].ctrl.size()), 0);
    P32(h, 12, static_cast<uint32_t>(data[i].size()) + kSlack);  // frame_length
    img.sqd.replace(img.frames[i], h.size(), h);
    img.sqd.replace(img.frames[i] + 28, data[i].size(), data[i]);
    std::string r(12, '\0');
    P32(r, 0, img.frames[i]);
    P32(r, 4, uid - static_cast<uint32_t>(n) + static_cast<uint32_t>(i));
    P32(r, 8, SquishHash(msgs[i].to) | (i % 2 ? 0x80000000u : 0));
    img.sqi += r;
  }
  img.sqd.replace(free1, 28, FrameHdr(free2, 0, 64, 0, 1));
  img.sqd.replace(free2, 28, FrameHdr(0, free1, 64, 0, 1));
  for (int i = 0; i < 2; ++i) {
    std::string r(12, '\xff');
    P32(r, 0, 0);
    img.sqi += r;
  }
  P32(img.sqd, kNumMsg, static_cast<uint32_t>(n));
  P32(img.sqd, kHighMsg, static_cast<uint32_t>(n));
  P32(img.sqd, kUid, uid);
  P32(img.sqd, kBegin, n ? img.frames[0] : 0);
  P32(img.sqd, kLast, n ? img.frames[n - 1] : 0);
  P32(img.sqd, kFree, free1);
  P32(img.sqd, kLastFree, free2);
  P32(img.sqd, kEnd, pos);
  return img;
}

// What is wrong with a base, read independently of the base routines; empty when nothing.
// The index and the header's count agree: every record before the count points at a
// message frame inside the file, no frame twice, and every record after it is empty.
// With `chains`, the message chain runs from begin_frame to last_frame through exactly
// the indexed frames and the free chain from free_frame to last_free_frame through free
// frames, both linked both ways.
// `interrupted` allows what a writer stopped at any moment leaves: a record right past
// the count for a message being added (pointing at or past end_frame), and records at
// the end of the count emptied by a removal whose header was not yet written.
inline std::string BaseProblems(const std::string& sqd, const std::string& sqi, bool chains,
                                bool interrupted = false) {
  if (sqd.size() < 256) return "data file shorter than its header";
  uint32_t count = G32(sqd, kNumMsg), end = G32(sqd, kEnd);
  size_t n = sqi.size() / 12;
  auto frame_ok = [&](uint32_t off, uint16_t type) {
    return off >= 256 && off + 28 <= sqd.size() && G32(sqd, off) == 0xAFAE4453 &&
           G16(sqd, off + 24) == type;
  };
  std::set<uint32_t> indexed;
  bool emptied = false;
  size_t batch =
      count;  // an interrupted add leaves the records of its batch right behind the count
  for (size_t i = 0; i < std::max<size_t>(count, n); ++i) {
    uint32_t off = i < n ? G32(sqi, i * 12) : 0;
    std::string at = "record " + std::to_string(i);
    if (i >= count) {
      if (off != 0 && !(interrupted && i == batch++ && off >= end))
        return at + " in use past the count";
      continue;
    }
    if (off == 0) {
      if (!interrupted) return at + " empty inside the count";
      emptied = true;
      continue;
    }
    if (emptied) return at + " in use after an emptied record";
    if (!frame_ok(off, 0)) return at + " not a message frame";
    if (!indexed.insert(off).second) return at + " points at a frame twice";
    if (G32(sqd, off + 16) < 238 || off + 28 + G32(sqd, off + 16) > sqd.size())
      return at + " message runs out of the file";
  }
  if (!chains) return "";
  auto walk = [&](const char* name, size_t first, size_t last, uint16_t type,
                  std::set<uint32_t>* seen) -> std::string {
    uint32_t at = G32(sqd, first), prev = 0, steps = 0;
    while (at != 0) {
      if (!frame_ok(at, type)) return std::string(name) + " chain leaves its frames";
      if (G32(sqd, at + 8) != prev) return std::string(name) + " chain not linked back";
      if (!seen->insert(at).second || ++steps > sqd.size()) return std::string(name) + " loops";
      prev = at;
      at = G32(sqd, at + 4);
    }
    if (G32(sqd, last) != prev) return std::string(name) + " chain ends elsewhere";
    return "";
  };
  std::set<uint32_t> msgs, frees;
  std::string p = walk("message", kBegin, kLast, 0, &msgs);
  if (p.empty()) p = walk("free", kFree, kLastFree, 1, &frees);
  if (p.empty() && msgs != indexed) return "message chain and index hold other frames";
  return p;
}

// A writer that adds a message to a base in the stages the public MSGAPI adds one in, on
// the files themselves, with the byte-0 lock of the data file (an fcntl lock of this
// process):
//   Reserve: under the lock, num_msg and high_msg go up by one and the message's index
//     record is written at the new last position with its unique id, no frame (offset 0)
//     and the hash 0xFFFFFFFF; the header's uid goes up; the lock is let go.
//   Place: under the lock, the frame is put at end_frame and linked after last_frame, and
//     the header written with last_frame and end_frame; the lock is let go.
//   WriteText, then WriteIndex, without the lock: the message header, control information
//     and text into the frame; the index record with the frame and the hash.
class StagedWriter {
 public:
  StagedWriter(std::string base, SqMsg m) : base_(std::move(base)), m_(std::move(m)) {
    data_ = Xmsg(m_) + (m_.ctrl.empty() ? "" : m_.ctrl + std::string(1, '\0')) + m_.body;
  }
  // Runs the next `n` stages (of four).
  void Stages(int n) {
    for (int i = 0; i < n && done_ < 4; ++i, ++done_) {
      if (done_ == 0) Reserve();
      if (done_ == 1) Place();
      if (done_ == 2) WriteText();
      if (done_ == 3) WriteIndex();
    }
  }
  uint32_t pos() const { return pos_; }
  uint32_t frame() const { return frame_; }

 private:
  struct Files {
    int sqd, sqi;
    std::string hdr;
  };
  Files Open(bool lock) {
    Files f{::open((base_ + ".SQD").c_str(), O_RDWR), ::open((base_ + ".SQI").c_str(), O_RDWR), ""};
    if (lock) Lock(f.sqd, F_WRLCK);
    f.hdr.assign(256, '\0');
    if (::pread(f.sqd, f.hdr.data(), 256, 0) != 256) f.hdr.clear();
    return f;
  }
  void Close(Files& f, bool unlock) {
    if (unlock) Lock(f.sqd, F_UNLCK);
    ::close(f.sqi);
    ::close(f.sqd);
  }
  static void Lock(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    (void)::fcntl(fd, F_SETLKW, &fl);
  }
  static void Write(int fd, const std::string& b, uint32_t at) {
    (void)!::pwrite(fd, b.data(), b.size(), at);
  }
  std::string Record(uint32_t off, uint32_t hash) const {
    std::string r(12, '\0');
    P32(r, 0, off);
    P32(r, 4, uid_);
    P32(r, 8, hash);
    return r;
  }
  void Reserve() {
    Files f = Open(true);
    pos_ = G32(f.hdr, kNumMsg);
    uid_ = G32(f.hdr, kUid);
    P32(f.hdr, kNumMsg, pos_ + 1);
    P32(f.hdr, kHighMsg, G32(f.hdr, kHighMsg) + 1);
    P32(f.hdr, kUid, uid_ + 1);
    Write(f.sqd, f.hdr, 0);
    Write(f.sqi, Record(0, 0xFFFFFFFF), pos_ * 12);
    Close(f, true);
  }
  void Place() {
    Files f = Open(true);
    frame_ = G32(f.hdr, kEnd);
    const uint32_t last = G32(f.hdr, kLast);
    Write(f.sqd,
          FrameHdr(0, last, static_cast<uint32_t>(data_.size()),
                   m_.ctrl.empty() ? 0 : static_cast<uint32_t>(m_.ctrl.size() + 1), 0),
          frame_);
    if (last) {
      std::string next(4, '\0');
      P32(next, 0, frame_);
      Write(f.sqd, next, last + 4);
    }
    if (!G32(f.hdr, kBegin)) P32(f.hdr, kBegin, frame_);
    P32(f.hdr, kLast, frame_);
    P32(f.hdr, kEnd, frame_ + 28 + static_cast<uint32_t>(data_.size()));
    Write(f.sqd, f.hdr, 0);
    Close(f, true);
  }
  void WriteText() {
    Files f = Open(false);
    Write(f.sqd, data_, frame_ + 28);
    Close(f, false);
  }
  void WriteIndex() {
    Files f = Open(false);
    Write(f.sqi, Record(frame_, SquishHash(m_.to)), pos_ * 12);
    Close(f, false);
  }

  std::string base_;
  SqMsg m_;
  std::string data_;
  int done_ = 0;
  uint32_t pos_ = 0, uid_ = 0, frame_ = 0;
};

// What a reader of the base that follows the chains, as the public MSGAPI does, finds
// wrong; empty when nothing. Walking next_frame from begin_frame gives exactly the frames
// of index records [0, num_msg), in index order, each linked back to the one before, and
// ends at last_frame; walking from free_frame gives free frames, linked back, ending at
// last_free_frame; every frame lying back to back from the base header to end_frame is in
// one of the two chains (a validator refuses an unlinked frame; a tool that rebuilds a
// base by scanning frames would bring it back); and the data file ends at end_frame.
inline std::string MsgApiProblems(const std::string& sqd, const std::string& sqi) {
  if (sqd.size() < 256) return "data file shorter than its header";
  const uint32_t count = G32(sqd, kNumMsg), end = G32(sqd, kEnd);
  std::vector<uint32_t> index;
  for (uint32_t i = 0; i < count; ++i) {
    if ((i + 1) * 12 > sqi.size()) return "index shorter than the count";
    index.push_back(G32(sqi, i * 12));
  }
  std::set<uint32_t> chained;
  auto walk = [&](const char* name, size_t first, size_t last, uint16_t type,
                  std::vector<uint32_t>& out) -> std::string {
    uint32_t at = G32(sqd, first), prev = 0;
    while (at != 0) {
      if (at < 256 || at + 28 > sqd.size() || G32(sqd, at) != 0xAFAE4453)
        return std::string(name) + " chain leads to no frame at " + std::to_string(at);
      if (G16(sqd, at + 24) != type)
        return std::string(name) + " chain holds a frame of type " +
               std::to_string(G16(sqd, at + 24)) + " at " + std::to_string(at);
      if (G32(sqd, at + 8) != prev)
        return std::string(name) + " chain: frame at " + std::to_string(at) + " points back to " +
               std::to_string(G32(sqd, at + 8)) + ", not " + std::to_string(prev);
      if (!chained.insert(at).second)
        return std::string(name) + " chain meets the frame at " + std::to_string(at) + " twice";
      out.push_back(at);
      prev = at;
      at = G32(sqd, at + 4);
    }
    if (G32(sqd, last) != prev)
      return std::string(name) + " chain ends elsewhere than the header says";
    return "";
  };
  std::vector<uint32_t> msgs, frees;
  std::string p = walk("message", kBegin, kLast, 0, msgs);
  if (p.empty()) p = walk("free", kFree, kLastFree, 1, frees);
  if (!p.empty()) return p;
  if (msgs != index) {
    std::string got, want;
    for (uint32_t m : msgs) got += " " + std::to_string(m);
    for (uint32_t m : index) want += " " + std::to_string(m);
    return "message chain gives" + got + ", the index" + want;
  }
  for (uint32_t at = 256; at < end;) {
    if (at + 28 > sqd.size() || G32(sqd, at) != 0xAFAE4453)
      return "no frame at " + std::to_string(at) + " before end_frame";
    if (!chained.count(at)) return "frame at " + std::to_string(at) + " in no chain";
    at += 28 + G32(sqd, at + 12);
    if (at > end) return "frame runs past end_frame";
  }
  if (sqd.size() != end) return "data file is not end_frame bytes long";
  return "";
}

}  // namespace orvek::testing
