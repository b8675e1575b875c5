// MSGID serials that no other message of the hub has had: each one above every serial
// issued before, in any netmail area, in this run or an earlier one, and never below the
// serial the writer proposes (the clock plus a number of the area). What was issued is
// kept between runs by a store the run driver gives (driver/runctl.h); without one,
// serials differ within the run only.
#pragma once

#include <cstdint>

namespace orvek {

class MsgSerials {
 public:
  // Keeps, between runs, a serial that every serial issued so far lies below.
  class Store {
   public:
    virtual ~Store() = default;
    // The serial kept; 0 when none is (or it cannot be read).
    virtual uint32_t Load() = 0;
    // Keeps `next`. False when it could not be kept.
    virtual bool Save(uint32_t next) = 0;
  };

  // Serials are kept ahead in blocks: one write of the store per this many messages.
  static constexpr uint32_t kBlock = 256;

  void SetStore(Store* store) { store_ = store; }
  // The serial of a new message: `least`, or one above the last issued when that is more.
  uint32_t Next(uint32_t least);
  // At the end of a run: keeps exactly what was issued (the block kept ahead is given
  // back, so that serials stay close to the clock).
  void Finish();

 private:
  Store* store_ = nullptr;
  bool loaded_ = false;
  bool issued_ = false;
  uint32_t next_ = 0;  // no serial below it may be issued
  uint32_t kept_ = 0;  // what the store holds
};

}  // namespace orvek
