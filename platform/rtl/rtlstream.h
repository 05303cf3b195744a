// Byte streams of the platform: the abstract stream with one 64-bit position, and streams over memory,
// byte arrays, text and files. A stream belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Up to Count bytes from the position on; answers the count moved (0 at the end) and advances by it.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // The new position, Offset from the beginning, the position or the end. A memory or file stream may
  // be placed past its end (a later write fills the gap with zeros); a negative result raises
  // EStreamError and leaves the position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // Cuts or extends the stream (extension reads as zeros); the position is kept unless it lay past the
  // new end, where it moves to the end.
  virtual void SetSize(int64_t NewSize) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }

  // Exactly Count bytes or EReadError / EWriteError. A short read leaves the position where it was.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Count bytes of Source from its position, or with Count 0 the whole of Source from its beginning;
  // EReadError when Source runs short. Answers the count copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over one growable block of memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

  // The stream's bytes, valid until the next change of its size.
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  void Clear();
  // The whole of Source from its beginning replaces the content; the position becomes 0.
  void LoadFromStream(TStream& Source);
  // The whole content is written to Dest at its position.
  void SaveToStream(TStream& Dest);
  // Raise EFOpenError (and the stream errors) as TFileStream does.
  void LoadFromFile(const std::u16string& FileName);
  void SaveToFile(const std::u16string& FileName);

 protected:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// A memory stream that starts from a byte array and hands its bytes back as one.
class TBytesStream : public TMemoryStream {
 public:
  TBytesStream() = default;
  explicit TBytesStream(std::vector<uint8_t> Bytes);
  const std::vector<uint8_t>& Bytes() const { return FData; }
};

// Text held as UTF-8 bytes and handed out as UTF-16.
class TStringStream : public TBytesStream {
 public:
  explicit TStringStream(const std::u16string& Text = {});
  // The whole content as text (invalid UTF-8 becomes U+FFFD).
  std::u16string DataString() const;
  // Writes the UTF-8 form of Text at the position.
  void WriteString(const std::u16string& Text);
  // Up to Count bytes from the position, as text.
  std::u16string ReadString(int64_t Count);
};

enum TFileMode : uint8_t {
  fmCreate,         // create or empty the file, read and write
  fmOpenRead,       // an existing file, read only
  fmOpenWrite,      // an existing file, write only
  fmOpenReadWrite,  // an existing file, read and write
};

// A stream over a file of the file system. Opening failures raise EFOpenError "Cannot open file
// \"<name>\". <system text>" ("Cannot create file ..." for fmCreate); read and write failures of the
// system raise EReadError and EWriteError with the system's text.
class TFileStream : public TStream {
 public:
  TFileStream(const std::u16string& FileName, TFileMode Mode);
  ~TFileStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override;
  const std::u16string& FileName() const { return FFileName; }

 private:
  std::u16string FFileName;
  int FHandle = -1;
};

}  // namespace kvr
