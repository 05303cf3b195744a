/*
 * Gives concrete sessions their shared behaviour: it stores settings, passes events to the
 * client's handlers, raises store errors and copies files between a store and a stream. Both copy
 * directions run through CopyStoreFile, which takes the steps that differ as callables and does
 * the opening, progress, messages and undoing itself. Handlers live in FEvents and may be empty,
 * so dispatch tests each one before calling it. SaveEvents and DebugNotification park them in the
 * one FSavedEvents slot, from which they are put back.
 */
#include "engine/base/kvrsessionmgr.h"

#include "engine/base/kvrdbmgr.h"
#include "engine/base/kvrenv.h"
#include "engine/base/kvrerror.h"
#include "engine/base/kvrstoremgr.h"
#include "engine/base/kvrstring.h"

namespace kvr {

namespace {

constexpr int32_t SessionTableSize = 4096;
// The most bytes one round of a copy moves. With full reads, 150000 bytes take three rounds:
// 65536, 65536 and 18928.
constexpr int32_t CopyBufferSize = 65536;

constexpr const char16_t* SKVRStoreKind = u"store";
constexpr const char16_t* SKVRStoreFileReadError = u"Error reading from the file %s";
constexpr const char16_t* SKVRStoreFileWriteError = u"Error writing to the file %s";
constexpr const char16_t* SKVRStreamReadError = u"Error reading the file %s from the input stream";
constexpr const char16_t* SKVRStreamWriteError = u"Error writing the file %s to the output stream";
constexpr const char16_t* SKVRFileCopying = u"%s the file %s in the %s %s...";
constexpr const char16_t* SKVRFileCopied = u"The file %s in the %s %s was %s successfully";
constexpr const char16_t* SKVRFileNotCopied = u"The %s of the file %s in the %s %s did not complete";

std::unique_ptr<TKVRHandleObjects> NewSessionTable() {
  return std::make_unique<TKVRHandleObjects>(SessionTableSize, false);
}

}  // namespace

TKVRSessionManager::TKVRSessionManager()
    : FUniqueID(NewGUIDStr()),
      FDatabaseManagers(NewSessionTable()),
      FStoreManagers(NewSessionTable()),
      FCursors(NewSessionTable()),
      FStatementManagers(NewSessionTable()),
      FProcedureManagers(NewSessionTable()),
      FScriptManagers(NewSessionTable()),
      FProgress(std::make_unique<TKVRSessionProgress>(*this)) {}

TKVRSessionManager::~TKVRSessionManager() {
  // Reset by hand because members die in reverse order of declaration, which would destroy the
  // event handlers and the progress object before the tables. This way both still exist while the
  // managers in the tables are freed.
  FScriptManagers.reset();
  FProcedureManagers.reset();
  FStatementManagers.reset();
  FCursors.reset();
  FStoreManagers.reset();
  FDatabaseManagers.reset();
  FProgress.reset();
}

template <class T>
void TKVRSessionManager::SetRowLockSetting(T& Field, T Value) {
  if (Field == Value) return;
  // Stored before the hook runs, so that an override of RowLockSettingsChanged reads the new
  // value.
  Field = Value;
  RowLockSettingsChanged();
}

void TKVRSessionManager::SetRowLockProtocol(TKVRRowLockProtocol Value) { SetRowLockSetting(FRowLockProtocol, Value); }
void TKVRSessionManager::SetRowLockRetries(int32_t Value) { SetRowLockSetting(FRowLockRetries, Value); }
void TKVRSessionManager::SetRowLockWait(int32_t Value) { SetRowLockSetting(FRowLockWait, Value); }
void TKVRSessionManager::SetDetectRowChanges(bool Value) { SetRowLockSetting(FDetectRowChanges, Value); }

// Without a handler the answer is false, and the name, password and Continue stay as the caller
// passed them.
bool TKVRSessionManager::DoLogin(std::u16string& UserName, std::u16string& Password, bool& Continue) {
  bool Handled = false;
  if (FEvents.OnLogin) FEvents.OnLogin(Handled, UserName, Password, Continue);
  return Handled;
}

bool TKVRSessionManager::DoProgress(int32_t PercentDone) {
  // Starts true so that a session without a handler, or with one that leaves Continue alone,
  // carries on working.
  bool Continue = true;
  if (FEvents.OnProgress) FEvents.OnProgress(PercentDone, Continue);
  return Continue;
}

bool TKVRSessionManager::DoAbortCheck() {
  bool Continue = true;
  if (FEvents.OnAbortCheck) FEvents.OnAbortCheck(Continue);
  return Continue;
}

void TKVRSessionManager::DoStatusMessage(std::u16string_view Msg) {
  if (FEvents.OnStatusMessage) FEvents.OnStatusMessage(std::u16string(Msg));
}

void TKVRSessionManager::DoLogMessage(std::u16string_view Msg) {
  if (FEvents.OnLogMessage) FEvents.OnLogMessage(std::u16string(Msg));
}

// Throws, and the four helpers below rely on that to leave their caller. The copy rounds do too:
// after a read of 0 bytes a normal return would leave the loop with no progress, so an override
// has to throw as well.
void TKVRSessionManager::StoreError(std::u16string_view StoreName, std::u16string_view Msg) {
  throw EKVRException(KVR_ERROR_STORE, FormatString(SKVRErrorStore, SKVRStoreKind, StoreName, Msg));
}

void TKVRSessionManager::StoreFileReadError(std::u16string_view StoreName, std::u16string_view FileName) {
  StoreError(StoreName, FormatString(SKVRStoreFileReadError, FileName));
}

void TKVRSessionManager::StoreFileWriteError(std::u16string_view StoreName, std::u16string_view FileName) {
  StoreError(StoreName, FormatString(SKVRStoreFileWriteError, FileName));
}

void TKVRSessionManager::StreamReadError(std::u16string_view StoreName, std::u16string_view FileName) {
  StoreError(StoreName, FormatString(SKVRStreamReadError, FileName));
}

void TKVRSessionManager::StreamWriteError(std::u16string_view StoreName, std::u16string_view FileName) {
  StoreError(StoreName, FormatString(SKVRStreamWriteError, FileName));
}

void TKVRSessionManager::Open(std::u16string_view SessionProcessName, std::u16string_view SessionName,
                              std::u16string_view SessionDescription) {
  FOpened = true;
  FProcessName = SessionProcessName;
  FName = SessionName;
  FDescription = SessionDescription;
}

void TKVRSessionManager::CloseDatabase(TKVRDatabaseManager*& DatabaseManagerToClose) {
  // The pointer may be null, in which case nothing is done. A set pointer keeps its value here.
  if (DatabaseManagerToClose != nullptr) DatabaseManagerToClose->Close(false);
}

void TKVRSessionManager::CloseStore(TKVRStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose != nullptr) StoreManagerToClose->Close(false);
}

