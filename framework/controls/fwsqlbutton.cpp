/*
 * Offers a menu of actions on the SQL text held in one field of a data set. Every action reads the
 * text afresh through FieldText, and SQLFieldOf answers null when the data set is gone, closed or
 * lacks the field, so reading then gives an empty text and writing gives a message.
 * CreateSQLScriptClick and UndoClick share OldSQL, which holds a single step back. UpdateMenuItems
 * sets the menu's state from the text and from OldSQL before each pop-up.
 */
#include "framework/controls/fwsqlbutton.h"

#include "framework/controls/fwdatagrid.h"
#include "framework/controls/fwpopupmenus.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/component/cmpcomponent.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"

#include <string_view>

namespace kvr {

namespace {

// A plain search that minds case and not word limits: "select" does not hold SELECT, but
// "SELECTED" does.
bool SQLTextHolds(std::u16string_view aText, std::u16string_view aWord) {
  return aText.find(aWord) != std::u16string_view::npos;
}

}  // namespace

TSQLToolButton::TSQLToolButton(TComponent* aToolbar, TDataSet* aDataset, const std::u16string& aFieldName)
    : TfwDropToolbutton(aToolbar, SfwSQLButtonCaption, nullptr, 32) {
  // The menu is the button's own: it is made here rather than before the base, which only binds it.
  LocalQ = Make<TfwSensitiveQuery>(this);
  FMenu = Make<TfwPopupMenu>(this);
  FMenu->AddItem(SfwCreateSQLScriptItem, [this](TObject* S) { CreateSQLScriptClick(S); },
                 u"Open SQL Model Editor to create a new SQL Script", 41, true);
  FUndoItem = FMenu->AddItem(SfwUndoSQLItem, [this](TObject* S) { UndoClick(S); },
                             u"Revert to the previous value of SQL Script", 8, false);
  FMenu->AddSpacer();
  miTestSQL = FMenu->AddItem(SfwTestSQLItem, [this](TObject* S) { TestSQLClick(S); },
                             u"Tries to prepare the SQL Script you have created to test whether it will work.", 195,
                             true);
  miShowDataInGrid = FMenu->AddItem(SfwShowDataInGridItem, [this](TObject* S) { ShowDataInGridClick(S); },
                                    u"Run the selected query and show returned data in a grid-view", 36, true);
  FMenu->OnPopup = [this](TObject*) { UpdateMenuItems(); };
  SetPopupMenu(this, FMenu);
  SetDropDownMenu(FMenu);
  SQLField = aFieldName;
  Dataset = aDataset;
  // The data set belongs to someone else, so the button asks to be told when it is freed;
  // Notification then clears the pointer that SQLFieldOf tests.
  if (Dataset != nullptr) FreeNotification(Dataset);
  SetHint(u"Options for creating database scripts");
}

TSQLToolButton* TSQLToolButton::Create(TDataSet* aDataset, TfwToolbar* aToolbar, const std::u16string& aFieldName) {
  return Make<TSQLToolButton>(aToolbar, aDataset, aFieldName);
}

void TSQLToolButton::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == Dataset) Dataset = nullptr;
    if (AComponent == RawDataGrid) RawDataGrid = nullptr;
  }
  TfwDropToolbutton::Notification(AComponent, Operation);
}

TField* TSQLToolButton::SQLFieldOf() const {
  if (Dataset == nullptr || !Dataset->Active()) return nullptr;
  return Dataset->FindField(SQLField);
}

std::u16string TSQLToolButton::FieldText() const {
  TField* Field = SQLFieldOf();
  return Field != nullptr ? Field->AsString() : std::u16string();
}

void TSQLToolButton::WriteField(const std::u16string& aText) {
  TField* Field = SQLFieldOf();
  if (Field == nullptr) {
    ShowMessage(u"No field \"" + SQLField + u"\" to write the SQL Script into");
    return;
  }
  // A data set takes a new field value only in an editing state, so this comes before the
  // assignment. The record is not posted here.
  Dataset->Edit();
  Field->SetAsString(aText);
}

