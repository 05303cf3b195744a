// The message layer between a remote session and the database server: one request or reply is one
// framed message, built and read in memory streams and moved through a byte channel in chunks. A comms
// manager serves one connection and is used by one thread at a time (the connection's thread on the
// server, the session lock's holder on the client); its requests travel with that thread.
//
// Message layout (integers little-endian, signed 32-bit):
//   offset  0  16 bytes  Signature      the raw MD5 digest of the sender's engine signature
//   offset 16   4        AlignedSize    bytes of the whole message as sent, header included; a multiple of 8
//   offset 20   4        UnalignedSize  header plus body before padding (after compression)
//   offset 24   4        Compression    the level used when it is the level asked for, else asked x 10 +
//                                       used (60: 6 asked, sent plain; 61: 6 asked, level 1 used)
//   offset 28   4        Code           the request or reply code (0: a successful reply)
//   offset 32            Body           zlib stream (RFC 1950) when a level was used, then 0-7 bytes of
//                                       padding; Blowfish-CBC over the whole of it in 8-byte blocks when
//                                       enciphered, the chain restarted for every message
// Example, an empty reply: 16 digest bytes, 20 00 00 00, 20 00 00 00, 00 00 00 00, 00 00 00 00.
// Sound messages hold 32 <= UnalignedSize <= AlignedSize <= the receiver's message limit; a receiver
// refuses any other header before it allocates anything, grows the message only as its bytes arrive
// and inflates no body past the limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/kvrcommon.h"
#include "engine/base/kvrmd5.h"
#include "engine/base/kvrprogress.h"

namespace kvr {

class TKVRCommsManager;
class TKVRCompressionManager;
class TKVREngineManagerSettings;

constexpr int32_t KVRCommsHeaderSize = 32;
// Bytes moved by one send or receive of the channel.
constexpr int32_t KVRCommsChunkSize = 65536;
// Growth step and reset capacity of message streams.
constexpr int32_t KVRCommsBlockSize = 8192;
// The largest AlignedSize a header can declare: the greatest multiple of 8 below 2,147,483,616.
constexpr int32_t KVRMaxMessageSize = 2147483608;

constexpr const char16_t* SKVRCommsSendError = u"There was an error while sending the stream";
constexpr const char16_t* SKVRCommsReceiveError = u"There was an error while receiving the stream";
constexpr const char16_t* SKVRCommsSignatureNotReceived = u"The stream signature was not received";
constexpr const char16_t* SKVRCommsInvalidSignature = u"The stream signature received is invalid";
constexpr const char16_t* SKVRCommsInvalidSize = u"The stream size received is invalid";

// The bytes a message reader takes. The socket wrapper implements it; tests and fuzz targets feed
// messages from memory. Used by the thread that reads.
class TKVRCommsSource {
 public:
  virtual ~TKVRCommsSource() = default;
  virtual bool Connected() const = 0;
  // True when a read would not block within Timeout milliseconds (also when the peer has closed: the
  // read then answers 0); false on time-out. Raises on a failure of the channel.
  virtual bool WaitForData(int32_t Timeout) = 0;
  // One read of at most Count bytes into Stream at its position; the stream grows by the bytes that
  // arrived (never by more) and the position moves past them. 0 when the peer has closed or the channel
  // is not connected.
  virtual int32_t ReceiveStream(TKVRMemoryStream& Stream, int32_t Count) = 0;
  // As ReceiveStream, but only of bytes that have arrived: -1, and nothing read, when a read would
  // wait. Spares the wait's own call when a message's body came with its header.
  virtual int32_t ReceiveArrived(TKVRMemoryStream& Stream, int32_t Count) {
    return WaitForData(0) ? ReceiveStream(Stream, Count) : -1;
  }
};

// A source that also sends.
class TKVRCommsChannel : public TKVRCommsSource {
 public:
  // One write of at most Count bytes from Stream's position; the position moves past what went. 0 when
  // not connected.
  virtual int32_t SendStream(TKVRMemoryStream& Stream, int32_t Count) = 0;
};

// Makes room for Count more bytes at Stream's position without changing its size: the capacity at
// least doubles when it grows, but not past Expected (the size the caller expects in the end) unless
// the position + Count needs more. Answers where the bytes go.
uint8_t* ReserveStreamRoom(TKVRMemoryStream& Stream, int32_t Count, int32_t Expected);
// Takes Count bytes written at the position (after ReserveStreamRoom) into the stream: the size grows
// to cover them and the position moves past them.
void CommitStreamBytes(TKVRMemoryStream& Stream, int32_t Count);

// One message: the 32-byte header fields and the body after them.
class TKVRCommsMemoryStream : public TKVRMemoryStream {
 public:
  // In the settings' character set, with their signature digest and its cipher keyed with their comms
  // encryption password digest; Reset. The manager must outlive the stream.
  explicit TKVRCommsMemoryStream(TKVRCommsManager& CommsManagerToUse);

