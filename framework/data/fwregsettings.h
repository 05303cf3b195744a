// The per-program registry settings through which a program finds its database: the folder, name,
// server address and port, signature and the scrambled database password under
// "SOFTWARE\Quorra\<program>" of the current user's registry, read with defaults written on first use.
// GUI thread only (the values may be read by a worker that makes its own object).
//
// Key "SOFTWARE\Quorra\<AppName>": DatabasePath, DatabaseName, RemoteIP, Signature (strings), Port
// (integer), DBP (the database password through EncryptStr keyed with the length of AppName). Key
// "SOFTWARE\Quorra": Databases, the list " <name>, <name>," of every database name ever saved.
#pragma once

#include "platform/component/cmpcomponent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

class TRegistry;
class TStrings;

// The build's built-in values: the engine signature every installation of a database shares, and the
// database password a new key is given.
inline constexpr std::u16string_view fwBuiltInSignature = u"KestrelEngine";
inline constexpr std::u16string_view fwDefaultDatabasePassword = u"h7w2q9v4m6";
inline constexpr std::u16string_view fwMakerRegistryKey = u"SOFTWARE\\Quorra";
inline constexpr int32_t fwDefaultServerPort = 12010;

// A log line in Format with its arguments (texts), for a settings object's optional log sink.
using TLogChangeEvent = std::function<void(const std::u16string& aMessage)>;

class TfwSysRegSettings : public TComponent {
 public:
  // Opens the current user's registry; with a name, loads that program's settings at once.
  TfwSysRegSettings(TComponent* aOwner, std::u16string_view aAppName);
  ~TfwSysRegSettings() override;
  std::u16string ClassName() const override { return u"TfwSysRegSettings"; }

  const std::u16string& AppName() const { return FAppName; }
  // Sets the program name and loads its settings.
  void SetAppName(std::u16string_view Value);
  // The stored folder; a blank one becomes the program folder + "Database" (and is kept).
  std::u16string DatabasePath();
  void SetDatabasePath(std::u16string_view Value) { FDatabasePath = Value; }
  // "SOFTWARE\Quorra\<AppName>".
  std::u16string MainRegistryKey() const;

  // Reads the key, creating it with the defaults when it holds no database name. A key that cannot be
  // opened leaves the object without a registry (logged). A value of the wrong type raises
  // ERegistryException, except Port, which reads 12010 then (0 without a server address).
  void LoadSettings();
  // Writes the values and adds DatabaseName to the maker's Databases list when no entry of the list is
  // that name. A key that cannot be made is reported in a message box; other failures are logged.
  void SaveSettings();
  // Shows the settings window over the values and saves them when the user saved there; "No changes
  // made" else. The signature is neither shown nor changed here.
  void ConfirmSettings();

  bool OpenKey(const std::u16string& aKey, bool aCanCreate);
  void CloseKey();
  void GetKeyNames(TStrings& aStrings);

  TLogChangeEvent OnlogChange;

  std::u16string DatabaseName;
  // The clear password, in memory only.
  std::u16string DatabasePassword;
  std::u16string RemoteIP;
  int32_t Port = 0;
  std::u16string Signature;

 private:
  void Log(const std::u16string& aLine);

  std::u16string FAppName;
  std::u16string FDatabasePath;
  std::unique_ptr<TRegistry> Reg;
};

// The key of a program's scrambled database password: the length of its name.
inline uint16_t RegistryPasswordKey(std::u16string_view aAppName) { return static_cast<uint16_t>(aAppName.size()); }

// Whether the comma list aList (" Data, Arch,") holds an entry that is aName, ignoring case and blanks.
bool DatabaseListHolds(std::u16string_view aList, std::u16string_view aName);

}  // namespace kvr
