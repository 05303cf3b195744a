// Whole small files of the file system kept by one writer at a time: reading one and noticing that it
// has been replaced since, replacing one so that no reader ever sees half of it, and the waiting
// exclusive lock through which writers of different processes take turns.
// An object belongs to one thread at a time; different objects on the same file may be used by different
// threads and processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvr {

// A file as one read saw it. It keeps that file open, so that while it lives no later file can take the
// same identity (device and inode), and a replacement is told apart even within one clock tick.
class TOSFileSnapshot {
 public:
  TOSFileSnapshot() = default;
  TOSFileSnapshot(const TOSFileSnapshot&) = delete;
  TOSFileSnapshot& operator=(const TOSFileSnapshot&) = delete;
  ~TOSFileSnapshot();

  // Reads the whole file into Data and holds it. A missing file (or folder on its path) gives empty Data
  // and holds none; other failures raise EFOpenError or EReadError and hold none.
  void Read(std::u16string_view FileName, std::string& Data);
  // Whether the file now at FileName is another than the one held, or has another size or modification
  // time; a missing file differs from a held one and a present one from none. True when nothing was read.
  bool Changed(std::u16string_view FileName) const;
  // Forgets the file held: the next Changed answers true.
  void Clear();
  // Holds the open file Handle (taking it over) as the one last read.
  void Hold(int Handle);

 private:
  int FHandle = -1;
  bool FValid = false;  // something was read: a file (FHandle) or its absence
};

// How OSReplaceFile writes.
struct TOSReplaceOptions {
  // Permission bits of the new file; with KeepExistingMode those of the file replaced, when there is one.
  uint32_t Mode = 0600;
  bool KeepExistingMode = false;
  // Runs after the new text is complete on disk and before it is renamed over the old file; a throw
  // stands for a crash at that moment (the old file stays).
  std::function<void()> BeforeRename;
  // When set, takes the descriptor of the file written, as a read of it would.
  TOSFileSnapshot* Written = nullptr;
};

// Writes Data to a file created exclusively beside FileName (FileName + ".Tmp", another name when that
// one exists), forces it to disk and renames it over FileName, so that FileName always holds either the
// old or the whole new text. A failure removes the temporary file, leaves FileName as it was and raises
// EFOpenError (the temporary file cannot be created) or EWriteError.
void OSReplaceFile(std::u16string_view FileName, std::string_view Data, const TOSReplaceOptions& Options = {});

// Creates the folder and every missing folder above it with the permission bits Mode; true when it exists
// afterwards.
bool OSForceDirectories(std::u16string_view Path, uint32_t Mode = 0700);

// An exclusive lock on a lock file (created with mode 0600 when missing, never removed, never reached
// through a symbolic link), waiting for any other holder in this or another process. Held from
// construction to destruction.
class TOSFileLock {
 public:
  // Raises EFOpenError when the lock file cannot be opened or locked.
  explicit TOSFileLock(std::u16string_view LockFileName);
  TOSFileLock(const TOSFileLock&) = delete;
  TOSFileLock& operator=(const TOSFileLock&) = delete;
  ~TOSFileLock();

  // The lock file, open for reading and writing, for a file that is its own lock.
  int Handle() const { return FHandle; }

 private:
  int FHandle = -1;
};

}  // namespace kvr
