// A disk that can lose power, for crash tests: files in memory with two images each, the written one
// that reads see and the durable one that survives a cut, and an engine whose operating-system file
// manager works on that disk. The test owns the disk; the engines it makes refer to it, so a new engine
// after Reboot finds what survived. Threads: one mutex guards the disk, so any thread may call it;
// files and managers follow the rules of kvrfilemgr.h.
//
// The model of a cut:
// - A write is every call that changes the disk: a transfer, a size change, a flush, creating, deleting
//   or renaming a file, creating or removing a folder. While counting is armed the writes are numbered
//   from 1, and ArmCut(K) cuts the power as write K starts: that write and every later one fail (a
//   transfer answers -1 with EIO, so the engine raises error 600; a size change or a flush raises the
//   platform error; a creation, deletion or rename raises its 600). Reads go on from the written image.
// - Flushing a file makes its written image durable. Creating, deleting and renaming files and folders
//   is durable at once; creating a file that exists empties it, which is a size change like the others.
// - Reboot(Seed) gives each file its durable image plus a seeded subset of the transfers and size changes
//   made since its last flush, applied in a seeded order, each transfer kept whole, dropped or torn: only
//   its bytes up to a 512-byte sector boundary of the file inside it arrive. Afterwards both images are
//   that result and the power is on. The random numbers are the disk's own, the same on every library.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/kvrenginemgr.h"
#include "engine/base/kvrfilemgr.h"
#include "engine/base/kvrpath.h"
#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/base/kvrstrlist.h"
#include "platform/os/ossystem.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlutf.h"

namespace kvr::test {

// Bytes of a disk sector: a torn transfer keeps whole sectors from its start.
constexpr int64_t PowerCutSectorSize = 512;

// What a reboot keeps of the writes made since each file's last flush.
enum TPowerCutKeep : uint8_t {
  pkRandom,     // a seeded subset, in a seeded order, some torn
  pkNothing,    // none: every file is its durable image
  pkEverything  // all, whole and in order: what a crash of the process alone leaves
};

// A small generator of its own (splitmix64), so that a seed means the same cuts everywhere.
class TPowerCutRandom {
 public:
  explicit TPowerCutRandom(uint64_t Seed) : FState(Seed) {}
  uint64_t Next() {
    uint64_t Z = (FState += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }
  // A number in 0 .. Count - 1; Count must be at least 1.
  uint64_t Below(uint64_t Count) { return Next() % Count; }

 private:
  uint64_t FState;
};

// Everything on the disk at one moment, for Image and Restore.
struct TPowerCutImage {
  // A transfer (Resize false: Bytes at Offset) or a size change (Resize true: to Size) since the last
  // flush; Number is its write number while counting was armed, else 0.
  struct TPending {
    int64_t Number = 0;
    bool Resize = false;
    int64_t Offset = 0;
    int64_t Size = 0;
    std::string Bytes;
  };
  struct TFile {
    std::u16string Name;  // the full name as it was created or renamed
    std::string Written;
    std::string Durable;
    std::vector<TPending> Pending;
  };
  struct TNameLess {
    bool operator()(const std::u16string& A, const std::u16string& B) const { return CompareTextNoLocale(A, B) < 0; }
  };
  // Keyed by the normalised full name, compared ignoring case as the engine's names are.
  std::map<std::u16string, TFile, TNameLess> Files;
  std::set<std::u16string, TNameLess> Folders;
};

class TPowerCutDisk {
 public:
  TPowerCutDisk() = default;
  TPowerCutDisk(const TPowerCutDisk&) = delete;
  TPowerCutDisk& operator=(const TPowerCutDisk&) = delete;

  // ---- Counting and the cut ----

