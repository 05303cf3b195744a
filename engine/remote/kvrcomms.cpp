/*
 * Carries framed messages over a channel: a signed header with sizes, compression code and
 * function or result code, followed by a body. A writer calls StartWriting, fills the body, calls
 * FinishWriting to compress, pad and encrypt it, and then hands the request to Send. On the other
 * side Receive collects one whole message, and StartReading undoes those steps in reverse order.
 * The manager reuses requests through a stack and reports errors, timeouts, progress and traces
 * through its Do methods.
 */
#include "engine/remote/kvrcomms.h"

#include <algorithm>
#include <cstring>

#include "engine/base/kvrcompress.h"
#include "engine/base/kvrdatetime.h"
#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrfunctioncodes.h"
#include "platform/rtl/rtlexcept.h"

namespace kvr {

namespace {

// Ends a transfer's progress however the transfer ends.
class TProgressScope {
 public:
  explicit TProgressScope(TKVRProgress& Progress) : FProgress(Progress) { FProgress.Start(); }
  ~TProgressScope() { FProgress.Finish(); }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  TKVRProgress& FProgress;
};

// The used and the requested level of a header's compression code.
int32_t UsedLevel(int32_t Code) { return Code < 10 ? Code : Code % 10; }
// A code below 10 stands for both levels. From 10 on, the tens are the requested level and the
// last digit the used one: 61 was requested at 6 and compressed at 1, 60 was requested at 6 but
// not compressed.
int32_t RequestedLevel(int32_t Code) { return Code < 10 ? Code : Code / 10; }

// An empty total counts as finished, which also avoids a division by zero. The product is 64-bit,
// since 100 times a size above about 21 million no longer fits in 32 bits.
int32_t Percent(int64_t Done, int64_t Total) { return Total <= 0 ? 100 : static_cast<int32_t>(Done * 100 / Total); }

}  // namespace

// Returns where Count bytes may be written, without moving the position or the size;
// CommitStreamBytes does that for the bytes that really came. The pointer is good only until the
// capacity changes again.
uint8_t* ReserveStreamRoom(TKVRMemoryStream& Stream, int32_t Count, int32_t Expected) {
  const int64_t Needed = static_cast<int64_t>(Stream.Position()) + Count;
  if (Needed > Stream.Capacity()) {
    // Doubling keeps a large message from being copied once per chunk; Expected keeps the last step
    // from overshooting what the message will need.
    const int64_t Doubled = static_cast<int64_t>(Stream.Capacity()) * 2;
    // At position 100 with Count 50, capacity 128 and Expected 200, Needed is 150 and the doubled
    // capacity 256, so 200 is chosen. Needed wins when Expected is smaller.
    const int64_t Wanted = std::max(Needed, std::min(Doubled, static_cast<int64_t>(Expected)));
    Stream.SetCapacity(static_cast<int32_t>(std::min<int64_t>(Wanted, INT32_MAX)));
  }
  return Stream.Memory() + Stream.Position();
}

// Must follow ReserveStreamRoom for at least Count bytes. The size only grows: bytes committed
// inside the existing content move the position alone.
void CommitStreamBytes(TKVRMemoryStream& Stream, int32_t Count) {
  const int32_t End = Stream.Position() + Count;
  if (End > Stream.Size()) Stream.SetSize(End);
  Stream.SetPosition(End);
}

// ---- TKVRCommsMemoryStream ----

TKVRCommsMemoryStream::TKVRCommsMemoryStream(TKVRCommsManager& CommsManagerToUse)
    : TKVRMemoryStream(CommsManagerToUse.EngineManagerSettings().CharacterSet()), FCommsManager(CommsManagerToUse) {
  FSignature.Assign(CommsManagerToUse.EngineManagerSettings().SignatureDigest());
  InitEncryption(CommsManagerToUse.EngineManagerSettings().CommsEncryptionPasswordDigest());
  SetBlockSize(KVRCommsBlockSize);
  Reset();
}

// Shrinking is allowed just for this call, so the buffer of a large message is given back here and
// the capacity then only grows until the next Reset. The stream is left holding a zeroed header
// and no body.
void TKVRCommsMemoryStream::Reset() {
  SetShrinkAllowed(true);
  SetCapacity(KVRCommsBlockSize);
  SetShrinkAllowed(false);
  SetSize(KVRCommsHeaderSize);
  std::memset(Memory(), 0, KVRCommsHeaderSize);
  SetPosition(0);
  FAlignedSize = KVRCommsHeaderSize;
  FUnalignedSize = KVRCommsHeaderSize;
  FCode = 0;
  FCompression = 0;
}

// Leaves the position right behind the signature, where WriteHeader goes on with the four
// integers. LoadSignature does the same for ReadHeader.
void TKVRCommsMemoryStream::SaveSignature() {
  SetPosition(0);
  FSignature.Save(*this);
}

void TKVRCommsMemoryStream::LoadSignature() {
  SetPosition(0);
  FSignature.Load(*this);
}

void TKVRCommsMemoryStream::WriteHeader() {
  // Takes the real size before padding. A message of 101 bytes is stored as 101 unaligned and 104
  // aligned, with three zero bytes added; the receiver needs both, one to know how much to read
  // and one to cut the padding off.
  FUnalignedSize = Size();
  FAlignedSize = static_cast<int32_t>(RoundUpToMultiple(FUnalignedSize, 8));
  SetSize(FAlignedSize);
  // The padding carries nothing: zeros, whatever an earlier message left there.
  std::memset(Memory() + FUnalignedSize, 0, static_cast<size_t>(FAlignedSize - FUnalignedSize));
  SaveSignature();
  // The order of these four integers is the wire format and must match ReadHeader.
  WriteInteger(FAlignedSize);
  WriteInteger(FUnalignedSize);
  WriteInteger(FCompression);
  WriteInteger(FCode);
}

void TKVRCommsMemoryStream::ReadHeader() {
  if (Size() < KVRCommsHeaderSize) throw Exception(SKVRCommsSignatureNotReceived);
  // The signature is checked before any other field is read, so sizes from a foreign sender are
  // not even looked at.
  LoadSignature();
  if (!FCommsManager.EngineManagerSettings().ValidateSignature(FSignature)) throw Exception(SKVRCommsInvalidSignature);
  const int32_t Aligned = ReadInteger();
  const int32_t Unaligned = ReadInteger();
  const int32_t Compression = ReadInteger();
  const int32_t Code = ReadInteger();
  // The aligned size decides how much ReceiveBody will read, so it must hold at least a header,
  // stay within the message limit and be a multiple of 8. The unaligned size must lie between the
  // header size and the aligned size.
  if (Aligned < KVRCommsHeaderSize || Aligned > FCommsManager.MessageLimit() || Aligned % 8 != 0 ||
      Unaligned < KVRCommsHeaderSize || Unaligned > Aligned)
    throw Exception(SKVRCommsInvalidSize);
  // The fields are taken over only after the checks; a refused header leaves those of the last
  // Reset.
  FAlignedSize = Aligned;
  FUnalignedSize = Unaligned;
  FCompression = Compression;
  FCode = Code;
}

// The header stays readable, because the receiver needs its sizes to collect the body and its code
// to decide whether to decrypt at all.
void TKVRCommsMemoryStream::EncryptBody() {
  SetPosition(KVRCommsHeaderSize);
  if (BodySize() > 0) Encrypt(BodySize());
}

void TKVRCommsMemoryStream::DecryptBody() {
  SetPosition(KVRCommsHeaderSize);
  if (BodySize() > 0) Decrypt(BodySize());
}

// Copies the parsed header fields along with the bytes, since they are not read again from the
// buffer. The copy starts at position 0 wherever the source stood.
void TKVRCommsMemoryStream::Assign(const TKVRCommsMemoryStream& StreamToAssign) {
  Reset();
  SetSize(StreamToAssign.Size());
  std::memcpy(Memory(), StreamToAssign.Memory(), static_cast<size_t>(StreamToAssign.Size()));
  FSignature.Assign(StreamToAssign.FSignature);
  FAlignedSize = StreamToAssign.FAlignedSize;
  FUnalignedSize = StreamToAssign.FUnalignedSize;
  FCompression = StreamToAssign.FCompression;
  FCode = StreamToAssign.FCode;
  SetPosition(0);
}

// ---- TKVRCommsRequest ----

TKVRCommsRequest::TKVRCommsRequest(TKVRCommsManager& CommsManagerToUse)
    : FCommsManager(CommsManagerToUse),
      FWriteStream(std::make_unique<TKVRCommsMemoryStream>(CommsManagerToUse)),
      FReadStream(std::make_unique<TKVRCommsMemoryStream>(CommsManagerToUse)),
      FCompressStream(std::make_unique<TKVRMemoryStream>(CommsManagerToUse.EngineManagerSettings().CharacterSet())) {
  FCompressStream->SetBlockSize(KVRCommsBlockSize);
}

// Both sides must reach the same answer for a message. Nothing is enciphered while the connection
// is being initialized; after that the three login codes are, even on a connection that is
// otherwise not encrypted.
bool TKVRCommsRequest::Enciphered(int32_t Code) const {
  if (FCommsManager.InitializingConnection()) return false;
  return FCommsManager.Encrypted() || Code == KVR_FUNCTION_LOGIN_SESSION || Code == KVR_FUNCTION_LOGIN_CALLBACK ||
         Code == KVR_FUNCTION_LOGIN_CALLBACK_RESPONSE;
}

void TKVRCommsRequest::StartWriting(int32_t NewCode) {
  FState = cmWriting;
  FWriteStream->Reset();
  FWriteStream->SetCode(NewCode);
  // The body is written behind the space kept for the header, which FinishWriting fills in last,
  // when the sizes are known.
  FWriteStream->SetPosition(KVRCommsHeaderSize);
}

void TKVRCommsRequest::FinishWriting() {
  TKVRCommsMemoryStream& Stream = *FWriteStream;
  const int32_t Requested = FCompression;
  const int32_t BodySize = Stream.BodySize();
  int32_t Used = Requested;
  // Bodies of up to 16 bytes are sent as they are and those of up to 1024 bytes use level 1; only
  // larger ones get the requested level.
  if (Requested == 0 || BodySize <= 16)
    Used = 0;
  else if (BodySize <= 1024)
    Used = 1;
  // With level 6 requested, a body of 500 bytes gives 6 * 10 + 1 = 61, one of 10 bytes gives 60
  // and one of 5000 bytes plain 6. The requested level travels along so that the other side can
  // answer with it.
  Stream.SetCompression(Used == Requested ? Used : Requested * 10 + Used);
  if (Used > 0) {
    TKVRMemoryStream& Work = *FCompressStream;
    try {
      Work.SetSize(0);
      Work.SetCapacity(Stream.Size());
      Work.SetPosition(0);
      FCommsManager.CompressionManager().SetCompressionLevel(Used);
      Stream.SetPosition(KVRCommsHeaderSize);
      FCommsManager.CompressionManager().Compress(Stream, Work);
      // The size is set before the copy, so there is room even when compression made the body
      // larger.
      Stream.SetSize(KVRCommsHeaderSize + Work.Size());
      std::memcpy(Stream.Memory() + KVRCommsHeaderSize, Work.Memory(), static_cast<size_t>(Work.Size()));
    } catch (...) {
      Work.SetSize(0);
      throw;
    }
    Work.SetSize(0);
  }
  // The header comes after compression, whose result it measures, and before encryption, so that
  // the padding is already in place when the body is enciphered.
  Stream.WriteHeader();
  if (Enciphered(Stream.Code())) Stream.EncryptBody();
  Stream.SetPosition(0);
}

// Expects a whole message from Receive in the read stream. Leaves the position at the start of the
// plain body.
void TKVRCommsRequest::StartReading() {
  FState = cmReading;
  TKVRCommsMemoryStream& Stream = *FReadStream;
  if (Enciphered(Stream.Code())) Stream.DecryptBody();
  // The padding is cut only after decryption, which has to work on the same bytes that were
  // encrypted.
  Stream.SetSize(Stream.UnalignedSize());
  // Code 61 sets this request's level to 6 for the reply and has the body decompressed. Code 60
  // sets the level as well but leaves the body alone, because its used level is 0.
  const int32_t Code = Stream.Compression();
  // A level no writer could use is not taken over: the reply would fail on it.
  if (FCommsManager.AdaptiveCompression() && RequestedLevel(Code) >= 0 && RequestedLevel(Code) <= 9)
    FCompression = RequestedLevel(Code);
  if (UsedLevel(Code) != 0) {
    TKVRMemoryStream& Work = *FCompressStream;
    try {
      Work.SetSize(0);
      Stream.SetPosition(KVRCommsHeaderSize);
      // The limit passed is the message limit less the header, so a small compressed body cannot
      // expand past what a message may hold.
      FCommsManager.CompressionManager().Decompress(
          Stream, Work, FCommsManager.MessageLimit() - int64_t{KVRCommsHeaderSize}, ilUncompressError);
      Stream.SetSize(KVRCommsHeaderSize + Work.Size());
      if (Work.Size() > 0)
        std::memcpy(Stream.Memory() + KVRCommsHeaderSize, Work.Memory(), static_cast<size_t>(Work.Size()));
    } catch (...) {
      Work.SetSize(0);
      throw;
    }
    Work.SetSize(0);
  }
  Stream.SetPosition(KVRCommsHeaderSize);
}

// ---- TKVRCommsRequestStack ----

void TKVRCommsRequestStack::Push(std::unique_ptr<TKVRCommsRequest> Value) {
  // A null request is ignored, so Pop returns null only when the stack is empty.
  if (Value) FRequests.push_back(std::move(Value));
}

std::unique_ptr<TKVRCommsRequest> TKVRCommsRequestStack::Pop() {
  if (FRequests.empty()) return nullptr;
  // The request put back last is handed out first. GetNewRequest takes null as the sign to make a
  // new one.
  std::unique_ptr<TKVRCommsRequest> Result = std::move(FRequests.back());
  FRequests.pop_back();
  return Result;
}

// ---- TKVRCommsTrace ----

std::u16string TKVRCommsTrace::FunctionName() const { return FunctionCodeName(FFunctionCode); }

void TKVRCommsTrace::Assign(const TKVRCommsTrace& Source) {
  FDateTime = Source.FDateTime;
  FElapsedTime = Source.FElapsedTime;
  FCompression = Source.FCompression;
  FFunctionCode = Source.FFunctionCode;
  FResultCode = Source.FResultCode;
  FResultElapsedTime = Source.FResultElapsedTime;
  FSize = Source.FSize;
  FInfo = Source.FInfo;
}

// FInfo takes no part: two traces that differ only in their info text compare as equal, although
// Assign and Save carry that text.
bool TKVRCommsTrace::Compare(const TKVRCommsTrace& Other) const {
  return FDateTime == Other.FDateTime && FElapsedTime == Other.FElapsedTime && FCompression == Other.FCompression &&
         FFunctionCode == Other.FFunctionCode && FResultCode == Other.FResultCode &&
         FResultElapsedTime == Other.FResultElapsedTime && FSize == Other.FSize;
}

// Load must read the same fields in the same order and widths; a field added to one has to be
// added to the other.
void TKVRCommsTrace::Save(TKVRMemoryStream& Stream) const {
  Stream.WriteLargeInt(FDateTime);
  Stream.WriteInteger(FElapsedTime);
  Stream.WriteInteger(FCompression);
  Stream.WriteInteger(FFunctionCode);
  Stream.WriteInteger(FResultCode);
  Stream.WriteInteger(FResultElapsedTime);
  Stream.WriteInteger(FSize);
  Stream.WriteString(FInfo);
}

void TKVRCommsTrace::Load(TKVRMemoryStream& Stream) {
  FDateTime = Stream.ReadLargeInt();
  FElapsedTime = Stream.ReadInteger();
  FCompression = Stream.ReadInteger();
  FFunctionCode = Stream.ReadInteger();
  FResultCode = Stream.ReadInteger();
  FResultElapsedTime = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
  Stream.ReadString(FInfo);
}

// ---- progress ----

std::unique_ptr<TKVRProgressInfo> TKVRCommsProgress::CreateProgressInfo() {
  return std::make_unique<TKVRCommsProgressInfo>();
}

// Returns true in every case, and Send does not look at what CheckInterval returns, so this answer
// does not stop a transfer.
bool TKVRCommsSendProgress::DoProgress() {
  FCommsManager.DoSendProgress(Info().NumBytes(), Info().PercentDone());
  return true;
}

bool TKVRCommsReceiveProgress::DoProgress() {
  FCommsManager.DoReceiveProgress(Info().NumBytes(), Info().PercentDone());
  return true;
}

// ---- TKVRCommsManager ----

TKVRCommsManager::TKVRCommsManager(TKVREngineManagerSettings& EngineManagerSettingsToUse,
                                   TKVRCompressionManager& CompressionManagerToUse)
    : FEngineManagerSettings(EngineManagerSettingsToUse),
      FCompressionManager(CompressionManagerToUse),
      FSendProgress(std::make_unique<TKVRCommsSendProgress>(*this)),
      FReceiveProgress(std::make_unique<TKVRCommsReceiveProgress>(*this)),
      FRequestStack(std::make_unique<TKVRCommsRequestStack>()),
      FTrace(std::make_unique<TKVRCommsTrace>()) {}

TKVRCommsManager::~TKVRCommsManager() = default;

void TKVRCommsManager::SetCompression(int32_t Value) {
  // A level must be a single digit, or the code built in FinishWriting could not be split again.
  if (Value < 0 || Value > 9) throw Exception(u"Invalid compression level");
  FCompression = Value;
}

void TKVRCommsManager::SetMessageLimit(int32_t Value) {
  // Unlike the compression level, a value out of range is not refused but moved to the nearest
  // bound. At least a bare header can pass.
  FMessageLimit = std::clamp(Value, KVRCommsHeaderSize, KVRMaxMessageSize);
}

void TKVRCommsManager::Open(TKVRCommsChannel* SocketWrapperToUse) {
  // While open, another call is ignored and the first channel stays in use until Close, which
  // merely lets go of the pointer.
  if (FOpened) return;
  FSocketWrapper = SocketWrapperToUse;
  FOpened = true;
}

void TKVRCommsManager::Close() {
  FSocketWrapper = nullptr;
  FOpened = false;
}

std::unique_ptr<TKVRCommsRequest> TKVRCommsManager::GetNewRequest() {
  std::unique_ptr<TKVRCommsRequest> Result = FRequestStack->Pop();
  if (!Result) Result = std::make_unique<TKVRCommsRequest>(*this);
  // Set on reused requests too, since StartReading may have changed the level of the request in
  // its last exchange.
  Result->SetCompression(FCompression);
  return Result;
}

void TKVRCommsManager::PutRequest(std::unique_ptr<TKVRCommsRequest> Value) { FRequestStack->Push(std::move(Value)); }

// Expects a message completed by FinishWriting. Does nothing when the manager is not open; a
// failure is reported through DoError, not thrown.
void TKVRCommsManager::Send(TKVRCommsRequest& Request) {
  if (!FOpened || !FSocketWrapper) return;
  TKVRCommsMemoryStream& Stream = Request.WriteStream();
  {
    const TProgressScope Progress(*FSendProgress);
    Request.SetElapsedTime(0);
    Stream.SetPosition(0);
    // The loop relies on SendStream to advance the stream position, which serves as the count of
    // bytes sent. Closing the manager from a callback ends it too.
    while (FOpened && FSocketWrapper->Connected() && Stream.Position() < Stream.Size()) {
      int32_t Sent = 0;
      try {
        Sent = FSocketWrapper->SendStream(Stream, std::min(Stream.Size() - Stream.Position(), KVRCommsChunkSize));
      } catch (const Exception& E) {
        DoError(E.Message());
        break;
      }
      // Stops when nothing was taken, instead of trying the same chunk forever; the check after
      // the loop then reports the incomplete send.
      if (Sent <= 0) break;
      FSendProgress->Info().SetNumBytes(Stream.Position());
      FSendProgress->Info().SetPercentDone(Percent(Stream.Position(), Stream.Size()));
      FSendProgress->CheckInterval();
    }
    if (Stream.Position() < Stream.Size()) DoError(SKVRCommsSendError);
    FSendProgress->Info().SetNumBytes(Stream.Size());
  }
  // Read after the scope has ended, so the progress has been finished when its total time is
  // taken.
  Request.SetElapsedTime(static_cast<int32_t>(FSendProgress->TotalTime()));
}

int32_t TKVRCommsManager::WaitMilliseconds() const {
  // The millisecond setting wins when it is positive. Otherwise FTimeout counts as seconds:
  // 3000000 would give 3000000000, which does not fit in 32 bits and is cut to INT32_MAX.
  if (FTimeoutMilliseconds > 0) return FTimeoutMilliseconds;
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{FTimeout} * 1000, 0, INT32_MAX));
}

