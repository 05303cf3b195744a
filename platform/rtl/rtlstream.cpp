/*
 * Implements the streams on a few virtual primitives: ReadBuffer, WriteBuffer and CopyFrom are
 * written once over Read, Write and Seek, and turn a short count into an exception. Memory streams
 * share one byte vector and a position that may lie beyond its end. File streams leave the
 * position to the operating system's descriptor, so no copy of it is held here. Loading from and
 * saving to a file open a short-lived file stream and pass it to the stream-to-stream routines.
 */
#include "platform/rtl/rtlstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

// strerror_r works with a buffer of the caller's own, so streams on different threads can build
// error texts at the same time.
std::u16string SystemText(int Error) {
  char Buffer[256];
  // The GNU form answers a pointer that may or may not be the buffer.
  const char* Text = strerror_r(Error, Buffer, sizeof(Buffer));
  return Utf8ToUtf16(Text);
}

int64_t SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Position, int64_t Size) {
  int64_t Base = 0;
  if (Origin == soCurrent) Base = Position;
  if (Origin == soEnd) Base = Size;
  // Both bounds are tested before the addition, since signed overflow is undefined. From position
  // 10 an Offset of -11 gives 10 < 11 and throws, while -10 lands on 0.
  if ((Offset < 0 && Base < -Offset) || (Offset > 0 && Base > INT64_MAX - Offset))
    throw EStreamError(u"Invalid stream position");
  return Base + Offset;
}

}  // namespace

// ---- TStream ----

int64_t TStream::Size() {
  // Measures by moving to the end and back, so a stream that keeps this version must be able to
  // seek.
  const int64_t Position = Seek(0, soCurrent);
  const int64_t Result = Seek(0, soEnd);
  Seek(Position, soBeginning);
  return Result;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  const int64_t Start = Position();
  if (Read(Buffer, Count) != Count) {
    // Takes back the advance of the partial read; the bytes already placed in Buffer stay there.
    SetPosition(Start);
    throw EReadError();
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  // Unlike ReadBuffer, nothing is rewound: the part that was written stays and the position is
  // after it.
  if (Write(Buffer, Count) != Count) throw EWriteError();
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  constexpr int64_t Chunk = 65536;
  // A small copy allocates only its own size. 150000 bytes move as 65536, 65536 and 18928.
  std::vector<uint8_t> Buffer(static_cast<size_t>(std::min(Count, Chunk)));
  int64_t Left = Count;
  while (Left > 0) {
    const int64_t Part = std::min(Left, Chunk);
    Source.ReadBuffer(Buffer.data(), Part);
    WriteBuffer(Buffer.data(), Part);
    Left -= Part;
  }
  return Count;
}

// ---- TMemoryStream ----

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  const int64_t Size = static_cast<int64_t>(FData.size());
  // The position test also keeps the subtraction below positive after a Seek past the end.
  if (Count <= 0 || FPosition >= Size) return 0;
  const int64_t Moved = std::min(Count, Size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(Moved));
  FPosition += Moved;
  return Moved;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const int64_t End = FPosition + Count;
  // Growth goes through the virtual SetSize, so a derived stream sees every change of size.
  if (End > static_cast<int64_t>(FData.size())) {
    // An override of SetSize may move the position, so it is put back before the copy uses it.
    const int64_t Position = FPosition;
    SetSize(End);
    FPosition = Position;
  }
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  FPosition = SeekTarget(Offset, Origin, FPosition, static_cast<int64_t>(FData.size()));
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError(u"Invalid stream size");
  // resize zeroes the bytes it adds, which fills the gap of a write past the end: with size 4 and
  // position 10, writing 2 bytes gives size 12 and zeros in bytes 4 to 9.
  FData.resize(static_cast<size_t>(NewSize));
  if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  // clear alone keeps the capacity; this asks for the memory to be released.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  const int64_t Count = Source.Size();
  // The vector needs its full length first, because ReadBuffer writes through a raw pointer.
  SetSize(Count);
  FPosition = 0;
  if (Count > 0) Source.ReadBuffer(FData.data(), Count);
}

// Reads the vector directly, so this stream's own position is neither used nor moved.
void TMemoryStream::SaveToStream(TStream& Dest) { Dest.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size())); }

