#include "framework/data/fwmemini.h"

#include "engine/components/kvrcompdatabase.h"
#include "engine/base/kvrstredit.h"
#include "engine/components/kvrquery.h"
#include "framework/data/fwsysini.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstream.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"

namespace kvr {

namespace {

std::u16string QuotedName(std::u16string_view Name) { return QuoteString(Name, u'"'); }

}  // namespace

TfwMemIni::TfwMemIni() {
  TfwDBObject* Owner = DBObject();
  if (Owner->Connected()) {
    Q = std::make_unique<TKVRQuery>(nullptr);
    Q->SetSessionName(Owner->SessionName());
    Q->SetDatabaseName(Owner->DB()->DatabaseName());
  }
}

TfwMemIni::~TfwMemIni() {
  if (!Saved) DebugTrace(u" *** MemIni Destructor. Data for \"%s\" NOT SAVED.", SectionName);
  if (Q) {
    Q->Close();
    Q->UnPrepare();
  }
}

void AdoptSettingsIni(std::unique_ptr<TfwMemIni>& aTarget, std::unique_ptr<TfwSettingsIni> aValue) {
  if (auto* Mem = dynamic_cast<TfwMemIni*>(aValue.get())) {
    aValue.release();
    aTarget.reset(Mem);
    return;
  }
  auto Copy = std::make_unique<TfwMemIni>();
  Copy->SetAsString(aValue->AsString());
  aTarget = std::move(Copy);
}

void TfwMemIni::WriteString(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Value) {
  Saved = false;
  TfwSettingsIni::WriteString(Section, Ident, Value);
}

std::u16string TfwMemIni::AsString() const {
  return DataStorageType == dstIni ? TfwSettingsIni::AsString() : NonIniString;
}

void TfwMemIni::SetAsString(std::u16string_view Value) {
  if (DataStorageType == dstIni)
    TfwSettingsIni::SetAsString(Value);
  else
    NonIniString = Value;
}

std::unique_ptr<TStream> TfwMemIni::AsStream() const { return std::make_unique<TStringStream>(AsString()); }

std::vector<std::u16string> TfwMemIni::Sections() {
  TStringList List;
  ReadSections(List);
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.push_back(List.Strings(I));
  return Result;
}

void TfwMemIni::LoadFromConfigSettings(std::u16string_view aSectionName, std::u16string_view aElementName,
                                       bool aSaveForSpecificUser) {
  FrameworkSaveType = fstConfigurationSettings;
  SectionName = aSectionName;
  ElementName = aElementName;
  SaveForSpecificUser = aSaveForSpecificUser;
  if (DBObject()->Connected()) SetAsString(SysIni()->ReadString(aSectionName, aElementName, AsString(), aSaveForSpecificUser));
  Saved = true;
}

void TfwMemIni::SaveToConfigSettings(std::u16string_view aSectionName, std::u16string_view aElementName,
                                     bool aSaveForSpecificUser) {
  if (DBObject()->Connected()) SysIni()->WriteString(aSectionName, aElementName, AsString(), aSaveForSpecificUser);
  Saved = true;
}

TKVRQuery& TfwMemIni::Query(std::u16string_view aNotConnected) {
  if (!Q) throw Exception(std::u16string(aNotConnected));
  Q->Close();
  Q->UnPrepare();
  return *Q;
}

void TfwMemIni::LoadFromTable(int32_t aResourceID, std::u16string_view aSaveFieldName,
                              std::u16string_view aResourceTableName) {
  FrameworkSaveType = fstResources;
  ID = aResourceID;
  TKVRQuery& R = Query(u"Cannot Load From Table, database is not connected");
  R.SetSQLText(u"SELECT " + QuotedName(aSaveFieldName) + u" FROM " + QuotedName(aResourceTableName) + u" WHERE ID = :ID");
  R.ParamByName(u"ID")->SetAsInteger(aResourceID);
  R.Open();
  SetAsString(R.IsEmpty() ? std::u16string() : R.Fields(0)->AsString());
  R.Close();
  Saved = true;
}

void TfwMemIni::SaveToTable(int32_t aResourceID, std::u16string_view aSaveFieldName,
                            std::u16string_view aResourceTableName) {
  TKVRQuery& R = Query(u"Cannot Save To Resource, database is not connected");
  R.SetSQLText(u"UPDATE " + QuotedName(aResourceTableName) + u" SET " + QuotedName(aSaveFieldName) +
               u" = :Value WHERE ID = :ID");
  R.ParamByName(u"Value")->SetAsMemo(AsString());
  R.ParamByName(u"ID")->SetAsInteger(aResourceID);
  R.ExecSQL();
  Saved = true;
}

void TfwMemIni::LoadFromBusinessObjects(std::u16string_view aBizObjName) {
  FrameworkSaveType = fstBusinessObjects;
  SectionName = aBizObjName;
  TKVRQuery& R = Query(u"Cannot Load From Business Objects, database is not connected");
  R.SetSQLText(u"SELECT Settings, ID FROM BusinessObjects WHERE Name = :Name");
  R.ParamByName(u"Name")->SetAsString(std::u16string(aBizObjName));
  R.Open();
  if (!R.IsEmpty()) {
    SetAsString(R.Fields(0)->AsString());
    ID = R.Fields(1)->AsInteger();
  }
  R.Close();
  Saved = true;
}

void TfwMemIni::SaveToBusinessObjects(std::u16string_view aBizObjName) {
  TKVRQuery& R = Query(u"Cannot Save To Business Objects, database is not connected");
  R.SetSQLText(u"UPDATE BusinessObjects SET Settings = :Value WHERE Name = :Name");
  R.ParamByName(u"Value")->SetAsMemo(AsString());
  R.ParamByName(u"Name")->SetAsString(std::u16string(aBizObjName));
  R.ExecSQL();
  Saved = true;
}

void TfwMemIni::LoadFromFile(std::u16string_view aFileName) {
  FrameworkSaveType = fstFileSystem;
  FileName = aFileName;
  std::string Bytes;
  TOSFileSnapshot Snapshot;
  Snapshot.Read(aFileName, Bytes);
  if (Bytes.rfind("\xEF\xBB\xBF", 0) == 0) Bytes.erase(0, 3);
  SetAsString(Utf8ToUtf16(Bytes));
  Saved = true;
}

void TfwMemIni::SaveToFile(std::u16string_view aFileName) {
  FileName = aFileName;
  OSReplaceFile(aFileName, Utf16ToUtf8(AsString()));
  Saved = true;
}

void TfwMemIni::Save() {
  switch (FrameworkSaveType) {
    case fstResources:
      if (ID > 0) SaveToTable(ID, u"ObjectProperties", u"Resources");
      break;
    case fstConfigurationSettings:
      if (SectionName.empty() || ElementName.empty())
        throw Exception(
            u"Attempt to save settings to ConfigurationSettings table, without setting \"Section\" or \"Element\" "
            u"fields.");
      SaveToConfigSettings(SectionName, ElementName, SaveForSpecificUser);
      break;
    case fstBusinessObjects:
      if (ID > 0) SaveToTable(ID, u"Settings", u"BusinessObjects");
      break;
    case fstFileSystem:
      SaveToFile(FileName);
      break;
  }
}

void TfwMemIni::Load() {
  switch (FrameworkSaveType) {
    case fstResources:
      if (ID > 0) LoadFromTable(ID, u"ObjectProperties", u"Resources");
      break;
    case fstConfigurationSettings:
      if (!SectionName.empty() && !ElementName.empty())
        LoadFromConfigSettings(SectionName, ElementName, SaveForSpecificUser);
      break;
    case fstBusinessObjects:
      if (ID > 0) {
        LoadFromTable(ID, u"Settings", u"BusinessObjects");
        FrameworkSaveType = fstBusinessObjects;
      }
      break;
    case fstFileSystem:
      LoadFromFile(FileName);
      break;
  }
}

}  // namespace kvr
