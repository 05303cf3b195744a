/*
 * Builds the editors of a data layout from what the database says about its table. SetDataset
 * binds the layout and starts CreateDefaultLayoutItems, whose first pass replaces plain editors in
 * two steps: foreign keys become lookup combos, then the keywords in each column's description
 * adjust or replace editors. LoadSettings and SaveSettings move the arrangement between the layout
 * and the business object's Settings, or a local file when no database is connected. The steps
 * share FDataset, and the table name that its TfwLiveQuery gives selects the catalog rows and the
 * settings.
 */
#include "framework/forms/fwbolayoutvocab.h"

#include "engine/base/kvrstredit.h"
#include "framework/controls/fwmemo.h"
#include "framework/controls/fwtextcombos.h"
#include "framework/controls/fwvaluecombos.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwmemini.h"
#include "framework/data/fwsystemsettings.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsystemqueries.h"
#include "framework/shell/fwresources.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uidialogs.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace kvr {

namespace {

constexpr std::u16string_view SPropertiesSection = u"Properties";
// Changes an existing row only: a table without a row in BusinessObjects gets nothing stored. Both
// values are bound as parameters, so quotes in the settings text need no doubling.
constexpr std::u16string_view SSaveBOSettings = u" UPDATE \"BusinessObjects\"  SET \"Settings\" = :Settings  WHERE Name = :Name ";

bool DescriptionHolds(std::u16string_view Text, std::u16string_view Part) { return Text.find(Part) != std::u16string_view::npos; }

// The rows of a catalog statement as pairs of texts, read whole before anything acts on them.
std::vector<std::pair<std::u16string, std::u16string>> CatalogRows(const std::u16string& aSQL) {
  // Only the first two columns of the statement are kept. A query that does not become active
  // gives an empty list, and the callers' loops then do nothing.
  std::vector<std::pair<std::u16string, std::u16string>> Rows;
  std::unique_ptr<TfwSensitiveQuery> Q(new TfwSensitiveQuery(nullptr));
  Q->RefreshData(aSQL);
  if (Q->Active()) {
    for (Q->First(); !Q->Eof(); Q->Next()) Rows.emplace_back(Q->Fields(0)->AsString(), Q->Fields(1)->AsString());
  }
  Q->CloseUnprepare();
  return Rows;
}

}  // namespace

// Removes the first "<keyword>, " and splits the rest as comma text: "IDList, Orders, OrderID"
// with keyword "IDList" gives "Orders" and "OrderID". A text without that marker is split whole,
// so callers test for the keyword first.
std::vector<std::u16string> DescriptionArguments(std::u16string_view aDescription, std::u16string_view aKeyword) {
  std::u16string Text(aDescription);
  const std::u16string Marker = std::u16string(aKeyword) + u", ";
  if (const size_t At = Text.find(Marker); At != std::u16string::npos) Text.erase(At, Marker.size());
  TStringList Items;
  Items.SetCommaText(Text);
  std::vector<std::u16string> Result;
  for (int32_t I = 0; I < Items.Count(); ++I) Result.push_back(Items.Strings(I));
  return Result;
}

TfwBusObjDBLayout::TfwBusObjDBLayout(TComponent* aOwner, const std::u16string& aIniName) : TfwBaseDBLayout(aOwner, aIniName) {}

// The data source is set before the items are built, because the editors made there bind to it.
// For a live query the table name, passed through RemoveSpacesCommasStops, becomes IniName and the
// tail of the component name; an empty result leaves the component name alone. Other data sets
// keep the earlier IniName.
void TfwBusObjDBLayout::SetDataset(TDataSet* Value) {
  FDataset = Value;
  Datasource->SetDataSet(Value);
  if (auto* Live = dynamic_cast<TfwLiveQuery*>(Value)) {
    IniName = FrameworkFunctions()->RemoveSpacesCommasStops(Live->TableName());
    if (!IniName.empty()) SetName(u"DataLayout" + IniName);
  }
  CreateDefaultLayoutItems();
}

void TfwBusObjDBLayout::CreateDefaultLayoutItems() {
  // The flag is read before the base call. Once it is set, a repeated call runs the base step
  // alone and leaves the substituted editors as they are.
  if (DefaultLayoutItemsCreated) {
    TfwBaseDBLayout::CreateDefaultLayoutItems();
    return;
  }
  TfwBaseDBLayout::CreateDefaultLayoutItems();
  DebugTrace(u"\"%s\" %s: Start of TfwBusObjDBLayout.CreateDefaultLayoutItems, %d controls", ClassName(), Name(),
             AbsoluteItemCount());
  auto* Live = dynamic_cast<TfwLiveQuery*>(FDataset);
  if (Live == nullptr) {
    ShowMessage(u"Attempt to add DB-Constraint-based Lookups to Business-Object-Layout with dataset of the incorrect "
                u"class [Err: uLayoutControllers 371]");
    return;
  }
  const std::u16string T = Live->TableName();
  if (Trim(T).empty()) {
    ShowMessage(u"Layout dataset does not include TableName");
    return;
  }
  // Foreign keys go first: a "Types" description relinks a types combo that must already be in
  // place, and a description can override the lookup a key produced.
  ApplyForeignKeys(T);
  ApplyDescriptions(T);
  DebugTrace(u"\"%s\" %s: End of TfwBusObjDBLayout.CreateDefaultLayoutItems, %d controls", ClassName(), Name(),
             AbsoluteItemCount());
}

