// MSGID serials kept across runs: what is stored before a serial is used, and what a run
// that is killed leaves for the next.
#include "orvek/core/serials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek {
namespace {

// A store in memory that records what it was asked to keep.
class Kept : public MsgSerials::Store {
 public:
  uint32_t value = 0;
  bool fails = false;
  std::vector<uint32_t> saves;
  uint32_t Load() override { return value; }
  bool Save(uint32_t next) override {
    saves.push_back(next);
    if (fails) return false;
    value = next;
    return true;
  }
};

TEST(MsgSerials, EachAboveTheLastAndKeptBeforeItIsUsed) {
  Kept store;
  store.value = 1000;
  {
    MsgSerials s;
    s.SetStore(&store);
    EXPECT_EQ(s.Next(10), 1000u);    // below what an earlier run issued
    EXPECT_EQ(s.Next(5000), 5000u);  // the writer's own when it is higher
    EXPECT_EQ(s.Next(4000), 5001u);  // another area's, lower again
    // Every serial used was kept before it went out, a block ahead.
    ASSERT_EQ(store.saves,
              (std::vector<uint32_t>{1001 + MsgSerials::kBlock, 5001 + MsgSerials::kBlock}));
    for (uint32_t i = 0; i < MsgSerials::kBlock; ++i) s.Next(0);
    EXPECT_EQ(store.saves.size(), 3u);
    // A run killed here leaves what it kept: the next run starts above every serial used.
  }
  MsgSerials next;
  next.SetStore(&store);
  EXPECT_GT(next.Next(0), 5001u + MsgSerials::kBlock);
  // A run that ends keeps exactly what it issued.
  const uint32_t last = next.Next(0);
  next.Finish();
  EXPECT_EQ(store.value, last + 1);
}

TEST(MsgSerials, WithoutAStoreOrWhenItFailsTheRunsOwnStillDiffer) {
  Kept failing;
  failing.fails = true;
  for (Kept* store : {static_cast<Kept*>(nullptr), &failing}) {
    MsgSerials s;
    s.SetStore(store);
    EXPECT_EQ(s.Next(7), 7u);
    EXPECT_EQ(s.Next(7), 8u);
    EXPECT_EQ(s.Next(3), 9u);
    s.Finish();
  }
  EXPECT_EQ(failing.saves.size(), 1u);  // given up after the first failure
}

}  // namespace
}  // namespace orvek
