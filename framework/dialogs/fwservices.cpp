/*
 * Supplies what the dialogs' service interface falls back on: a built-in services object, refusals
 * for query runners without parameters or bytes, and settings kept in memory. SystemSettings and
 * SettingsStore go through FrameworkServices at each call, so newly installed services take effect
 * from the next one. Typed settings pass through the virtual ReadString and WriteString, so a
 * derived store has to supply only those two.
 */
#include "framework/dialogs/fwservices.h"

#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"

namespace kvr {

namespace {

class TBuiltInServices : public TfwFrameworkServices {
 public:
  TfwSystemSettings& SystemSettings() override { return FSettings; }

 private:
  TfwSystemSettings FSettings;
};

TBuiltInServices& BuiltIn() {
  // Made at first use, so no start-up order matters; changes to its settings outlast a spell with
  // other services installed.
  static TBuiltInServices Services;
  return Services;
}

TfwFrameworkServices* GServices = nullptr;

}  // namespace

bool TfwQueryRunner::Execute(std::u16string_view SQL, const std::vector<TfwQueryParam>& Params) {
  // Refused before anything runs, so no statement reaches the database with its markers unbound.
  if (!Params.empty()) throw EAbstractError();
  return Refresh(SQL);
}

std::vector<uint8_t> TfwQueryRunner::AsBytes(int32_t Index) {
  (void)Index;
  // Raises because an empty answer would read as NULL.
  throw EAbstractError();
}

int32_t TfwSettingsStore::ReadInteger(std::u16string_view Section, std::u16string_view Ident, int32_t aDefault,
                                      bool aSpecificUser) {
  int32_t Value = 0;
  // The default makes the trip as text: with 8, a missing value reads "8" and gives 8, while a
  // stored "abc" fails to parse and gives 8 too.
  return TryStrToInt(ReadString(Section, Ident, IntToStr(aDefault), aSpecificUser), Value) ? Value : aDefault;
}

void TfwSettingsStore::WriteInteger(std::u16string_view Section, std::u16string_view Ident, int32_t Value,
                                    bool aSpecificUser) {
  WriteString(Section, Ident, IntToStr(Value), aSpecificUser);
}

bool TfwSettingsStore::ReadBool(std::u16string_view Section, std::u16string_view Ident, bool aDefault,
                                bool aSpecificUser) {
  bool Value = false;
  return TryStrToBool(ReadString(Section, Ident, aDefault ? u"1" : u"0", aSpecificUser), Value) ? Value : aDefault;
}

void TfwSettingsStore::WriteBool(std::u16string_view Section, std::u16string_view Ident, bool Value,
                                 bool aSpecificUser) {
  WriteString(Section, Ident, Value ? u"1" : u"0", aSpecificUser);
}

std::u16string TfwMemSettingsStore::KeyOf(std::u16string_view Section, std::u16string_view Ident,
                                          bool aSpecificUser) {
  // A line break cannot be part of a section or key name of the table, so it separates them here.
  std::u16string Key = std::u16string(aSpecificUser ? u"U" : u"A") + std::u16string(Section) + u'\n' +
                       std::u16string(Ident);
  // Section "Mail" and key "Port" for the current user become "UMAIL", a line break, "PORT";
  // letters beyond a to z keep their case and so stay distinct.
  for (char16_t& Ch : Key) {
    if (Ch >= u'a' && Ch <= u'z') Ch = static_cast<char16_t>(Ch - u'a' + u'A');
  }
  return Key;
}

std::u16string TfwMemSettingsStore::ReadString(std::u16string_view Section, std::u16string_view Ident,
                                               std::u16string_view aDefault, bool aSpecificUser) {
  // A user's value and the one for everybody have separate keys; neither read falls back on the
  // other.
  auto It = FValues.find(KeyOf(Section, Ident, aSpecificUser));
  return It != FValues.end() ? It->second : std::u16string(aDefault);
}

void TfwMemSettingsStore::WriteString(std::u16string_view Section, std::u16string_view Ident,
                                      std::u16string_view Value, bool aSpecificUser) {
  FValues[KeyOf(Section, Ident, aSpecificUser)] = std::u16string(Value);
}

bool TfwMemSettingsStore::ValueExists(std::u16string_view Section, std::u16string_view Ident,
                                      bool aSpecificUser) const {
  return FValues.count(KeyOf(Section, Ident, aSpecificUser)) != 0;
}

TfwSettingsStore& TfwFrameworkServices::SysIni() {
  // One store shared by all services objects that do not override SysIni, so its values survive
  // SetFrameworkServices.
  static TfwMemSettingsStore Store;
  return Store;
}
void TfwFrameworkServices::TerminateProgram() { Application().Terminate(); }

TfwFrameworkServices& FrameworkServices() { return GServices != nullptr ? *GServices : BuiltIn(); }

TfwFrameworkServices* SetFrameworkServices(TfwFrameworkServices* Services) {
  // Passing the answer back in later restores the earlier state, nullptr included.
  TfwFrameworkServices* Old = GServices;
  GServices = Services;
  return Old;
}

TfwSystemSettings& SystemSettings() { return FrameworkServices().SystemSettings(); }

TfwSettingsStore& SettingsStore() { return FrameworkServices().SysIni(); }

}  // namespace kvr
