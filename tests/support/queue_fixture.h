// Forward queue records and a run state that loads them, for the tests of loading the
// queue: the queue module's own and those of the configuration that names the queue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvek/core/address.h"
#include "orvek/core/queuefile.h"
#include "orvek/core/records.h"
#include "tests/support/fake_env.h"
#include "tests/support/test_util.h"

namespace orvek::testing {

inline areafwrd_t Record(const std::string& name, bool deleted, uint16_t up) {
  areafwrd_t r;
  r.deleted = deleted ? 1 : 0;
  r.name = name;
  r.desc = "Description of " + name;
  r.uplink = {2, 280, up, 0};
  r.mynode = {2, 280, 1, 0};
  r.downlink = {2, 280, 5, 3};
  r.user = "Jane Doe";
  r.callednode = {2, 280, 2, 0};
  r.areafix = "AreaFix";
  return r;
}

inline std::string Bytes(const areafwrd_t& r) {
  unsigned char b[kQueRecLen];
  r.Encode(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

class LoadQue : public ::testing::Test {
 protected:
  std::vector<std::string> Pending() {
    std::vector<std::string> v;
    for (que_t* q = o.rec.mque.next; q; q = q->next)
      v.push_back(std::to_string(q->pos) + " " + q->name.str() + " " + pnode(q->uplink) + " " +
                  pnode(q->mynode));
    return v;
  }
  TempDir dir;
  FakeEnv env;
  Orvek o{env};
};

}  // namespace orvek::testing
