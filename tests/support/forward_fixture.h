// A hub with a forward queue and uplinks' forward lists, for the tests of forwarding: the
// forward module's own and those of what a request for an unknown area forwards.
#pragma once

#include <string>
#include <vector>

#include "orvek/core/queuefile.h"
#include "orvek/forward/forward.h"
#include "tests/support/request_fixture.h"

namespace orvek::testing {

class Forward : public Hub {
 protected:
  Forward() {
    o.cfg.fwrdque = Path("fwd.que");
    req.from = "Joe Downlink";
    req.to = "AreaFix";
    req.origzone = 2, req.orignet = 280, req.orignode = 5;
    req.destzone = 2, req.destnet = 280, req.destnode = 1;
    o.cur.MSG = &req;
  }
  // An uplink with one forward list holding `lines`.
  node* Uplink(fidonode a, const std::string& list, const std::string& lines) {
    node* n = Node(a);
    n->flags = 0x8001;
    aforward_t* fw = newafwrd(o, n);
    fw->fn = Path(list);
    fw->password = "UPPASS";
    fw->node = {2, 280, 1, 0};
    WriteFile(Path(list), lines);
    return n;
  }
  static std::string Record(char deleted, const std::string& name) {
    areafwrd_t r;
    r.deleted = static_cast<uint8_t>(deleted);
    r.name = name;
    unsigned char b[kQueRecLen];
    r.Encode(b);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
  }
  std::vector<areafwrd_t> Queue() {
    std::string q = ReadFile(o.cfg.fwrdque);
    std::vector<areafwrd_t> v;
    for (size_t i = 0; i + kQueRecLen <= q.size(); i += kQueRecLen) {
      areafwrd_t r;
      r.Decode(reinterpret_cast<const unsigned char*>(q.data() + i));
      v.push_back(r);
    }
    return v;
  }
  fidomsg req;
};

}  // namespace orvek::testing
