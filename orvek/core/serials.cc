#include "orvek/core/serials.h"

#include <algorithm>
#include <cstdint>

namespace orvek {

uint32_t MsgSerials::Next(uint32_t least) {
  if (!loaded_) {
    loaded_ = true;
    if (store_) next_ = kept_ = store_->Load();
  }
  const uint32_t serial = std::max(least, next_);
  next_ = serial + 1;
  issued_ = true;
  // The store holds a serial above this one before the message carrying it is written: a
  // run that is killed later has kept every serial it used.
  if (store_ && next_ > kept_) {
    const uint32_t ahead = next_ <= UINT32_MAX - kBlock ? next_ + kBlock : UINT32_MAX;
    if (store_->Save(ahead))
      kept_ = ahead;
    else
      store_ = nullptr;  // said once by the store; the run goes on with what it knows
  }
  return serial;
}

void MsgSerials::Finish() {
  if (store_ && issued_ && kept_ != next_ && store_->Save(next_)) kept_ = next_;
}

}  // namespace orvek
