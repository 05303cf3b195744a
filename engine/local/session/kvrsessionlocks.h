// The reports a local session gives of itself: the locks it holds and how the buffer caches of its
// open tables perform, one entry per lock or per buffer manager. The session owns the entries; a
// reader fills them, reads them and clears them again while holding the session's lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/kvrcommon.h"

namespace kvr {

// Lock types of a lock report entry: the lock-state flags of an object, and row locks.
constexpr int32_t KVRReportShared = 1;
constexpr int32_t KVRReportExclusive = 2;
constexpr int32_t KVRReportRead = 3;
constexpr int32_t KVRReportWrite = 4;
constexpr int32_t KVRReportTransaction = 5;
constexpr int32_t KVRReportRow = 6;

// How long a reader waits for another session's lock before giving up on its report (error 506).
constexpr uint32_t KVRSessionReportWait = 30000;

// Reports grow by this many entries at a time and never shrink.
constexpr int32_t KVRReportGrowth = 256;

// One lock of a session.
struct TKVRLock {
  std::u16string DatabaseName;
  // The locked object; for a row lock its table.
  std::u16string ObjectName;
  // The object's type name with every word capitalised ("Table", "Temporary Table").
  std::u16string ObjectType;
  int32_t LockType = 0;
  // The row number of a row lock; 0 for other locks.
  int32_t Number = 0;
};

// The buffer cache of one file of an open table.
struct TKVRStatistics {
  std::u16string DatabaseName;
  std::u16string TableName;
  // "Row", "Index Page", "BLOB Block" or "Published Updates Log Block".
  std::u16string BufferManagerName;
  // Buffer size times the largest / the current number of cached buffers, in bytes.
  int32_t MaxBufferSize = 0;
  int32_t CurrentBufferSize = 0;
  int64_t Hits = 0;
  int64_t Misses = 0;
  // Hits / (Hits + Misses) rounded to 2 decimals; 0 without requests.
  Currency HitRatio;
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
};

}  // namespace kvr
