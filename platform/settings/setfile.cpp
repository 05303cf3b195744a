/*
 * Splits settings text into lines, and reads, locks and replaces a settings file, with a snapshot
 * that tells Refresh whether to read it again.
 */
#include "platform/settings/setfile.h"

#include "platform/rtl/rtlstrings.h"

namespace kvr {

namespace {

std::u16string FolderOf(const std::u16string& FileName) {
  const size_t Slash = FileName.rfind(u'/');
  return Slash == std::u16string::npos || Slash == 0 ? std::u16string() : FileName.substr(0, Slash);
}

}  // namespace

// CR, LF and CR LF each end one line: "a", CR LF, "b" gives "a" with At at 3, then "b" with At at
// 4, then false. Blank lines are answered as empty ones.
bool NextSettingsLine(std::u16string_view Text, size_t& At, std::u16string_view& Line) {
  if (At >= Text.size()) return false;
  size_t End = Text.find_first_of(u"\r\n", At);
  if (End == std::u16string_view::npos) End = Text.size();
  Line = Trim(Text.substr(At, End - At));
  At = End;
  if (At < Text.size() && Text[At] == u'\r') ++At;
  if (At < Text.size() && Text[At] == u'\n') ++At;
  return true;
}

TSettingsFile::TSettingsFile(std::u16string FileName, TSettingsFileOptions Options)
    : FFileName(std::move(FileName)), FOptions(std::move(Options)) {}

bool TSettingsFile::Refresh(std::string& Data) {
  if (!FSnapshot.Changed(FFileName)) return false;
  FSnapshot.Read(FFileName, Data);
  return true;
}

// Write takes no lock itself. The folder is made first because the lock file lies in it.
std::unique_ptr<TOSFileLock> TSettingsFile::LockForWriting() {
  if (FOptions.CreateFolder) {
    const std::u16string Folder = FolderOf(FFileName);
    if (!Folder.empty()) OSForceDirectories(Folder, 0700);
  }
  return std::make_unique<TOSFileLock>(FFileName + u".lock");
}

void TSettingsFile::Write(std::string_view Data) {
  TOSReplaceOptions Replace;
  Replace.Mode = FOptions.Mode;
  Replace.KeepExistingMode = FOptions.KeepExistingMode;
  Replace.BeforeRename = FOptions.BeforeRename;
  Replace.Written = &FSnapshot;
  try {
    OSReplaceFile(FFileName, Data, Replace);
  } catch (...) {
    // After a failed replace the snapshot may not match the file, so it is dropped before the
    // error goes on.
    FSnapshot.Clear();
    throw;
  }
}

}  // namespace kvr
