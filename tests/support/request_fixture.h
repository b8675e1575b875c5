// A small hub in memory with a *.MSG netmail directory, for the request tests: replies are
// read back from the directory and compared byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "orvek/core/address.h"
#include "orvek/output/writer.h"
#include "orvek/platform/text.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace orvek::testing {

class Hub : public ::testing::Test {
 protected:
  Hub() : o(env) {
    net = dir / "net";
    ::mkdir(net.c_str(), 0755);
    o.rec.nets[0].netmail = net;
    o.rec.nets[0].MSGNUM = 3;
    o.rec.maxnets = 1;
    o.cfg.mynode[0] = {2, 280, 1, 0};
  }
  node* Node(fidonode a, const char* password = "", const char* groups = "") {
    node* n = newnode(o, last);
    last = n;
    n->node[0] = a;
    n->password = password;
    n->groups = groups;
    return n;
  }
  echoarea* Area(const char* tag, const char* desc = "", char group = 0) {
    echoarea* a = newarea(o, tag, lastarea, false);
    lastarea = a;
    a->shortdesc = desc;
    a->group = group;
    return a;
  }
  // What `fn` writes into an open message, without header or kludges.
  std::string Capture(const std::function<void(const msgfile&)>& fn) {
    fidomsg m;
    uint32_t num = o.rec.nets[0].MSGNUM;
    msgfile f = initmsg(o, m, "", "", "", 0);
    fn(f);
    closemsg(o, f);
    return ReadFile(net + "/" + std::to_string(num) + ".MSG");
  }
  std::string Msg(int num) { return ReadFile(net + "/" + std::to_string(num) + ".MSG"); }
  std::string Path(const std::string& name) { return dir / name; }

  TempDir dir;
  std::string net;
  FakeEnv env;
  Orvek o;
  node* last = nullptr;
  echoarea* lastarea = nullptr;
};

// The attribute bit of a message written on this system.
inline constexpr uint16_t kLocalAttr = 0x0100;

// The 190-byte header of a reply as the writer makes it at the fixed clock.
inline std::string Header(const char* from, const char* to, const char* subject, fidonode orig,
                          fidonode dest, uint16_t attr) {
  fidomsg m;
  m.from = from;
  m.to = to;
  m.subject = subject;
  m.date = "05 Mar 93  09:07:03";
  setorig(m, orig);
  setdest(m, dest);
  m.attribute = static_cast<int16_t>(attr | kLocalAttr);  // the writer marks its messages Local
  unsigned char b[kFidoMsgSize];
  EncodeFidoMsg(m, b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// MSGID and PID kludges of message number `num` (the serial is the clock plus the next
// number) from `orig`.
inline std::string Kludges(const std::string& orig, uint32_t num) {
  return "\x01MSGID: " + orig + strf(" %08x", static_cast<unsigned>(731322423u + num + 1)) +
         "\r\x01PID: ORVEK " + kVersionText + "\r";
}

inline const std::string kTear = "\r--- Orvek v" + kVersionText + "\r";

}  // namespace orvek::testing
