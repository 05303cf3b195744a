/*
 * Serves the administrator's commands on the current BusinessObjects row. Most commands read the
 * row through RowText, and generated scripts go back into it through SetRowText, which leaves the
 * row in edit mode for a later post. An edit passes through the hooks in order: OnBeforeEdit keeps
 * a copy of ViewScript, OnBeforePost compares against it and runs CheckChangedViewScript on a
 * change, and OnAfterPost tells the listener. The pointers to the viewer and the two value editors
 * are cleared in Notification, so a later command makes a new form.
 * RegisterBusinessObjectsQueryClass must run before the editors can be found by class name.
 */
#include "framework/model/fwbusinessobjectsq.h"

#include "engine/base/kvrstredit.h"
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/controls/fwsqltools.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwstores.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwlinktableforms.h"
#include "framework/model/fwbogenerators.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwsearchesq.h"
#include "framework/shell/fwmemoforms.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uidialogs.h"

#include <memory>
#include <utility>
#include <vector>

namespace kvr {

namespace {

std::u16string BOLiteral(std::u16string_view aValue) { return QuoteString(aValue, u'\''); }

// A LIKE pattern in which aValue matches only itself (its wildcards and the escape character
// escaped), with its ESCAPE clause.
std::u16string BOLikeLiteral(std::u16string_view aPrefix, std::u16string_view aValue, std::u16string_view aSuffix) {
  std::u16string Pattern(aPrefix);
  // Only aValue is escaped; wildcards in the prefix and suffix keep their meaning. Prefix "%",
  // value "Stock_Items" and suffix "ChildGrid" give '%Stock\_ItemsChildGrid' ESCAPE '\'. Without
  // the backslash the underscore would match any one character, and a DELETE using the pattern
  // would also take rows of a name such as StockXItems.
  for (const char16_t C : aValue) {
    if (C == u'%' || C == u'_' || C == u'\\') Pattern += u'\\';
    Pattern += C;
  }
  Pattern += aSuffix;
  // Quoting comes last, over the finished pattern, so that quotes in the value are handled at the
  // literal level and not mixed up with the LIKE escapes.
  return BOLiteral(Pattern) + u" ESCAPE '\\'";
}

}  // namespace

TBusinessObjectsQ::TBusinessObjectsQ(TComponent* AOwner) : TfwLiveQuery(AOwner, u"BusinessObjects") {
  ScriptViewerForm = Make<TfwSyntaxMemoForm>(this, stSQL);
}

TBusinessObjectsQ::~TBusinessObjectsQ() = default;

// A form can be destroyed while this query lives on. Dropping the pointer here keeps the next
// command from using a freed form. A new member that points to a form needs its own line here.
void TBusinessObjectsQ::Notification(TComponent* AComponent, TOperation Operation) {
  TfwLiveQuery::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == ScriptViewerForm) ScriptViewerForm = nullptr;
  if (AComponent == fmStatusTableEdit) fmStatusTableEdit = nullptr;
  if (AComponent == fmTypesTableEdit) fmTypesTableEdit = nullptr;
}

std::u16string TBusinessObjectsQ::DefaultSearchesScript(const std::u16string& aTableName) {
  return DefaultSearchesScriptOf(aTableName);
}

std::u16string TBusinessObjectsQ::FirstLetter() {
  const std::u16string Name = RowText(u"Name");
  // An empty Name gives an empty result, since substr accepts position 0 on an empty string.
  // "Stock" gives "S".
  FFirstLetter = Name.substr(0, 1);
  return FFirstLetter;
}

std::u16string TBusinessObjectsQ::DefaultViewsScript() { return DefaultViewsScriptOf(RowText(u"Name"), FirstLetter()); }

// Yields empty text when the query is closed or has no such field, so callers cannot tell these
// cases from a field that is really empty.
std::u16string TBusinessObjectsQ::RowText(std::u16string_view aFieldName) {
  TField* Field = Active() ? FindField(aFieldName) : nullptr;
  return Field != nullptr ? Field->AsString() : std::u16string();
}

void TBusinessObjectsQ::SetRowText(std::u16string_view aFieldName, const std::u16string& aValue) {
  // Edit mode is entered before the write, so that OnBeforeEdit copies the old ViewScript and not
  // the new one. A row already being edited or inserted is left in its state.
  if (State() != dsEdit && State() != dsInsert) Edit();
  FieldByName(aFieldName)->SetAsString(aValue);
}