// Turns a channel exception into wrError after reporting it, so the callers' loops deal with three
// plain results.
TKVRCommsManager::TWaitResult TKVRCommsManager::WaitForData() {
  try {
    return FSocketWrapper->WaitForData(WaitMilliseconds()) ? wrData : wrTimeout;
  } catch (const Exception& E) {
    DoError(E.Message());
    return wrError;
  }
}

bool TKVRCommsManager::ReceiveHeader(TKVRCommsMemoryStream& Stream) {
  // The message is kept and DoError called after the catch block, so the handler runs when the
  // exception is already done with.
  std::u16string Failure;
  try {
    Stream.Reset();
    // One read normally brings the whole header; a short one is completed while bytes keep coming.
    int32_t Received = 0;
    while (Received < KVRCommsHeaderSize) {
      // The first pass does not wait, because Receive has already seen data arrive. Later passes
      // wait for the rest, and a timeout there gives up on the header.
      if (Received > 0 && !FSocketWrapper->WaitForData(WaitMilliseconds())) break;
      const int32_t Count = FSocketWrapper->ReceiveStream(Stream, KVRCommsHeaderSize - Received);
      if (Count <= 0) break;
      Received += Count;
    }
    if (Received < KVRCommsHeaderSize) throw Exception(SKVRCommsSignatureNotReceived);
    Stream.ReadHeader();
    // Body bytes are stored at the position, so it is put exactly at the end of the header.
    Stream.SetPosition(KVRCommsHeaderSize);
    return true;
  } catch (const Exception& E) {
    Failure = E.Message();
  }
  DoError(Failure);
  return false;
}