  // Numbers the writes from 1 from now on and cuts the power as write CutBefore starts (never for 0).
  void ArmCut(int64_t CutBefore) {
    std::lock_guard<std::mutex> Guard(FMutex);
    FCounting = true;
    FWrites = 0;
    FCutBefore = CutBefore;
    FWriteLog.clear();
    FImagesBeforeWrites.clear();
  }
  // Counts from 1 without cutting; with KeepImages the disk keeps an image of itself as each numbered
  // write starts. A cut refuses every later change, so the image before write K, restored and
  // rebooted, is exactly what a cut before write K leaves: one run gives every cut of it.
  void CountWrites(bool KeepImages = false) {
    ArmCut(0);
    std::lock_guard<std::mutex> Guard(FMutex);
    FKeepImages = KeepImages;
  }
  // The disk as write Number (from 1) of the last CountWrites(true) started; Number must be a kept one.
  TPowerCutImage ImageBeforeWrite(int64_t Number) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FImagesBeforeWrites.at(static_cast<size_t>(Number - 1));
  }
  // Stops counting; a cut already made stays.
  void Disarm() {
    std::lock_guard<std::mutex> Guard(FMutex);
    FCounting = false;
    FKeepImages = false;
  }
  // Writes numbered since the last ArmCut, the refused one at the cut included.
  int64_t Writes() const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FWrites;
  }
  // One line per numbered write, the first for write 1: what it was and on which file.
  std::vector<std::string> WriteLog() const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FWriteLog;
  }
  // The line of write Number, or "" when there is none.
  std::string DescribeWrite(int64_t Number) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return Number >= 1 && Number <= static_cast<int64_t>(FWriteLog.size()) ? FWriteLog[static_cast<size_t>(Number - 1)]
                                                                           : std::string();
  }
  // Cuts the power now.
  void CutPower() {
    std::lock_guard<std::mutex> Guard(FMutex);
    FPowerOff = true;
  }
  bool PowerOff() const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FPowerOff;
  }

  // Applies what the power cut leaves (see the top of this file), turns the power on and stops
  // counting. Every engine on the disk must be gone: raises std::logic_error while a manager is
  // attached. Afterwards RebootLog says what became of each pending write.
  void Reboot(uint64_t Seed, TPowerCutKeep Keep = pkRandom) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FAttached != 0) throw std::logic_error("reboot while an engine still uses the disk");
    TPowerCutRandom Random(Seed);
    FRebootLog.clear();
    for (auto& [Key, File] : FImage.Files) {
      std::vector<std::pair<const TPowerCutImage::TPending*, int64_t>> Kept;  // a write and the bytes kept
      for (const TPowerCutImage::TPending& Write : File.Pending) {
        int64_t Bytes = Write.Resize ? 0 : static_cast<int64_t>(Write.Bytes.size());
        bool Keeps = Keep == pkEverything;
        if (Keep == pkRandom) {
          const uint64_t Fate = Random.Below(3);
          Keeps = Fate != 0;
          if (Fate == 2 && !Write.Resize) Bytes = TornLength(Write, Random);
        }
        if (Keeps && (Write.Resize || Bytes > 0)) Kept.emplace_back(&Write, Bytes);
        FRebootLog.push_back(DescribePending(File, Write, Keeps, Bytes));
      }
      if (Keep == pkRandom)
        for (size_t I = Kept.size(); I > 1; --I) std::swap(Kept[I - 1], Kept[Random.Below(I)]);
      std::string Result = File.Durable;
      for (const auto& [Write, Bytes] : Kept) {
        if (Write->Resize)
          Result.resize(static_cast<size_t>(Write->Size), '\0');
        else
          Place(Result, Write->Offset, std::string_view(Write->Bytes).substr(0, static_cast<size_t>(Bytes)));
      }
      File.Durable = Result;
      File.Written = std::move(Result);
      File.Pending.clear();
    }
    FPowerOff = false;
    FCounting = false;
    FKeepImages = false;
    FCutBefore = 0;
  }
  // One line per write pending at the last reboot: kept whole, torn to how many bytes, or lost.
  std::vector<std::string> RebootLog() const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FRebootLog;
  }

  // A copy of everything on the disk, and putting such a copy back (no manager may be attached). The
  // power and counting state are not part of it.
  TPowerCutImage Image() const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FImage;
  }
  void Restore(const TPowerCutImage& Image) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FAttached != 0) throw std::logic_error("restore while an engine still uses the disk");
    FImage = Image;
  }

  // ---- Looking at the disk (tests) ----

  // The written and durable images of a file; "" when it does not exist.
  std::string Written(std::u16string_view Name) const { return ImageOf(Name, false); }
  std::string Durable(std::u16string_view Name) const { return ImageOf(Name, true); }
  // Writes made since the file's last flush (0 when it does not exist).
  size_t PendingWrites(std::u16string_view Name) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    const TPowerCutImage::TFile* File = Find(Name);
    return File != nullptr ? File->Pending.size() : 0;
  }
  // Full names of every file, in name order.
  std::vector<std::u16string> FileNames() const {
    std::lock_guard<std::mutex> Guard(FMutex);
    std::vector<std::u16string> Names;
    for (const auto& Entry : FImage.Files) Names.push_back(Entry.second.Name);
    return Names;
  }

  // ---- The file layer's operations, by full name (case ignored); failures set the OS error ----

  bool FileExists(std::u16string_view Name) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return Find(Name) != nullptr || FolderExists(Normal(Name));
  }
  bool IsFile(std::u16string_view Name) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return Find(Name) != nullptr;
  }
  bool IsFolder(std::u16string_view Name) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    return FolderExists(Normal(Name));
  }
  // The written size; -1 for a missing file.
  int64_t Size(std::u16string_view Name) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    const TPowerCutImage::TFile* File = Find(Name);
    return File != nullptr ? static_cast<int64_t>(File->Written.size()) : -1;
  }
  // The last parts of the names of the files (not folders) directly in Folder.
  std::vector<std::u16string> FilesIn(std::u16string_view Folder) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    const std::u16string Path = Normal(Folder);
    std::vector<std::u16string> Names;
    for (const auto& [Key, File] : FImage.Files)
      if (SameTextNoLocale(ParentOf(Key), Path)) Names.push_back(File.Name.substr(File.Name.rfind(u'/') + 1));
    return Names;
  }

  // Bytes read from the written image (short at its end); -1 with ENOENT for a missing file.
  int32_t Read(std::u16string_view Name, int64_t Offset, int32_t Count, void* Buffer) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    const TPowerCutImage::TFile* File = Find(Name);
    if (File == nullptr) return Refuse(ENOENT);
    if (Offset < 0) return Refuse(EINVAL);
    const int64_t Size = static_cast<int64_t>(File->Written.size());
    if (Count < 1 || Offset >= Size) return 0;
    const int32_t Done = static_cast<int32_t>(std::min<int64_t>(Count, Size - Offset));
    std::memcpy(Buffer, File->Written.data() + Offset, static_cast<size_t>(Done));
    return Done;
  }
  // Count on success; -1 with the OS error otherwise (EIO once the power is off).
  int32_t Write(std::u16string_view Name, int64_t Offset, int32_t Count, const void* Buffer) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (Count < 1) return 0;
    if (FPowerOff) return Refuse(EIO);
    TPowerCutImage::TFile* File = Find(Name);
    if (File == nullptr) return Refuse(ENOENT);
    if (Offset < 0) return Refuse(EINVAL);
    const int64_t Number = NumberWrite(
        "write " + std::to_string(Count) + " bytes at " + std::to_string(Offset) + " of " + Utf16ToUtf8(File->Name));
    if (Number < 0) return Refuse(EIO);
    TPowerCutImage::TPending& Pending = File->Pending.emplace_back();
    Pending.Number = Number;
    Pending.Offset = Offset;
    Pending.Bytes.assign(static_cast<const char*>(Buffer), static_cast<size_t>(Count));
    Place(File->Written, Offset, Pending.Bytes);
    return Count;
  }
  bool Resize(std::u16string_view Name, int64_t Size) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FPowerOff) return Refused(EIO);
    TPowerCutImage::TFile* File = Find(Name);
    if (File == nullptr) return Refused(ENOENT);
    return ResizeFile(*File, std::max<int64_t>(Size, 0), "size");
  }
  bool Flush(std::u16string_view Name) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FPowerOff) return Refused(EIO);
    TPowerCutImage::TFile* File = Find(Name);
    if (File == nullptr) return Refused(ENOENT);
    if (NumberWrite("flush of " + Utf16ToUtf8(File->Name)) < 0) return Refused(EIO);
    File->Durable = File->Written;
    File->Pending.clear();
    return true;
  }
  // A new empty file, or an existing one emptied; ENOENT when its folder is missing.
  bool CreateFile(std::u16string_view Name) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FPowerOff) return Refused(EIO);
    if (TPowerCutImage::TFile* File = Find(Name)) return ResizeFile(*File, 0, "creation (emptying)");
    const std::u16string Key = Normal(Name);
    if (!FolderExists(ParentOf(Key))) return Refused(ENOENT);
    if (FolderExists(Key)) return Refused(EISDIR);
    if (NumberWrite("creation of " + Utf16ToUtf8(Key)) < 0) return Refused(EIO);
    FImage.Files[Key].Name = Key;
    return true;
  }
  bool DeleteFile(std::u16string_view Name) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FPowerOff) return Refused(EIO);
    auto It = FImage.Files.find(Normal(Name));
    if (It == FImage.Files.end()) return Refused(ENOENT);
    if (NumberWrite("deletion of " + Utf16ToUtf8(It->second.Name)) < 0) return Refused(EIO);
    FImage.Files.erase(It);
    return true;
  }
  // Never replaces another file: EEXIST when NewName is taken (by another file than this one).
  bool RenameFile(std::u16string_view Name, std::u16string_view NewName) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FPowerOff) return Refused(EIO);
    const std::u16string From = Normal(Name);
    const std::u16string To = Normal(NewName);
    auto It = FImage.Files.find(From);
    if (It == FImage.Files.end()) return Refused(ENOENT);
    const bool SameFile = SameTextNoLocale(From, To);
    if ((!SameFile && FImage.Files.contains(To)) || FolderExists(To)) return Refused(EEXIST);
    if (!FolderExists(ParentOf(To))) return Refused(ENOENT);
    if (NumberWrite("rename of " + Utf16ToUtf8(It->second.Name) + " to " + Utf16ToUtf8(To)) < 0) return Refused(EIO);
    TPowerCutImage::TFile Moved = std::move(It->second);
    FImage.Files.erase(It);
    Moved.Name = To;
    FImage.Files.emplace(To, std::move(Moved));
    return true;
  }
  // Creates the folder and every missing one above it (one write); true when it exists afterwards.
  bool CreateFolder(std::u16string_view Path) {
    std::lock_guard<std::mutex> Guard(FMutex);
    // As on the file system, a name without any folder creates nothing.
    if (Path.find_first_of(u"/\\") == std::u16string_view::npos) return true;
    const std::u16string Folder = Normal(Path);
    if (FolderExists(Folder)) return true;
    if (FPowerOff) return Refused(EIO);
    for (std::u16string Above = Folder; !Above.empty() && Above != u"/"; Above = ParentOf(Above))
      if (FImage.Files.contains(Above)) return Refused(ENOTDIR);
    if (NumberWrite("creation of folder " + Utf16ToUtf8(Folder)) < 0) return Refused(EIO);
    for (std::u16string Above = Folder; !FolderExists(Above); Above = ParentOf(Above)) FImage.Folders.insert(Above);
    return true;
  }
  // Removes an empty folder; ENOTEMPTY while anything is in it.
  bool DeleteFolder(std::u16string_view Path) {
    std::lock_guard<std::mutex> Guard(FMutex);
    if (FPowerOff) return Refused(EIO);
    const std::u16string Folder = Normal(Path);
    if (!FImage.Folders.contains(Folder)) return Refused(ENOENT);
    for (const auto& Entry : FImage.Files)
      if (SameTextNoLocale(ParentOf(Entry.first), Folder)) return Refused(ENOTEMPTY);
    for (const std::u16string& Other : FImage.Folders)
      if (SameTextNoLocale(ParentOf(Other), Folder)) return Refused(ENOTEMPTY);
    if (NumberWrite("deletion of folder " + Utf16ToUtf8(Folder)) < 0) return Refused(EIO);
    FImage.Folders.erase(Folder);
    return true;
  }

  // ---- Engines on the disk: a file manager attaches for its lifetime ----
  void Attach() {
    std::lock_guard<std::mutex> Guard(FMutex);
    ++FAttached;
  }
  void Detach() {
    std::lock_guard<std::mutex> Guard(FMutex);
    --FAttached;
  }

  // '\' read as '/', repeated '/' as one, no trailing '/' (except the root).
  static std::u16string Normal(std::u16string_view Name) {
    std::u16string Result;
    for (char16_t C : Name) {
      if (C == u'\\') C = u'/';
      if (C == u'/' && !Result.empty() && Result.back() == u'/') continue;
      Result.push_back(C);
    }
    if (Result.size() > 1 && Result.back() == u'/') Result.pop_back();
    return Result;
  }
  // The folder holding Name: "/" for a name in the root, "" for a name without any '/'.
  static std::u16string ParentOf(const std::u16string& Name) {
    const size_t Slash = Name.rfind(u'/');
    if (Slash == std::u16string::npos) return {};
    return Slash == 0 ? std::u16string(u"/") : Name.substr(0, Slash);
  }

 private:
  // -1 with Code as the OS error.
  static int32_t Refuse(int32_t Code) {
    OSSetLastError(Code);
    return -1;
  }
  // false with Code as the OS error.
  static bool Refused(int32_t Code) {
    OSSetLastError(Code);
    return false;
  }
  // The root and the current folder (of names without a folder) always exist.
  bool FolderExists(const std::u16string& Folder) const {
    return Folder.empty() || Folder == u"/" || FImage.Folders.contains(Folder);
  }
  const TPowerCutImage::TFile* Find(std::u16string_view Name) const {
    auto It = FImage.Files.find(Normal(Name));
    return It != FImage.Files.end() ? &It->second : nullptr;
  }
  TPowerCutImage::TFile* Find(std::u16string_view Name) {
    auto It = FImage.Files.find(Normal(Name));
    return It != FImage.Files.end() ? &It->second : nullptr;
  }
  std::string ImageOf(std::u16string_view Name, bool IsDurable) const {
    std::lock_guard<std::mutex> Guard(FMutex);
    const TPowerCutImage::TFile* File = Find(Name);
    if (File == nullptr) return {};
    return IsDurable ? File->Durable : File->Written;
  }
  // Counts one write: its number (0 while not counting), or -1 when the power goes off at it.
  int64_t NumberWrite(const std::string& What) {
    if (!FCounting) return 0;
    if (FKeepImages) FImagesBeforeWrites.push_back(FImage);
    ++FWrites;
    FWriteLog.push_back(What);
    if (FWrites == FCutBefore) {
      FPowerOff = true;
      FWriteLog.back() += " (refused: the power went off here)";
      return -1;
    }
    return FWrites;
  }
  bool ResizeFile(TPowerCutImage::TFile& File, int64_t Size, const char* What) {
    const int64_t Number = NumberWrite(std::string(What) + " of " + Utf16ToUtf8(File.Name) + " to " + std::to_string(Size));
    if (Number < 0) return Refused(EIO);
    TPowerCutImage::TPending& Pending = File.Pending.emplace_back();
    Pending.Number = Number;
    Pending.Resize = true;
    Pending.Size = Size;
    File.Written.resize(static_cast<size_t>(Size), '\0');
    return true;
  }
  // Bytes at Offset of Image, growing it with zeros as needed.
  static void Place(std::string& Image, int64_t Offset, std::string_view Bytes) {
    const size_t End = static_cast<size_t>(Offset) + Bytes.size();
    if (Image.size() < End) Image.resize(End, '\0');
    std::memcpy(Image.data() + Offset, Bytes.data(), Bytes.size());
  }
  // The bytes of a torn transfer that arrive: up to a sector boundary strictly inside it, chosen by
  // Random; the whole transfer when it lies in one sector (a sector is written whole or not at all).
  static int64_t TornLength(const TPowerCutImage::TPending& Write, TPowerCutRandom& Random) {
    const int64_t End = Write.Offset + static_cast<int64_t>(Write.Bytes.size());
    const int64_t First = (Write.Offset / PowerCutSectorSize + 1) * PowerCutSectorSize;
    if (First >= End) return static_cast<int64_t>(Write.Bytes.size());
    const int64_t Boundaries = (End - 1 - First) / PowerCutSectorSize + 1;
    const int64_t Boundary = First + static_cast<int64_t>(Random.Below(static_cast<uint64_t>(Boundaries))) * PowerCutSectorSize;
    return Boundary - Write.Offset;
  }
  static std::string DescribePending(const TPowerCutImage::TFile& File, const TPowerCutImage::TPending& Write, bool Kept,
                                     int64_t Bytes) {
    std::string Text = Write.Number > 0 ? "write " + std::to_string(Write.Number) + ": " : std::string("uncounted: ");
    Text += Write.Resize ? "size " + std::to_string(Write.Size)
                         : std::to_string(Write.Bytes.size()) + " bytes at " + std::to_string(Write.Offset);
    Text += " of " + Utf16ToUtf8(File.Name);
    if (!Kept) return Text + " lost";
    if (!Write.Resize && Bytes < static_cast<int64_t>(Write.Bytes.size()))
      return Text + " torn to " + std::to_string(Bytes) + " bytes";
    return Text + " kept";
  }

  mutable std::mutex FMutex;
  TPowerCutImage FImage;
  bool FPowerOff = false;
  bool FCounting = false;
  bool FKeepImages = false;
  int64_t FWrites = 0;
  int64_t FCutBefore = 0;
  int32_t FAttached = 0;
  std::vector<std::string> FWriteLog;
  std::vector<std::string> FRebootLog;
  std::vector<TPowerCutImage> FImagesBeforeWrites;
};

