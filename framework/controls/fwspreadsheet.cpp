/*
 * Keeps a spreadsheet and a binary field in step in both directions. The binder hands field bytes
 * to ShowWorkbook, which loads them into the book; a change in the book runs SheetEdited, which
 * has the binder write the book's text back. Two flags break the circle: FLoading stops a load
 * from counting as an edit, and FSaving stops the sheet's own write from reloading it. A double
 * click opens a second, larger window bound to the same field.
 */
#include "framework/controls/fwspreadsheet.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchdialogs.h"
#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/ui/uidialogs.h"
#include "platform/component/cmpregistry.h"
#include "platform/os/osfile.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uistdctrls.h"

#include <string_view>

namespace kvr {

namespace {

constexpr std::u16string_view SheetHint =
    u"Press \"F2\" to edit cells which already contain data.\rRight click to access Spreadsheet context menu for "
    u"formatting\rStandard FORMUALE can be added in form \"=SUM(A1:b10)\"";

bool EndsWithXlsx(std::u16string_view Name) {
  constexpr std::u16string_view Extension = u".xlsx";
  return Name.size() >= Extension.size() && CompareText(Name.substr(Name.size() - Extension.size()), Extension) == 0;
}

}  // namespace

TfwDBSpreadSheet::TfwDBSpreadSheet(TComponent* aOwner, const std::u16string& aIniName)
    : TSpreadSheet(aOwner), FBinder(*this, bkBytes) {
  (void)aIniName;
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetAlign(alClient);
  UpdateFontSize();
  Font().SetName(SystemSettings().GUIFontName);
  SetShowHint(true);
  SetHint(std::u16string(SheetHint));

  // The sheet shows its own changes; the field hears only of the user's.
  std::function<void()> Shown = Book().OnChange;
  // The earlier handler is copied into the new one and runs first, as replacing it outright would
  // lose its reaction to changes.
  Book().OnChange = [this, Shown] {
    if (Shown) Shown();
    if (!FLoading) SheetEdited();
  };
  FBinder.SetEnterUpdates(false);
  FBinder.ShowValue = [this](const Variant& V) { ShowWorkbook(V); };
  // The saved text goes into the field byte for byte, which is the form ShowWorkbook reads back.
  FBinder.ReadValue = [this] {
    const std::string Text = Book().SaveToText();
    return Variant::FromBytes(std::vector<uint8_t>(Text.begin(), Text.end()));
  };

  SheetUndo = Make<TAction>(this);
  SheetUndo->SetCaption(u"Undo");
  SheetUndo->SetImageIndex(8);
  SheetUndo->OnExecute = [this](TObject*) { Book().Undo(); };
  SheetUndo->OnUpdate = [this](TObject*) { SheetUndo->SetEnabled(Book().CanUndo()); };
  SheetFindAndReplace = Make<TAction>(this);
  SheetFindAndReplace->SetCaption(u"Find/Replace");
  SheetFindAndReplace->SetImageIndex(28);
  SheetFindAndReplace->OnExecute = [this](TObject*) { FindAndReplace(); };
  Menu = Make<TfwPopupMenu>(this);
  Menu->AddActionItem(SheetUndo);
  Menu->AddActionItem(SheetFindAndReplace);
  SetPopupMenu(this, Menu);

  OnDblClick = [this](TObject*) { OpenLargerWindow(); };
  FLoading = true;
  FBinder.ShowField();
  FLoading = false;
}

// The handler uses FBinder and the flags, which are destroyed before the base class is; a change
// raised during that teardown must not reach them.
TfwDBSpreadSheet::~TfwDBSpreadSheet() { Book().OnChange = nullptr; }

void TfwDBSpreadSheet::Notification(TComponent* AComponent, TOperation Operation) {
  // The window can be freed before the sheet; with the pointer cleared, the next double click
  // makes a new one.
  if (Operation == opRemove && AComponent == FSpreadSheetForm) FSpreadSheetForm = nullptr;
  TSpreadSheet::Notification(AComponent, Operation);
}

void TfwDBSpreadSheet::UpdateFontSize() { Font().SetSize(SystemSettings().GUIFontSize); }

void TfwDBSpreadSheet::ShowWorkbook(const Variant& Bytes) {
  // The field changes under our own write: the sheet shows that already.
  if (FSaving) return;
  // Must be cleared on each way out, the exception included: left set, it would keep later edits
  // from reaching the field.
  FLoading = true;
  FLoadFailed = false;
  try {
    if (Bytes.IsEmptyOrNull() || Bytes.Bytes().empty()) {
      // An empty book's own saved text is loaded, so an empty field clears whatever the previous
      // record showed.
      Book().LoadFromText(TSpreadBook().SaveToText());
    } else {
      const std::vector<uint8_t>& Data = Bytes.Bytes();
      try {
        Book().LoadFromText(std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()));
      } catch (const ESheetFormat&) {
        // Another form: an empty sheet to look at, while the field keeps its bytes.
        FLoadFailed = true;
        Book().LoadFromText(TSpreadBook().SaveToText());
      }
    }
  } catch (...) {
    FLoading = false;
    throw;
  }
  FLoading = false;
  Refresh();
}

