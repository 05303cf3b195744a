/*
 * Stores each file's contents in separately allocated blocks and serves reads and writes by
 * walking an offset through them, one piece per block. The public Read and Write overloads forward
 * to ReadBytes and WriteBytes, which take the file section. A write past the end goes through
 * GrowForWrite, which gets storage, clears a gap and only then raises FFileSize. BytesInMemory and
 * RoomInPlace hand out pointers into a block that outlast the section, so a caller may use them
 * only until the blocks are freed by a size of 0 or the file's end.
 */
#include "engine/base/kvrmemfilemgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os/ossystem.h"

namespace kvr {

namespace {

// Widened to 64 bits so that offset arithmetic and the std::min calls work in one type.
constexpr int64_t BlockSize = KVRMemoryFileBlockSize;

// A failed transfer reports its cause the way an operating-system file does.
int32_t TransferRefused(int32_t Code) {
  OSSetLastError(Code);
  return -1;
}

}  // namespace

TKVRMemoryFile::TKVRMemoryFile(TKVRFileManager* Owner, std::u16string AFileName, TKVRFileOptions AOptions)
    : TKVRFile(Owner, std::move(AFileName), AOptions) {}

TKVRMemoryFile::~TKVRMemoryFile() = default;

int64_t TKVRMemoryFile::TotalBufferSize() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FTotalBufferSize;
}

// The caller holds the file section, as for the other private helpers that grow or clear storage.
// A smaller nonzero Size changes nothing.
void TKVRMemoryFile::AllocateBlocks(int64_t Size) {
  if (Size <= 0) {
    FBuffers.clear();
    // Clearing frees the blocks but keeps the vector's own array; this asks for that back too.
    FBuffers.shrink_to_fit();
    FTotalBufferSize = 0;
    return;
  }
  // Rounds up to whole blocks: 1 and 16,384 both give 16,384, while 16,385 gives 32,768.
  const int64_t Rounded = (Size + BlockSize - 1) / BlockSize * BlockSize;
  if (FTotalBufferSize >= Rounded) return;
  // Every block is had before any is added: a failure leaves the storage as it was.
  FBuffers.reserve(static_cast<size_t>(Rounded / BlockSize));
  std::vector<std::unique_ptr<uint8_t[]>> Added(
      static_cast<size_t>((Rounded - FTotalBufferSize) / BlockSize));
  for (std::unique_ptr<uint8_t[]>& Block : Added)
    Block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(BlockSize));
  // The room reserved above means no push can fail halfway. Only the pointers move, so addresses
  // inside existing blocks stay valid.
  for (std::unique_ptr<uint8_t[]>& Block : Added) FBuffers.push_back(std::move(Block));
  FTotalBufferSize = Rounded;
}

void TKVRMemoryFile::GrowForWrite(int64_t Offset, int64_t End) {
  AllocateBlocks(End);
  // With a size of 100 and a write at 250, bytes 100 to 249 are cleared; the write itself stores
  // the rest.
  if (Offset > FFileSize) ClearStoredBytes(FFileSize, Offset);
  FFileSize = End;
}

void TKVRMemoryFile::ClearStoredBytes(int64_t From, int64_t To) {
  if (To > FTotalBufferSize) To = FTotalBufferSize;
  while (From < To) {
    const int64_t InBlock = From % BlockSize;
    // Stops at the block's end or at To: clearing 16,000 to 40,000 takes pieces of 384, 16,384 and
    // 7,232 bytes.
    const int64_t Piece = std::min(BlockSize - InBlock, To - From);
    std::memset(FBuffers[static_cast<size_t>(From / BlockSize)].get() + InBlock, 0, static_cast<size_t>(Piece));
    From += Piece;
  }
}

int64_t TKVRMemoryFile::GetFileSize() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FFileSize;
}