// A file of the disk. It holds nothing but its name: every call goes to the disk, so a file object
// may come and go as the manager likes.
class TPowerCutFile : public TKVRFile {
 public:
  TPowerCutFile(TKVRFileManager* Owner, TPowerCutDisk& Disk, std::u16string AFileName, TKVRFileOptions AOptions)
      : TKVRFile(Owner, std::move(AFileName), AOptions), FDisk(Disk) {}

  // The written size; 0 for a missing file.
  int64_t GetFileSize() override { return std::max<int64_t>(FDisk.Size(FileName()), 0); }
  // A refusal raises the platform error, as an operating-system file does.
  void SetFileSize(int64_t Value) override {
    TKVRCriticalSectionLock Guard(FileSection());
    if (!FDisk.Resize(FileName(), Value)) RaiseLastError();
  }
  // The disk keeps no time stamps.
  int64_t GetFileCreated() override { return 0; }
  int64_t GetFileModified() override { return 0; }
  std::unique_ptr<TKVRFileStream> CreateNew() override {
    TKVRCriticalSectionLock Guard(FileSection());
    if (!FDisk.CreateFile(FileName())) FileManager()->CannotCreateFileError(FileName(), LastErrorText());
    SetFileOptions(TKVRFileOptions(FileOptions()).Include(foCreate));
    return TKVRFile::CreateNew();
  }
  std::unique_ptr<TKVRFileStream> Open() override {
    TKVRCriticalSectionLock Guard(FileSection());
    if (!FDisk.IsFile(FileName())) {
      OSSetLastError(FDisk.IsFolder(FileName()) ? EISDIR : ENOENT);
      FileManager()->CannotOpenFileError(FileName(), LastErrorText());
    }
    return TKVRFile::Open();
  }
  void Rename(const std::u16string& NewFileName) override {
    TKVRCriticalSectionLock Guard(FileSection());
    if (!FDisk.RenameFile(FileName(), NewFileName))
      FileManager()->CannotRenameFileError(FileName(), NewFileName, LastErrorText());
    TKVRFile::Rename(NewFileName);
  }
  void Delete() override {
    TKVRCriticalSectionLock Guard(FileSection());
    if (!FDisk.DeleteFile(FileName())) FileManager()->CannotDeleteFileError(FileName(), LastErrorText());
  }
  // CheckAge is not used, as for an operating-system file; a refusal raises the platform error.
  void Flush(bool) override {
    TKVRCriticalSectionLock Guard(FileSection());
    if (!FDisk.Flush(FileName())) RaiseLastError();
  }
  int32_t Read(int64_t Offset, int32_t Count, TKVRBytes& Buffer, int32_t BufferOffset) override {
    return Read(Offset, Count, Buffer.data() + BufferOffset);
  }
  int32_t Read(int64_t Offset, int32_t Count, void* Buffer) override {
    TKVRCriticalSectionLock Guard(FileSection());
    return FDisk.Read(FileName(), Offset, Count, Buffer);
  }
  int32_t Write(int64_t Offset, int32_t Count, const TKVRBytes& Buffer, int32_t BufferOffset) override {
    return Write(Offset, Count, Buffer.data() + BufferOffset);
  }
  int32_t Write(int64_t Offset, int32_t Count, const void* Buffer) override {
    TKVRCriticalSectionLock Guard(FileSection());
    return FDisk.Write(FileName(), Offset, Count, Buffer);
  }

