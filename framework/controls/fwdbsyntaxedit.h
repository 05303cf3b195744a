// The data-aware code editor: one text field of a data set edited as SQL, XML or HTML with the
// framework's fixed-pitch font and shared size, printing, the search block (a replace puts the data
// set into edit first) and, for SQL, catalog names, completion, templates, statement tests, plans,
// query-builder scripts, a result grid window and a larger editing window on double-click. GUI thread
// only.
#pragma once

#include "framework/controls/fwsyntaxedit.h"
#include "platform/ui/code/uidbcodeedit.h"

#include <string>
#include <string_view>

namespace kvr {

class TDataSource;
class TfwListGridForm;
class TfwQuery;

// The larger editing window's class name (the shell registers it) and what the editor asks of it.
inline constexpr char16_t fwDBSyntaxMemoFormClass[] = u"TfwDBSyntaxMemoForm";
class IfwDBSyntaxMemoForm {
 public:
  IfwDBSyntaxMemoForm() = default;
  IfwDBSyntaxMemoForm(const IfwDBSyntaxMemoForm&) = delete;
  IfwDBSyntaxMemoForm& operator=(const IfwDBSyntaxMemoForm&) = delete;
  virtual ~IfwDBSyntaxMemoForm() = default;
  // Chosen once, right after the window is made.
  virtual void SetSyntaxType(TfwSyntaxType aSyntaxType) = 0;
  // The window's editor shows and edits this field.
  virtual void BindField(TDataSource* aDataSource, const std::u16string& aDataField) = 0;
};

class TfwDBSyntaxEdit : public TDBCodeEdit {
 public:
  // Placed in aOwner when it is a windowed control; the owner binds DataSource and DataField after.
  TfwDBSyntaxEdit(TComponent* aOwner, TfwSyntaxType aSyntaxType);
  ~TfwDBSyntaxEdit() override;
  std::u16string ClassName() const override { return u"TfwDBSyntaxEdit"; }

  TfwSyntaxType SyntaxType() const { return FSyntaxType; }
  void UseSQLHighlighting();
  void UseXMLHighlighting();
  void UseHTMLHighlighting();

  // The query-builder script, appended after the text.
  void ShowSQLModeller(TObject* Sender);
  // The text in the framework's green fixed-pitch font, carriage returns as "<br/>".
  std::u16string TextAsHTML() const;

  void PrintCodeClick(TObject* Sender);
  void PickFontSizeClick(TObject* Sender);
  void TestSQLClick(TObject* Sender);
  void ShowPlanClick(TObject* Sender);
  // Runs the whole text (never a selection) in the result grid window, made on first use.
  void ShowDataGridClick(TObject* Sender);
  // Opens the larger editing window on this editor's field.
  void ShowMemoEditor(TObject* Sender);
  void TemplateItemClick(TObject* Sender);

  TfwPopupMenu* PopupMenu() const { return FPopupMenu; }
  TfwSyntaxSearch& Search() const { return *FSearch; }

  TfwListGridForm* DataGrid = nullptr;
  TfwQuery* LocalQ = nullptr;
  TCodeHighlighter* SynSQL = nullptr;
  TCodeHighlighter* SynXML = nullptr;
  TCodeHighlighter* SynHTML = nullptr;
  TCustomForm* ScriptMemoEditor = nullptr;
  TfwSynAutoComplete* AutoComplete = nullptr;
  TfwAddTextTemplatesMenu* TemplatesList = nullptr;
  std::u16string OldSQL;

 private:
  void KeyDown(uint16_t& Key, TShiftState Shift);

  TfwPopupMenu* FPopupMenu = nullptr;
  TfwSyntaxSearch* FSearch = nullptr;
  TfwSyntaxType FSyntaxType = stSQL;
};

}  // namespace kvr