void TKVRMemoryFile::SetFileSize(int64_t Value) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (Value < 0) Value = 0;
  // Storage comes before the size, so an allocation that throws leaves the old size standing.
  AllocateBlocks(Value);
  // Whatever the stored bytes past the old end hold (cut off before, or never written) reads as zeros.
  if (Value > FFileSize) ClearStoredBytes(FFileSize, Value);
  FFileSize = Value;
}

int64_t TKVRMemoryFile::GetFileCreated() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FFileCreated;
}

int64_t TKVRMemoryFile::GetFileModified() {
  TKVRCriticalSectionLock Guard(FileSection());
  return FFileModified;
}

std::unique_ptr<TKVRFileStream> TKVRMemoryFile::CreateNew() {
  TKVRCriticalSectionLock Guard(FileSection());
  // Emptying and the base's part share one hold of the section, so no transfer can slip in between
  // them.
  FFileSize = 0;
  AllocateBlocks(0);
  return TKVRFile::CreateNew();
}

int32_t TKVRMemoryFile::ReadBytes(int64_t Offset, int32_t Count, uint8_t* Buffer) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (Offset < 0 || Count < 1 || Offset >= FFileSize) return 0;
  // Subtracting from the size cannot overflow as Offset + Count could. With a size of 100, a read
  // of 32 bytes at 90 is cut to 10.
  if (Count > FFileSize - Offset) Count = static_cast<int32_t>(FFileSize - Offset);
  int64_t Position = Offset;
  int32_t Done = 0;
  while (Done < Count) {
    const int64_t InBlock = Position % BlockSize;
    // Ten bytes at offset 16,380 come as 4 from the first block and 6 from the second.
    const int32_t Piece = static_cast<int32_t>(std::min<int64_t>(BlockSize - InBlock, Count - Done));
    std::memcpy(Buffer + Done, FBuffers[static_cast<size_t>(Position / BlockSize)].get() + InBlock,
                static_cast<size_t>(Piece));
    Done += Piece;
    Position += Piece;
  }
  return Count;
}

int32_t TKVRMemoryFile::WriteBytes(int64_t Offset, int32_t Count, const uint8_t* Buffer) {
  if (Count < 1) return 0;
  // A negative offset would address memory before the first block.
  if (Offset < 0) return TransferRefused(EINVAL);
  // Tested by subtraction, so that the sum for End below cannot overflow.
  if (Offset > std::numeric_limits<int64_t>::max() - Count) return TransferRefused(EFBIG);
  TKVRCriticalSectionLock Guard(FileSection());
  const int64_t End = Offset + Count;
  // A write that ends within the file needs no growth: the blocks already cover it and the size
  // stays.
  if (End > FFileSize) GrowForWrite(Offset, End);
  int64_t Position = Offset;
  int32_t Done = 0;
  while (Done < Count) {
    const int64_t InBlock = Position % BlockSize;
    const int32_t Piece = static_cast<int32_t>(std::min<int64_t>(BlockSize - InBlock, Count - Done));
    std::memcpy(FBuffers[static_cast<size_t>(Position / BlockSize)].get() + InBlock, Buffer + Done,
                static_cast<size_t>(Piece));
    Done += Piece;
    Position += Piece;
  }
  return Count;
}

