// The forward-queue file: a headerless sequence of 256-byte records, one per request for an
// area that was passed on to an uplink and is not settled yet. Integers are little-endian
// uint16; texts are NUL-terminated and NUL-padded.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "orvek/core/records.h"

namespace orvek {

inline constexpr size_t kQueRecLen = 256;

struct areafwrd_t {
  uint8_t deleted = 0;  // 0 = pending; anything else = deleted (we write 1)
  Field<48> name;
  Field<80> desc;
  fidonode uplink;
  fidonode mynode;
  fidonode downlink;
  Field<36> user;
  fidonode callednode;
  Field<16> areafix;                // all zero in records added by orvekpend
  std::array<uint8_t, 43> fluff{};  // reserved; kept as read so copies stay byte-exact

  // The one codec of the record, field by field at the file's offsets.
  void Encode(unsigned char out[kQueRecLen]) const;
  void Decode(const unsigned char in[kQueRecLen]);
};

// Loads the pending records of `fwrdque` into `mque`, in file order, each with its byte
// offset, and reads the whole file into o.cache.queindex. A missing file loads nothing; a
// partial record at the end is ignored. Every load starts the list afresh, so loading
// twice rebuilds the same list.
void loadque(Orvek& o);

// Brings o.cache.queindex up to date with `fwrdque`, open as fd: only the records appended since
// it was last read are read (the whole file when it is another file or has shrunk).
// Returns where a record added at the end goes: after the last whole record of the file.
int64_t syncque(Orvek& o, int fd);
// Reads `fwrdque` into o.cache.queindex unless it has been read already.
void readyque(Orvek& o);

// Keeps o.cache.queindex in step with a record written at pos, or with the record at pos
// (as it was written) marked deleted.
void quenote(Orvek& o, int64_t pos, const areafwrd_t& rec);
void queforget(Orvek& o, int64_t pos, const areafwrd_t& rec);
// A record that waits for the save point to be written (o.deferred.queplanned) counts as pending
// meanwhile, also after the file has been read again: planned, given up, and written at pos.
void queplan(Orvek& o, const areafwrd_t& rec);
void queunplan(Orvek& o, const areafwrd_t& rec);
void queplaced(Orvek& o, int64_t pos, const areafwrd_t& rec);

// Whether a pending record names `area` (case ignored), and whether one does for
// `downlink` too.
bool quepending(const Orvek& o, const std::string& area);
bool queasked(const Orvek& o, const std::string& area, const fidonode& downlink);

// Reads the queue record at byte offset `pos` of the open queue file. False when no whole
// record is there.
bool readque(Orvek& o, int fd, int64_t pos, areafwrd_t& rec);

// The queue file is written here alone, always under the lock of the whole file: orvekpend
// and a second run write it too.

// The queue file opened for writing (made when missing) and locked, or -1 with the failure
// logged.
int OpenQueue(Orvek& o);
// Writes the queue record of a forward: at the first deleted record's place that is still a
// deleted record (another program may have reused or moved it since the file was read),
// else after the last whole record (a partial record at the end is not a record, and
// records that could not be read are not written over). False when it could not be written
// whole (logged; nothing of it stays).
bool PlaceRecord(Orvek& o, const areafwrd_t& rec);
// Finds the pending record of `want` (the same area, uplink, own address and downlink) in
// the queue file open as fd: at `pos`, where the run found it, else the first one in file
// order, since orvekpend may have moved it (PRUNE, DEL) since the file was read. Returns its
// place with the record in `got`; -1 when none is there, -2 when the file could not be read.
int64_t FindRecord(Orvek& o, int fd, int64_t pos, const areafwrd_t& want, areafwrd_t& got);
// Marks the queue record `rec`, found at `pos` when the run read it, done: its first byte
// becomes 1, under the file's lock, wherever it stands now. A failure is logged; the
// record then stays pending and is confirmed again in the next run. A record no longer
// pending (marked or removed by another program meanwhile) is left alone.
void markdone(Orvek& o, int32_t pos, const areafwrd_t& rec);

}  // namespace orvek
