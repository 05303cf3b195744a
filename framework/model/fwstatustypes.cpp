/*
 * Keeps the rows of the Status and Types tables in memory, so that names, IDs and colors are found
 * without a query. The first call of gStatusList or gTypesList makes the list with the main form
 * as its owner and loads it; later calls return the same list until it is destroyed. Each list
 * holds a full list that owns the items and a filtered list of names for one link. Lookups walk
 * the full list from the start, so its sort order decides between equal names. A refresh frees the
 * items, so an item pointer must not be kept across it.
 */
#include "framework/model/fwstatustypes.h"

#include "engine/components/kvrcompliterals.h"
#include "framework/data/fwconstraints.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <memory>

namespace kvr {

namespace {

// Returns the pointer by reference, so that MakeLoadedCache can set it and the list's destructor
// can clear it. It does not own the list.
TfwStatusList*& GStatusListCache() {
  static TfwStatusList* List = nullptr;
  return List;
}

TfwTypesList*& GTypesListCache() {
  static TfwTypesList* List = nullptr;
  return List;
}

template <class TItem>
TItem* StatusTypesItemAt(const TStringList& aList, int32_t aIndex) {
  // The cast is unchecked: a list may hold only items of the type it is read with.
  return static_cast<TItem*>(aList.Objects(aIndex));
}

template <class TItem, class TMatch>
TItem* FirstStatusTypesItem(const TStringList& aList, TMatch&& aMatch) {
  // Walks in list order and returns the first match, skipping entries without an object; null when
  // nothing matches.
  for (int32_t I = 0; I < aList.Count(); ++I)
    if (TItem* Item = StatusTypesItemAt<TItem>(aList, I); Item != nullptr && aMatch(*Item)) return Item;
  return nullptr;
}

std::unique_ptr<TStringList> NewOwningFullList() {
  // The list owns its objects, so clearing or destroying it frees the items. The separator fits
  // the "FullName=ID" entries added by the fill methods.
  auto List = std::make_unique<TStringList>(true);
  List->SetNameValueSeparator(u'=');
  return List;
}

// Whether aTable of the data database has a column named Color.
bool TableHasColorColumn(TfwQuery& aQuery, std::u16string_view aTable) {
  // Runs on the caller's query and replaces its result, so it has to come before the caller loads
  // its own rows.
  aQuery.RefreshData(u"SELECT Name FROM Information.TableColumns WHERE TableName = " +
                     TKVRSQLLiterals::QuotedSQLStr(aTable) + u" AND Name = 'Color'");
  const bool Found = aQuery.DataPresent();
  aQuery.Close();
  return Found;
}

TColor ColorOrDefault(TfwQuery& aQuery, bool aIncludeColor, TColor aDefault) {
  // Without the column the query has not selected Color, so the field must not be looked up.
  if (!aIncludeColor) return aDefault;
  const int32_t Value = aQuery.FieldByName(u"Color")->AsInteger();
  // Zero and negative values count as no color: a stored 0 gives aDefault, a stored 255 gives 255.
  return Value >= 1 ? Value : aDefault;
}

// The main form that owns a cache; raises aMessage while there is none.
TComponent& CacheOwner(const char16_t* aMessage) {
  // The application is tested first, since there may be none to ask for its main form.
  TCustomForm* Main = ApplicationExists() ? Application().MainForm() : nullptr;
  if (Main == nullptr) throw Exception(aMessage);
  return *Main;
}

// Makes the cache on aOwner and loads it; a load that raises frees it again.
template <class TList>
TList& MakeLoadedCache(TList*& aCache, TComponent& aOwner) {
  TList* List = Make<TList>(&aOwner);
  // Set before loading, so a call of the global function during Load gets this list and does not
  // start a second one.
  aCache = List;
  try {
    List->Load();
  } catch (...) {
    // The list's destructor sets the cache pointer back to null, so the next call makes a new list
    // and loads it again.
    List->Free();
    throw;
  }
  return *List;
}

}  // namespace

// ---- Items ----

void TfwStatusItem::Clear() {
  // The same value that IDByName returns when it finds nothing.
  ID = -1;
  LinkTable.clear();
  StatusName.clear();
  Color = fwClearedStatusColor;
  Populated = false;
}

std::u16string TfwStatusItem::Details() const {
  return FormatValues(u"%d %s (links to \"%s\") (color=\"%d\")", ID, StatusName, LinkTable, Color);
}

// Writes StatusName, not FullName, into the Name column, and always includes the ID. Numbers go in
// bare, texts as quoted literals.
std::u16string TfwStatusItem::ReverseEngineerSQL() const {
  return u"INSERT INTO Status\r(ID, LogicalOrder, \"Name\", LinkTable, Color)\r VALUES\r(" + IntToStr(ID) + u", " +
         IntToStr(LogicalOrder) + u", " + TKVRSQLLiterals::QuotedSQLStr(StatusName) + u", " +
         TKVRSQLLiterals::QuotedSQLStr(LinkTable) + u", " + IntToStr(Color) + u")\r!\r";
}

void TfwTypesItem::Clear() {
  ID = -1;
  LinkTable.clear();
  LinkField.clear();
  FullName.clear();
  Color = fwClearedTypesColor;
  Populated = false;
}

std::u16string TfwTypesItem::Details() const {
  return FormatValues(u"%d %s (links to \"%s\", \"%s\") (color=\"%d\")", ID, FullName, LinkTable, LinkField, Color);
}

std::u16string TfwTypesItem::ReverseEngineerSQL() const {
  return u"INSERT INTO Types\r(ID, \"Name\", LinkTable, LinkField, Color)\r VALUES\r(" + IntToStr(ID) + u", " +
         TKVRSQLLiterals::QuotedSQLStr(FullName) + u", " + TKVRSQLLiterals::QuotedSQLStr(LinkTable) + u", " +
         TKVRSQLLiterals::QuotedSQLStr(LinkField) + u", " + IntToStr(Color) + u")\r!\r";
}

// ---- TfwStatusList ----

TfwStatusList::TfwStatusList(TComponent* AOwner)
    : TComponent(AOwner), FFilteredList(std::make_unique<TStringList>()), FFullList(NewOwningFullList()) {}

TfwStatusList::~TfwStatusList() {
  // Only the cached list clears the pointer; destroying another instance leaves the cache as it
  // is. This also covers the main form freeing the list it owns.
  if (GStatusListCache() == this) GStatusListCache() = nullptr;
}

// Looks for full names used more than once before it fills the list. The check counts all rows,
// current or not, and its result is shown only above security level 80. While the program is
// exiting nothing is read and the list stays empty.
void TfwStatusList::Load() {
  if (AppExiting()) return;
  TfwDBObject* DB = DBObject();
  TfwQuery* Q = DB->ExecQ();
  Q->RefreshData(
      u"SELECT FullName, COUNT(*) AS \"Count\", LIST(CAST(ID AS VARCHAR(20)), ', ') AS IDs FROM Status "
      u"GROUP BY FullName HAVING COUNT(*) > 1 ORDER BY FullName");
  std::u16string Duplicates;
  // The text is taken while the result is still open; the query is closed before the message is
  // shown and the list is filled.
  if (Q->DataPresent()) Duplicates = Q->DataToString(true, u',');
  Q->CloseUnprepare();
  if (!Duplicates.empty() && DB->SecurityLevel() > 80) ShowMessage(SfwDuplicateStatusNames + Duplicates);
  FillFullList();
}

void TfwStatusList::Refresh() {
  // Raises before FillFullList clears anything, so without a connection the items already loaded
  // stay.
  if (!DatabaseConnected) throw Exception(SfwStatusQNotConnected);
  FillFullList();
}

void TfwStatusList::FillFullList() {
  // Frees all items before the new rows are read, so a query that raises or does not open leaves
  // an empty list. The filtered list keeps its names until SetLinkTable is called again.
  FFullList->Clear();
  TfwQuery* Q = DBObject()->ExecQ();
  FIncludeColor = TableHasColorColumn(*Q, u"Status");
  Q->RefreshData(std::u16string(u"SELECT ID, LogicalOrder, Name, LinkTable, FullName") +
                 (FIncludeColor ? u", Color" : u"") + u" FROM Status WHERE \"Current\" = TRUE ORDER BY FullName");
  if (Q->Active()) {
    // The fields are looked up once, before the loop, and then give the values of whichever row is
    // current.
    TField* IDField = Q->FieldByName(u"ID");
    TField* OrderField = Q->FieldByName(u"LogicalOrder");
    TField* NameField = Q->FieldByName(u"Name");
    TField* LinkTableField = Q->FieldByName(u"LinkTable");
    TField* FullNameField = Q->FieldByName(u"FullName");
    for (Q->First(); !Q->Eof(); Q->Next()) {
      auto Item = std::make_unique<TfwStatusItem>();
      Item->ID = IDField->AsInteger();
      Item->LogicalOrder = OrderField->AsInteger();
      Item->StatusName = NameField->AsString();
      Item->FullName = FullNameField->AsString();
      Item->LinkTable = LinkTableField->AsString();
      Item->Color = ColorOrDefault(*Q, FIncludeColor, fwDefaultStatusColor);
      Item->Populated = true;
      // Built before the item is released, since Item is null afterwards. A full name "Open" with
      // ID 12 gives "Open=12".
      const std::u16string Entry = Item->FullName + u"=" + IntToStr(Item->ID);
      // From here the full list owns the item.
      FFullList->Add(Entry, Item.release());
    }
  }
  DebuggerOutput(FormatValues(u"TfwStatusList Global Status list class FillFullList completed, %d records in the list",
                              FFullList->Count()));
  Q->CloseUnprepare();
}

// The item still belongs to the list and is valid only until the next fill; null when the ID is
// unknown.
TfwStatusItem* TfwStatusList::LocateID(int32_t aID) const {
  return FirstStatusTypesItem<TfwStatusItem>(*FFullList, [aID](const TfwStatusItem& I) { return I.ID == aID; });
}

// Compares the full name exactly, with case, unlike IDByName.
TfwStatusItem* TfwStatusList::LocateName(std::u16string_view aStatusName) const {
  return FirstStatusTypesItem<TfwStatusItem>(*FFullList,
                                             [aStatusName](const TfwStatusItem& I) { return I.FullName == aStatusName; });
}

std::u16string TfwStatusList::NameByID(int32_t aID) const {
  const TfwStatusItem* Item = LocateID(aID);
  return Item != nullptr ? Item->FullName : std::u16string();
}

int32_t TfwStatusList::IDByName(std::u16string_view aFullName) const {
  // CompareText ignores case, so "OPEN" finds "Open". Of several matches the first in full-name
  // order wins; -1 means none.
  const TfwStatusItem* Item = FirstStatusTypesItem<TfwStatusItem>(
      *FFullList, [aFullName](const TfwStatusItem& I) { return CompareText(I.FullName, aFullName) == 0; });
  return Item != nullptr ? Item->ID : -1;
}

TColor TfwStatusList::ColorByID(int32_t aID) const {
  // IDs below 1 get the default color without a search, as does an ID that is not in the list.
  if (aID < 1) return fwDefaultStatusColor;
  const TfwStatusItem* Item = LocateID(aID);
  return Item != nullptr ? Item->Color : fwDefaultStatusColor;
}

// Rebuilds the filtered list at each call, even for an unchanged table: the empty choice first,
// then the matching full names in the order of the full list. The full list must be loaded before,
// or only the empty choice is there.
void TfwStatusList::SetLinkTable(std::u16string_view Value) {
  FLinkTable = Value;
  FFilteredList->Clear();
  FFilteredList->Add(std::u16string(fwEmptyChoice));
  for (int32_t I = 0; I < FFullList->Count(); ++I) {
    const TfwStatusItem* Item = StatusTypesItemAt<TfwStatusItem>(*FFullList, I);
    if (Item->LinkTable == FLinkTable) FFilteredList->Add(Item->FullName);
  }
}

// ---- TfwTypesList ----

TfwTypesList::TfwTypesList(TComponent* AOwner)
    : TComponent(AOwner), FFullList(NewOwningFullList()), FFilteredList(std::make_unique<TStringList>()) {}

TfwTypesList::~TfwTypesList() {
  // Same rule as for the status list: only the cached instance clears the pointer.
  if (GTypesListCache() == this) GTypesListCache() = nullptr;
}

void TfwTypesList::Load() {
  if (!AppExiting()) FillFullList();
}

void TfwTypesList::Refresh() {
  if (!DatabaseConnected) throw Exception(SfwTypesQNotConnected);
  FillFullList();
}

void TfwTypesList::FillFullList() {
  // Checked here as well as in Refresh, because Load comes here without testing the connection.
  if (!DatabaseConnected) throw Exception(SfwTypesQNotConnected);
  TfwQuery* Q = DBObject()->ExecQ();
  // Decides which rows are loaded as well as the color. With the column, retired types are
  // included and a retired "Old" is named "zzz/Old"; without it only current types are read.
  FIncludeColor = TableHasColorColumn(*Q, u"Types");
  // Retired types sort after the current ones of their table and field.
  Q->RefreshData(FIncludeColor
                     ? u"SELECT ID, LinkField, LinkTable, Color, CASE WHEN \"Current\" = TRUE THEN Name ELSE 'zzz/' + "
                       u"Name END AS FullName FROM Types ORDER BY LinkTable, LinkField, FullName"
                     : u"SELECT ID, Name AS FullName, LinkField, LinkTable FROM Types WHERE \"Current\" = TRUE "
                       u"ORDER BY LinkTable, LinkField, FullName");
  // Cleared only after the query has run, so if that raises, the old items remain.
  FFullList->Clear();
  if (Q->Active()) {
    // Looked up by name because the two statements select their columns in a different order.
    TField* IDField = Q->FieldByName(u"ID");
    TField* NameField = Q->FieldByName(u"FullName");
    TField* LinkTableField = Q->FieldByName(u"LinkTable");
    TField* LinkFieldField = Q->FieldByName(u"LinkField");
    for (Q->First(); !Q->Eof(); Q->Next()) {
      auto Item = std::make_unique<TfwTypesItem>();
      Item->ID = IDField->AsInteger();
      Item->FullName = NameField->AsString();
      Item->LinkTable = LinkTableField->AsString();
      Item->LinkField = LinkFieldField->AsString();
      Item->Color = ColorOrDefault(*Q, FIncludeColor, fwDefaultTypesColor);
      Item->Populated = true;
      const std::u16string Entry = Item->FullName + u"=" + IntToStr(Item->ID);
      // The list takes over the item, so the entry text is made first.
      FFullList->Add(Entry, Item.release());
    }
  }
  DebuggerOutput(FormatValues(u"TfwTypesList Global Types list class FillFullList completed, %d records in the list",
                              FFullList->Count()));
  Q->CloseUnprepare();
}

TfwTypesItem* TfwTypesList::LocateID(int32_t aID) const {
  return FirstStatusTypesItem<TfwTypesItem>(*FFullList, [aID](const TfwTypesItem& I) { return I.ID == aID; });
}

// Matches within the current LinkTable and LinkField, which must be set before. The same name may
// occur under several links.
TfwTypesItem* TfwTypesList::LocateName(std::u16string_view aTypesName) const {
  return FirstStatusTypesItem<TfwTypesItem>(*FFullList, [&](const TfwTypesItem& I) {
    return I.FullName == aTypesName && I.LinkTable == LinkTable && I.LinkField == LinkField;
  });
}

std::u16string TfwTypesList::NameByID(int32_t aID) const {
  const TfwTypesItem* Item = LocateID(aID);
  return Item != nullptr ? Item->FullName : std::u16string();
}

int32_t TfwTypesList::IDByName(std::u16string_view aFullName) const {
  // Ignores case and searches all links, whatever LinkTable and LinkField hold. If "Open" exists
  // for Invoices with ID 4 and for Orders with ID 9, the result is 4, because the list is sorted
  // by table first.
  const TfwTypesItem* Item = FirstStatusTypesItem<TfwTypesItem>(
      *FFullList, [aFullName](const TfwTypesItem& I) { return CompareText(I.FullName, aFullName) == 0; });
  return Item != nullptr ? Item->ID : -1;
}

void TfwTypesList::FillFilteredList() {
  FFilteredList->Clear();
  // Raised after the clear, so a caller that catches it finds an empty list and not the names of
  // an earlier link.
  if (LinkTable.empty() || LinkField.empty()) throw Exception(SfwTypesListNoLink);
  FFilteredList->Add(std::u16string(fwEmptyChoice));
  for (int32_t I = 0; I < FFullList->Count(); ++I) {
    const TfwTypesItem* Item = StatusTypesItemAt<TfwTypesItem>(*FFullList, I);
    if (Item->LinkTable == LinkTable && Item->LinkField == LinkField) FFilteredList->Add(Item->FullName);
  }
}

// ---- The process-wide caches ----

TfwStatusList& gStatusList() {
  // Once a list exists the main form is not asked for. Without a list and without a main form,
  // CacheOwner raises.
  if (TfwStatusList* List = GStatusListCache()) return *List;
  return MakeLoadedCache(GStatusListCache(), CacheOwner(SfwStatusListBeforeMainForm));
}

TfwTypesList& gTypesList() {
  if (TfwTypesList* List = GTypesListCache()) return *List;
  return MakeLoadedCache(GTypesListCache(), CacheOwner(SfwTypesListBeforeMainForm));
}

// Lets a caller test for the list without making and loading it, which gStatusList would do.
bool StatusListExists() { return GStatusListCache() != nullptr; }
bool TypesListExists() { return GTypesListCache() != nullptr; }

// ---- Query classes ----

void TTypesQ::AfterCreate() {
  TfwLinkTableQ::AfterCreate();
  Constraints().AddSoftUniqueCheck(u"Name");
}

// Makes both classes available by name; each factory hands the new query to its caller as a unique
// pointer.
void RegisterStatusTypesQueryClasses() {
  RegisterClass(u"TStatusQ",
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TStatusQ>(Owner); });
  RegisterClass(u"TTypesQ",
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TTypesQ>(Owner); });
}

// Writes debug lines only. The lists are not made here, because they need a main form and are
// loaded at first use.
void StatusTypesInitialization() {
  DebuggerOutput(u"uStatus Initialization");
  DebuggerOutput(u"uTypes Initialization");
}

// Frees nothing: the main form owns the lists, and their destructors clear the cache pointers.
void StatusTypesFinalization() {
  DebuggerOutput(u"uStatus Finalization");
  DebuggerOutput(u"uTypes Finalization");
}

}  // namespace kvr
