#include "framework/model/fwboscripts.h"

#include "engine/base/kvrstredit.h"
#include "engine/components/kvrcompliterals.h"
#include "engine/sql/kvrsqlbuild.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwrecentlist.h"
#include "platform/data/dbfields.h"
#include "platform/data/dbparams.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <utility>

namespace kvr {

namespace {

// The stored script, or the SQLStr of the resource of that name (kept); a missing resource gives an
// empty text.
const std::u16string& ScriptOrResource(std::u16string& aScript, bool aTaken, const std::u16string& aResourceName) {
  if (aTaken) {
    const TfwResourceText* Resource = FrameworkServices().ResByName(aResourceName);
    aScript = Resource != nullptr ? Resource->SQLStr : std::u16string();
  }
  return aScript;
}

// The part of a display script before its "FROM " and the part from it up to its "WHERE " (each
// without the one character in front); false when the script has no such shape.
bool SplitDisplayScript(const std::u16string& aScript, std::u16string& aSelect, std::u16string& aFrom) {
  const size_t From = aScript.find(u"FROM ");
  const size_t Where = aScript.find(u"WHERE ");
  if (From == std::u16string::npos || Where == std::u16string::npos || From < 1 || Where < 1 || Where <= From)
    return false;
  aSelect = aScript.substr(0, From - 1);
  aFrom = aScript.substr(From, Where - 1 - From);
  return true;
}

// One sub-select of AllLinksSQL.
std::u16string LinkGroup(int32_t aImageIndex, const std::u16string& aTable, int32_t aOrder,
                         const std::u16string& aWhere) {
  return FormatValues(
             u" SELECT \r   * \r FROM ( SELECT \r ID, %d as ImageIndex,  '%s' as TableName, %d as \"Order\" "
             u"\r FROM "
             u"\"%s\" \r ",
             aImageIndex, aTable, aOrder, aTable) +
         aWhere + FormatValues(u" \r\r RANGE 0 TO 20 ) AS \"%s\" \r\r", aTable);
}

int32_t ImageIndexOf(std::u16string_view aTableName) {
  TfwBusinessObject* BO = BusObjByName(aTableName);
  return BO != nullptr ? BO->ImageIndex() : -1;
}

}  // namespace

std::u16string LinkSQLForID(std::u16string_view aSQL, int32_t aID) {
  return ReplaceAllStr(aSQL, fwLinkIDPlaceholder, IntToStr(aID), false);
}

std::u16string_view FieldKindLabel(TFieldType aDataType) {
  switch (aDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return u"Character / String";
    case ftSmallint:
      return u"Small Integer";
    case ftInteger:
      return u"Look-up Reference";
    case ftWord:
      return u"Small Number";
    case ftBoolean:
      return u"True / False";
    case ftFloat:
      return u"Number";
    case ftCurrency:
      return u"Money";
    case ftBCD:
      return u"Logical";
    case ftDate:
      return u"Date";
    case ftTime:
    case ftTimeStamp:
      return u"Time";
    case ftDateTime:
      return u"Date + Time";
    case ftAutoInc:
      return u"AutoIncrement";
    case ftBlob:
      return u"Photo / Image";
    case ftMemo:
    case ftWideMemo:
      return u"Memo / large character field";
    case ftGuid:
      return u"Global Unique Identifier";
    default:
      return u"Unknown";
  }
}

// ---- Scripts ----

const std::u16string& TfwBusinessObject::GetDisplayScript() {
  return ScriptOrResource(FDisplayScript, Trim(FDisplayScript).empty(), FTableName + u"LU");
}

const std::u16string& TfwBusinessObject::GetListScript() {
  return ScriptOrResource(FListScript, Trim(FListScript).empty(), FTableName + u"LUList");
}

const std::u16string& TfwBusinessObject::GetViewScript() {
  // A text of blanks counts as set here.
  return ScriptOrResource(FViewScript, FViewScript.empty(), FTableName + u"View");
}

const std::u16string& TfwBusinessObject::GetDiaryScript() {
  return ScriptOrResource(FDiaryScript, Trim(FDiaryScript).empty(), u"Scheduler" + FTableName);
}

const std::u16string& TfwBusinessObject::CreateScript() {
  if (!Trim(FCreateScript).empty()) return FCreateScript;
  TfwQuery* Q = ExecQWithTableName(u"SELECT CreateSQL FROM Information.Tables WHERE Name = :T", FTableName);
  if (Q->DataPresent()) FCreateScript = Q->Fields(0)->AsString();
  Q->CloseUnprepare();
  return FCreateScript;
}

// ---- Display names ----

std::u16string TfwBusinessObject::FullName() {
  const int32_t RecordID = ID();
  const std::u16string& Script = GetDisplayScript();
  if (Script.empty()) return FormatValues(u"%s, ID: %d", FTableName, RecordID);
  TfwQuery* Q = ExecQ();
  Q->RefreshData(FormatValues(Script, RecordID));
  std::u16string Result;
  if (Q->DataPresent() && Q->FieldCount() > 0) Result = Q->Fields(0)->AsString();
  Q->CloseUnprepare();
  return Result;
}

std::u16string TfwBusinessObject::FullNameFromID(int32_t aID) {
  TfwQuery* Q = ExecQ();
  Q->RefreshData(FormatValues(GetDisplayScript(), aID));
  std::u16string Result(SfwNoItemFound);
  if (Q->DataPresent() && Q->FieldCount() > 0) Result = Q->Fields(0)->AsString();
  Q->CloseUnprepare();
  return Result;
}

// ---- Link lists ----

const std::u16string& TfwBusinessObject::LinksListSQL() {
  if (!FLinksListSQL.empty()) return FLinksListSQL;
  std::u16string Text;
  auto AddEntry = [&Text](TfwBusinessObject& aOther, const std::u16string& aJoinAndWhere, std::u16string_view aTail) {
    std::u16string Select, From;
    if (!SplitDisplayScript(aOther.GetDisplayScript(), Select, From)) return;
    if (!Text.empty()) Text += u"\r UNION ALL \r";
    Text += Select +
            FormatValues(
                u", \r '%s' as LinkTable, \r Ty1.Name as LinkType, \r Ty2.Name as Strength, \r %d as Icon, \r "
                u"L.ID as LinkID \r",
                aOther.GetTableName(), aOther.ImageIndex()) +
            From + aJoinAndWhere + std::u16string(aTail) + u"\r";
  };
  TfwBusinessObjectList& List = BusObjList();
  const std::u16string_view TypeJoins =
      u"    LEFT JOIN Types Ty1 ON Ty1.ID = L.LinksTypeID \r    LEFT JOIN Types Ty2 ON Ty2.ID = L.StrengthID "
      u"\r WHERE "
      u"L.EndTable = '%s' \r AND L.StartTable = '%s' \r";
  if (CreatesLinks)
    for (int32_t I = 0; I < List.Count(); ++I)
      if (TfwBusinessObject* B = List.Items(I); B->AcceptsLinks)
        AddEntry(*B,
                 FormatValues(u"    LEFT JOIN Links L ON L.EndID = \"%s\".ID \r", B->GetTableName()) +
                     FormatValues(TypeJoins, B->GetTableName(), FTableName),
                 u" AND L.StartID = %0:d ");
  if (AcceptsLinks)
    for (int32_t I = 0; I < List.Count(); ++I)
      if (TfwBusinessObject* B = List.Items(I); B->CreatesLinks)
        AddEntry(*B,
                 FormatValues(u"    LEFT JOIN Links L ON L.StartID = \"%s\".ID \r", B->GetTableName()) +
                     FormatValues(TypeJoins, FTableName, B->GetTableName()),
                 u" AND L.EndID = %0:d ");
  FLinksListSQL = std::move(Text);
  return FLinksListSQL;
}

const std::u16string& TfwBusinessObject::AllLinksSQL() {
  if (!Trim(FAllLinksSQL).empty()) return FAllLinksSQL;
  std::u16string Text;
  const int32_t Children = FChildBOList.Count();
  for (int32_t I = 0; I < Children; ++I) {
    TfwBusinessObject* Child = FChildBOList.BO(I);
    auto* AsChild = dynamic_cast<TfwChildBO*>(Child);
    const std::u16string Link = AsChild != nullptr ? AsChild->ConstraintFieldName : std::u16string();
    if (!Text.empty()) Text += u" UNION ";
    Text += LinkGroup(Child->ImageIndex(), Child->GetTableName(), I, u"WHERE \"" + Link + u"\" = %0:d");
  }
  // Attached rows belong to a record of this table: the identity alone would also pick up the rows of
  // other tables' records that share it.
  const std::u16string Attached = u"WHERE LinkID = %0:d AND LinkTable = " + TKVRSQLLiterals::QuotedSQLStr(FTableName);
  auto AddAttached = [&Text, &Attached](std::u16string aTable, int32_t aOrder) {
    if (!Text.empty()) Text += u" UNION ";
    Text += LinkGroup(ImageIndexOf(aTable), aTable, aOrder, Attached);
  };
  if (LinkToComments) {
    AddAttached(u"Comments", Children);
    AddAttached(u"FileNotes", Children + 1);
  }
  if (LinkToImages) AddAttached(u"Images", Children + 2);
  if (!Text.empty()) Text += u" ORDER BY \"Order\" ";
  FAllLinksSQL = std::move(Text);
  return FAllLinksSQL;
}

void TfwBusinessObject::LoadShortcutLinks() {
  if (!ShowShortcutLinksBar || (FChildBOList.Count() == 0 && !LinkToImages && !LinkToComments)) return;
  auto* Bar = dynamic_cast<IfwShortcutLinksBar*>(FHolderForm);
  if (Bar == nullptr) return;
  Bar->ClearShortcutLinks();
  TfwQuery* Q = ExecQ();
  Q->RefreshData(LinkSQLForID(AllLinksSQL(), ID()));
  if (!Q->DataPresent()) {
    Bar->SetShortcutLinksBarVisible(false);
  } else {
    Bar->SetShortcutLinksBarVisible(true);
    for (Q->First(); !Q->Eof(); Q->Next())
      Bar->AddShortcutLink(Q->FieldByName(u"ID")->AsInteger(), Q->FieldByName(u"ImageIndex")->AsInteger(),
                           Q->FieldByName(u"TableName")->AsString());
  }
  Q->CloseUnprepare();
}

// ---- Listings ----

std::u16string TfwBusinessObject::ListContents() {
  std::u16string Result;
  if (FActionsList != nullptr && FActionsList->ActionCount() > 0)
    Result += u"\r\nACTIONS:\r\n" + FActionsList->ActionCaptions() + u"\r\n";
  if (FRecentList != nullptr && FRecentList->Count() > 0)
    Result += u"\r\nRECENT RECORDS:\r\n" + FRecentList->Captions() + u"\r\n";
  const std::pair<std::u16string_view, const std::u16string*> Scripts[] = {
      {u"VIEW SCRIPT: ", &GetViewScript()},       {u"LIST SCRIPT: ", &GetListScript()},
      {u"DISPLAY SCRIPT: ", &GetDisplayScript()}, {u"DIARY SCRIPT: ", &GetDiaryScript()},
      {u"SUMMARY SCRIPT: ", &FSummaryScript},     {u"SETTINGS SCRIPT: ", &FSettings}};
  for (const auto& [Heading, Text] : Scripts) Result += u"\r\n" + std::u16string(Heading) + u"\r\n" + *Text + u"\r\n";
  return Result;
}

std::u16string TfwBusinessObject::TableFieldsDescription() {
  TfwQuery* Q = ExecQ();
  // The name goes in as an identifier: a table name is not trusted statement text.
  Q->RefreshData(u"SELECT * FROM " + QuoteIdentifier(FTableName) + u" WHERE ID = 1");
  if (!Q->Active()) return std::u16string(SfwNoFieldList);
  std::u16string Result = u"<h4> <br> FIELDS IN THIS DATABASE TABLE:</h4><hr>";
  for (int32_t I = 0; I < Q->FieldCount(); ++I) {
    TField* Field = Q->Fields(I);
    Result += FormatValues(u"%d. <b>%s:</b> (%s)<br>", I + 1, Field->FieldName(),
                           std::u16string(FieldKindLabel(Field->DataType())));
  }
  Result += u"<hr>";
  Q->CloseUnprepare();
  return Result;
}

void TfwBusinessObject::AddSystemDataViewer() {
  if (MessageDlg(u"Add a \"Resources\" data record to create a DataViewer linked to this "
                 u"business-object?\rNOTE: This "
                 u"SQL will only be a rough outline, you will have to correct it to make it work properly",
                 mtConfirmation, mbYesNo) != mrYes)
    return;
  const std::u16string Outline = ReplaceAllStr(
      u" SELECT \r  ID, \r '1. ' + <add fields> as Heading, \r  COALESCE(Name, '-no title-') as Content \r "
      u"FROM %0:s \r "
      u"WHERE <add specific where clause here>\r UNION ALL SELECT \r ID, \r '2. ' + <add fields>  as "
      u"Heading, \r  "
      u"COALESCE(Name, '-no title-')+ '</a> ' as Content \r FROM %0:s \r WHERE <add specific where clause "
      u"here>\r "
      u"ORDER BY Heading, Content ",
      u"%0:s", FTableName, false);
  TfwQuery* Q = ExecQ();
  int32_t NewID = 0;
  try {
    Q->CloseUnprepare();
    Q->SetSQLText(
        u"INSERT INTO Resources (ID, LinkTable, SQLStr, LocationID, ComponentID) VALUES (:ID, :LinkTable, "
        u":SQLStr, TypeID('System'), TypeID('Dataviewer'))");
    Q->Prepare();
    TParam* IDParam = Q->ParamByName(u"ID");
    IDParam->SetParamType(ptOutput);
    IDParam->SetDataType(ftInteger);
    Q->ParamByName(u"LinkTable")->SetAsString(FTableName);
    Q->ParamByName(u"SQLStr")->SetAsString(Outline);
    Q->ExecSQL();
    NewID = IDParam->AsInteger();
  } catch (...) {
    Q->CloseUnprepare();
    throw;
  }
  Q->CloseUnprepare();
  if (TfwBusinessObject* Resources = BusObjByName(u"Resources")) Resources->SetID(NewID);
}

}  // namespace kvr
