// The process-wide caches of the Status and Types tables, from which the status and types pick lists
// fill themselves and turn names into identities and back, and the query classes of the two tables
// ("TStatusQ", "TTypesQ"). A cache is read once when it is first used (which needs the main window) and
// again only on Refresh; edits of the tables are not seen before that. GUI thread only.
#pragma once

#include "framework/model/fwsystemqueries.h"
#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uigraphics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvr {

// Colours in blue-green-red byte order: a status or type without a colour of its own (no Color column,
// or a value below 1) shows in the default; Clear sets the cleared colour.
inline constexpr TColor fwDefaultStatusColor = 15780518;
inline constexpr TColor fwDefaultTypesColor = 11984069;
inline constexpr TColor fwClearedStatusColor = 14670773;
inline constexpr TColor fwClearedTypesColor = 0;
// The first entry of every filtered list: the empty choice.
inline constexpr std::u16string_view fwEmptyChoice = u"     ";

inline constexpr char16_t SfwStatusListBeforeMainForm[] =
    u"Attempt to create gStatusList variable holding \"StatusID\" values before the Application MainForm exists.";
inline constexpr char16_t SfwTypesListBeforeMainForm[] =
    u"Attempt to create gTypesList variable holding \"TypesID\" values before the Application MainForm exists.";
inline constexpr char16_t SfwStatusQNotConnected[] = u"Attempt to access StatusQ prior to database connection";
inline constexpr char16_t SfwTypesQNotConnected[] = u"Attempt to access TypesQ prior to database connection";
inline constexpr char16_t SfwTypesListNoLink[] =
    u"Attempt to show Types-list without setting LinkTable and LinkField properties";
inline constexpr char16_t SfwDuplicateStatusNames[] =
    u"WARNING: StatusItem-Records found with duplicate Names the in \"Status\" framework table.\r"
    u"Please ask your administrator to rename these resources to remove duplications:\r\r";

// One Status row as the cache holds it; freed by the full list that holds it.
class TfwStatusItem : public TObject {
 public:
  std::u16string ClassName() const override { return u"TfwStatusItem"; }
  // ID -1, the texts empty, the cleared colour, not populated.
  void Clear();
  // "<ID> <StatusName> (links to \"<LinkTable>\") (color=\"<Color>\")".
  std::u16string Details() const;
  // One INSERT into Status of ID, LogicalOrder, "Name", LinkTable and Color with this item's values,
  // texts as quoted literals, followed by a line holding "!".
  std::u16string ReverseEngineerSQL() const;

  int32_t ID = -1;
  std::u16string StatusName;
  std::u16string LinkTable;
  bool Populated = false;
  TColor Color = fwClearedStatusColor;
  std::u16string FullName;
  // Not filled by the cache.
  int32_t IconIndex = 0;
  int32_t LogicalOrder = 0;
};

// One Types row as the cache holds it; freed by the full list that holds it.
class TfwTypesItem : public TObject {
 public:
  std::u16string ClassName() const override { return u"TfwTypesItem"; }
  void Clear();
  // "<ID> <FullName> (links to \"<LinkTable>\", \"<LinkField>\") (color=\"<Color>\")".
  std::u16string Details() const;
  // One INSERT into Types of ID, "Name", LinkTable, LinkField and Color with this item's values (the
  // name is FullName), texts as quoted literals, followed by a line holding "!".
  std::u16string ReverseEngineerSQL() const;

  int32_t ID = -1;
  // The row's Name; "zzz/" + Name for a retired type when the table has a Color column.
  std::u16string FullName;
  std::u16string LinkTable;
  bool Populated = false;
  TColor Color = fwClearedTypesColor;
  int32_t IconIndex = 0;
  std::u16string LinkField;
};

// The cache of the current Status rows. FullList holds "FullName=ID" per row with its item, ordered by
// FullName; FilteredList the empty choice, then the full names of the statuses of LinkTable.
class TfwStatusList : public TComponent {
 public:
  explicit TfwStatusList(TComponent* AOwner);
  ~TfwStatusList() override;
  std::u16string ClassName() const override { return u"TfwStatusList"; }

  // The first load: warns a user above level 80 of full names several rows share (loading anyway),
  // then fills the full list; nothing once the application is exiting.
  void Load();
  // Reloads the full list; raises SfwStatusQNotConnected while the database is not connected.
  void Refresh();
  void FillFullList();