void TfwBusObjDBLayout::ApplyForeignKeys(const std::u16string& aTableName) {
  // The table name is a literal of the statement: its quotes are doubled so that it stays one.
  const std::u16string SQL = u" SELECT Name, TargetTable  FROM Information.Constraints C  WHERE C.\"Type\" = 'Foreign Key'  "
                             u"AND NOT C.EnforcingIndex = 'ID'  AND C.TableName = " +
                             QuoteString(aTableName, u'\'') + u" " + u" AND NOT C.Name = 'ID' " +
                             u" AND NOT C.Name = 'AuthorID' ";
  // The constraint's name is used as the field name and the target table, case ignored, chooses
  // the editor. A BusinessObjects target is the exception: it always acts on the field
  // "LinkTable", which must be in the layout or SubstituteBusObjLinkTableCombo throws.
  for (const auto& [N, Target] : CatalogRows(SQL)) {
    const std::u16string X = UpperCaseStr(Target);
    if (X == u"TYPES")
      SubstituteTypeCombo(N, u"", u"");
    else if (X == u"STATUS")
      SubstituteStatusCombo(aTableName, N);
    else if (X == u"BUSINESSOBJECTS")
      SubstituteBusObjLinkTableCombo(u"LinkTable");
    else
      SubstituteBusObjCombo(N, Target, u"");
  }
}

void TfwBusObjDBLayout::ApplyDescriptions(const std::u16string& aTableName) {
  const std::u16string SQL = u" SELECT Name, \"Description\"  FROM Information.TableColumns WHERE Description <> ''  "
                             u"AND TableName = " +
                             QuoteString(aTableName, u'\'') + u" ";
  for (const auto& [F, D] : CatalogRows(SQL)) {
    // Columns that the data set does not select, or whose field is hidden, are skipped.
    TField* Field = FDataset->FindField(F);
    if (Field == nullptr || !Field->Visible()) continue;
    ApplyDescription(F, D);
  }
}

