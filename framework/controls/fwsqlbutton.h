// The SQL script button: a drop-down tool button beside a field holding an SQL text. Its menu builds a
// script in the visual query builder and writes it into the field, undoes that, test-prepares the
// field's statements and shows the field's rows in a grid window. GUI thread only.
#pragma once

#include "framework/controls/uToolbars.h"

#include <optional>
#include <string>

namespace kvr {

class TDataSet;
class TField;
class TfwListGridForm;
class TfwPopupMenu;
class TfwSensitiveQuery;
class TMenuItem;

inline constexpr char16_t SfwSQLButtonCaption[] = u"Add S&Ql";
inline constexpr char16_t SfwCreateSQLScriptItem[] = u"Create SQL Script";
inline constexpr char16_t SfwUndoSQLItem[] = u"Undo";
inline constexpr char16_t SfwTestSQLItem[] = u"Test SQL";
inline constexpr char16_t SfwShowDataInGridItem[] = u"Show Data In Grid";
inline constexpr char16_t SfwCreateSQLScriptQuestion[] = u"Create SQL Script to insert into \"%s\"?";
inline constexpr char16_t SfwRevertSQLQuestion[] = u"Revert to previous SQL?";
inline constexpr char16_t SfwRawDataCaption[] = u"Raw Data for the SQLStr ... ";
inline constexpr char16_t fwSQLButtonRawDataGridName[] = u"ModellerRawDataGrid";

class TSQLToolButton : public TfwDropToolbutton {
 public:
  // The button "Add S&Ql" last on aToolbar (its owner), over field aFieldName of aDataset (not owned).
  TSQLToolButton(TComponent* aToolbar, TDataSet* aDataset, const std::u16string& aFieldName);
  std::u16string ClassName() const override { return u"TSQLToolButton"; }
  static TSQLToolButton* Create(TDataSet* aDataset, TfwToolbar* aToolbar, const std::u16string& aFieldName);

  // The menu's state for the field's current text: Undo while a script can be undone; "Test SQL" when
  // the text holds SELECT, UPDATE, CREATE or ALTER, "Show Data In Grid" when it holds SELECT (both as
  // written, in capitals). Runs before each pop-up; a window replacing the menu's OnPopup calls it.
  void UpdateMenuItems();

  // The menu's items. Create asks first, keeps the field's text for Undo and writes the built script;
  // Undo asks and writes the kept text back exactly as it was.
  void CreateSQLScriptClick(TObject* Sender);
  void UndoClick(TObject* Sender);
  void TestSQLClick(TObject* Sender);
  // The field's rows in the raw-data window (made on first use); "%d" runs with 1, else "%s" with "test".
  void ShowDataInGridClick(TObject* Sender);

  TfwPopupMenu* Menu() const { return FMenu; }
  // The field's current text; empty when the data set is closed or lacks the field.
  std::u16string FieldText() const;
  // Whether Undo has a text to write back.
  bool CanUndo() const { return OldSQL.has_value(); }

  TDataSet* Dataset = nullptr;
  TfwSensitiveQuery* LocalQ = nullptr;
  TfwListGridForm* RawDataGrid = nullptr;
  TMenuItem* miShowDataInGrid = nullptr;
  std::u16string NewSQL;
  std::u16string SQLField;
  TMenuItem* miTestSQL = nullptr;
  // The field's text before the last built script; none when nothing can be undone.
  std::optional<std::u16string> OldSQL;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TField* SQLFieldOf() const;
  void WriteField(const std::u16string& aText);
  TfwPopupMenu* FMenu = nullptr;
  TMenuItem* FUndoItem = nullptr;
};

}  // namespace kvr