  // The first item with that ID / with exactly that FullName; nullptr when none.
  TfwStatusItem* LocateID(int32_t aID) const;
  TfwStatusItem* LocateName(std::u16string_view aStatusName) const;
  // The FullName of the first item of that ID; empty when none.
  std::u16string NameByID(int32_t aID) const;
  // The ID of the first item of that full name, ignoring case; -1 when none (the empty choice too).
  int32_t IDByName(std::u16string_view aFullName) const;
  // fwDefaultStatusColor for an ID below 1 or not cached, else the item's colour.
  TColor ColorByID(int32_t aID) const;

  const std::u16string& LinkTable() const { return FLinkTable; }
  // Keeps Value and refills FilteredList with the statuses whose LinkTable is exactly Value.
  void SetLinkTable(std::u16string_view Value);

  TStringList& FullList() { return *FFullList; }
  const TStringList& FullList() const { return *FFullList; }
  TStringList& FilteredList() { return *FFilteredList; }
  // Whether the Status table has a Color column (found at each fill).
  bool IncludeColor() const { return FIncludeColor; }

 private:
  std::u16string FLinkTable;
  bool FIncludeColor = false;
  std::unique_ptr<TStringList> FFilteredList;
  std::unique_ptr<TStringList> FFullList;
};

// The cache of the Types rows: with a Color column every row (retired ones named "zzz/" + Name), else
// the current rows only; FullList ordered by LinkTable, LinkField and name.
class TfwTypesList : public TComponent {
 public:
  explicit TfwTypesList(TComponent* AOwner);
  ~TfwTypesList() override;
  std::u16string ClassName() const override { return u"TfwTypesList"; }

  // The first load: fills the full list; nothing once the application is exiting.
  void Load();
  // Reloads the full list; raises SfwTypesQNotConnected while the database is not connected.
  void Refresh();
  // Raises SfwTypesQNotConnected while the database is not connected.
  void FillFullList();

  TfwTypesItem* LocateID(int32_t aID) const;
  // The first item whose FullName equals aTypesName and whose LinkTable and LinkField equal the list's,
  // all exactly; nullptr when none.
  TfwTypesItem* LocateName(std::u16string_view aTypesName) const;
  std::u16string NameByID(int32_t aID) const;
  // The ID of the first item of that full name, ignoring case; -1 when none (the empty choice too).
  int32_t IDByName(std::u16string_view aFullName) const;
  // Refills FilteredList: the empty choice, then the full names of the items of LinkTable and
  // LinkField (exactly). Raises SfwTypesListNoLink when either is empty (the list left empty).
  void FillFilteredList();

  TStringList& FullList() { return *FFullList; }
  const TStringList& FullList() const { return *FFullList; }
  TStringList& FilteredList() { return *FFilteredList; }
  bool IncludeColor() const { return FIncludeColor; }

  std::u16string LinkField;
  std::u16string LinkTable;

 private:
  bool FIncludeColor = false;
  std::unique_ptr<TStringList> FFullList;
  std::unique_ptr<TStringList> FFilteredList;
};

// The process-wide caches, made and loaded on first use and owned by the application's main form.
// Raise SfwStatusListBeforeMainForm / SfwTypesListBeforeMainForm while there is no main form; a first
// load that raises makes no cache.
TfwStatusList& gStatusList();
TfwTypesList& gTypesList();
// Whether a cache exists now (nothing is made).
bool StatusListExists();
bool TypesListExists();

// The query classes of the two tables. Reverse_Engineer_To_SQL, on the current row: asks to go on and
// whether to include the ID, then hands an INSERT of the row (ended by "!") under the header
// "-- QUORRA AUTOMATED SQL FOR <Name> <LINKTABLE> Status --" (" Type --" for types) to the main
// window's SQL editor; "Process cancelled" when the user declines.
class TStatusQ : public TfwLinkTableQ {
 public:
  explicit TStatusQ(TComponent* AOwner) : TfwLinkTableQ(AOwner, u"Status") {}
  std::u16string ClassName() const override { return u"TStatusQ"; }
  void Reverse_Engineer_To_SQL();
};

// A Name that another row bears already (ignoring case) is warned about as it is typed.
class TTypesQ : public TfwLinkTableQ {
 public:
  explicit TTypesQ(TComponent* AOwner) : TfwLinkTableQ(AOwner, u"Types") {}
  std::u16string ClassName() const override { return u"TTypesQ"; }
  void Reverse_Engineer_To_SQL();

 protected:
  void AfterCreate() override;
};

// Registers TStatusQ and TTypesQ by name.
void RegisterStatusTypesQueryClasses();

// The units' start and end: write "uStatus Initialization" and "uTypes Initialization", respectively
// "uStatus Finalization" and "uTypes Finalization", to the debugger output.
void StatusTypesInitialization();
void StatusTypesFinalization();

}  // namespace kvr
