// Record access to an open forward-queue file.
#pragma once

#include <sys/types.h>

#include <string>

#include "queue_record.h"

namespace orvekpend {

class QueueFile {
 public:
  // Opens for reading and writing; ok() tells whether that worked.
  explicit QueueFile(const std::string& path);
  ~QueueFile();
  QueueFile(const QueueFile&) = delete;
  QueueFile& operator=(const QueueFile&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Takes an fcntl write lock on the whole file, as orvek does before it adds a record,
  // waiting up to wait_seconds for another holder. Closing the file gives it up.
  bool lock(int wait_seconds);

  enum class Read { kRecord, kEnd, kError };
  // Reads the record at byte offset `at`.  A record cut short by the end of
  // the file is not a record: kEnd.
  Read read(off_t at, RecordBytes& out);

  bool write(off_t at, const RecordBytes& rec);
  bool markdeleted(off_t at);
  // Number of whole records; -1 when the length cannot be had.
  off_t records();
  bool truncate(off_t length);
  // Closes the file; false when a late write error shows up.
  bool close();

 private:
  bool writeall(off_t at, const uint8_t* p, size_t n);
  int fd_ = -1;
};

}  // namespace orvekpend