// The keyword tests are independent, so one description can trigger several, and a later one works
// on the editor an earlier one left. Most searches are case sensitive; SpUpper serves the two that
// ignore case.
void TfwBusObjDBLayout::ApplyDescription(const std::u16string& F, const std::u16string& D) {
  const std::u16string Sp = u" " + D;
  const std::u16string SpUpper = UpperCaseStr(Sp);
  // A "[" marks a description written as INI text. Otherwise Props stays empty and Str and Int
  // return their defaults, so an Html editor, for instance, gets edit level 100 and no database
  // images.
  const bool IniForm = DescriptionHolds(D, u"[");
  TfwMemIni Props;
  if (IniForm) Props.SetAsString(D);
  const auto Str = [&](std::u16string_view Key, std::u16string_view Default) {
    return Props.ReadString(std::u16string(SPropertiesSection), std::u16string(Key), std::u16string(Default));
  };
  const auto Int = [&](std::u16string_view Key, int32_t Default) {
    return Props.ReadInteger(std::u16string(SPropertiesSection), std::u16string(Key), Default);
  };

  if (DescriptionHolds(Sp, u"IDList")) {
    // The bare keyword lists from "Types". "IDList, Orders" on field ItemIDs looks in Orders with
    // ItemIDs as lookup field; a third part replaces that field.
    if (!IniForm && !DescriptionHolds(D, u",")) SubstituteIDListViewer(F, u"Types", u"", u"");
    if (DescriptionHolds(D, u"IDList, ")) {
      const std::vector<std::u16string> Args = DescriptionArguments(D, u"IDList");
      const std::u16string Table = Args.empty() ? std::u16string(u"Types") : Args[0];
      const std::u16string LookupField = Args.size() > 1 && !Args[1].empty() ? Args[1] : F;
      SubstituteIDListViewer(F, Table, LookupField, u"");
    }
    if (IniForm) SubstituteIDListViewer(F, Str(u"IDListTableName", u"Types"), Str(u"IDListLinkField", u""), Str(u"IDListWHERESQL", u""));
  }
  if (DescriptionHolds(D, u"ColorCombo") || DescriptionHolds(D, u"ColourCombo")) AddColourCombo(F, false);
  if (DescriptionHolds(Sp, u"Dependent")) {
    std::u16string R, M, Table;
    if (!IniForm) {
      // The parts are resource name, target field and an optional table; with fewer than two, R
      // and M stay empty and nothing is substituted.
      const std::vector<std::u16string> Args = DescriptionArguments(D, u"Dependent");
      if (Args.size() >= 2) {
        R = Args[0];
        M = Args[1];
        Table = Args.size() > 2 ? Args[2] : std::u16string();
      }
    } else if (Int(u"Dependent", 0) != 0) {
      R = Str(u"ResourceName", u"");
      M = Str(u"TargetField", u"");
      Table = Str(u"TargetTable", u"");
    }
    // Without a table the field name less its last two characters is taken: "CustomerID" gives
    // "Customer".
    if (Table.empty() && F.size() > 2) Table = F.substr(0, F.size() - 2);
    if (!R.empty() && !M.empty()) SubstituteDependentLookup(F, Table, R, M);
  }
  if (DescriptionHolds(Sp, u"Types, ") && !DescriptionHolds(Sp, u"Custom, ")) {
    const std::vector<std::u16string> Args = DescriptionArguments(D, u"Types");
    const std::u16string LinkTable = Args.empty() ? std::u16string() : Args[0];
    // The link field defaults to the column itself, so "Types, Orders" on StatusID links to Orders
    // and StatusID.
    const std::u16string LinkField = Args.size() > 1 ? Args[1] : F;
    if (!LinkTable.empty() && !LinkField.empty()) ChangeTypesComboLink(F, LinkTable, LinkField);
  }
  if (DescriptionHolds(Sp, u"Custom, ")) {
    const std::vector<std::u16string> Args = DescriptionArguments(D, u"Custom");
    if (Args.size() >= 2) {
      // The first part names a business object, the second a SQL resource. An unknown object
      // passes an empty display script, and the resource's SQL is still applied.
      TfwBusinessObject* BO = BusObjByName(Args[0]);
      ChangeLookupSQLStr(F, BO != nullptr ? BO->DisplayScript() : std::u16string(), ResourceSQL(Args[1]));
    }
  }
  if (DescriptionHolds(Sp, u"Distinct")) SubstituteDistinctCombo(F, dtAllRecords);
  if (DescriptionHolds(SpUpper, u"FILENAMECOMBO")) SubstituteFileNameCombo(F);
  if (DescriptionHolds(Sp, u"URL")) SubstituteURLCombo(F);
  if (DescriptionHolds(SpUpper, u"SPREADSHEET")) SubstituteSpreadSheetControl(F);
  if (DescriptionHolds(Sp, u"Content=Html") || DescriptionHolds(Sp, u"DisplayFormat=Html"))
    SubstituteHtmlEditor(F, Int(u"SecurityLevelEdit", 100), Int(u"UseDBImages", 0) != 0);
  if (DescriptionHolds(Sp, u"PercentBar") && F != u"PercentUsed") SubstitutePercentBar(F);
  if (DescriptionHolds(Sp, u"SecurityLevel")) {
    // Read as INI text whatever the form: a description without a section has no keys.
    TfwMemIni Levels;
    Levels.SetAsString(D);
    const int32_t Edit = Levels.ReadInteger(std::u16string(SPropertiesSection), u"SecurityLevelEdit", 0);
    const int32_t Visible = Levels.ReadInteger(std::u16string(SPropertiesSection), u"SecurityLevelVisible", 0);
    const int32_t Level = DBObject()->SecurityLevel();
    // The two levels act separately. With SecurityLevelVisible=50 and SecurityLevelEdit=80, a user
    // at 60 sees the field read-only, and at 40 it is hidden as well. A missing key counts as 0.
    if (Level < Visible) HideItemByFieldName(F);
    if (Level < Edit) ChangeControlReadOnly(F, Edit);
  }
  if (DescriptionHolds(Sp, u"DayOfWeek")) AddDOWCombo(F);
  if (DescriptionHolds(Sp, u"TagSearching=0"))
    if (auto* Memo = dynamic_cast<TfwDBCLOBEditor*>(FindControlByFieldName(F))) Memo->SetTagSearching(false);
  if (DescriptionHolds(Sp, u"SQLScript")) SubstituteSyntaxMemo(F);
}

void TfwBusObjDBLayout::ChangeTypesComboLink(const std::u16string& aFieldName, const std::u16string& aLinkTable,
                                             const std::u16string& aLinkField) {
  // The combo sits inside a holder panel as its MainControl. A field with any other editor is left
  // unchanged.
  auto* Panel = dynamic_cast<TfwSaveablePanel*>(FindControlByFieldName(aFieldName));
  auto* Combo = Panel != nullptr ? dynamic_cast<TfwTypesCombo*>(Panel->MainControl) : nullptr;
  if (Combo == nullptr) return;
  Combo->SetLinkTable(aLinkTable);
  Combo->SetLinkField(aLinkField);
  // Filled after both link properties are set, so the list is built for the new link.
  Combo->FillItems();
}

