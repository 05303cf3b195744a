// The three other ways the framework shows rows in a data grid: the child grid (the rows of one master
// record, its layout kept for everybody), the business-object view grid (a table's main list, run with
// the filter of a saved search, made by registered class name for the table's grid page) and the
// client-data-set grid (an editable in-memory copy of its query's rows, applied by the window that
// holds it). GUI thread only.
#pragma once

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwgridsearches.h"
#include "framework/model/fwbogrid.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TButton;
class TClientDataSet;
class TDataSet;
class TDataSetProvider;
class TfwSplitter;

inline constexpr std::u16string_view SNoSQLForIDGrid =
    u"No SQL Resources supplied to activate data of this grid with the ID you have clicked.";
inline constexpr std::u16string_view SNoAdequateSecurity =
    u"You do not have adequate security to view this part of the database";
inline constexpr std::u16string_view SNoRecordsReturned = u"No Records Returned ... ";
inline constexpr std::u16string_view SAddDataRecordCaption = u"Add data-record to this grid";
// The pause after a search that returns no rows, on the program's clock.
inline constexpr int32_t fwEmptySearchPauseMilliseconds = 2000;

// Registers TfwBOViewGrid under fwBOViewGridClass (the program's start and the tests call it).
void RegisterBOGridClasses();

class TfwChildDataGrid : public TfwDataGrid {
 public:
  // aResSQLStr: the name of a resource whose SQL becomes SQLStr, or empty.
  TfwChildDataGrid(TComponent* aOwner, const std::u16string& aResSQLStr = {});
  std::u16string ClassName() const override { return u"TfwChildDataGrid"; }

  // Only stores the text (SQLChanged when it differs); nothing runs.
  void SetSQLStr(const std::u16string& Value) override;
  // Sets ID to aMasterID and shows the grid.
  void Execute(int32_t aMasterID);
  int32_t ID() const { return FMasterID; }
  // Runs SQLStr with Value for its one integer argument; raises SNoSQLForIDGrid without SQL. A failure
  // to make the columns removes this grid's own stored layout and reports "Error raised opening %s
  // Child Grid\r" with the error.
  void SetID(int32_t Value) override;
  // The layout for everybody: section IniName, key "ObjectProperties". A text that fails to apply is
  // overwritten with empty text.
  void LoadSettings() override;
  void SaveSettings() override;
  // Opens the row's record of TableName (as set) in its floating edit window.
  void ShowLinkedObject(TObject* Sender) override;
  void CreateColumns() override;
  // The child table, kept as set.
  void SetTableName(const std::u16string& Value) override;
  // Whether the last run failed to make its columns.
  bool ColumnsFailed() const { return FColumnsFailed; }

 private:
  void ClearOwnLayout();
  int32_t FMasterID = 0;
  std::u16string FChildTable;
  bool FColumnsFailed = false;
};

class TfwBOViewGrid : public TfwDataGrid, public IfwBOViewGrid {
 public:
  explicit TfwBOViewGrid(TComponent* aOwner);
  ~TfwBOViewGrid() override;
  std::u16string ClassName() const override { return u"TfwBOViewGrid"; }

  // The stored name (never taken from the rows).
  std::u16string GetTableName() override;
  // Prepares the grid for that business object: IniName <table>ViewGrid, IniTableName "Searches", its
  // view script as SQLStr, the search box and the add button, the table's searches listed.
  void SetTableName(const std::u16string& Value) override;
  // Only stores the text (SQLChanged when it differs); nothing runs.
  void SetSQLStr(const std::u16string& Value) override;
  // Runs the view script with aWHERE for its "%s", as the search aSearchName whose layout is aSettingsString
  // kept in the Searches row aSaveID. Refuses (a message box, the grid as it was) a user whose level
  // is not above the business object's and a grid without SQL. Parameters handed over by
  // SetSearchParams are bound on the query and then dropped.
  void LoadGrid(const std::u16string& aSearchName, const std::u16string& aWHERE, const std::u16string& aSettingsString,
                int32_t aSaveID) override;
  // The values of the ":SearchParamN" parameters of the next LoadGrid's filter.
  void SetSearchParams(const TfwSearchParams& aParams) { FSearchParams = aParams; }
  // The search box and add button, once per grid.
  void AddBusObjGUI();
  // Asks "Add data record to \"%s\"?"; yes inserts a record through the business object.
  void AddRecordClick(TObject* Sender);
  // Opens the focused row's record in the business object's edit form docked left in the grid's parent.
  void ShowLinkedObject(TObject* Sender) override;

  TfwGridSearchPopupEdit* SearchPopup() const { return FSearchPopup; }
  TButton* AddDataButton() const { return FAddDataButton; }
  TfwSplitter* Splitter() const { return FSplitter; }

 protected:
  void Resized() override;

 private:
  void PlaceAddButton();
  TButton* FAddDataButton = nullptr;
  TfwGridSearchPopupEdit* FSearchPopup = nullptr;
  TfwSplitter* FSplitter = nullptr;
  std::u16string FViewTableName;
  std::u16string FLastStatement;
  TfwSearchParams FSearchParams;
  TfwSearchParams FBoundParams;
};

class TfwCDSGrid : public TfwDataGrid {
 public:
  explicit TfwCDSGrid(TComponent* aOwner);
  ~TfwCDSGrid() override;
  std::u16string ClassName() const override { return u"TfwCDSGrid"; }

  const std::u16string& ResourceName() const { return FResourceName; }
  // Keeps the name; the resource's SQL becomes SQLStr.
  void SetResourceName(const std::u16string& Value);
  int32_t ParamID() const { return FParamID; }
  // Keeps Value; raises SNoSQLForIDGrid without SQL; else fills the copy from SQLStr formatted with Value.
  void SetParamID(int32_t Value);
  // A text without "SELECT" clears SQLStr and closes the query. A text with neither " %" nor " [" (or
  // any text while SimpleOpen) fills the copy at once; one with an argument fills it only when ParamID
  // is above 0, after which the query is closed again (the copy keeps the rows).
  void SetSQLStr(const std::u16string& Value) override;
  // Reruns the statement into the copy (with ParamID when it is above 0); nothing without SQL, or for
  // a text with " %" while ParamID is below 1.
  void RerunStatement();
  // The toolbar's refresh: only when the current row is modified or inserted and the user agrees to
  // drop the changes, they are cancelled and the copy refreshed.
  void RefreshData() override;
  // Makes the columns when none were made yet.
  virtual void CDSAfterOpen(TDataSet& aDataset);

  TClientDataSet& CDS() const { return *FCDS; }
  TDataSetProvider& DSP() const { return *FDSP; }
  // Runs the statement as it stands even with an argument slot or prompt tokens.
  bool SimpleOpen = false;

 private:
  void FillCopy(const std::u16string& aSQL);
  int32_t FParamID = 0;
  std::u16string FResourceName;
  TClientDataSet* FCDS = nullptr;
  TDataSetProvider* FDSP = nullptr;
};

}  // namespace kvr
