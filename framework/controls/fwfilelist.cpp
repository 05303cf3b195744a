/*
 * Shows a text field of file names as a check list and writes changes back to it. The data link
 * calls Load when the field's data changes and Write when it wants the control's value. The add,
 * drop and remove commands first put the data set into edit state, then change the list and call
 * Write themselves. Check marks are not written to the field: they choose the rows that Remove and
 * Open work on, so UpdateButtons has to run after whatever may change them.
 */
#include "framework/controls/fwfilelist.h"

#include "framework/controls/fwdbeditors.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/data/dbdatasource.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"

namespace kvr {

TfwDBFileList::TfwDBFileList(TComponent* aOwner) : TPanel(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  Font().SetSize(SystemSettings().GUIFontSize);
  SetBevelOuter(bvNone);
  SetCaption(u"");
  SetAcceptFiles(true);
  OnDropFiles = [this](TObject*, const std::vector<std::u16string>& Files, TPoint) { FilesDropped(Files); };

  Toolbar = Make<TfwToolbar>(this, nullptr);
  Toolbar->SetName(u"FileListToolbar");
  CheckList = Make<TCheckListBox>(this);
  CheckList->SetName(u"FileListCheckList");
  CheckList->SetParent(this);
  CheckList->SetAlign(alClient);
  CheckList->OnClickCheck = [this](TObject*) {
    FDataLink->Modified();
    UpdateButtons();
  };
  CheckList->OnClick = [this](TObject* Sender) { ListClick(Sender); };
  CheckList->OnDblClick = [this](TObject* Sender) { ShowSingleFile(Sender); };

  // Load and Write reach into the check list and the toolbar, so the link is wired only after both
  // are made.
  FDataLink->SetControl(this);
  FDataLink->OnDataChange = [this] { Load(); };
  FDataLink->OnUpdateData = [this] { Write(); };

  SetHint(u"Files List: Note you can drag files and drop them onto this list from the Windows File Explorer");
  SetShowHint(true);

  Toolbar->AddButton(u"Add", 58, [this](TObject* Sender) { AddFilesClick(Sender); }, u"Add Selected Files");
  Toolbar->AddButton(u"Remove", 2, [this](TObject* Sender) { RemoveClick(Sender); }, u"Remove Selected Files");
  Toolbar->AddButtonWithWideCaption(u"Open Folder", 30, [this](TObject* Sender) { OpenFolderClick(Sender); },
                                    u"Open Folder of Selected File");
  Toolbar->AddButton(u"Open", 30, [this](TObject* Sender) { OpenClick(Sender); }, u"Open Selected File(s)");
  // Must come after the buttons exist, as it finds them by caption. No row is checked yet, so all
  // but Add start disabled.
  UpdateButtons();
}

// The handlers capture this and use the child controls. They are cleared so that nothing the link
// does while it is torn down calls back into a half-destroyed list.
TfwDBFileList::~TfwDBFileList() {
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
}

TDataSource* TfwDBFileList::DataSource() const { return FDataLink->DataSource(); }
void TfwDBFileList::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); }
const std::u16string& TfwDBFileList::DataField() const { return FDataLink->FieldName(); }
void TfwDBFileList::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }
TStrings& TfwDBFileList::Files() { return CheckList->Items(); }

// Without a field the list is emptied. Otherwise the items are replaced only when their comma text
// differs from the field's: right after Write the two are equal, so a data change raised by it
// leaves the rows and their check marks alone.
void TfwDBFileList::Load() {
  TField* F = FDataLink->Field();
  if (F == nullptr)
    Files().Clear();
  else if (Files().CommaText() != F->AsString())
    Files().SetCommaText(F->AsString());
  UpdateButtons();
}

// Does not enter edit state itself, which is why the commands call StartEditing before they change
// the list.
void TfwDBFileList::Write() {
  if (TField* F = FDataLink->Field()) F->SetAsString(Files().CommaText());
}