// Returns true only when the stream has reached its aligned size. A message without a body is
// complete at once, with no further read.
bool TKVRCommsManager::ReceiveBody(TKVRCommsMemoryStream& Stream, bool& StayConnected) {
  const int32_t Aligned = Stream.AlignedSize();
  while (FOpened && FSocketWrapper->Connected() && StayConnected && Stream.Position() < Aligned) {
    const int32_t Count = std::min(Aligned - Stream.Position(), KVRCommsChunkSize);
    // The stream grows only by what arrives, never by what the header declares.
    ReserveStreamRoom(Stream, Count, Aligned);
    // Most bodies arrive with their header: the wait comes only when nothing is there yet.
    int32_t Received = FSocketWrapper->ReceiveArrived(Stream, Count);
    // A negative count means that nothing has arrived yet and leads to a wait, while 0 falls
    // through to the check below and ends the body.
    if (Received < 0) {
      const TWaitResult Wait = WaitForData();
      if (Wait == wrTimeout) {
        // The handler may clear StayConnected, which ends the loop; otherwise the wait starts over
        // and the bytes received so far are kept.
        DoTimeout(StayConnected);
        continue;
      }
      if (Wait == wrError) break;
      Received = FSocketWrapper->ReceiveStream(Stream, Count);
    }
    if (Received <= 0) break;
    FReceiveProgress->Info().SetNumBytes(Stream.Position());
    FReceiveProgress->Info().SetPercentDone(Percent(Stream.Position(), Aligned));
    FReceiveProgress->CheckInterval();
  }
  return Stream.Position() == Aligned;
}

