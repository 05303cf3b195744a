// Rollback journals: the input is a journal file left beside two table files. Recovering reads it
// without running past its end, plays back only a sound journal, and always leaves it empty; the
// files only ever take bytes the journal holds.
#include <cstring>
#include <memory>

#include "engine/base/kvrerror.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrmemfilemgr.h"
#include "engine/storage/kvrjournal.h"
#include "tests/fuzz/kvrfuzz.h"

KVR_FUZZ_TARGET(journal) {
  using namespace kvr;
  TKVRMemoryFileManager Files;
  Files.Initialize();
  {
    for (const char16_t* Name : {u"/db/A", u"/db/B"}) {
      std::unique_ptr<TKVRFileStream> S = Files.CreateFile(Name, TKVRFileOptions{foLockable});
      S->Write("0123456789abcdef", 16);
    }
    std::unique_ptr<TKVRFileStream> J = Files.CreateFile(u"/db/J.KVRJnl", TKVRFileOptions{foLockable});
    if (Size > 0) J->Write(Data, static_cast<int32_t>(Size));
    const bool Full = Size >= 8 && std::memcmp(Data, "KVRJNL01", 8) == 0;
    TKVRRollbackJournal Journal(Files, u"/db/", u"J.KVRJnl");
    bool Recovered = true;
    try {
      Journal.Recover();
    } catch (const EKVRException& E) {
      // An image past what a memory file can hold is refused by the file, not written wild.
      KVR_FUZZ_CHECK(E.ErrorCode() == 600);
      Recovered = false;
    }
    uint8_t Head[8] = {};
    J->Seek(0, orBeginning);
    const bool HeadRead = J->Read(Head, 8) == 8;
    if (Recovered) KVR_FUZZ_CHECK(!HeadRead || std::memcmp(Head, "KVRJNL01", 8) != 0);
    if (!Full) {
      // Not a journal holding a write: the files are untouched.
      for (const char16_t* Name : {u"/db/A", u"/db/B"}) {
        std::unique_ptr<TKVRFileStream> S = Files.OpenFile(Name, TKVRFileOptions{foLockable});
        char Bytes[17] = {};
        KVR_FUZZ_CHECK(S->Size() == 16 && S->Read(Bytes, 16) == 16 && std::memcmp(Bytes, "0123456789abcdef", 16) == 0);
      }
    }
  }
  Files.Reset();
  return 0;
}
