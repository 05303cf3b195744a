// Cursor streams: the binary form in which the rows a local cursor shows move to another cursor (the
// data-access components' save and load, the cache of cached updates, the database server). The
// writer and reader below carry the stream's blocks; the cursor's SaveToStream and LoadFromStream
// (kvrcursorstream.cpp) fill and empty them. One thread at a time, the cursor's.
//
// Format (all integers little-endian; "Integer" is a signed 32-bit number):
//   [Integer S]         only when written with WriteSize: the bytes of every block that follows. The
//                       reader never reads it; a caller that asked for it passes S as BytesToLoad.
//   blocks              each an Integer L > 0, then L bytes of content. A row never spans two blocks.
//   block 1, L = 24     16 bytes: the MD5 digest of the engine signature;
//                       8 bytes: the engine version as a Currency (ten-thousandths), 23800 = 2.38.
//   block 2             Integer N >= 1, then N counted strings: the names of the cursor's columns
//                       1..N in order (column 0, "__RowID", is never written).
//   blocks 3...         rows: N values each, in the order of block 2, nothing between rows. A block
//                       is closed once it holds more than 65,536 bytes, or after the last row; no
//                       rows, no row block.
//   counted string      Integer count, then the characters: 2 bytes UTF-16LE each on a Unicode
//                       cursor; on an ANSI cursor one byte each (names in the default code page,
//                       values in their column's code page). The stream carries no mark of its
//                       character set: writer and reader must share it.
//   value               null flag 1 byte (1 NULL, nothing follows), then the value's stream form by
//                       the column's type (kvrvalue.h); a Decimal is rounded to the reading column's
//                       scale.
// Example, Unicode cursor over (__RowID, A INTEGER) with one row A = 7, without WriteSize:
//   18 00 00 00 | <16 digest bytes> | f8 5c 00 00 00 00 00 00
//   0a 00 00 00 | 01 00 00 00 | 01 00 00 00 41 00
//   05 00 00 00 | 00 07 00 00 00
//
// Soundness: the reader checks every length against the bytes it announced and the bytes that arrive.
// A stream that ends inside a block or a block length, before BytesToLoad, with a block length of 0
// or less, or with a value reaching past its block is refused with 1003 "The stream data is truncated
// or invalid" before the row concerned is inserted; the load runs as one batch that is then aborted.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/base/kvrcommon.h"
#include "platform/rtl/rtlcurrency.h"

namespace kvr {

class TKVRLocalCursor;

// Function codes under which failing stream and cached-update operations are logged.
constexpr int32_t KVRFunctionLoadFromStream = 240;
constexpr int32_t KVRFunctionSaveToStream = 241;
constexpr int32_t KVRFunctionStartCachedUpdates = 242;
constexpr int32_t KVRFunctionApplyCachedUpdates = 243;
constexpr int32_t KVRFunctionCancelCachedUpdates = 244;

// A row block is closed once its content passes this many bytes.
constexpr int32_t KVRCursorStreamBlockSize = 65536;
// The header block: 16 digest bytes and the 8-byte version.
constexpr int32_t KVRCursorStreamHeaderSize = 24;
constexpr Currency KVRCursorStreamVersion = Currency::FromRaw(23800);

// Texts of error 1003.
constexpr const char16_t* SKVRStreamWriteFailed = u"The stream data could not be written";
constexpr const char16_t* SKVRStreamTruncated = u"The stream data is truncated or invalid";
constexpr const char16_t* SKVRStreamSignatureInvalid = u"The stream signature is invalid";
constexpr const char16_t* SKVRStreamColumnCountInvalid = u"The stream column count is invalid";

// Writes the blocks of one stream to a destination. Failures go through the cursor's RaiseStreamError.
class TKVRCursorStreamWriter {
 public:
  // With WriteSize an Integer 0 is written at the destination's position as the size placeholder.
  TKVRCursorStreamWriter(TKVRLocalCursor& Cursor, TKVRStream& Destination, bool WriteSize);
  TKVRCursorStreamWriter(const TKVRCursorStreamWriter&) = delete;
  TKVRCursorStreamWriter& operator=(const TKVRCursorStreamWriter&) = delete;

  // The work buffer, in the cursor's character set, which the next block is built in.
  TKVRMemoryStream& Buffer() { return FBuffer; }
  // Writes the work buffer as one block (length, then content) and empties it; an empty buffer
  // writes nothing. "The stream data could not be written" when the destination takes fewer bytes.
  void WriteStreamBlock();
  // The bytes of the blocks written so far, their lengths included.
  int64_t Total() const { return FTotal; }
  // With WriteSize: the placeholder becomes Total and the destination's position is put back after
  // the last block, also when that write fails. Nothing otherwise.
  void WriteSizePrefix();

 private:
  void Put(const void* Data, int32_t Count);

  TKVRLocalCursor& FCursor;
  TKVRStream& FDestination;
  TKVRMemoryStream FBuffer;
  bool FWriteSize;
  int64_t FSizePosition = 0;
  int64_t FTotal = 0;
};

// Reads the blocks of one stream from a source, never past the bytes the caller announced.
class TKVRCursorStreamReader {
 public:
  // BytesToLoad 0: up to the end of the source. A negative count is refused at the first block.
  TKVRCursorStreamReader(TKVRLocalCursor& Cursor, TKVRStream& Source, int64_t BytesToLoad);
  TKVRCursorStreamReader(const TKVRCursorStreamReader&) = delete;
  TKVRCursorStreamReader& operator=(const TKVRCursorStreamReader&) = delete;

  // The work buffer holding the last block read, at its start.
  TKVRMemoryStream& Buffer() { return FBuffer; }
  // The next block into the work buffer; its length. 0 once the announced bytes are consumed, which
  // Required refuses. Every shortfall (a length or content cut off, a length of 0 or less or past the
  // announced bytes) raises "The stream data is truncated or invalid".
  int32_t ReadStreamBlock(bool Required);
  // Raises "The stream data is truncated or invalid" unless Count bytes remain in the block.
  void Need(int64_t Count);
  void RaiseTruncated();

 private:
  TKVRLocalCursor& FCursor;
  TKVRStream& FSource;
  TKVRMemoryStream FBuffer;
  int64_t FBytesToLoad;
  int64_t FConsumed = 0;
};

}  // namespace kvr
