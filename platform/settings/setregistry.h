// The per-user registry: keys named by paths of '\'-separated names, each holding named string and
// integer values, kept in one file per user that every program of the system reads and writes.
// A TRegistry belongs to one thread at a time; any number of them, in any threads and processes, may use
// the same file: each read first re-reads a file that changed, and each write takes the file's lock.
//
// File: $XDG_CONFIG_HOME/Quorra/registry.ini ($HOME/.config when XDG_CONFIG_HOME is unset or not
// absolute), UTF-8, mode 0600 in a folder made with 0700. One section per key, named by its full path;
// its lines are the key's values in order, then one empty line. A string is "Name"="text" and an integer
// "Name"=dword:<eight lower-case hexadecimal digits of its 32 bits>; inside the quotes '\' is written
// \\, '"' \", a carriage return \r and a line feed \n. Lines end with LF (CR, LF or both are read);
// blanks around lines, key names and the '=' are skipped, and lines that are none of these are dropped:
//   [SOFTWARE\Quorra\ZTSys]
//   "DatabasePath"="C:\\a\"b"
//   "Port"=dword:00002ee2
//
// A key whose path begins a longer key's path exists too (SOFTWARE and SOFTWARE\Quorra above). Key and
// value names compare ignoring case; a key read twice merges, and of a value read twice the last counts.
// A write locks FileName + ".lock" (waiting for other writers),
// re-reads the file, applies the change and replaces the file through a temporary file and a rename, so
// that no write loses another's and the file is never half written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/rtlexcept.h"

namespace kvr {

class TStrings;
class TSettingsFile;

// Raised for a value that is missing where one is required, of another type than asked for, or
// written through a key opened read-only, and for a key name the file cannot hold.
class ERegistryException : public Exception {
 public:
  explicit ERegistryException(std::u16string Message) : Exception(std::move(Message)) {}
};

// The current user's registry file, from the environment at the time of the call.
std::u16string RegistryFileName();

class TRegistry {
 public:
  // On the current user's file (RegistryFileName), or on FileName.
  TRegistry();
  explicit TRegistry(std::u16string FileName);
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;
  ~TRegistry();

  const std::u16string& FileName() const;
  // The path of the open key; empty while none is open (the root stands for the current key then).
  const std::u16string& CurrentPath() const { return FCurrentPath; }

  // Key is a path from the root when it starts with '\', else from the current key; blanks around each
  // name are dropped and empty names (a trailing '\') skipped. Opens the key for reading and writing; a missing key is created (and the
  // file written) with CanCreate. False, the current key staying, when the key is missing and may not or
  // cannot be created (the file cannot be written).
  bool OpenKey(const std::u16string& Key, bool CanCreate);
  // Opens an existing key; its writes raise ERegistryException. False when it is missing.
  bool OpenKeyReadOnly(const std::u16string& Key);
  // The root becomes the current key again.
  void CloseKey();
  // Whether the key (path as OpenKey reads it) exists.
  bool KeyExists(const std::u16string& Key);
  // Whether the current key holds a value of that name.
  bool ValueExists(const std::u16string& Name);
  // Strings becomes the names of the current key's direct sub-keys, sorted ignoring case.
  void GetKeyNames(TStrings& Strings);
  // Strings becomes the names of the current key's values, in order.
  void GetValueNames(TStrings& Strings);

  // The string value; empty when there is none. An integer value raises ERegistryException.
  std::u16string ReadString(const std::u16string& Name);
  // A missing value or a string value raises ERegistryException.
  int32_t ReadInteger(const std::u16string& Name);
  // Set the value (replacing one of either type) in the current key, which is created when another
  // writer removed it meanwhile. Raise ERegistryException on a key opened read-only, and the errors of
  // the file (EFOpenError, EWriteError) with the file unchanged.
  void WriteString(const std::u16string& Name, const std::u16string& Value);
  void WriteInteger(const std::u16string& Name, int32_t Value);
  // Remove the key with all its sub-keys and values / the value of the current key; false when it was
  // not there. Raise as the writes do.
  bool DeleteKey(const std::u16string& Key);
  bool DeleteValue(const std::u16string& Name);

 private:
  struct TValue {
    std::u16string Name;
    bool IsInteger = false;
    std::u16string Text;
    uint32_t Number = 0;
  };
  struct TKey {
    std::u16string Path;
    std::vector<TValue> Values;
    // Folded value name -> index in Values.
    std::unordered_map<std::u16string, size_t> Index;

    TValue* Find(std::u16string_view Name);
    // Replaces the value of that name or appends it.
    void Put(TValue Value);
    // Removes the value of that name; false when there is none.
    bool Remove(std::u16string_view Name);
  };

  void Refresh();
  void Parse(const std::string& Bytes);
  std::string Serialize() const;
  // Under the file's lock: the file again, Apply on it, and the file written when Apply answers true.
  template <typename Change>
  bool Modify(Change&& Apply);
  void CheckWritable(const std::u16string& Name) const;
  std::u16string Resolve(const std::u16string& Key) const;
  TKey* FindKey(std::u16string_view Path);
  const TValue* FindValue(const std::u16string& Name);
  bool PathExists(std::u16string_view Path) const;
  void SetValue(TValue Value);

  std::unique_ptr<TSettingsFile> FFile;
  std::vector<TKey> FKeys;
  std::u16string FCurrentPath;
  bool FReadOnly = false;
};

}  // namespace kvr
