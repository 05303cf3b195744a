// The version texts of a module file (a program or library), read once when a module library is
// loaded: its file version becomes the module's version and its file description the module's
// description. This platform keeps no version resources in its libraries, so every text other than
// the file name is empty. An object is created, read and freed by one thread.
#pragma once

#include <string>

#include "engine/base/kvrcommon.h"

namespace kvr {

class TKVRVersionInfo : public TKVRBaseObject {
 public:
  // FileName is ModuleFileName as given; the other texts are those of the file's version resource,
  // empty when it has none (always, here). Never raises for a missing or unreadable file.
  explicit TKVRVersionInfo(std::string ModuleFileName);

  const std::string& FileName() const { return FFileName; }
  const std::string& FileDescription() const { return FFileDescription; }
  const std::string& FileVersion() const { return FFileVersion; }
  const std::string& OriginalFilename() const { return FOriginalFilename; }
  const std::string& CompanyName() const { return FCompanyName; }
  const std::string& ProductName() const { return FProductName; }
  const std::string& ProductVersion() const { return FProductVersion; }
  const std::string& InternalName() const { return FInternalName; }
  const std::string& LegalCopyright() const { return FLegalCopyright; }

 private:
  std::string FFileName;
  std::string FFileDescription;
  std::string FFileVersion;
  std::string FOriginalFilename;
  std::string FCompanyName;
  std::string FProductName;
  std::string FProductVersion;
  std::string FInternalName;
  std::string FLegalCopyright;
};

}  // namespace kvr