  TKVRCommsManager& CommsManager() const { return FCommsManager; }
  int32_t AlignedSize() const { return FAlignedSize; }
  int32_t UnalignedSize() const { return FUnalignedSize; }
  const TKVRDigest& Signature() const { return FSignature; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  int32_t Code() const { return FCode; }
  void SetCode(int32_t Value) { FCode = Value; }
  // Bytes after the header.
  int32_t BodySize() const { return Size() - KVRCommsHeaderSize; }

  // Capacity back to 8192 bytes, size 32, both sizes 32, code and compression 0.
  void Reset();
  // The 16 digest bytes at offset 0.
  void SaveSignature();
  void LoadSignature();
  // UnalignedSize := size; AlignedSize := size rounded up to 8; the stream grows to AlignedSize (the
  // padding is zeros) and the header is written at offset 0.
  virtual void WriteHeader();
  // Reads the header from the first 32 bytes, which must be there. Raises Exception "The stream
  // signature received is invalid" for a digest the settings refuse, and "The stream size received is
  // invalid" unless 32 <= UnalignedSize <= AlignedSize <= the manager's message limit and AlignedSize
  // is a multiple of 8. Nothing is allocated here: the size stays as it is.
  virtual void ReadHeader();
  // Encipher or decipher the body in place (whole 8-byte blocks from offset 32); the position ends at
  // the end of the body.
  void EncryptBody();
  void DecryptBody();
  // Reset, then the content, digest and header fields of StreamToAssign.
  void Assign(const TKVRCommsMemoryStream& StreamToAssign);

 private:
  TKVRCommsManager& FCommsManager;
  int32_t FAlignedSize = KVRCommsHeaderSize;
  int32_t FUnalignedSize = KVRCommsHeaderSize;
  TKVRDigest FSignature;
  int32_t FCompression = 0;
  int32_t FCode = 0;
};

enum TKVRCommsManagerState : uint8_t { cmWriting, cmReading };

// One exchange: the message written and the message read, reused through the manager's pool.
class TKVRCommsRequest : public TKVRBaseObject {
 public:
  // The manager must outlive the request.
  explicit TKVRCommsRequest(TKVRCommsManager& CommsManagerToUse);
  TKVRCommsRequest(const TKVRCommsRequest&) = delete;
  TKVRCommsRequest& operator=(const TKVRCommsRequest&) = delete;

  TKVRCommsManager& CommsManager() const { return FCommsManager; }
  TKVRCommsManagerState State() const { return FState; }
  // The level asked for the next message written (0 to 9).
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  TKVRCommsMemoryStream& WriteStream() const { return *FWriteStream; }
  TKVRCommsMemoryStream& ReadStream() const { return *FReadStream; }
  // The write stream while writing, the read stream while reading.
  TKVRCommsMemoryStream& Stream() const { return FState == cmWriting ? *FWriteStream : *FReadStream; }
  // Milliseconds of the last send or receive.
  int32_t ElapsedTime() const { return FElapsedTime; }
  void SetElapsedTime(int32_t Value) { FElapsedTime = Value; }

  // Writing state, write stream Reset, Code := NewCode, position 32 for the caller's body.
  void StartWriting(int32_t NewCode);
  // Compresses the body by the rules of the level asked, writes the header and enciphers when the
  // manager says so; the write stream then holds the message as sent. Compression failures raise 1200.
  void FinishWriting();
  // Reading state; the read stream (filled by the manager's Receive) is deciphered when the manager
  // says so, cut to UnalignedSize and inflated (1201 on a corrupt body or one that would pass the
  // message limit); with adaptive compression the level the peer asked becomes this request's level.
  // The position ends at 32, the start of the body.
  void StartReading();

 private:
  // Whether a message with Code is enciphered on this manager.
  bool Enciphered(int32_t Code) const;

  TKVRCommsManager& FCommsManager;
  TKVRCommsManagerState FState = cmWriting;
  int32_t FCompression = 0;
  std::unique_ptr<TKVRCommsMemoryStream> FWriteStream;
  std::unique_ptr<TKVRCommsMemoryStream> FReadStream;
  std::unique_ptr<TKVRMemoryStream> FCompressStream;
  int32_t FElapsedTime = 0;
};

// A last-in first-out pool of unused requests; it owns what it holds.
class TKVRCommsRequestStack : public TKVRBaseObject {
 public:
  TKVRCommsRequestStack() = default;
  TKVRCommsRequestStack(const TKVRCommsRequestStack&) = delete;
  TKVRCommsRequestStack& operator=(const TKVRCommsRequestStack&) = delete;

