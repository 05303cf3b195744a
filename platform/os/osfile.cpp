/*
 * Reads, replaces and locks whole files through POSIX calls; failing reads, writes and locks raise
 * exceptions with the system's message. A snapshot keeps the descriptor it read from and later
 * compares that file with whatever the path names. A replacement is written to a temporary file,
 * synced and renamed, and may pass its descriptor to a snapshot so that the writer's own change
 * does not count as one. Writers that read, change and replace a file need to hold the lock over
 * the whole sequence, since the replacement itself takes none.
 */
#include "platform/os/osfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/ossystem.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

std::u16string Failure(std::u16string_view What, std::u16string_view FileName, int Code) {
  std::u16string Text = std::u16string(What) + u" \"" + std::u16string(FileName) + u"\".";
  const std::u16string System = OSErrorMessage(Code);
  if (!System.empty()) Text += u" " + System;
  return Text;
}

// Device and inode tell a replacement apart; size and modification time show a change made in
// place.
bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}

bool WriteAll(int Handle, std::string_view Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = write(Handle, Data.data() + Done, Data.size() - Done);
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data, so the next round continues after the bytes taken.
    Done += static_cast<size_t>(N);
  }
  return true;
}

// Closes without disturbing errno, which the caller is about to report.
void CloseKeepingError(int Handle) {
  const int Saved = errno;
  close(Handle);
  errno = Saved;
}

}  // namespace

TOSFileSnapshot::~TOSFileSnapshot() { Clear(); }

void TOSFileSnapshot::Clear() {
  if (FHandle >= 0) close(FHandle);
  FHandle = -1;
  FValid = false;
}

void TOSFileSnapshot::Hold(int Handle) {
  Clear();
  FHandle = Handle;
  FValid = true;
}

void TOSFileSnapshot::Read(std::u16string_view FileName, std::string& Data) {
  Clear();
  Data.clear();
  const std::string Path = Utf16ToUtf8(FileName);
  const int Handle = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Handle < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // Absence is a valid reading: FValid without a handle makes Changed answer true once the
      // file appears.
      FValid = true;
      return;
    }
    throw EFOpenError(Failure(u"Cannot open file", FileName, errno));
  }
  char Buffer[16384];
  for (;;) {
    const ssize_t N = read(Handle, Buffer, sizeof(Buffer));
    if (N == 0) break;
    if (N < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int Code = errno;
      close(Handle);
      Data.clear();
      throw EReadError(Failure(u"Cannot read file", FileName, Code));
    }
    Data.append(Buffer, static_cast<size_t>(N));
  }
  Hold(Handle);
}

bool TOSFileSnapshot::Changed(std::u16string_view FileName) const {
  if (!FValid) return true;
  struct stat Now {};
  const bool Present = stat(Utf16ToUtf8(FileName).c_str(), &Now) == 0;
  if (FHandle < 0) return Present;
  struct stat Held {};
  if (!Present || fstat(FHandle, &Held) != 0) return true;
  return !SameFile(Now, Held);
}

void OSReplaceFile(std::u16string_view FileName, std::string_view Data, const TOSReplaceOptions& Options) {
  const std::string Path = Utf16ToUtf8(FileName);
  uint32_t Mode = Options.Mode & 07777;
  struct stat Old {};
  if (Options.KeepExistingMode && stat(Path.c_str(), &Old) == 0) Mode = Old.st_mode & 07777;

  // A temporary file left by a crash is never written into: another name is taken instead.
  std::string Temp = Path + ".Tmp";
  int Handle = -1;
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    Handle = open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Only a taken name is worth another try; other errors end the loop at once.
    if (Handle >= 0 || errno != EEXIST) break;
    Temp = Path + "." + std::to_string(OSRandomRange(0, 0x7FFFFFFF)) + ".Tmp";
  }
  if (Handle < 0) throw EFOpenError(Failure(u"Cannot create file", Utf8ToUtf16(Temp), errno));

  auto Fail = [&](int Code) {
    close(Handle);
    unlink(Temp.c_str());
    return EWriteError(Failure(u"Cannot write file", FileName, Code));
  };
  // fchmod sets the exact mode whatever the umask, since the file was created as 0600. fsync comes
  // before the rename, so that the name is not moved to text still on its way to disk.
  if (!WriteAll(Handle, Data) || fchmod(Handle, Mode) != 0 || fsync(Handle) != 0) throw Fail(errno);
  if (Options.BeforeRename) {
    try {
      Options.BeforeRename();
    } catch (...) {
      close(Handle);
      unlink(Temp.c_str());
      throw;
    }
  }
  if (rename(Temp.c_str(), Path.c_str()) != 0) throw Fail(errno);
  // After the rename the descriptor still refers to the file now at FileName, so the snapshot sees
  // it as unchanged.
  if (Options.Written)
    Options.Written->Hold(Handle);
  else
    close(Handle);
}

bool OSForceDirectories(std::u16string_view Path, uint32_t Mode) {
  std::string Folder = Utf16ToUtf8(Path);
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  if (Folder.empty()) return false;
  struct stat St {};
  if (stat(Folder.c_str(), &St) == 0) return S_ISDIR(St.st_mode);
  const size_t Slash = Folder.rfind('/');
  // For /a/b/c the parent /a/b is made first; the recursion ends at an existing folder, the root
  // or a name without a slash.
  if (Slash != std::string::npos && Slash > 0 && !OSForceDirectories(Utf8ToUtf16(Folder.substr(0, Slash)), Mode))
    return false;
  if (mkdir(Folder.c_str(), Mode) == 0) return true;
  // Another process may have created the folder since the stat above, which counts as success.
  return errno == EEXIST && stat(Folder.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

TOSFileLock::TOSFileLock(std::u16string_view LockFileName) {
  const std::string Path = Utf16ToUtf8(LockFileName);
  FHandle = open(Path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FHandle < 0) throw EFOpenError(Failure(u"Cannot open file", LockFileName, errno));
  while (flock(FHandle, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int Code = errno;
    // A throwing constructor runs no destructor, so the handle is closed here.
    CloseKeepingError(FHandle);
    FHandle = -1;
    throw EFOpenError(Failure(u"Cannot lock file", LockFileName, Code));
  }
}

TOSFileLock::~TOSFileLock() {
  if (FHandle >= 0) close(FHandle);
}

}  // namespace kvr