// ---- Hooks ----

void TBusinessObjectsQ::OnAfterOpen(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterOpen(DataSet);
  if (TField* Field = FindField(u"ViewScript")) {
    // A handler already on the field is kept and called first. The lambda holds its own copy,
    // because this local is gone by the time the event fires.
    TFieldNotifyEvent Prior = Field->OnChange;
    Field->OnChange = [this, Prior](TField& Sender) {
      if (Prior) Prior(Sender);
      ViewScriptChanged = true;
    };
  }
  ViewScriptChanged = false;
}

void TBusinessObjectsQ::OnBeforeEdit(TDataSet& DataSet) {
  TfwLiveQuery::OnBeforeEdit(DataSet);
  // The copy is taken before the listener runs, so a change the listener makes to ViewScript still
  // counts as a change when the row is posted.
  FViewScriptAtEdit = RowText(u"ViewScript");
  if (OnEditSyncModel) OnEditSyncModel(*this);
}

// The comparison with the copy applies to dsEdit only. A newly inserted row relies on the flag set
// by the field's OnChange, as the copy may belong to another row.
void TBusinessObjectsQ::OnBeforePost(TDataSet& DataSet) {
  TfwLiveQuery::OnBeforePost(DataSet);
  // A memo written through its stream reports no change to the field: compare with the text at edit.
  if (State() == dsEdit && RowText(u"ViewScript") != FViewScriptAtEdit) ViewScriptChanged = true;
  if (ViewScriptChanged) CheckChangedViewScript();
}

void TBusinessObjectsQ::OnAfterPost(TDataSet& DataSet) {
  TfwLiveQuery::OnAfterPost(DataSet);
  if (OnPostSyncModel) OnPostSyncModel(*this);
}

// Runs while the post is still pending and has two independent steps: clearing what was stored for
// the old field list, then an optional test of the new script. No answer given in these dialogs
// cancels the post.
void TBusinessObjectsQ::CheckChangedViewScript() {
  const std::u16string Name = RowText(u"Name");
  const std::u16string View = RowText(u"ViewScript");
  if (fwAdminConfirmed(u"ViewScript changed, ObjectProperties of \"Searches\" for this entity be invalid if "
                       u"field-names are added, or changed. \rUpdate ObjectProperties of Searches?")) {
    // The name goes into the statements as a quoted literal; ExecSQL takes text only.
    const std::u16string Cleared =
        kvr::ExecSQL(u"UPDATE Searches SET ObjectProperties = NULL WHERE LinkTable = " + BOLiteral(Name));
    const std::u16string Deleted = kvr::ExecSQL(u"DELETE FROM SystemDB.ConfigurationSettings WHERE SectionName LIKE " +
                                           BOLikeLiteral(u"%", Name, u"ChildGrid"));
    ShowTimedMessage(u"Searches ObjectProperties updated. \r" + Cleared + u"\r" + Deleted);
  }
  // Choice is the position in the list: 1 runs the script once, 2 tests the searches, and 0 or any
  // other result ends in the last branch.
  const int32_t Choice = GlobalDialogs()->SelectItemFromList(
      {u"Exit with no action", u"Just test once", u"Test ALL Searches"}, 1, u"Please pick one of the following");
  if (Choice == 1) {
    TfwQuery* Q = ExecQ();
    // The %s placeholder must be gone before the script can run by itself. "SELECT * FROM Stock %s
    // ORDER BY ID" runs with a blank in its place.
    Q->RefreshData(ReplaceAllStr(View, u"%s", u" ", false));
    // An open result set is taken as the sign of success; otherwise this branch reports nothing
    // itself.
    if (Q->Active()) {
      ShowTimedMessage(u"ViewScript run once, successfully");
      // The script is escaped because message log text can carry markup, as the <br> separators in
      // Test_All_SQL_Scripts do, and a "<" in a comparison would be read as a tag.
      fwLogToMessageLog(u"Success", u"ViewScript run once, successfully", u"", HtmlEscape(View));
    }
    Q->CloseUnprepare();
  } else if (Choice == 2) {
    // The new text is passed along with the name, because the table still holds the old script
    // until the post goes through.
    RunDBTester([&](IfwDBTester& aTester) { aTester.TestSearches(Name, View); });
  } else {
    ShowTimedMessage(u"View Script not Tested");
  }
}

