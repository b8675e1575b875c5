// Test helpers for message bases: a temporary directory, whole-file reads and writes, and
// a Squish base built byte by byte from the format description (independent of the base
// routines), so tests can compare the routines' files with expected bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvek/platform/bytes.h"
#include "tests/test_util.h"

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

}  // namespace orvek::testing
