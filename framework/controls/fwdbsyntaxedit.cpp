/*
 * Edits one text field of a data set as code and adds tools according to the syntax chosen at
 * construction. The constructor sets up the editor, its menu and the search, then hands over to
 * one of the highlighting methods; the SQL one also adds completion, templates and the commands
 * for testing, plans and result grids. LocalQ is shared by the catalog reads and the test and plan
 * commands. The grid and the larger editing window are made on first use and kept, and are given
 * the current text or field each time they are shown. The destructor takes these parts off the
 * editor in a set order.
 */
#include "framework/controls/fwdbsyntaxedit.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwsqltools.h"
#include "framework/controls/fwtexttemplates.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "engine/base/kvrstredit.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwgridforms.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbdatasource.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <vector>

namespace kvr {

TfwDBSyntaxEdit::TfwDBSyntaxEdit(TComponent* aOwner, TfwSyntaxType aSyntaxType) : TDBCodeEdit(aOwner) {
  LocalQ = Make<TfwQuery>(this);
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetUpCodeEditor(*this);
  FPopupMenu = NewCodeEditorMenu(*this, [this](TObject* S) { PrintCodeClick(S); },
                                 [this](TObject* S) { PickFontSizeClick(S); });

  FSyntaxType = aSyntaxType;
  FSearch = Make<TfwSyntaxSearch>(this, *this);
  FSearch->AddMenuItems(*FPopupMenu);
  // An accepted replacement edits the field: its data set goes into edit before the text changes.
  TCodeReplaceTextEvent Prompt = OnReplaceText;
  OnReplaceText = [this, Prompt](TObject* Sender, const std::u16string& Search, const std::u16string& Replace,
                                 int32_t Line, int32_t Column, const TRect& Rect, TCodeReplaceAction& Action) {
    Prompt(Sender, Search, Replace, Line, Column, Rect, Action);
    if (Action != craReplace && Action != craReplaceAll) return;
    TDataSet* Data = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    // Only a browsing data set needs the call; one already in edit or insert accepts the change as
    // it is.
    if (Data != nullptr && Data->Active() && Data->State() == dsBrowse) Data->Edit();
  };
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) { KeyDown(Key, Shift); };

  switch (aSyntaxType) {
    case stSQL: UseSQLHighlighting(); break;
    case stXML: UseXMLHighlighting(); break;
    case stHTML: UseHTMLHighlighting(); break;
    // Pascal text gets no highlighter and none of the extra menu items.
    case stPascal: break;
  }
}

TfwDBSyntaxEdit::~TfwDBSyntaxEdit() {
  OnKeyDown = nullptr;
  OnReplaceText = nullptr;
  // The search works on this editor, so it is taken out of the owned components and destroyed now,
  // while the editor is still whole, rather than later with the other children.
  RemoveComponent(FSearch).reset();
  FSearch = nullptr;
  // Takes the query away from the grid before the owned components are destroyed.
  if (DataGrid != nullptr) DataGrid->Grid->SetQ(nullptr);
  // The highlighters are owned components too; the editor lets go of its current one before they
  // are freed.
  SetHighlighter(nullptr);
  if (SynSQL != nullptr) SynSQL->ClearNames();
}

void TfwDBSyntaxEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  // A key the search has used is cleared so that the editor does not act on it as well.
  if (FSearch->HandleShortCut(Key, Shift)) Key = 0;
}

// Each call makes a new highlighter and completion and adds the menu items again, whereas the XML
// and HTML methods reuse theirs. The constructor already calls it for stSQL.
void TfwDBSyntaxEdit::UseSQLHighlighting() {
  OnDblClick = [this](TObject* S) { ShowMemoEditor(S); };
  SynSQL = NewSyntaxHighlighter(this, stSQL);
  AutoComplete = Make<TfwSynAutoComplete>(this);
  AutoComplete->SetEditor(this);
  AutoComplete->FillDmlSQL();
  SetHighlighter(SynSQL);

  TemplatesList = Make<TfwAddTextTemplatesMenu>(this);
  TemplatesList->SetOnTemplateItemClick([this](TObject* S) { TemplateItemClick(S); });
  TemplatesList->AddDefaultSQLStatements();
  FPopupMenu->Items().Add(TemplatesList->TemplateMenuItem());

  FPopupMenu->AddItem(u"Test SQL", [this](TObject* S) { TestSQLClick(S); }, u"", 195, true);
  FPopupMenu->AddItem(u"Show SQL Plan / Optimization", [this](TObject* S) { ShowPlanClick(S); }, u"", 169, true);
  FPopupMenu->AddItem(u"Add script created using SQL Modeller", [this](TObject* S) { ShowSQLModeller(S); }, u"", 32,
                      true);
  FPopupMenu->AddSpacer();
  FPopupMenu->AddItem(u"Show data in Grid", [this](TObject* S) { ShowDataGridClick(S); }, u"", 36, true);

  // Highlighting, completion and menus work without a database; only the catalog names need one.
  if (!DatabaseConnected || DBObject() == nullptr) return;
  // Names that cannot be read leave the lists as far as they got.
  try {
    std::u16string Tables = DBObject()->TableNames();
    // Tables and views form one comma-separated list: "A,B" and "V" give "A,B,V".
    Tables += u",";
    Tables += CatalogList(*LocalQ, u" SELECT LIST(Name) FROM Information.Views ");
    SynSQL->SetTableNames(Tables);
    SetCatalogFunctionNames(*SynSQL, *LocalQ);
  } catch (const std::exception&) {
  }
  // Stands after the catch so that the query is released whether or not the names could be read.
  LocalQ->CloseUnprepare();
}

