// The spreadsheet kept in a BLOB field, edited in place or in a larger spreadsheet window made by
// registered class name. The field holds the workbook in the spreadsheet's own stored form (see
// platform/ui/sheet/uisheetbook.h); bytes of any other form show one empty sheet and stay in the field
// until the user edits the sheet. GUI thread only.
#pragma once

#include "platform/ui/sheet/uisheet.h"
#include "platform/ui/uidbbinder.h"

#include <string>

namespace kvr {

class TAction;
class TCustomForm;
class TDataSource;
class TField;
class TfwPopupMenu;

// The larger spreadsheet window, made by registered class name fwSpreadsheetFormClass as a form
// implementing this.
class IfwSpreadsheetForm {
 public:
  IfwSpreadsheetForm() = default;
  IfwSpreadsheetForm(const IfwSpreadsheetForm&) = delete;
  IfwSpreadsheetForm& operator=(const IfwSpreadsheetForm&) = delete;
  virtual ~IfwSpreadsheetForm() = default;
  // Binds the window's own sheet to that field.
  virtual void SetDataBinding(TDataSource* aDataSource, const std::u16string& aDataField) = 0;
};
inline constexpr char16_t fwSpreadsheetFormClass[] = u"TfwSpreadsheetForm";

class TfwDBSpreadSheet : public TSpreadSheet, public TDBBindable {
 public:
  // Parented to aOwner (a control) and filling it, in GUIFontName and GUIFontSize; one empty sheet. The
  // sheet keeps no settings: aIniName has no effect.
  explicit TfwDBSpreadSheet(TComponent* aOwner, const std::u16string& aIniName = {});
  ~TfwDBSpreadSheet() override;
  std::u16string ClassName() const override { return u"TfwDBSpreadSheet"; }

  TDataSource* DataSource() const { return FBinder.DataSource(); }
  void SetDataSource(TDataSource* Value) { FBinder.SetDataSource(Value); }
  const std::u16string& DataField() const { return FBinder.DataField(); }
  void SetDataField(const std::u16string& Value) { FBinder.SetDataField(Value); }
  TField* Field() const { return FBinder.Field(); }
  TDBBinder& Binder() override { return FBinder; }

  // Whether the field's bytes were no workbook at the last load (the sheet shows empty meanwhile).
  bool LoadFailed() const { return FLoadFailed; }
  // Asks for a file name and writes the workbook there as XLSX, ".xlsx" appended unless the name ends
  // so; a cancelled dialog writes nothing.
  void SaveToFileClick(TObject* Sender);
  // The font size := GUIFontSize.
  virtual void UpdateFontSize();
  // The larger window, made at the first double click; nullptr before.
  TCustomForm* SpreadSheetForm() const { return FSpreadSheetForm; }

  // "Undo" (image 8) and "Find/Replace" (image 28), in the sheet's menu.
  TAction* SheetUndo = nullptr;
  TAction* SheetFindAndReplace = nullptr;
  TfwPopupMenu* Menu = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void ShowWorkbook(const Variant& Bytes);
  void SheetEdited();
  void OpenLargerWindow();
  void FindAndReplace();

  TDBBinder FBinder;
  TCustomForm* FSpreadSheetForm = nullptr;
  bool FLoading = false;
  bool FSaving = false;
  bool FLoadFailed = false;
};

}  // namespace kvr