void TKVRCommsManager::Receive(std::unique_ptr<TKVRCommsRequest>& Request, bool& StayConnected) {
  if (!FOpened || !FSocketWrapper) return;
  // Remembers whether the request came from the stack. Such a request goes back there on failure
  // and the caller's pointer becomes null; one passed in by the caller stays with the caller.
  const bool Taken = !Request;
  if (Taken) Request = GetNewRequest();
  StayConnected = true;
  try {
    bool Complete = false;
    while (!Complete && FOpened && StayConnected && FSocketWrapper->Connected()) {
      const TWaitResult Wait = WaitForData();
      if (Wait == wrTimeout) {
        // An idle connection is not an error: the handler decides through StayConnected whether to
        // go on waiting for a message.
        DoTimeout(StayConnected);
        continue;
      }
      if (Wait == wrError) {
        DoError(SKVRCommsReceiveError);
        continue;
      }
      TKVRCommsMemoryStream& Stream = Request->ReadStream();
      {
        const TProgressScope Progress(*FReceiveProgress);
        Request->SetElapsedTime(0);
        // After a bad header the byte stream is out of step: no later message could be found in it.
        if (!ReceiveHeader(Stream)) break;
        Complete = ReceiveBody(Stream, StayConnected);
        if (Complete)
          FReceiveProgress->Info().SetNumBytes(Stream.Size());
        else if (StayConnected)
          DoError(SKVRCommsReceiveError);
      }
      Request->SetElapsedTime(static_cast<int32_t>(FReceiveProgress->TotalTime()));
      // A message cut short leaves the byte stream out of step as a bad header does.
      if (!Complete) break;
    }
    // Without a whole message the exchange is over, whatever the reason: the caller must not read one.
    if (!Complete) StayConnected = false;
    if (!StayConnected && Taken) PutRequest(std::move(Request));
  } catch (...) {
    if (Taken && Request) PutRequest(std::move(Request));
    throw;
  }
}

