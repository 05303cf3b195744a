/*
 * Keeps one program's database connection settings in the current user's registry. The program
 * name comes first: the key path and the number that scrambles the password both derive from it,
 * so SetAppName stores it and then runs LoadSettings, which fills the public fields or writes
 * defaults into a key that has no database name. ConfirmSettings copies the fields into a modal
 * form, takes them back if the user saved there, and ends in SaveSettings. Reg is null after a
 * failed load, so its users test it first; SaveSettings writes through a registry object of its
 * own.
 */
#include "framework/data/fwregsettings.h"

#include "framework/data/fwregsettingsform.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/settings/setregistry.h"
#include "platform/ui/uidialogs.h"

namespace kvr {

namespace {

std::u16string FromRoot(std::u16string_view aKey) { return u"\\" + std::u16string(aKey); }

}  // namespace

// Compares whole entries, not substrings: " Data, Arch," splits into " Data", " Arch" and an empty
// tail, so "arch" is found and "Dat" is not. A blank name is never found, although the empty tail
// would equal it.
bool DatabaseListHolds(std::u16string_view aList, std::u16string_view aName) {
  const std::u16string_view Name = Trim(aName);
  for (std::u16string_view Entry : SplitOn(aList, u','))
    if (CompareText(Trim(Entry), Name) == 0 && !Name.empty()) return true;
  return false;
}

TfwSysRegSettings::TfwSysRegSettings(TComponent* aOwner, std::u16string_view aAppName)
    : TComponent(aOwner), Reg(std::make_unique<TRegistry>()) {
  DebugTrace(u"TfwSysRegSettings object created for Application: " + std::u16string(aAppName));
  if (!aAppName.empty()) SetAppName(aAppName);
}

TfwSysRegSettings::~TfwSysRegSettings() {
  Reg.reset();
  DebugTrace(u"TfwSysRegSettings object Destroy ");
}

void TfwSysRegSettings::SetAppName(std::u16string_view Value) {
  FAppName = Value;
  LoadSettings();
}

// Not const, because a blank path is replaced in the field itself. The folder name is appended
// without a separator, so ApplicationPath has to end in one.
std::u16string TfwSysRegSettings::DatabasePath() {
  if (Trim(FDatabasePath).empty()) FDatabasePath = FrameworkFunctions()->ApplicationPath() + u"Database";
  return FDatabasePath;
}

std::u16string TfwSysRegSettings::MainRegistryKey() const { return std::u16string(fwMakerRegistryKey) + u"\\" + FAppName; }

void TfwSysRegSettings::Log(const std::u16string& aLine) {
  if (OnlogChange) OnlogChange(aLine);
}

void TfwSysRegSettings::LoadSettings() {
  // An earlier failed load dropped Reg; making it anew lets a later SetAppName try again.
  if (!Reg) Reg = std::make_unique<TRegistry>();
  Reg->CloseKey();
  Log(FormatValues(u"   Loading registry settings for: \"%s\"", FAppName));
  if (!Reg->OpenKey(FromRoot(MainRegistryKey()), true)) {
    Log(u"   failed, could not open registry key ");
    // Without Reg, OpenKey answers false and GetKeyNames adds nothing. The value fields keep what
    // they held before.
    Reg.reset();
    return;
  }
  FDatabasePath = Reg->ReadString(u"DatabasePath");
  DatabaseName = Reg->ReadString(u"DatabaseName");
  RemoteIP = Reg->ReadString(u"RemoteIP");
  DatabasePassword = FrameworkFunctions()->DecryptStr(Reg->ReadString(u"DBP"), RegistryPasswordKey(FAppName));
  Signature = Reg->ReadString(u"Signature");
  if (Trim(Signature).empty()) Signature = fwBuiltInSignature;
  // The port counts only with a server address. With an address, a Port that cannot be read as an
  // integer becomes 12010; without one it stays 0, whatever is stored.
  Port = 0;
  if (!RemoteIP.empty()) {
    try {
      Port = Reg->ReadInteger(u"Port");
    } catch (const ERegistryException&) {
      Port = fwDefaultServerPort;
    }
  }
  // An empty name marks a key not set up yet. Address, port and signature are then overwritten
  // even if they were read, while a stored path and a nonblank password are kept.
  if (DatabaseName.empty()) {
    if (Trim(DatabasePassword).empty()) DatabasePassword = fwDefaultDatabasePassword;
    DatabaseName = u"Data";
    RemoteIP = u"127.0.0.1";
    Port = fwDefaultServerPort;
    Signature = fwBuiltInSignature;
    Reg->WriteString(u"DatabasePath", DatabasePath());
    Reg->WriteString(u"DatabaseName", DatabaseName);
    Reg->WriteString(u"RemoteIP", RemoteIP);
    Reg->WriteString(u"DBP", FrameworkFunctions()->EncryptStr(DatabasePassword, RegistryPasswordKey(FAppName)));
    Reg->WriteInteger(u"Port", Port);
    Reg->WriteString(u"Signature", Signature);
    Log(u"   new registry settings created for this App with default values");
  }
  Log(u"   completed loading registry settings.");
}

void TfwSysRegSettings::SaveSettings() {
  TRegistry Writer;
  const std::u16string Key = MainRegistryKey();
  if (!Writer.OpenKey(FromRoot(Key), true)) {
    const std::u16string Message =
        FormatValues(u"Unable to create registry key \"%s\" cannot save-settings needed for the database", Key);
    ShowMessage(Message);
    Log(Message);
    return;
  }
  try {
    Writer.WriteString(u"DatabasePath", DatabasePath());
    Writer.WriteString(u"DatabaseName", DatabaseName);
    Writer.WriteInteger(u"Port", Port);
    Writer.WriteString(u"RemoteIP", RemoteIP);
    Writer.WriteString(u"Signature", Signature);
    Writer.WriteString(u"DBP", FrameworkFunctions()->EncryptStr(DatabasePassword, RegistryPasswordKey(FAppName)));
    // The same Writer moves on to the maker's key, which is why the path is given from the root.
    // Saving "Arch" turns " Data," into " Data, Arch,"; the trailing comma lets the next name
    // simply be appended.
    if (Writer.OpenKey(FromRoot(fwMakerRegistryKey), true)) {
      std::u16string List = Writer.ReadString(u"Databases");
      if (!DatabaseListHolds(List, DatabaseName)) {
        List += u" " + DatabaseName + u",";
        Writer.WriteString(u"Databases", List);
      }
    }
  } catch (const Exception& E) {
    Log(u"Writing registry settings generated an error");
    Log(E.Message());
  }
  Log(FormatValues(u"New settings saved for  \"%s\"", FAppName));
  ShowTimedMessage(u"New settings saved to the computer's Registry");
}

void TfwSysRegSettings::ConfirmSettings() {
  const std::u16string Key = MainRegistryKey();
  if (!Reg || !Reg->OpenKey(FromRoot(Key), true)) {
    const std::u16string Message = FormatValues(u"Unable to open registry key \"%s\"", Key);
    ShowMessage(Message);
    Log(Message);
    return;
  }
  std::unique_ptr<TfwSysRegSettingsForm> Form = std::make_unique<TfwSysRegSettingsForm>(nullptr);
  Form->SetAppName(FAppName);
  Form->SetDatabasePassword(DatabasePassword);
  Form->SetDatabasePath(DatabasePath());
  Form->SetDatabaseName(DatabaseName);
  Form->SetRemoteIP(RemoteIP);
  Form->SetPort(Port);
  Form->ShowModal();
  if (!Form->ChangesMade) {
    ShowTimedMessage(u"No changes made");
    return;
  }
  // The form's getters read its controls, which outlive ShowModal because Form is freed only at
  // the end of this method.
  SetDatabasePath(Form->DatabasePath());
  DatabaseName = Form->DatabaseName();
  Port = Form->Port();
  RemoteIP = Form->RemoteIP();
  DatabasePassword = Form->DatabasePassword();
  SaveSettings();
}

bool TfwSysRegSettings::OpenKey(const std::u16string& aKey, bool aCanCreate) {
  return Reg && Reg->OpenKey(aKey, aCanCreate);
}

void TfwSysRegSettings::CloseKey() {
  if (Reg) Reg->CloseKey();
}

void TfwSysRegSettings::GetKeyNames(TStrings& aStrings) {
  if (Reg) Reg->GetKeyNames(aStrings);
}

}  // namespace kvr
