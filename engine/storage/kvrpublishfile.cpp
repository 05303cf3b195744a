/*
 * Keeps a table's update log by passing whole records to the chain code of the base class, which
 * splits them into blocks and joins them again. WriteRecord compresses and appends through
 * WriteStream; ReadRecord fetches through ReadStream and inflates, moving the caller's block
 * number on so that repeated calls walk the log. The header overrides for load, save, keep and
 * restore call the base first, then handle the time stamp.
 */
#include "engine/storage/kvrpublishfile.h"

namespace kvr {

TKVRPublishedUpdatesBlock::TKVRPublishedUpdatesBlock(TKVRPublishedUpdatesManager& Manager)
    : TKVRChainBlock(Manager, false) {}

TKVRPublishedUpdatesManager::TKVRPublishedUpdatesManager(TKVRStorageOwner& Owner,
                                                         TKVRBlockFileSettings Settings)
    : TKVRChainFileManager(Owner, std::move(Settings), 128) {}

TKVRPublishedUpdatesManager::~TKVRPublishedUpdatesManager() {
  // Closing has to start here: once this destructor ends, a virtual call made while closing would
  // reach the base class versions, without this class's header field.
  CloseQuietly();
}

std::unique_ptr<TKVRTableFileBuffer> TKVRPublishedUpdatesManager::CreateBuffer() {
  return std::make_unique<TKVRPublishedUpdatesBlock>(*this);
}

std::unique_ptr<TKVRPublishedUpdatesBlock> TKVRPublishedUpdatesManager::CreateNewBlock() {
  return std::make_unique<TKVRPublishedUpdatesBlock>(*this);
}

void TKVRPublishedUpdatesManager::InitializeFile() {
  TKVRChainFileManager::InitializeFile();
  FLastTimeStamp = 0;
}

void TKVRPublishedUpdatesManager::LoadHeader() {
  TKVRChainFileManager::LoadHeader();
  // The base call leaves the stream just past the common fields, so this read must come second and
  // match the order in SaveHeader.
  FLastTimeStamp = FHeaderStream.ReadLargeInt();
  FOwner.SetTimeStamp(FLastTimeStamp);
}

void TKVRPublishedUpdatesManager::SaveHeader(bool IncUpdateCounter) {
  TKVRChainFileManager::SaveHeader(IncUpdateCounter);
  FHeaderStream.WriteLargeInt(FLastTimeStamp);
}

void TKVRPublishedUpdatesManager::KeepHeaderFields() {
  TKVRChainFileManager::KeepHeaderFields();
  FKeptLastTimeStamp = FLastTimeStamp;
}

void TKVRPublishedUpdatesManager::RestoreHeaderFields() {
  TKVRChainFileManager::RestoreHeaderFields();
  FLastTimeStamp = FKeptLastTimeStamp;
  FOwner.SetTimeStamp(FLastTimeStamp);
}

void TKVRPublishedUpdatesManager::AssignHeader(TKVRTableFileManager& SourceManager) {
  auto* Source = dynamic_cast<TKVRPublishedUpdatesManager*>(&SourceManager);
  // A source of another type changes nothing, not even the modified mark.
  if (!Source) return;
  FLastTimeStamp = Source->FLastTimeStamp;
  FModified = true;
}

void TKVRPublishedUpdatesManager::SetLastTimeStamp(int64_t Value) {
  if (Value == FLastTimeStamp) return;
  FLastTimeStamp = Value;
  FModified = true;
}

bool TKVRPublishedUpdatesManager::VerifyBuffers(bool& FoundErrors, bool Repair) {
  if (!TKVRChainFileManager::VerifyBuffers(FoundErrors, Repair)) return false;
  return VerifyChains(FoundErrors, Repair, SKVRVerifyingPublishedUpdates, false);
}

void TKVRPublishedUpdatesManager::ReadStream(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream) {
  // A record filling blocks 5 to 7 leaves BlockNumber at 8, where the next record starts.
  BlockNumber = ReadChain(0, BlockNumber, PublishedUpdatesStream);
}

void TKVRPublishedUpdatesManager::WriteStream(TKVRMemoryStream& PublishedUpdatesStream) {
  int32_t BlockNumber = 0;
  WriteChain(0, BlockNumber, PublishedUpdatesStream);
}

void TKVRPublishedUpdatesManager::WriteRecord(TKVRMemoryStream& PublishedUpdatesStream,
                                              int32_t PublishedUpdatesCompression,
                                              TKVRMemoryStream& Scratch) {
  // Stored may refer to Scratch itself, so Scratch is emptied only after the write, whether that
  // succeeds or throws.
  TKVRMemoryStream& Stored =
      CompressForStorage(FOwner, PublishedUpdatesStream, PublishedUpdatesCompression, Scratch);
  try {
    WriteStream(Stored);
  } catch (...) {
    Scratch.SetSize(0);
    throw;
  }
  Scratch.SetSize(0);
}

void TKVRPublishedUpdatesManager::ReadRecord(int32_t& BlockNumber, TKVRMemoryStream& PublishedUpdatesStream,
                                             bool Decompress, TKVRMemoryStream& Scratch) {
  if (!Decompress) {
    ReadStream(BlockNumber, PublishedUpdatesStream);
    return;
  }
  try {
    // BlockNumber has moved on before inflating starts, so an error in DecompressFromStorage
    // leaves it at the next record.
    ReadStream(BlockNumber, Scratch);
  } catch (...) {
    Scratch.SetSize(0);
    throw;
  }
  DecompressFromStorage(FOwner, Scratch, PublishedUpdatesStream);
}

void TKVRPublishedUpdatesManager::ChainGoneError() {
  InvalidTypeError();
}

}  // namespace kvr
