// A table and its owner for the table-file fuzz targets: in-memory files, no encryption, zlib
// compression, findings counted. Only what the chained-block files call does anything.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/storage/kvrstorageowner.h"
#include "engine/storage/kvrtablefile.h"
#include "engine/values/kvrcolumns.h"

namespace kvr::fuzz {

// Ties Initialize and Reset to the object's lifetime, so a target's files start empty with its
// owner and go away with it.
class TFuzzFileManager : public TKVRMemoryFileManager {
 public:
  TFuzzFileManager() { Initialize(); }
  ~TFuzzFileManager() override { Reset(); }
};

// Answers every question about the table with a constant and holds a column list that starts
// without columns. Since the answers do not depend on the input or on earlier calls, a run repeats
// exactly for the same bytes.
class TFuzzTable : public TKVRStorageTable {
 public:
  TFuzzTable() : FColumns(csUnicode) {}
  std::u16string TypeName() const override { return u"table"; }
  std::u16string Name() const override { return u"F"; }
  std::u16string InternalName() const override { return u"F"; }
  // The same value at each call, so the table looks unchanged across the close and reopen in
  // OpenWithBody.
  uint32_t CheckSum() const override { return 7; }
  bool Encrypted() const override { return false; }
  bool SystemObject() const override { return false; }
  bool Temporary() const override { return false; }
  bool TemporaryForSession() const override { return false; }
  bool Maintenance() const override { return false; }
  bool TemporaryMaintenance() const override { return false; }
  bool InInformationSchema() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
  bool SuppressCreateWarning() const override { return true; }
  bool ExclusivelyLocked() const override { return true; }
  bool TransactionLocked() const override { return false; }
  bool InRepair() const override { return true; }
  bool UpdatingCheckSum() const override { return false; }
  int32_t RowsetRowSize() const override { return 64; }
  int64_t MaxRowBufferSize() const override { return 0; }
  TKVRColumns& Columns() override { return FColumns; }
  TKVRColumnIdentity ColumnIdentity(int32_t) const override { return {}; }

 private:
  TKVRColumns FColumns;
};

// Hands out one table and one file manager for its whole life, so the bytes OpenWithBody writes
// through FileManager() are in the same memory files that the table file manager opens. Declare it
// before the manager it is passed to, so that it is destroyed after it.
class TFuzzOwner : public TKVRStorageOwner {
 public:
  TKVRStorageTable& Table() override { return FTable; }
  TKVRFileManager& FileManager() override { return FFiles; }
  int32_t CharacterSet() override { return csUnicode; }
  TKVRDigestValue SignatureDigest() override { return {}; }
  TKVRDigestValue EncryptionPasswordDigest() override { return {}; }
  bool ValidateSignature(const TKVRDigestValue&) override { return true; }
  std::u16string RowExtension() override { return u".KVRTbl"; }
  std::u16string CopyExtension() override { return u".Old"; }
  std::u16string TempTablesPath() override { return u"tmp"; }
  // Keeps the highest stamp seen: 5 and then 3 leaves 5.
  void SetTimeStamp(int64_t Value) override { TimeStamp = std::max(TimeStamp, Value); }
  std::u16string ProcessName() override { return u"fuzz"; }
  int32_t SessionHandle() override { return 1; }
  std::u16string SessionName() override { return u"fuzz"; }
  std::u16string DatabaseTypeName() override { return u"database"; }
  std::u16string DatabaseName() override { return u"db"; }
  const std::u16string& DatabaseFolder() override { return Folder; }
  bool SessionIsolation() override { return false; }
  bool CheckForChanges() override { return false; }
  void LogEvent(int32_t, int32_t, int32_t, std::u16string_view) override {}
  // Drops the text and counts the call. A target can save Findings before a second verify and
  // compare it afterwards: an equal count means nothing more was reported.
  void LogMessage(std::u16string_view) override { ++Findings; }
  void VerifyStatusMessage(int32_t, std::u16string_view) override {}
  void StartProgress() override {}
  bool CheckProgressInterval(int32_t) override { return true; }
  void EndProgress() override {}
  void Compress(TKVRMemoryStream& InStream, TKVRMemoryStream& OutStream, int32_t Level) override {
    // Takes only what lies between the stream's position and its end: size 100 at position 20
    // compresses 80 bytes. The position itself is not moved here.
    const uLong Count = static_cast<uLong>(InStream.Size() - InStream.Position());
    // Bound has two roles. It goes into compress2 as the room in Out, the worst case for Count
    // bytes, and comes back as the length really produced, so the write below takes Bound and not
    // Out.size().
    uLongf Bound = compressBound(Count);
    std::vector<Bytef> Out(Bound);
    compress2(Out.data(), &Bound, InStream.Memory() + InStream.Position(), Count, Level);
    OutStream.Write(Out.data(), static_cast<int32_t>(Bound));
  }
  void Decompress(TKVRMemoryStream&, TKVRMemoryStream&, int64_t) override {}
  void ReadBlobStream(int32_t, int32_t, TKVRMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TKVRMemoryStream&, int32_t, int32_t&) override {}
  void EvaluateRowExpression(TKVRRowValues&, TKVRExprToken*, TKVRValue&) override {}

  int32_t Findings = 0;
  int64_t TimeStamp = 0;
  const std::u16string Folder = u"db";

 private:
  TFuzzFileManager FFiles;
  TFuzzTable FTable;
};

// Makes Manager's file hold a fresh header followed by Body as its buffers (the last one padded with
// zeros), and opens it.
inline void OpenWithBody(TKVRTableFileManager& Manager, const std::vector<uint8_t>& Body) {
  // The manager writes its own valid header first, so that a target gets past the header to the
  // body. It is closed before the file is changed through a second stream, and the Open at the end
  // then starts from the changed bytes.
  Manager.CreateAndOpen();
  Manager.Close();
  const int32_t Size = Manager.BufferSize();
  // Rounds up to whole buffers: with a buffer size of 128, a body of 300 bytes gives 427 / 128 = 3
  // blocks, or 384 bytes, of which the last 84 stay zero. An empty body gives 0 blocks.
  const int32_t Count = static_cast<int32_t>((Body.size() + static_cast<size_t>(Size) - 1) / static_cast<size_t>(Size));
  std::vector<uint8_t> Blocks(static_cast<size_t>(Count) * static_cast<size_t>(Size), 0);
  std::copy(Body.begin(), Body.end(), Blocks.begin());
  std::unique_ptr<TKVRFileStream> File = Manager.Owner().FileManager().OpenFile(Manager.FullFileName(), {});
  // One past the last block: 4 for three blocks, 1 for an empty body. It has to agree with the
  // blocks written below.
  const int32_t NextNumber = Count + 1;
  // Only these 4 bytes of the header change. The body goes in at AvailableHeaderSize(), behind the
  // header, so the rest stays as CreateAndOpen left it.
  File->Seek(49, orBeginning);
  File->Write(&NextNumber, 4);
  File->Seek(Manager.AvailableHeaderSize(), orBeginning);
  if (!Blocks.empty()) File->Write(Blocks.data(), static_cast<int32_t>(Blocks.size()));
  // Closes this stream before the manager opens the same file again.
  File.reset();
  Manager.Open();
}

}  // namespace kvr::fuzz