 private:
  static std::u16string LastErrorText() {
    const int32_t Code = OSLastError();
    std::u16string Text = OSErrorMessage(Code);
    return Text.empty() ? u"Error " + Utf8ToUtf16(std::to_string(Code)) : Text;
  }
  [[noreturn]] static void RaiseLastError() { throw Exception(LastErrorText()); }

  TPowerCutDisk& FDisk;
};

// The file manager of the disk, with the settings of the engine's operating-system file manager:
// files shared (not exclusive access), not virtual-only, names ignoring case. Locks between sessions
// are the files' in-process locks, which is all one process needs.
class TPowerCutFileManager : public TKVRFileManager {
 public:
  explicit TPowerCutFileManager(TPowerCutDisk& Disk) : FDisk(Disk) { FDisk.Attach(); }
  ~TPowerCutFileManager() override {
    try {
      Reset();
    } catch (...) {
      // The files' closes touch no storage; nothing is lost by dropping a failure.
    }
    FDisk.Detach();
  }

  TPowerCutDisk& Disk() const { return FDisk; }
  bool DefaultExclusiveFileAccess() override { return false; }
  bool DefaultVirtualOnly() override { return false; }
  bool DefaultCaseInsensitive() override { return true; }
  int64_t DefaultMaximumLockedFileSize() override { return 128000000000; }
  int64_t DefaultMaximumFileSize() override { return INT64_MAX; }
  std::unique_ptr<TKVRFile> CreateFileObject(const std::u16string& FileName, TKVRFileOptions Options) override {
    return std::make_unique<TPowerCutFile>(this, FDisk, FileName, Options);
  }