bool TKVRSessionManager::CheckProgressInterval(int32_t PercentDone) {
  FProgress->ProgressInfo().SetPercentDone(PercentDone);
  return FProgress->CheckInterval();
}

bool TKVRSessionManager::SetProgress(int32_t PercentDone) {
  FProgress->ProgressInfo().SetPercentDone(PercentDone);
  return FProgress->UpdateProgress();
}

void TKVRSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                           bool PauseOnException) {
  FSavedEvents = FEvents;
  FEvents = TEvents{};
  struct TRestore {
    TKVRSessionManager& Session;
    // Overwrites FEvents as a whole, so an event handler assigned while the debug handler runs is
    // lost when it returns.
    ~TRestore() { Session.FEvents = Session.FSavedEvents; }
  } Restore{*this};
  // Taken from the parked set because FEvents is already empty here. The local copy keeps the
  // callable alive for the whole call, whatever happens to FSavedEvents meanwhile.
  TKVRDebugNotificationEvent Handler = FSavedEvents.OnDebugNotification;
  if (Handler) Handler(LineNumber, Exception, PauseOnException);
}

void TKVRSessionManager::SaveEvents() {
  FSavedEvents = FEvents;
  FEvents = TEvents{};
}

void TKVRSessionManager::RestoreEventHandlers() { FEvents = FSavedEvents; }

void TKVRSessionManager::DebugCompletion(bool Stopped) {
  if (FEvents.OnDebugCompletion) FEvents.OnDebugCompletion(Stopped);
}

