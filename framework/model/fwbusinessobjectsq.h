// The query class of the business-objects table (BusinessObjects): the administrator's workbench for
// one business object. It guards the saved searches when a view script changes, shows and tests the
// object's scripts, opens its Status and Types editors and its edit window, writes the object out as
// SQL, and generates its default scripts (fwbogenerators). GUI thread only.
#pragma once

#include "framework/data/fwlivequery.h"

#include <functional>
#include <string>
#include <string_view>

namespace kvr {

class TfwSyntaxMemoForm;

// The Status and Types value editors, made by these registered class names.
inline constexpr char16_t fwStatusEditFormClass[] = u"TfwStatusEditForm";
inline constexpr char16_t fwTypesEditFormClass[] = u"TfwTypesEditForm";

class TBusinessObjectsQ : public TfwLiveQuery {
 public:
  // The script viewer is made here.
  explicit TBusinessObjectsQ(TComponent* AOwner);
  ~TBusinessObjectsQ() override;
  std::u16string ClassName() const override { return u"TBusinessObjectsQ"; }

  // The default saved searches of a table as an INSERT script.
  static std::u16string DefaultSearchesScript(const std::u16string& aTableName);
  // The summary views of the current row's table.
  std::u16string DefaultViewsScript();
  // The first character of the current row's Name (worked out on each read).
  std::u16string FirstLetter();

  TfwSyntaxMemoForm* ScriptViewerForm = nullptr;
  // The Status and Types editors, made on first use (owned); nullptr while none is registered.
  TComponent* fmStatusTableEdit = nullptr;
  TComponent* fmTypesTableEdit = nullptr;
  // Set when the current row's ViewScript changes; cleared when the query opens.
  bool ViewScriptChanged = false;
  // Listeners that keep a diagram in step; empty unless set.
  std::function<void(TBusinessObjectsQ& aQuery)> OnEditSyncModel;
  std::function<void(TBusinessObjectsQ& aQuery)> OnPostSyncModel;

  // ---- Record commands ----
  void Add_Status_Records();
  void Add_Types_Records();
  // After asking, fills the empty Display, List and View scripts (an edited one only after asking) and
  // on request the diary script; the row is marked modified, nothing is posted.
  void Generate_Default_Scripts();
  void Generate_Default_Searches();
  void Generate_Default_Database_Views();
  void Generate_Default_Diary_Script();
  void List_Business_Object_Contents();
  void Reverse_Engineer_Business_Object_To_SQL();
  // Opens the table's latest record, or for a table without records (highest identity 1 or below)
  // offers to add one.
  void Show_Edit_Form();
  void Show_All_SQL_Scripts();
  // Test-runs the five scripts and reports each, the saved searches and the totals to the message log.
  void Test_All_SQL_Scripts();

 protected:
  void OnAfterOpen(TDataSet& DataSet) override;
  void OnBeforeEdit(TDataSet& DataSet) override;
  void OnBeforePost(TDataSet& DataSet) override;
  void OnAfterPost(TDataSet& DataSet) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::u16string RowText(std::u16string_view aFieldName);
  // The row's field written while the row is being edited (edit mode entered when needed).
  void SetRowText(std::u16string_view aFieldName, const std::u16string& aValue);
  // Writes aGenerated into aFieldName when it is empty, or after "<field> has been edited, overwrite?".
  void FillScript(std::u16string_view aFieldName, const std::u16string& aGenerated);
  void ShowInViewer(const std::u16string& aText);
  // The editor of aClassName (made on first use into aEditor) set to the row's table, and shown.
  void ShowValuesEditor(const char16_t* aClassName, TComponent*& aEditor);
  void CheckChangedViewScript();
  std::u16string FFirstLetter;
  std::u16string FViewScriptAtEdit;
};

// Registers TBusinessObjectsQ by name with its record commands.
void RegisterBusinessObjectsQueryClass();

}  // namespace kvr