void TKVRCommsManager::TraceRequest(TKVRCommsRequest& Request, std::u16string_view TraceInfo) {
  TKVRCommsMemoryStream& Stream = Request.Stream();
  FTrace->SetDateTime(GetCurrentTimeStamp(false));
  FTrace->SetElapsedTime(Request.ElapsedTime());
  FTrace->SetCompression(Stream.Compression());
  FTrace->SetFunctionCode(Stream.Code());
  // -1 stands for a result that is not known yet; TraceReply replaces it.
  FTrace->SetResultCode(-1);
  FTrace->SetResultElapsedTime(0);
  FTrace->SetSize(Stream.Size());
  FTrace->SetInfo(std::u16string(TraceInfo));
  DoTrace(*FTrace);
}

// Uses the same trace object as TraceRequest and does not set the function code, so the reply is
// shown under the code of the request traced last. The code in the reply's header is its result.
void TKVRCommsManager::TraceReply(TKVRCommsRequest& Request, int32_t ElapsedTime, std::u16string_view TraceInfo) {
  TKVRCommsMemoryStream& Stream = Request.Stream();
  FTrace->SetDateTime(GetCurrentTimeStamp(false));
  FTrace->SetElapsedTime(Request.ElapsedTime());
  FTrace->SetCompression(Stream.Compression());
  FTrace->SetResultCode(Stream.Code());
  FTrace->SetResultElapsedTime(ElapsedTime);
  FTrace->SetSize(Stream.Size());
  FTrace->SetInfo(std::u16string(TraceInfo));
  DoTrace(*FTrace);
}

}  // namespace kvr