void TfwBusObjDBLayout::SubstituteBusObjLinkTableCombo(const std::u16string& aDataField) {
  // Checked before the combo is made, so a missing field leaves no stray control behind.
  if (FindItemByFieldName(aDataField) == nullptr)
    throw std::runtime_error(Utf16ToUtf8(FormatValues(
        u"Unable to field editor between: \"%s\" and the BusinessObjects data-table", aDataField)));
  auto* Combo = Make<TfwDBBusObjCombo>(ControlOwner(), aDataField);
  Combo->SetDataSource(Datasource);
  TfwSaveablePanel* Panel = Combo->HolderPanel();
  // The panel, not the combo, takes the field's place in the layout; MainControl is how
  // ChangeTypesComboLink finds the editor inside such a panel.
  Panel->MainControl = Combo;
  SubstituteControl(Panel, aDataField);
}

void TfwBusObjDBLayout::SelectVisibleFields(const std::u16string& aVisibleFieldsList) {
  if (FDataset == nullptr) return;
  TfwLayoutUpdateScope Update(*this);
  // Starts at 1, so the first field keeps its visibility unless the list names it. With fields ID,
  // Name, Status and the list "Name", Status ends hidden, Name shown and ID as before. Names
  // without an item are ignored.
  for (int32_t I = 1; I < FDataset->FieldCount(); ++I)
    if (TLayoutItem* Item = FindItemByFieldName(FDataset->Fields(I)->FieldName())) Item->SetVisible(false);
  TStringList Names;
  Names.SetCommaText(aVisibleFieldsList);
  for (int32_t I = 0; I < Names.Count(); ++I)
    if (TLayoutItem* Item = FindItemByFieldName(Names.Strings(I))) Item->SetVisible(true);
}

void TfwBusObjDBLayout::LoadSettings() {
  TfwLayoutUpdateScope Update(*this);
  DebugTrace(u"\"%s\" %s: Start of TfwBusObjDBLayout.LoadSettings, %d controls", ClassName(), Name(), AbsoluteItemCount());
  if (FrameworkServices().DBConnected()) {
    auto* Live = dynamic_cast<TfwLiveQuery*>(FDataset);
    TfwBusinessObject* BO = Live != nullptr ? BusObjByName(Live->TableName()) : nullptr;
    if (BO != nullptr) {
      // Read from the business object in memory, not from its row, which is why SaveSettings also
      // updates the object. Empty settings clear the INI text.
      const std::u16string S = BO->Settings();
      if (S.empty())
        Ini().SetAsString(u"");
      else
        ApplyStoredText(S);
    }
    SetLookAndFeel(&MainLayoutStyle());
  } else {
    const std::u16string Text = ReadLocalFile();
    if (!Text.empty()) ApplyStoredText(Text);
  }
  // Runs after either source has been applied, so the controls read the text just loaded.
  ControlsLoadSettings();
  DebugTrace(u"\"%s\" %s: End of TfwBusObjDBLayout.LoadSettings, %d controls", ClassName(), Name(), AbsoluteItemCount());
}

void TfwBusObjDBLayout::SaveSettings() {
  // A frozen layout writes neither to the database nor to the file.
  if (!AllowSaveSettings) {
    ShowTimedMessage(u"Unable to save, this layout has been frozen.");
    return;
  }
  DebugTrace(u"\"%s\" %s: Start of TfwBusObjDBLayout.SaveSettings", ClassName(), Name());
  if (FrameworkServices().DBConnected()) {
    // The controls store their state before SettingsText is taken, so that the saved text can
    // include it.
    ControlsSaveSettings();
    const std::u16string Text = SettingsText();
    auto* Live = dynamic_cast<TfwLiveQuery*>(FDataset);
    const std::u16string Table = Live != nullptr ? Live->TableName() : std::u16string();
    TfwQueryRunner* Runner = FrameworkServices().ExecQ();
    if (Runner == nullptr) throw std::runtime_error("Cannot Save To Business Objects, database is not connected");
    Runner->Execute(SSaveBOSettings, {{u"Settings", Text}, {u"Name", Table}});
    Runner->Close();
    // A layout built later in this run reads the object's Settings, not the row.
    if (TfwBusinessObject* BO = BusObjByName(Table)) BO->SetSettings(Text);
  } else {
    ShowTimedMessage(u"No database, layout saved to \"ini\" file on-disk");
    ControlsSaveSettings();
    WriteLocalFile();
  }
  DebugTrace(u"\"%s\" %s: End of TfwBusObjDBLayout.SaveSettings", ClassName(), IniName);
}

}  // namespace kvr