bool TKVRMemoryFile::WriteInPlace(int64_t Offset, int32_t Count, int32_t Piece, TKVRInPlaceFill Fill, void* Context) {
  // Refused before the section is taken or anything changes; unlike WriteBytes, this sets no error
  // code.
  if (Count < 1 || Piece < 1 || Count % Piece != 0 || Offset < 0 || Offset > std::numeric_limits<int64_t>::max() - Count)
    return false;
  TKVRCriticalSectionLock Guard(FileSection());
  const int64_t End = Offset + Count;
  // Fill stores every byte of each piece.
  if (End > FFileSize) GrowForWrite(Offset, End);
  // Allocated at the first piece that crosses a block border and reused for later ones.
  std::unique_ptr<uint8_t[]> Aside;
  for (int32_t I = 0; I < Count / Piece; ++I) {
    const int64_t Position = Offset + static_cast<int64_t>(I) * Piece;
    const int64_t InBlock = Position % BlockSize;
    // With pieces of 6,000 bytes from offset 0, the third covers 12,000 to 17,999 and crosses the
    // border at 16,384, so it takes the path below.
    if (InBlock + Piece <= BlockSize) {
      // Fill runs with the file section held and writes straight into the block.
      Fill(Context, I, FBuffers[static_cast<size_t>(Position / BlockSize)].get() + InBlock);
      continue;
    }
    // Across two blocks: filled aside, then copied in.
    if (!Aside) Aside = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Piece));
    Fill(Context, I, Aside.get());
    int32_t Done = 0;
    // A loop rather than two copies, since a piece longer than a block can touch more than two.
    while (Done < Piece) {
      const int64_t At = Position + Done;
      const int32_t Part = static_cast<int32_t>(std::min<int64_t>(BlockSize - At % BlockSize, Piece - Done));
      std::memcpy(FBuffers[static_cast<size_t>(At / BlockSize)].get() + At % BlockSize, Aside.get() + Done,
                  static_cast<size_t>(Part));
      Done += Part;
    }
  }
  return true;
}

const uint8_t* TKVRMemoryFile::BytesInMemory(int64_t Offset, int32_t& Count) {
  TKVRCriticalSectionLock Guard(FileSection());
  if (Offset < 0 || Count < 1 || Offset >= FFileSize) return nullptr;
  const int64_t InBlock = Offset % BlockSize;
  // Count tells the caller how much lies in one run: in a file of 20,000 bytes, asking for 9,000
  // at 16,000 gives 384, and the rest needs another call.
  Count = static_cast<int32_t>(std::min({static_cast<int64_t>(Count), FFileSize - Offset, BlockSize - InBlock}));
  return FBuffers[static_cast<size_t>(Offset / BlockSize)].get() + InBlock;
}

uint8_t* TKVRMemoryFile::RoomInPlace(int64_t Offset, int32_t& Count) {
  TKVRCriticalSectionLock Guard(FileSection());
  // Room is given only exactly at the end. A later write at this Offset then finds no gap to
  // clear, so bytes already placed here survive the growth.
  if (Offset != FFileSize || Count < 1) return nullptr;
  const int64_t InBlock = Offset % BlockSize;
  const auto Room = static_cast<int32_t>(std::min<int64_t>(Count, BlockSize - InBlock));
  // The storage only: the file's size stays until the bytes are written.
  AllocateBlocks(Offset + Room);
  Count = Room;
  return FBuffers[static_cast<size_t>(Offset / BlockSize)].get() + InBlock;
}

bool TKVRMemoryFile::HeadEquals(const void* Expected, int32_t Count) {
  // Every session's change check before a read asks this: no copy of the header is made for it.
  TKVRCriticalSectionLock Guard(FileSection());
  // A Count from 1 up to the file's size proves that a first block exists, and the block limit
  // lets one comparison do.
  if (Count < 1 || Count > FFileSize || Count > BlockSize) return false;
  return std::memcmp(FBuffers.front().get(), Expected, static_cast<size_t>(Count)) == 0;
}

// Buffer is neither resized nor checked: it must already hold BufferOffset + Count bytes.
int32_t TKVRMemoryFile::Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) {
  return ReadBytes(Offset, Count, Buffer.data() + BufferOffset);
}

int32_t TKVRMemoryFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  return ReadBytes(Offset, Count, static_cast<uint8_t*>(Buffer));
}

int32_t TKVRMemoryFile::Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) {
  return WriteBytes(Offset, Count, Buffer.data() + BufferOffset);
}

int32_t TKVRMemoryFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  return WriteBytes(Offset, Count, static_cast<const uint8_t*>(Buffer));
}

std::unique_ptr<TKVRFile> TKVRMemoryFileManager::CreateFileObject(const std::u16string& FileName,
                                                                  TKVRFileOptions Options) {
  return std::make_unique<TKVRMemoryFile>(this, FileName, Options);
}

}  // namespace kvr
