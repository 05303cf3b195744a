// The query builder: the SELECT text of chosen tables, ticked fields, joins picked as pairs of fields,
// a condition the user types and an ORDER BY field, and the small dialog that builds it over a query
// builder engine and runs it into a grid. Names are quoted through the engine's QuoteIdentifier. GUI
// thread only.
#pragma once

#include "framework/data/kvrqbengine.h"
#include "platform/ui/uiforms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TButton;
class TCheckListBox;
class TCodeEdit;
class TCodeHighlighter;
class TComboBox;
class TDataSource;
class TEdit;
class TGrid;
class TListBox;
class TPanel;

// A field of a chosen table; Field "*" is every field of it.
struct TfqbFieldRef {
  std::u16string Table;
  std::u16string Field;
  bool operator==(const TfqbFieldRef&) const = default;
};

enum TfqbJoinKind : uint8_t { jkInner, jkLeftOuter };

// Left's table is joined with Right's on Left = Right.
struct TfqbJoin {
  TfqbFieldRef Left;
  TfqbFieldRef Right;
  TfqbJoinKind Kind = jkInner;
};

struct TfqbQuery {
  // Chosen, in the order chosen; the first heads the FROM.
  std::vector<std::u16string> Tables;
  // Ticked, in order; none selects every column.
  std::vector<TfqbFieldRef> Fields;
  std::vector<TfqbJoin> Joins;
  // The condition as typed (blank: none).
  std::u16string Where;
  // Empty Table: no ORDER BY.
  TfqbFieldRef OrderBy;
};

// "SELECT <fields>\r\nFROM <tables and joins>[\r\nWHERE <condition>][\r\nORDER BY <field>]". Each join
// brings in the one of its two tables not yet in the FROM (when neither is, the left one after a comma
// and then the right one); a join of two tables already there adds its condition to the WHERE, each
// condition in parentheses when there are several; chosen tables no join brings in follow after
// commas. Empty for no tables.
std::u16string BuildSelectSQL(const TfqbQuery& Query);

class TfqbDialog : public TForm {
 public:
  // Engine must outlive the dialog; the table list is read at once.
  TfqbDialog(TComponent* AOwner, TfqbEngine& Engine);
  ~TfqbDialog() override;
  std::u16string ClassName() const override { return u"TfqbDialog"; }

  // Shows the dialog modally: OK answers the SQL built, Cancel "".
  std::u16string Execute();

  // The query the controls describe now, and its text.
  TfqbQuery Query() const;
  std::u16string SQL() const { return BuildSelectSQL(Query()); }
  // Runs the SQL into the grid; a failure is shown as a message.
  void Run();
  // Joins the two fields picked in the join boxes in the picked kind; nothing unless both are picked.
  void AddJoin();

  TCheckListBox* TableList() const { return FTableList; }
  // The field list of a chosen table ("*" first), nullptr when it is not chosen.
  TCheckListBox* FieldList(const std::u16string& Table) const;
  // Both list "table.field" for every field of the chosen tables but "*".
  TComboBox* JoinLeft() const { return FJoinLeft; }
  TComboBox* JoinRight() const { return FJoinRight; }
  // "INNER JOIN", "LEFT OUTER JOIN".
  TComboBox* JoinKind() const { return FJoinKind; }
  TButton* AddJoinButton() const { return FAddJoin; }
  TListBox* JoinList() const { return FJoinList; }
  TEdit* WhereEdit() const { return FWhere; }
  // None first, then the fields as in the join boxes.
  TComboBox* OrderByBox() const { return FOrderBy; }
  TCodeEdit* SQLView() const { return FSQLView; }
  TButton* RunButton() const { return FRun; }
  TButton* OKButton() const { return FOK; }
  TButton* CancelButton() const { return FCancel; }
  TGrid* ResultGrid() const { return FGrid; }

 private:
  struct TChosenTable {
    std::u16string Name;
    TfqbFieldList Fields;
    TPanel* Box = nullptr;
    TCheckListBox* List = nullptr;
  };
  // Chooses the ticked tables not chosen yet (in list order) and drops the unticked ones.
  void TablesChecked();
  void ChooseTable(const std::u16string& Name);
  void DropTable(const std::u16string& Name);
  void FillFieldBoxes();
  void ShowSQL();

  TfqbEngine& FEngine;
  std::vector<std::unique_ptr<TChosenTable>> FChosen;
  std::vector<TfqbJoin> FJoins;
  // The fields behind the join and order boxes' items.
  std::vector<TfqbFieldRef> FFieldRefs;
  TCheckListBox* FTableList = nullptr;
  TPanel* FFieldsPanel = nullptr;
  TComboBox* FJoinLeft = nullptr;
  TComboBox* FJoinRight = nullptr;
  TComboBox* FJoinKind = nullptr;
  TButton* FAddJoin = nullptr;
  TListBox* FJoinList = nullptr;
  TEdit* FWhere = nullptr;
  TComboBox* FOrderBy = nullptr;
  TCodeHighlighter* FHighlighter = nullptr;
  TCodeEdit* FSQLView = nullptr;
  TButton* FRun = nullptr;
  TButton* FOK = nullptr;
  TButton* FCancel = nullptr;
  TDataSource* FDataSource = nullptr;
  TGrid* FGrid = nullptr;
};

}  // namespace kvr