  void Push(std::unique_ptr<TKVRCommsRequest> Value);
  // The request pushed last, or nullptr when the pool is empty.
  std::unique_ptr<TKVRCommsRequest> Pop();
  int32_t Count() const { return static_cast<int32_t>(FRequests.size()); }

 private:
  std::vector<std::unique_ptr<TKVRCommsRequest>> FRequests;
};

// One trace record of a request or a reply.
class TKVRCommsTrace : public TKVRBaseObject {
 public:
  int64_t DateTime() const { return FDateTime; }
  void SetDateTime(int64_t Value) { FDateTime = Value; }
  int32_t ElapsedTime() const { return FElapsedTime; }
  void SetElapsedTime(int32_t Value) { FElapsedTime = Value; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  int32_t FunctionCode() const { return FFunctionCode; }
  void SetFunctionCode(int32_t Value) { FFunctionCode = Value; }
  int32_t ResultCode() const { return FResultCode; }
  void SetResultCode(int32_t Value) { FResultCode = Value; }
  int32_t ResultElapsedTime() const { return FResultElapsedTime; }
  void SetResultElapsedTime(int32_t Value) { FResultElapsedTime = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  const std::u16string& Info() const { return FInfo; }
  void SetInfo(std::u16string Value) { FInfo = std::move(Value); }
  std::u16string FunctionName() const;

  void Assign(const TKVRCommsTrace& Source);
  // True when the seven numbers are equal; Info is not compared.
  bool Compare(const TKVRCommsTrace& Other) const;
  // DateTime (LargeInt), ElapsedTime, Compression, FunctionCode, ResultCode, ResultElapsedTime, Size
  // (Integers), Info (string); Load reads the same order.
  void Save(TKVRMemoryStream& Stream) const;
  void Load(TKVRMemoryStream& Stream);

 private:
  int64_t FDateTime = 0;
  int32_t FElapsedTime = 0;
  int32_t FCompression = 0;
  int32_t FFunctionCode = 0;
  int32_t FResultCode = 0;
  int32_t FResultElapsedTime = 0;
  int32_t FSize = 0;
  std::u16string FInfo;
};

class TKVRCommsProgressInfo : public TKVRProgressInfo {
 public:
  int32_t NumBytes() const { return FNumBytes; }
  void SetNumBytes(int32_t Value) { FNumBytes = Value; }
  void Reset() override {
    TKVRProgressInfo::Reset();
    FNumBytes = 0;
  }

 private:
  int32_t FNumBytes = 0;
};

// Progress of one transfer, reported to the manager once per second; it never asks to stop.
class TKVRCommsProgress : public TKVRProgress {
 public:
  explicit TKVRCommsProgress(TKVRCommsManager& CommsManagerToUse) : FCommsManager(CommsManagerToUse) {}

  TKVRCommsProgressInfo& Info() { return static_cast<TKVRCommsProgressInfo&>(ProgressInfo()); }

 protected:
  std::unique_ptr<TKVRProgressInfo> CreateProgressInfo() override;
  bool DoAbortCheck() override { return true; }
  void DoStatusMessage(std::u16string_view, bool) override {}
  void DoLogMessage(std::u16string_view) override {}

  TKVRCommsManager& FCommsManager;
};

class TKVRCommsSendProgress : public TKVRCommsProgress {
 public:
  using TKVRCommsProgress::TKVRCommsProgress;

 protected:
  bool DoProgress() override;
};

class TKVRCommsReceiveProgress : public TKVRCommsProgress {
 public:
  using TKVRCommsProgress::TKVRCommsProgress;

 protected:
  bool DoProgress() override;
};

// The per-connection message layer. The client's and the server's managers derive from it and
// implement the five Do… hooks; their DoError raises.
class TKVRCommsManager : public TKVRBaseObject {
 public:
  // Both must outlive the manager. Closed, level 0, not enciphered, time-out 30 seconds, message limit
  // KVRMaxMessageSize.
  TKVRCommsManager(TKVREngineManagerSettings& EngineManagerSettingsToUse, TKVRCompressionManager& CompressionManagerToUse);
  ~TKVRCommsManager() override;
  TKVRCommsManager(const TKVRCommsManager&) = delete;
  TKVRCommsManager& operator=(const TKVRCommsManager&) = delete;

  TKVREngineManagerSettings& EngineManagerSettings() const { return FEngineManagerSettings; }
  TKVRCompressionManager& CompressionManager() const { return FCompressionManager; }
  TKVRCommsChannel* SocketWrapper() const { return FSocketWrapper; }
  bool Opened() const { return FOpened; }
  // Set by the owner during the connect or reconnect exchange: nothing is enciphered meanwhile.
  bool InitializingConnection() const { return FInitializingConnection; }
  void SetInitializingConnection(bool Value) { FInitializingConnection = Value; }
  // A request read takes the level its sender asked for, so the reply on it uses that level.
  bool AdaptiveCompression() const { return FAdaptiveCompression; }
  void SetAdaptiveCompression(bool Value) { FAdaptiveCompression = Value; }
  // The level new requests ask for; Exception "Invalid compression level" outside 0 to 9.
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value);
  // Every body enciphered (the log-in codes 3, 9000 and 9998 always are).
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { FEncrypted = Value; }
  // Seconds to wait for incoming data before DoTimeout.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  // Above 0: the wait in milliseconds, in place of Timeout (0).
  int32_t TimeoutMilliseconds() const { return FTimeoutMilliseconds; }
  void SetTimeoutMilliseconds(int32_t Value) { FTimeoutMilliseconds = std::max(Value, 0); }
  // The largest message this side accepts, header included; kept within 32..KVRMaxMessageSize.
  int32_t MessageLimit() const { return FMessageLimit; }
  void SetMessageLimit(int32_t Value);
  TKVRCommsTrace& Trace() const { return *FTrace; }
  // Unused requests held for reuse.
  int32_t PooledRequests() const { return FRequestStack->Count(); }

  // When closed: remembers the channel (not owned) and opens. Neither touches the channel itself.
  void Open(TKVRCommsChannel* SocketWrapperToUse);
  void Close();

  // A pooled or new request asking for Compression; the caller owns it until PutRequest.
  std::unique_ptr<TKVRCommsRequest> GetNewRequest();
  void PutRequest(std::unique_ptr<TKVRCommsRequest> Value);

  // Sends the request's write stream (after FinishWriting) in chunks; failures go to DoError. Nothing
  // when closed.
  void Send(TKVRCommsRequest& Request);
  // Waits for one complete message and reads it into the request's read stream (call StartReading
  // next). An empty Request is filled from the pool. On return with StayConnected true a whole message
  // is there; with StayConnected false none is (DoTimeout said so, the channel went away, or a bad
  // header or a message cut short was reported to DoError, after which the byte stream cannot be
  // trusted), and a request taken here went back to the pool (Request empty). A request taken here
  // also goes back to the pool when an exception leaves. Nothing when closed.
  void Receive(std::unique_ptr<TKVRCommsRequest>& Request, bool& StayConnected);

  // Fill the trace record from the request's current stream and call DoTrace. TraceReply keeps the
  // function code of the TraceRequest before it.
  void TraceRequest(TKVRCommsRequest& Request, std::u16string_view TraceInfo);
  void TraceReply(TKVRCommsRequest& Request, int32_t ElapsedTime, std::u16string_view TraceInfo);

  // The hooks, called on the manager's thread.
  virtual void DoTimeout(bool& StayConnected) = 0;
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoError(const std::u16string& Msg) = 0;
  virtual void DoTrace(TKVRCommsTrace& Trace) = 0;

 private:
  enum TWaitResult : uint8_t { wrData, wrTimeout, wrError };
  int32_t WaitMilliseconds() const;
  // Waits Timeout seconds for data; a failure of the wait goes to DoError first.
  TWaitResult WaitForData();
  // Reads the header of the next message into Stream; false when it failed and DoError returned.
  bool ReceiveHeader(TKVRCommsMemoryStream& Stream);
  // Reads the body after the header; true when the whole message arrived.
  bool ReceiveBody(TKVRCommsMemoryStream& Stream, bool& StayConnected);

  TKVREngineManagerSettings& FEngineManagerSettings;
  TKVRCompressionManager& FCompressionManager;
  TKVRCommsChannel* FSocketWrapper = nullptr;
  bool FOpened = false;
  bool FInitializingConnection = false;
  bool FAdaptiveCompression = false;
  int32_t FCompression = 0;
  bool FEncrypted = false;
  int32_t FTimeout = 30;
  int32_t FTimeoutMilliseconds = 0;
  int32_t FMessageLimit = KVRMaxMessageSize;
  std::unique_ptr<TKVRCommsSendProgress> FSendProgress;
  std::unique_ptr<TKVRCommsReceiveProgress> FReceiveProgress;
  std::unique_ptr<TKVRCommsRequestStack> FRequestStack;
  std::unique_ptr<TKVRCommsTrace> FTrace;
};

}  // namespace kvr
