// A settings text kept in one file that several objects, threads and processes read and write: the
// reader notices a replaced file, and writers take turns through a lock file beside it (FileName +
// ".lock") and replace the file whole, so that none loses another's change or leaves half a file.
// An object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/osfile.h"

namespace kvr {

struct TSettingsFileOptions {
  // Permission bits of a new file; with KeepExistingMode a replaced file keeps its own.
  uint32_t Mode = 0600;
  bool KeepExistingMode = false;
  // The folder of the file is created (mode 0700) before the first write.
  bool CreateFolder = false;
  // Runs between the complete temporary file and its rename (see TOSReplaceOptions).
  std::function<void()> BeforeRename;
};

// The settings texts' one line rule: a carriage return, a line feed or the pair ends a line. Sets Line to
// the next line from At on, trimmed, and moves At past its end; false at the end of Text.
bool NextSettingsLine(std::u16string_view Text, size_t& At, std::u16string_view& Line);

class TSettingsFile {
 public:
  TSettingsFile(std::u16string FileName, TSettingsFileOptions Options);
  TSettingsFile(const TSettingsFile&) = delete;
  TSettingsFile& operator=(const TSettingsFile&) = delete;

  const std::u16string& FileName() const { return FFileName; }

  // When the file is not the one last read or written here (or none was), reads it into Data (empty for
  // a missing file) and answers true; otherwise leaves Data and answers false. Raises the read errors
  // of TOSFileSnapshot.
  bool Refresh(std::string& Data);
  // The next Refresh reads the file again.
  void Forget() { FSnapshot.Clear(); }

  // Waits for the write lock; held while the result lives.
  std::unique_ptr<TOSFileLock> LockForWriting();
  // Replaces the file with Data (see OSReplaceFile); afterwards it counts as read. On failure the next
  // Refresh reads the file again.
  void Write(std::string_view Data);

 private:
  std::u16string FFileName;
  TSettingsFileOptions FOptions;
  TOSFileSnapshot FSnapshot;
};

}  // namespace kvr