// ---- Record commands ----

void TBusinessObjectsQ::ShowValuesEditor(const char16_t* aClassName, TComponent*& aEditor) {
  // aEditor refers to one of the two editor members, so a form made here is stored in that member
  // and reused by the next call.
  if (aEditor == nullptr) {
    const std::shared_ptr<const TComponentClass> Class = FindClass(aClassName);
    // An unregistered class leaves aEditor null, so a later call looks the class up again.
    if (!Class) {
      ShowMessage(FormatValues(u"Class %s not registered, cannot edit its values", std::u16string(aClassName)));
      return;
    }
    aEditor = MakeComponent(*Class, this);
    // Asks the form to report its destruction, which is what lets Notification clear the member.
    aEditor->FreeNotification(this);
  }
  // The table is set on each call and not just at creation, since the editor may have been made
  // for a different row.
  const std::u16string Table = RowText(u"Name");
  if (auto* Status = dynamic_cast<TfwStatusEditForm*>(aEditor))
    Status->SetLinkTableName(Table);
  else if (auto* Types = dynamic_cast<TfwTypesEditForm*>(aEditor))
    Types->SetLinkTableName(Table);
  if (auto* Form = dynamic_cast<TCustomForm*>(aEditor)) Form->Show();
}

void TBusinessObjectsQ::Add_Status_Records() {
  const std::u16string Name = RowText(u"Name");
  TfwBusinessObject* BO = BusObjByName(Name);
  // An unknown business object is treated like a table without StatusID. The null test must stay
  // first, as the second operand uses BO.
  if (BO == nullptr || !BO->Dataset()->FieldExists(u"StatusID")) {
    ShowMessage(FormatValues(u"Table \"%s\" does not have a \"StatusID\" field, cannot add records", Name));
    return;
  }
  ShowValuesEditor(fwStatusEditFormClass, fmStatusTableEdit);
}

void TBusinessObjectsQ::Add_Types_Records() { ShowValuesEditor(fwTypesEditFormClass, fmTypesTableEdit); }

void TBusinessObjectsQ::FillScript(std::u16string_view aFieldName, const std::u16string& aGenerated) {
  // A script of blanks alone counts as empty and is filled without a question. Any answer but Yes
  // leaves the field as it was.
  if (!Trim(RowText(aFieldName)).empty() &&
      MessageDlg(std::u16string(aFieldName) + u" has been edited, overwrite?", mtConfirmation, mbYesNo) != mrYes)
    return;
  SetRowText(aFieldName, aGenerated);
}

void TBusinessObjectsQ::Generate_Default_Scripts() {
  if (MessageDlg(u"System will auto-generate View, List and Display Scripts for this object, Continue?",
                 mtConfirmation, mbYesNo) != mrYes)
    return;
  const std::u16string Table = RowText(u"Name");
  const std::u16string L = FirstLetter();
  FillScript(u"DisplayScript", DefaultDisplayScript(Table));
  FillScript(u"ListScript", DefaultListScript(Table));
  // When the generated text differs from the one held at edit, posting the row leads on to
  // CheckChangedViewScript.
  FillScript(u"ViewScript", DefaultViewScript(Table, L));
  if (MessageDlg(u"Add Default Diary Script?", mtConfirmation, mbYesNo) == mrYes)
    SetRowText(u"DiaryScript", DefaultDiaryScript(Table, L));
  SetModified(true);
}

void TBusinessObjectsQ::Generate_Default_Diary_Script() {
  if (MessageDlg(u"System will auto-generate Diary Script for this object, Continue?", mtConfirmation, mbYesNo) !=
      mrYes)
    return;
  FillScript(u"DiaryScript", DefaultDiaryScript(RowText(u"Name"), FirstLetter()));
  SetModified(true);
}

void TBusinessObjectsQ::ShowInViewer(const std::u16string& aText) {
  // The viewer made in the constructor may have been destroyed since, in which case Notification
  // has cleared the pointer. One viewer serves all the commands that show text, so each call
  // replaces what the previous one showed.
  if (ScriptViewerForm == nullptr) ScriptViewerForm = Make<TfwSyntaxMemoForm>(this, stSQL);
  ScriptViewerForm->SyntaxMemo->SetText(aText);
  ScriptViewerForm->Show();
}