void TMemoryStream::LoadFromFile(const std::u16string& FileName) {
  TFileStream File(FileName, fmOpenRead);
  LoadFromStream(File);
}

void TMemoryStream::SaveToFile(const std::u16string& FileName) {
  TFileStream File(FileName, fmCreate);
  SaveToStream(File);
}

// ---- TBytesStream, TStringStream ----

TBytesStream::TBytesStream(std::vector<uint8_t> Bytes) { FData = std::move(Bytes); }

TStringStream::TStringStream(const std::u16string& Text) {
  const std::string Utf8 = Utf16ToUtf8(Text);
  FData.assign(Utf8.begin(), Utf8.end());
}

std::u16string TStringStream::DataString() const {
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(FData.data()), FData.size()));
}

void TStringStream::WriteString(const std::u16string& Text) {
  const std::string Utf8 = Utf16ToUtf8(Text);
  WriteBuffer(Utf8.data(), static_cast<int64_t>(Utf8.size()));
}

std::u16string TStringStream::ReadString(int64_t Count) {
  // Count is in bytes, capped at what remains: 10 asked at position 3 of 8 gives 5. Past the end
  // the difference is negative and becomes 0.
  std::string Utf8(static_cast<size_t>(std::max<int64_t>(0, std::min(Count, Size() - Position()))), '\0');
  Utf8.resize(static_cast<size_t>(Read(Utf8.data(), static_cast<int64_t>(Utf8.size()))));
  return Utf8ToUtf16(Utf8);
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::u16string& FileName, TFileMode Mode) : FFileName(FileName) {
  // O_CLOEXEC keeps the descriptor from passing to a program started by exec.
  int Flags = O_CLOEXEC;
  switch (Mode) {
    case fmCreate:
      Flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case fmOpenRead:
      Flags |= O_RDONLY;
      break;
    case fmOpenWrite:
      Flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      Flags |= O_RDWR;
      break;
  }
  const std::string Path = Utf16ToUtf8(FileName);
  FHandle = ::open(Path.c_str(), Flags, 0666);
  if (FHandle < 0) {
    // Saved at once, because building the message may itself change errno.
    const int Error = errno;
    throw EFOpenError((Mode == fmCreate ? u"Cannot create file \"" : u"Cannot open file \"") + FileName + u"\". " +
                      SystemText(Error));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t Done = 0;
  auto* Bytes = static_cast<uint8_t*>(Buffer);
  while (Done < Count) {
    // read may deliver less than asked, so the loop goes on until Count is reached or a 0 marks
    // the end of the file. Each call asks for at most 1 GiB.
    const ssize_t Part = ::read(FHandle, Bytes + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (Part < 0) {
      if (errno == EINTR) continue;
      throw EReadError(u"Stream read error: " + SystemText(errno));
    }
    if (Part == 0) break;
    Done += Part;
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t Done = 0;
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  while (Done < Count) {
    const ssize_t Part =
        ::write(FHandle, Bytes + Done, static_cast<size_t>(std::min<int64_t>(Count - Done, 1 << 30)));
    if (Part < 0) {
      // A signal arrived before anything was moved; the same part is tried again.
      if (errno == EINTR) continue;
      throw EWriteError(u"Stream write error: " + SystemText(errno));
    }
    Done += Part;
  }
  return Done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t Result = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  if (Result < 0) throw EStreamError(u"Invalid stream position");
  return Result;
}

void TFileStream::SetSize(int64_t NewSize) {
  // A negative size never reaches ftruncate, so errno would be stale and EINVAL is reported
  // instead.
  if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw EWriteError(u"Stream write error: " + SystemText(NewSize < 0 ? EINVAL : errno));
  // ftruncate leaves the file offset alone, so a position past the new end is moved here.
  if (Position() > NewSize) Seek(NewSize, soBeginning);
}

int64_t TFileStream::Size() {
  struct stat Info;
  // fstat gives the size without the seeks of the base version, leaving the position untouched.
  if (::fstat(FHandle, &Info) != 0) throw EReadError(u"Stream read error: " + SystemText(errno));
  return Info.st_size;
}

}  // namespace kvr