void TfwDBFileList::UpdateButtons() {
  const bool AnyChecked = !CheckedRows().empty();
  // These captions must match the ones given to the toolbar in the constructor. A caption that is
  // not found is skipped silently.
  for (const char16_t* Caption : {u"Remove", u"Open Folder", u"Open"})
    if (TControl* Button = Toolbar->ControlByCaption(Caption)) Button->SetEnabled(AnyChecked);
}

bool TfwDBFileList::StartEditing() {
  // Without a field Write would store nothing, so the commands are stopped here before the list
  // can differ from the record.
  if (FDataLink->Field() == nullptr) return false;
  return FDataLink->Edit();
}

// The rows come in ascending order, which RemoveClick relies on.
std::vector<int32_t> TfwDBFileList::CheckedRows() const {
  std::vector<int32_t> Rows;
  for (int32_t Row = 0; Row < CheckList->Items().Count(); ++Row)
    if (CheckList->Checked(Row)) Rows.push_back(Row);
  return Rows;
}

void TfwDBFileList::ListClick(TObject*) { UpdateButtons(); }

void TfwDBFileList::AddFilesClick(TObject*) {
  TfwGlobalDialogs* Dialogs = GlobalDialogs();
  const std::u16string Name = Dialogs->GetFileName(u"");
  // Edit state is asked for only after a name was really chosen, so a cancelled dialog leaves the
  // record untouched.
  if (!Dialogs->FileNameChosen || Name.empty()) return;
  if (!StartEditing()) return;
  Files().Add(Name);
  Write();
  UpdateButtons();
}

void TfwDBFileList::FilesDropped(const std::vector<std::u16string>& aFiles) {
  if (aFiles.empty() || !StartEditing()) return;
  // All names go in before the single Write, so one drop changes the field once.
  for (const std::u16string& Name : aFiles) Files().Add(Name);
  Write();
  UpdateButtons();
}

void TfwDBFileList::RemoveClick(TObject*) {
  if (MessageDlg(SfwRemoveFiles, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) != mrYes) return;
  if (!StartEditing()) return;
  const std::vector<int32_t> Rows = CheckedRows();
  // Deleting from the last row up keeps the remaining numbers valid: with rows 1 and 3 checked, 3
  // goes first, whereas deleting 1 first would turn the old row 3 into row 2.
  for (auto Row = Rows.rbegin(); Row != Rows.rend(); ++Row) Files().Delete(*Row);
  Write();
  ShowTimedMessage(SfwFilesStayOnDisk);
  UpdateButtons();
}

// Open and the double-click both come through here, so the test for program files covers them
// both.
void TfwDBFileList::OpenOne(const std::u16string& aFileName) {
  if (RefuseProgramFile(aFileName)) return;
  FrameworkFunctions()->OpenFile(aFileName);
}

void TfwDBFileList::OpenClick(TObject*) {
  const std::vector<int32_t> Rows = CheckedRows();
  // Four checked files open at once; a fifth brings the question, and any answer but Yes opens
  // none of them.
  if (static_cast<int32_t>(Rows.size()) > fwFilesOpenedWithoutAsking &&
      MessageDlg(FormatValues(SfwOpenManyFiles, static_cast<int32_t>(Rows.size())), mtConfirmation,
                 TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return;
  // The names are copied first: a message shown on the way may let the list change.
  std::vector<std::u16string> Names;
  for (int32_t Row : Rows) Names.push_back(Files().Strings(Row));
  for (const std::u16string& Name : Names) OpenOne(Name);
}

void TfwDBFileList::OpenFolderClick(TObject*) {
  // The selected row wins even when it is not checked, unlike in OpenClick, which looks at check
  // marks only. The index is negative when no row is selected.
  int32_t Row = CheckList->ItemIndex();
  if (Row < 0) {
    const std::vector<int32_t> Rows = CheckedRows();
    if (Rows.empty()) return;
    Row = Rows.front();
  }
  FrameworkFunctions()->OpenFolder(FrameworkFunctions()->GetFileNamePath(Files().Strings(Row)));
}

void TfwDBFileList::ShowSingleFile(TObject*) {
  const int32_t Row = CheckList->ItemIndex();
  if (Row < 0 || Row >= Files().Count()) return;
  OpenOne(Files().Strings(Row));
}

}  // namespace kvr