// The script is only displayed; nothing is run against the database.
void TBusinessObjectsQ::Generate_Default_Searches() { ShowInViewer(DefaultSearchesScript(RowText(u"Name"))); }

void TBusinessObjectsQ::Generate_Default_Database_Views() { ShowInViewer(DefaultViewsScript()); }

void TBusinessObjectsQ::List_Business_Object_Contents() {
  const std::u16string Name = RowText(u"Name");
  if (TfwBusinessObject* BO = BusObjByName(Name)) ShowMessage(BO->ListContents());
}

void TBusinessObjectsQ::Reverse_Engineer_Business_Object_To_SQL() {
  if (!fwAdminConfirmed(SfwExportRecordToSQL)) {
    ShowTimedMessage(u"Process cancelled");
    return;
  }
  const std::u16string Script = DBObject()->ReverseEngineerBusinessObjectToSQL(RowText(u"Name"));
  // An empty script adds nothing to the SQL editor.
  if (!Script.empty()) fwAddSQLToEditor(Script);
}

void TBusinessObjectsQ::Show_Edit_Form() {
  const std::u16string Name = RowText(u"Name");
  TfwBusinessObject* BO = BusObjByName(Name);
  if (BO == nullptr) return;
  const int32_t Max = DBObject()->MaxID(Name);
  if (Max > 1) {
    BO->SetID(Max);
    return;
  }
  if (MessageDlg(u"No records have yet been added to this data-table, add one now?", mtConfirmation, mbYesNo) ==
      mrYes)
    BO->Insert();
}

// The scripts come from the business object, not from the row's fields that Test_All_SQL_Scripts
// reads. Without a business object the headings still appear with nothing under them, and the
// table definition is still asked of DBObject.
void TBusinessObjectsQ::Show_All_SQL_Scripts() {
  const std::u16string Name = RowText(u"Name");
  TfwBusinessObject* BO = BusObjByName(Name);
  std::u16string Text;
  auto Add = [&](std::u16string_view aHeading, const std::u16string& aScript) {
    Text += std::u16string(aHeading) + u"\r" + aScript + u"\r";
  };
  Add(u"---------------- CREATE SCRIPT --------------------------", BO ? BO->CreateScript() : std::u16string());
  Add(u"---------------- VIEW SCRIPT ----------------------------", BO ? BO->GetViewScript() : std::u16string());
  Add(u"---------------- LIST SCRIPT --------------------------", BO ? BO->GetListScript() : std::u16string());
  Add(u"---------------- DISPLAY SCRIPT -------------------------", BO ? BO->GetDisplayScript() : std::u16string());
  Add(u"---------------- DIARY SCRIPT ---------------------------", BO ? BO->GetDiaryScript() : std::u16string());
  Add(u"---------------- SUMMARY SCRIPT -------------------------", BO ? BO->SummaryScript() : std::u16string());
  Add(u"---------------- DB DEFINITION --------------------------", DBObject()->TableDefinition(Name, false));
  ShowInViewer(Text);
}