  // As the operating-system manager lists a folder: the files matching the mask's last part ("*.*" is
  // every name), sorted ignoring case.
  void GetFileNames(std::u16string_view Mask, bool IncludeExtensions, TKVRStringsList& FileNames) override {
    const size_t Slash = Mask.rfind(u'/');
    const std::u16string Folder = Slash == std::u16string_view::npos ? u"" : std::u16string(Mask.substr(0, Slash + 1));
    std::u16string Pattern(Slash == std::u16string_view::npos ? Mask : Mask.substr(Slash + 1));
    if (Pattern == u"*.*") Pattern = u"*";
    std::vector<std::u16string> Names;
    for (std::u16string& Name : FDisk.FilesIn(Folder))
      if (MatchesMask(Name, Pattern, 0, false)) Names.push_back(std::move(Name));
    std::sort(Names.begin(), Names.end(),
              [](const std::u16string& A, const std::u16string& B) { return CompareTextNoLocale(A, B) < 0; });
    for (const std::u16string& Name : Names) FileNames.Add(IncludeExtensions ? Name : RemoveFileExtension(Name, u""));
  }
  // A folder counts, as on the file system.
  bool FileExists(std::u16string_view Value, TKVRFileOptions) override { return FDisk.FileExists(Value); }
  int64_t FileCreation(std::u16string_view, TKVRFileOptions) override { return 0; }
  int64_t FileModification(std::u16string_view, TKVRFileOptions) override { return 0; }
  int64_t FileSize(std::u16string_view Value, TKVRFileOptions) override {
    return std::max<int64_t>(FDisk.Size(Value), 0);
  }
  bool PathExists(std::u16string_view Value) override { return FDisk.IsFolder(Value); }
  bool CreatePath(std::u16string_view Value) override { return FDisk.CreateFolder(Value); }
  bool DeletePath(std::u16string_view Value) override { return Value.empty() || FDisk.DeleteFolder(Value); }

 private:
  TPowerCutDisk& FDisk;
};

// An engine whose files on "disk" are on Disk: its operating-system manager is the disk's, and so is
// its buffered one (the disk has no cache of its own to model). Disk must outlive the engine.
class TPowerCutEngine : public TKVREngineManager {
 public:
  explicit TPowerCutEngine(TPowerCutDisk& Disk) : FDisk(Disk) {}

  TPowerCutDisk& Disk() const { return FDisk; }

 protected:
  std::unique_ptr<TKVRFileManager> CreateOSFileManager() override {
    return std::make_unique<TPowerCutFileManager>(FDisk);
  }
  std::unique_ptr<TKVRFileManager> CreateBufferedOSFileManager() override {
    return std::make_unique<TPowerCutFileManager>(FDisk);
  }

 private:
  TPowerCutDisk& FDisk;
};

}  // namespace kvr::test