void TfwDBSpreadSheet::SheetEdited() {
  // A field that takes no change keeps the edit on the screen only: reloading it here, inside the
  // book's own change, would pull the cells away under the cell editor.
  if (FBinder.Field() == nullptr || !FBinder.CanModify()) return;
  FBinder.Changed();
  if (!FBinder.Modified()) return;
  // The write comes back through ShowValue while the edit is still going on; the flag makes
  // ShowWorkbook return at once.
  FSaving = true;
  const bool Saved = FBinder.UpdateRecord();
  FSaving = false;
  // The field now holds this book's own form, so the earlier failure no longer describes it.
  if (Saved) FLoadFailed = false;
}

void TfwDBSpreadSheet::OpenLargerWindow() {
  // A sheet that already sits in the larger window does not open another one.
  if (dynamic_cast<IfwSpreadsheetForm*>(Parent()) != nullptr) return;
  if (FSpreadSheetForm == nullptr) {
    std::shared_ptr<const TComponentClass> Class = FindClass(fwSpreadsheetFormClass);
    if (!Class) return;
    TComponent* Made = MakeComponent(*Class, this);
    auto* Window = dynamic_cast<IfwSpreadsheetForm*>(Made);
    auto* Form = dynamic_cast<TCustomForm*>(Made);
    // Both casts must succeed, one to bind the field and one to show the window; a component
    // lacking either is freed at once.
    if (Window == nullptr || Form == nullptr) {
      Made->Free();
      return;
    }
    FSpreadSheetForm = Form;
    Window->SetDataBinding(DataSource(), DataField());
  }
  FSpreadSheetForm->Show();
}

void TfwDBSpreadSheet::SaveToFileClick(TObject*) {
  std::u16string Name = GlobalDialogs()->GetSaveFileName(u"xlsx", u"", u"Excel Files|*.xlsx");
  if (Name.empty()) return;
  // "Budget" becomes "Budget.xlsx", while "Budget.XLSX" stays as it is because the ending is
  // compared without regard to case.
  if (!EndsWithXlsx(Name)) Name += u".xlsx";
  const std::vector<uint8_t> Workbook = Book().ToXlsx();
  OSReplaceFile(Name, std::string_view(reinterpret_cast<const char*>(Workbook.data()), Workbook.size()));
}

void TfwDBSpreadSheet::FindAndReplace() {
  auto Dialog = std::make_unique<TfwReplaceDialog>(nullptr);
  if (Dialog->ShowModal() != mrOk || Dialog->SearchText().empty()) return;
  TSheetFindOptions Options;
  Options.MatchCase = Dialog->CaseSensitive();
  if (Book().ReplaceAll(Dialog->SearchText(), Dialog->ReplaceText(), Options) == 0)
    MessageDlg(FormatValues(u"Search string \"%s\" not found", Dialog->SearchText()), mtInformation, TMsgDlgButtons{mbOK});
}

}  // namespace kvr