void TfwDBSyntaxEdit::UseXMLHighlighting() {
  if (SynXML == nullptr) SynXML = NewSyntaxHighlighter(this, stXML);
  SetHighlighter(SynXML);
  SetWordWrap(true);
}

void TfwDBSyntaxEdit::UseHTMLHighlighting() {
  if (SynHTML == nullptr) SynHTML = NewSyntaxHighlighter(this, stHTML);
  SetHighlighter(SynHTML);
  SetWordWrap(true);
}

void TfwDBSyntaxEdit::ShowSQLModeller(TObject*) { AddModellerScript(*this, OldSQL); }

std::u16string TfwDBSyntaxEdit::TextAsHTML() const {
  // Every line break is a carriage return and line feed here: the return becomes "<br/>", the feed stays.
  std::u16string Body = ReplaceAllStr(Text(), u"\r\n", u"\n", false);
  Body = ReplaceAllStr(Body, u"\r", u"\n", false);
  Body = ReplaceAllStr(Body, u"\n", u"<br/>\n", false);
  return FormatValues(u"<font face=\"Consolas\" color=\"Green\">%s</font>", Body);
}

void TfwDBSyntaxEdit::PrintCodeClick(TObject*) {
  std::vector<std::u16string> Lines;
  Lines.reserve(static_cast<size_t>(LineCount()));
  for (int32_t I = 0; I < LineCount(); ++I) Lines.push_back(Line(I));
  // The SQL highlighter prints every field: XML and HTML print without colours.
  TCodePrintJob Job(std::move(Lines), FormatValues(u"Printing %s for %s", DataField(), Application().Title()), SynSQL,
                    TabWidth());
  Job.Print();
}

void TfwDBSyntaxEdit::PickFontSizeClick(TObject*) { Font().SetSize(PickMemoFontSize(Font().Size())); }

void TfwDBSyntaxEdit::TestSQLClick(TObject*) { TestSQLPieces(*LocalQ, Text()); }

void TfwDBSyntaxEdit::ShowPlanClick(TObject*) { ShowPlanPieces(*LocalQ, Text()); }

void TfwDBSyntaxEdit::ShowDataGridClick(TObject*) {
  if (DataGrid == nullptr) DataGrid = NewRawDataGridForm(this);
  // Set at every call, so a window made earlier runs the text as it is now.
  DataGrid->SetSQLStr(Text());
  DataGrid->Show();
}

void TfwDBSyntaxEdit::ShowMemoEditor(TObject*) {
  if (ScriptMemoEditor == nullptr) {
    // The window is found by its registered name, so this unit needs only the interface and not
    // the form; if the name is not registered, the double-click does nothing.
    std::shared_ptr<const TComponentClass> Class = FindClass(fwDBSyntaxMemoFormClass);
    if (!Class) return;
    TComponent* Made = MakeComponent(*Class, this);
    auto* Window = dynamic_cast<TCustomForm*>(Made);
    auto* Memo = dynamic_cast<IfwDBSyntaxMemoForm*>(Made);
    // The made component must be both a form and the memo interface. It is stored only after both
    // casts succeed, which is why the cast outside this block needs no test of its own.
    if (Window == nullptr || Memo == nullptr) {
      Made->Free();
      return;
    }
    Memo->SetSyntaxType(FSyntaxType);
    ScriptMemoEditor = Window;
  }
  // Bound again at each opening, since the editor's data source or field may have changed since
  // the last one.
  dynamic_cast<IfwDBSyntaxMemoForm*>(ScriptMemoEditor)->BindField(DataSource(), DataField());
  ScriptMemoEditor->Show();
}

void TfwDBSyntaxEdit::TemplateItemClick(TObject* Sender) {
  if (!ReadOnly()) InsertTemplateOfItem(*this, TemplatesList, Sender);
}

}  // namespace kvr