void TSQLToolButton::UpdateMenuItems() {
  FUndoItem->SetEnabled(CanUndo());
  const std::u16string Text = u" " + FieldText();
  // "UPDATE T SET A=1" enables the test alone, "SELECT A FROM T" enables both items, and "DELETE
  // FROM T" enables neither.
  miTestSQL->SetEnabled(SQLTextHolds(Text, u"SELECT") || SQLTextHolds(Text, u"UPDATE") ||
                        SQLTextHolds(Text, u"CREATE") || SQLTextHolds(Text, u"ALTER"));
  miShowDataInGrid->SetEnabled(SQLTextHolds(Text, u"SELECT"));
}

void TSQLToolButton::CreateSQLScriptClick(TObject*) {
  if (!GlobalDialogs()->SimpleCheck(FormatValues(SfwCreateSQLScriptQuestion, SQLField))) return;
  // Read before the builder runs, but moved to OldSQL only after the new script is written, so a
  // cancelled build leaves the earlier Undo step as it was.
  const std::u16string Before = FieldText();
  NewSQL = DBObject()->GetSQLScript();
  // Undo goes back over the last script that was written, not over a cancelled build.
  if (NewSQL.empty()) return;
  ShowTimedMessage(SQLField + u" updated ...");
  WriteField(NewSQL);
  OldSQL = Before;
}

void TSQLToolButton::UndoClick(TObject*) {
  // An empty text is a value that Undo can restore; only an unset OldSQL means there is nothing to
  // undo.
  if (!OldSQL) return;
  if (!GlobalDialogs()->SimpleCheck(SfwRevertSQLQuestion)) return;
  WriteField(*OldSQL);
  // There is one step only: once the text is back, Undo stays off until another script is built.
  OldSQL.reset();
  FUndoItem->SetEnabled(false);
}

void TSQLToolButton::TestSQLClick(TObject*) {
  const std::u16string Result = DBObject()->TestPrepareMultipartSQLStatement(FieldText());
  // An empty result brings up no message.
  if (!Result.empty()) ShowMessage(Result);
}

void TSQLToolButton::ShowDataInGridClick(TObject*) {
  // The window is made once and used again for later scripts; Notification clears the pointer if
  // it is freed in between.
  if (RawDataGrid == nullptr) {
    RawDataGrid = Make<TfwListGridForm>(this, u"ModellerRawDataGrid");
    RawDataGrid->SetName(fwSQLButtonRawDataGridName + FrameworkFunctions()->GetUniqueName());
    // Two thirds of the screen each way: 1920 by 1080 gives 1280 by 720.
    RawDataGrid->SetBounds(RawDataGrid->Left(), RawDataGrid->Top(), Screen().Width() * 2 / 3,
                           Screen().Height() * 2 / 3);
    RawDataGrid->RefreshOnOpen = FrameworkServices().ProgramProfile() != ppBrisaSys;
    RawDataGrid->Grid->Toolbar().SetVisible(true);
  }
  const std::u16string Text = FieldText();
  // A script with a placeholder cannot run as it stands, so a sample value is put in: "WHERE
  // ID=%d" runs as "WHERE ID=1". "%s" is looked for only when there is no "%d".
  if (SQLTextHolds(Text, u"%d"))
    RawDataGrid->SetSQLStr(FormatValues(Text, 1));
  else if (SQLTextHolds(Text, u"%s"))
    RawDataGrid->SetSQLStr(FormatValues(Text, u"test"));
  else
    RawDataGrid->SetSQLStr(Text);
  // The window is titled with the current record's Name when the data set is open and has that
  // column, else with the fixed caption.
  TField* Name = Dataset != nullptr && Dataset->Active() ? Dataset->FindField(u"Name") : nullptr;
  RawDataGrid->SetCaption(Name != nullptr ? Name->AsString() : std::u16string(SfwRawDataCaption));
  RawDataGrid->Show();
}

}  // namespace kvr