void TBusinessObjectsQ::Test_All_SQL_Scripts() {
  const std::u16string Name = RowText(u"Name");
  if (Trim(Name).empty()) {
    ShowMessage(u"Business Object does not yet have a \"name\" field, cannot run tests");
    return;
  }
  // A null Missing marks the script whose absence is logged as an error; for the others Missing is
  // the text of a plain notice.
  struct TScriptUnderTest {
    const char16_t* Field;
    const char16_t* Caption;
    const char16_t* Missing;
  };
  static const TScriptUnderTest Scripts[] = {
      {u"DisplayScript", u"Business Objects \"DisplayScript\" for", u"No Display script present for %s"},
      {u"ListScript", u"Business Objects \"ListScript\" for", u"No List script present for %s"},
      {u"ViewScript", u"Business Objects \"ViewScript\" for", nullptr},
      {u"SummaryScript", u"Business Objects \"SummaryScript\" for", u"No Summary script present for %s"},
      {u"DiaryScript", u"Business Objects \"DiaryScript\" for", u"No Diary script present for %s"},
  };
  const int32_t RowID = ID();
  int32_t Tested = 0, Errors = 0;
  for (const TScriptUnderTest& S : Scripts) {
    const std::u16string Script = RowText(S.Field);
    // A field counts as a script only if HoldsSelect accepts it. Other text is reported as missing
    // and adds to neither Tested nor Errors.
    if (HoldsSelect(Script)) {
      ++Tested;
      if (!ExecQ()->TestFrameworkSQL(RowID, Name, u"BusinessObjects", S.Caption, Script)) ++Errors;
    } else if (S.Missing != nullptr) {
      fwLogToMessageLog(u"Standard", FormatValues(S.Missing, HtmlEscape(Name)), u"", u"");
    } else {
      fwLogToMessageLog(u"Error", FormatValues(u"No View script present for %s.", HtmlEscape(Name)), u"",
                        u"Framework cannot function without a View Script.");
    }
  }
  std::u16string Names;
  {
    // Both sides are put in upper case, so a search whose LinkTable differs only in letter case is
    // still found.
    TfwQuery* Q = ExecQWithTableName(u"SELECT Name FROM Searches WHERE UPPER(LinkTable) = UPPER(:T) ORDER BY ID", Name);
    if (Q->Active())
      for (Q->First(); !Q->Eof(); Q->Next())
        Names += (Names.empty() ? u"" : u"<br>") + HtmlEscape(Q->Fields(0)->AsString());
    Q->CloseUnprepare();
  }
  if (!Names.empty())
    fwLogToMessageLog(u"Success", u"Searches present for Business Object: <br>\"" + Names + u"\"", u"", u"");
  else
    fwLogToMessageLog(u"Error",
                      u"NO \"SEARCHES\" found, please add at least one, so users can view data for this Business "
                      u"Object.",
                      u"", u"");
  // The table above has five scripts and each adds at most one error, so 5 means that every one
  // was present and failed. Four tested with one failure is logged as a plain Error.
  if (Errors >= 5)
    fwLogToMessageLog(u"MajorError", FormatValues(u"Tested %d Business Object Scripts with %d Errors", Tested, Errors),
                      u"", u"");
  else if (Errors == 0)
    fwLogToMessageLog(u"Success", FormatValues(u"Tested %d Business Object Scripts with no Errors", Tested), u"", u"");
  else
    fwLogToMessageLog(u"Error", FormatValues(u"Tested %d Business Object Scripts with %d Errors", Tested, Errors), u"",
                      u"");
}

void RegisterBusinessObjectsQueryClass() {
  RegisterClass(u"TBusinessObjectsQ", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
    return std::make_unique<TBusinessObjectsQ>(Owner);
  });
  // The value editors of the forms layer, under the names the query makes them by.
  RegisterClass(fwStatusEditFormClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfwStatusEditForm>(Owner); });
  RegisterClass(fwTypesEditFormClass,
                [](TComponent* Owner) -> std::unique_ptr<TComponent> { return std::make_unique<TfwTypesEditForm>(Owner); });
  // The compiler does not check these strings against the methods, so a renamed method needs its
  // string looked at too. The export to SQL is the one command that also carries a security level
  // here, besides the confirmation it asks for itself.
  RegisterRecordCommands<TBusinessObjectsQ>(u"TBusinessObjectsQ", {
      {u"Add_Status_Records", &TBusinessObjectsQ::Add_Status_Records},
      {u"Add_Types_Records", &TBusinessObjectsQ::Add_Types_Records},
      {u"Generate_Default_Scripts", &TBusinessObjectsQ::Generate_Default_Scripts},
      {u"Generate_Default_Searches", &TBusinessObjectsQ::Generate_Default_Searches},
      {u"Generate_Default_Database_Views", &TBusinessObjectsQ::Generate_Default_Database_Views},
      {u"Generate_Default_Diary_Script", &TBusinessObjectsQ::Generate_Default_Diary_Script},
      {u"List_Business_Object_Contents", &TBusinessObjectsQ::List_Business_Object_Contents},
      {u"Reverse_Engineer_Business_Object_To_SQL", &TBusinessObjectsQ::Reverse_Engineer_Business_Object_To_SQL,
       fwReverseEngineerSecurityLevel},
      {u"Show_Edit_Form", &TBusinessObjectsQ::Show_Edit_Form},
      {u"Show_All_SQL_Scripts", &TBusinessObjectsQ::Show_All_SQL_Scripts},
      {u"Test_All_SQL_Scripts", &TBusinessObjectsQ::Test_All_SQL_Scripts},
  });
}

}  // namespace kvr