// Three nested try blocks each undo one step: the innermost cancels the transfer, the middle one
// ends the progress, the outer one closes the store. Each step is begun just before its own block,
// so a failing StartProgress closes the store without ending a progress, and Cancel runs only
// after Begin has returned. Each handler rethrows, so the caller gets the exception once the
// undoing is done.
template <class BeginF, class RoundF, class EndF, class CancelF>
void TKVRSessionManager::CopyStoreFile(std::u16string_view StoreName, std::u16string_view FileName, BeginF Begin,
                                       RoundF Round, EndF End, CancelF Cancel) {
  CheckStoreFileName(StoreName, FileName);
  TKVRStoreManager* Store = OpenStore(StoreName, ltShared, false);
  try {
    StatusMessage(FormatString(SKVRFileCopying, u"Copying", FileName, SKVRStoreKind, StoreName), false);
    bool Continue = true;
    StartProgress();
    try {
      TKVRMemoryStream Buffer;
      Buffer.SetSize(CopyBufferSize);
      // The total is taken once, before the loop. For 0 bytes the loop is skipped, so the division
      // by Size is not reached, and End still runs.
      int64_t Size = Begin(*Store);
      try {
        int64_t Done = 0;
        while (Continue && Done < Size) {
          Buffer.SetPosition(0);
          Done += Round(*Store, Buffer, Size - Done);
          // Computed in 64 bits and rounded down: 65536 of 200000 bytes give 6553600 / 200000 =
          // 32. An answer of false leaves the loop without an exception, so End runs rather than
          // Cancel, and the closing message reports an incomplete copy.
          Continue = CheckProgressInterval(static_cast<int32_t>(Done * 100 / Size));
        }
        End(*Store);
      } catch (...) {
        // The failure that stopped the copy is the one the caller hears of.
        try {
          Cancel(*Store);
        } catch (...) {
        }
        throw;
      }
    } catch (...) {
      EndProgress();
      StatusMessage(FormatString(SKVRFileNotCopied, u"copy", FileName, SKVRStoreKind, StoreName), false);
      throw;
    }
    // Stands outside the block whose handler also ends the progress, so a failure from here on
    // does not end it twice.
    EndProgress();
    if (Continue)
      StatusMessage(FormatString(SKVRFileCopied, FileName, SKVRStoreKind, StoreName, u"copied"), false);
    else
      StatusMessage(FormatString(SKVRFileNotCopied, u"copy", FileName, SKVRStoreKind, StoreName), false);
  } catch (...) {
    CloseStore(Store);
    throw;
  }
  CloseStore(Store);
}

void TKVRSessionManager::SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName,
                                               TKVRStream& DestStream) {
  CopyStoreFile(
      StoreName, FileName, [&](TKVRStoreManager& Store) { return Store.BeginReadFile(FileName); },
      [&](TKVRStoreManager& Store, TKVRMemoryStream& Buffer, int64_t Left) {
        (void)Left;
        int32_t Read = Store.ReadFile(Buffer, CopyBufferSize);
        // A read of 0 bytes before the total is reached counts as an error, since Done would stop
        // growing. A count above the buffer's size is refused before it is used as the length to
        // write from Memory().
        if (Read <= 0 || Read > Buffer.Size()) StreamReadError(StoreName, FileName);
        if (DestStream.Write(Buffer.Memory(), Read) != Read) StreamWriteError(StoreName, FileName);
        return Read;
      },
      [](TKVRStoreManager& Store) { Store.EndReadFile(); }, [](TKVRStoreManager& Store) { Store.CancelReadFile(); });
}

void TKVRSessionManager::SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                               TKVRStream& SourceStream) {
  CopyStoreFile(
      StoreName, FileName,
      [&](TKVRStoreManager& Store) {
        Store.BeginWriteFile(FileName);
        // Only the part after the current position is copied: a stream of 1000 bytes standing at
        // 400 gives 600. A position beyond the end gives 0 instead of a negative total.
        int64_t Left = SourceStream.Size() - SourceStream.Position();
        return Left > 0 ? Left : 0;
      },
      [&](TKVRStoreManager& Store, TKVRMemoryStream& Buffer, int64_t Left) {
        // Limits the last round to what is left, so bytes added to the stream after the total was
        // taken are not copied. The cast loses nothing, as Left is below 65536 there.
        int32_t Wanted = Left < CopyBufferSize ? static_cast<int32_t>(Left) : CopyBufferSize;
        int32_t Read = SourceStream.Read(Buffer.Memory(), Wanted);
        // A short read is accepted: the round counts what it got, and the next one asks for the
        // rest.
        if (Read <= 0) StreamReadError(StoreName, FileName);
        if (Store.WriteFile(Buffer, Read) < Read) StreamWriteError(StoreName, FileName);
        return Read;
      },
      [](TKVRStoreManager& Store) { Store.EndWriteFile(); }, [](TKVRStoreManager& Store) { Store.CancelWriteFile(); });
}

}  // namespace kvr
