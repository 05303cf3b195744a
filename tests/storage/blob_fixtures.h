// Sessions over a table's chained-block files for the storage tests: the table manager's wrapping of
// the BLOB file (compression through a scratch stream) and a change check that can let another
// session write at a chosen moment.
#pragma once

#include <functional>
#include <memory>

#include "engine/storage/kvrblobfile.h"
#include "storage_fixtures.h"

namespace kvr::test {

// The owner of a session with a BLOB file; Interfere runs once, at the change check numbered
// InterfereAt (1 = the first), before the check itself.
class TBlobOwner : public TTestOwner {
 public:
  using TTestOwner::TTestOwner;

  bool CheckForChanges() override {
    if (Interfere && ++Checks == InterfereAt) {
      auto Action = std::move(Interfere);
      Interfere = nullptr;
      Action();
    }
    return TTestOwner::CheckForChanges();
  }
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TKVRMemoryStream& BlobStream, bool Decompress) override {
    Blob->ReadValue(RowVersion, BlockNumber, BlobStream, Decompress, Scratch);
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TKVRMemoryStream& BlobStream, int32_t BlobCompression,
                       int32_t& CompressedSize) override {
    Blob->WriteValue(RowVersion, BlockNumber, BlobStream, BlobCompression, Scratch, CompressedSize);
  }

  TKVRBlobManager* Blob = nullptr;
  TKVRMemoryStream Scratch;
  std::function<void()> Interfere;
  int32_t InterfereAt = 1;
  int32_t Checks = 0;
};

// One session's view of a table with a BLOB file.
struct TBlobSession {
  TBlobSession(TTestTable& Table, TKVRFileManager& FileManager, int32_t BlockSize)
      : Owner(Table, FileManager), Rows(Owner), Blobs(Owner, {u".KVRBlb", BlockSize, 0}) {
    Owner.Files = {&Rows, &Blobs};
    Owner.Blob = &Blobs;
  }
  void Create() {
    Rows.CreateAndOpen();
    Blobs.CreateAndOpen();
  }
  void Open() {
    Rows.Open();
    Blobs.Open();
  }
  TKVRRowsetNavigator& Nav() {
    if (!Navigator) Navigator = std::make_unique<TKVRRowsetNavigator>(Rows);
    return *Navigator;
  }
  // A change as the table manager makes it: check, change, write both files.
  template <class F>
  void Change(F Action) {
    ChangeFiles(Owner, {&Rows, &Blobs}, Action);
  }

  TBlobOwner Owner;
  TKVRRowsetManager Rows;
  TKVRBlobManager Blobs;
  std::unique_ptr<TKVRRowsetNavigator> Navigator;
};

inline void SetBytes(TKVRMemoryStream& S, const TKVRBytes& Bytes) {
  S.SetSize(static_cast<int32_t>(Bytes.size()));
  if (!Bytes.empty()) std::memcpy(S.Memory(), Bytes.data(), Bytes.size());
}

inline TKVRBytes BytesOf(const TKVRMemoryStream& S) { return TKVRBytes(S.Memory(), S.Memory() + S.Size()); }

// Count bytes of a pattern that differs per Seed.
inline TKVRBytes Pattern(size_t Count, uint8_t Seed) {
  TKVRBytes B(Count);
  for (size_t I = 0; I < Count; ++I) B[I] = static_cast<uint8_t>(Seed + I * 7 + I / 251);
  return B;
}

}  // namespace kvr::test
