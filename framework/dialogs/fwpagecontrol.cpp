/*
 * Implements a tabbed control whose pages can move into a separate window and back. PopOut makes
 * that window on first use and passes it the active sheet with its index; the held-sheets list
 * records where the sheet came from, moves it, and later undoes the moves in reverse. These
 * classes keep raw pointers to components that may be freed elsewhere, and rely on free
 * notifications to drop them in time. Hiding or closing a tab frees nothing: the sheet stays among
 * the pages and can still be found by caption.
 */
#include "framework/dialogs/fwpagecontrol.h"

#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uimenus.h"

#include <algorithm>

namespace kvr {

// ---- TfwTabSheet ----

TfwTabSheet::TfwTabSheet(TComponent* AOwner) : TTabSheet(AOwner) {}

// Clearing the pointer also withdraws the free notification, so the page control is not left
// registered with a destroyed sheet.
TfwTabSheet::~TfwTabSheet() { SetOriginalPageControl(nullptr); }

void TfwTabSheet::SetOriginalPageControl(TPageControl* Value) {
  if (Value == FOriginalPageControl) return;
  // The old registration must go before the pointer is overwritten, as the old control cannot be
  // reached afterwards.
  if (FOriginalPageControl != nullptr) FOriginalPageControl->RemoveFreeNotification(this);
  FOriginalPageControl = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TfwTabSheet::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FOriginalPageControl) FOriginalPageControl = nullptr;
  TTabSheet::Notification(AComponent, Operation);
}

// ---- TfwHeldSheets ----

TfwHeldSheets::~TfwHeldSheets() {
  // Only the registrations are withdrawn here. The sheets are not put back, so ReturnAll has to
  // run earlier if they should return to their page controls.
  for (TfwTabSheet* Sheet : FSheets) RemoveFreeNotification(Sheet);
}

void TfwHeldSheets::Add(TfwTabSheet* Sheet, int32_t PageIndex, TPageControl& Into) {
  // Read before the move, because PageControl answers the new control afterwards. A sheet that
  // already has an original keeps it, even when it is added again from elsewhere.
  if (Sheet->OriginalPageControl() == nullptr) Sheet->SetOriginalPageControl(Sheet->PageControl());
  // The tag holds the former index until ReturnAll reads it, so a value other code stored there is
  // overwritten.
  Sheet->SetTag(PageIndex);
  Sheet->SetPageControl(&Into);
  // Its tab menu acts on the control that shows it.
  if (auto* Shown = dynamic_cast<TfwPageControl*>(&Into)) SetPopupMenu(Sheet, Shown->TabMenu());
  Into.SetActivePage(Sheet);
  // A sheet added twice is listed and registered once, though its tag then holds the later index.
  if (std::find(FSheets.begin(), FSheets.end(), Sheet) == FSheets.end()) {
    FSheets.push_back(Sheet);
    FreeNotification(Sheet);
  }
}

void TfwHeldSheets::ReturnAll() {
  std::vector<TfwTabSheet*> Held;
  // The list is emptied before the moves start, so notifications arriving during them cannot alter
  // the vector being walked.
  Held.swap(FSheets);
  // Newest first: each former index was taken with the sheets popped out later still in place, so
  // undoing in reverse puts every sheet back where it was.
  for (auto It = Held.rbegin(); It != Held.rend(); ++It) {
    TfwTabSheet* Sheet = *It;
    RemoveFreeNotification(Sheet);
    TPageControl* Original = Sheet->OriginalPageControl();
    // Without an original control the sheet stays where it is, but it is no longer held.
    if (Original == nullptr) continue;
    Sheet->SetPageControl(Original);
    if (auto* Back = dynamic_cast<TfwPageControl*>(Original)) SetPopupMenu(Sheet, Back->TabMenu());
    // The range is checked after the move, so PageCount already includes the returned sheet. With
    // pages A, B, C, popping out B records 1, and popping out C then records 1 as well. C returns
    // first, giving A, C; B then goes to 1, giving A, B, C.
    const int64_t Former = Sheet->Tag();
    Sheet->SetPageIndex(Former >= 0 && Former < Original->PageCount() ? static_cast<int32_t>(Former) : 0);
  }
}

void TfwHeldSheets::Notification(TComponent* AComponent, TOperation Operation) {
  // Only addresses are compared, so the component being freed is not touched, and one that is not
  // held changes nothing.
  if (Operation == opRemove) std::erase(FSheets, AComponent);
  TComponent::Notification(AComponent, Operation);
}

// ---- TfwPageControl ----

TfwPageControl::TfwPageControl(TComponent* aOwner, TAlign aAlign, TPageControlStyle aStyle) : TPageControl(aOwner) {
  SetConstraints(TSizeConstraints{30, 30, 0, 0});
  SetParent(&WindowedOwner(aOwner));
  UseGUIFont(Font());
  SetAlign(aAlign);
  SetBoldCurrentTab(true);
  SetShowTabListMenu(true);
  SetPCStyle(aStyle);
  SetMultiLine(true);

  FTabMenu = Make<TPopupMenu>(this);
  FTabMenu->SetImages(ImageResources().ToolbarImages);
  auto* PopOutItem = Make<TMenuItem>(this);
  PopOutItem->SetCaption(u"Pop Out");
  PopOutItem->SetImageIndex(327);
  PopOutItem->OnClick = [this](TObject*) { PopOut(); };
  auto* Spacer = Make<TMenuItem>(this);
  Spacer->SetCaption(u"-");
  miCloseTab = Make<TMenuItem>(this);
  miCloseTab->SetCaption(u"Close");
  miCloseTab->SetEnabled(false);
  miCloseTab->OnClick = [this](TObject*) { CloseTab(); };
  FTabMenu->Items().Add(PopOutItem);
  FTabMenu->Items().Add(Spacer);
  FTabMenu->Items().Add(miCloseTab);
  // The popup event comes before the menu appears, so Close is enabled or disabled for the page
  // active at that moment.
  FTabMenu->OnPopup = [this](TObject*) { MenuPopup(); };
  SetPopupMenu(this, FTabMenu);
}

TfwPageControl::~TfwPageControl() {
  DebuggerOutput(u"Into TfwPageControl.Destroy " + TimeToStr(Clock().Now()));
  // The pages, the menu and the pop-out window go before the closing line.
  Destroying();
  // Done here and not left to the base destructor, because this class's Notification override
  // still runs now and can clear the pointers to the menu, its item and the window.
  DestroyComponents();
  DebuggerOutput(u"Out of TfwPageControl.Destroy " + TimeToStr(Clock().Now()));
}

// Sheets already made keep their own tab colour; NiceColors only decides what GetNiceColor hands
// out from now on.
void TfwPageControl::SetPCStyle(TPageControlStyle Value) {
  FPCStyle = Value;
  if (Value == pcsNiceColor) {
    NiceColors = true;
    SetTabStyle(tsDoubleSlant);
  } else {
    NiceColors = false;
    SetTabStyle(tsRoundCorners);
    SetUnselectedTabColor(RGB(0x80, 0x80, 0x80));
    SetUnselectedTextColor(RGB(0x00, 0x00, 0x80));
  }
}

TColor TfwPageControl::GetNiceColor() {
  if (!NiceColors) return clWhite;
  // The index moves before the lookup: after entry 9, (9 + 1) % 10 gives entry 0. The early return
  // above leaves it alone, so the rotation later resumes where it stood.
  NiceColorIndex = (NiceColorIndex + 1) % 10;
  return fwNiceColors[NiceColorIndex];
}

TfwTabSheet* TfwPageControl::NewTab(const std::u16string& aCaption, int32_t aImageIndex, bool aCloseable) {
  auto* Sheet = Make<TfwTabSheet>(this);
  // Ownership and membership are separate: the sheet is owned by this control from its creation,
  // while its place among the pages is set here and changes when it is popped out.
  Sheet->SetPageControl(this);
  Sheet->SetCaption(aCaption);
  Sheet->SetTabColor(GetNiceColor());
  Sheet->SetImageIndex(aImageIndex);
  SetPopupMenu(Sheet, FTabMenu);
  Sheet->Closeable = aCloseable;
  Sheet->SetShowHint(false);
  return Sheet;
}

TfwTabSheet* TfwPageControl::AddTab(const std::u16string& aCaption, TWinControl* aControl, int32_t aImageIndex,
                                    TColor aColor, bool aCloseable) {
  TfwTabSheet* Sheet = NewTab(aCaption, aImageIndex, aCloseable);
  // On a fresh control with nice colours NewTab has just used entry 1, so clNone gives this tab
  // entry 2 and the next such tab entry 4.
  Sheet->SetTabColor(aColor == clNone ? GetNiceColor() : aColor);
  Sheet->SetImageIndex(aImageIndex);
  if (aControl != nullptr) {
    aControl->SetParent(Sheet);
    aControl->SetAlign(alClient);
  }
  return Sheet;
}

TTabSheet* TfwPageControl::PageByCaption(std::u16string_view aCaption) const {
  for (int32_t I = 0; I < PageCount(); ++I) {
    if (Pages(I)->Caption() == aCaption) return Pages(I);
  }
  return nullptr;
}

bool TfwPageControl::ShowPage(std::u16string_view aCaption, bool aGoToIt) {
  bool Found = false;
  // A copy: activation runs handlers that may change the pages.
  std::vector<TTabSheet*> Matches;
  for (int32_t I = 0; I < PageCount(); ++I) {
    if (Pages(I)->Caption() == aCaption) Matches.push_back(Pages(I));
  }
  for (TTabSheet* Page : Matches) {
    Found = true;
    Page->SetTabVisible(true);
    if (aGoToIt) SetActivePage(Page);
  }
  return Found;
}

bool TfwPageControl::HidePage(std::u16string_view aCaption) {
  bool Found = false;
  for (int32_t I = 0; I < PageCount(); ++I) {
    TTabSheet* Page = Pages(I);
    if (Page->Caption() != aCaption) continue;
    Found = true;
    // The tab and the sheet's body are hidden separately; the sheet keeps its place in the page
    // list.
    Page->SetTabVisible(false);
    Page->SetVisible(false);
  }
  if (Found && PageCount() > 0) SetActivePage(Pages(0));
  return Found;
}

void TfwPageControl::ReturnToViewEntities(TObject* Sender) {
  (void)Sender;
  if (TTabSheet* Page = ActivePage()) {
    Page->SetTabVisible(false);
    Page->SetVisible(false);
  }
  SendFocusToPage(u"System Entities");
}

void TfwPageControl::MenuPopup() {
  if (auto* Sheet = dynamic_cast<TfwTabSheet*>(ActivePage())) miCloseTab->SetEnabled(Sheet->Closeable);
}

void TfwPageControl::CloseTab() {
  TTabSheet* Page = ActivePage();
  if (Page == nullptr) return;
  Page->SetTabVisible(false);
  Page->SetVisible(false);
  if (PageCount() > 0) SetActivePage(Pages(0));
}

TCustomForm* TfwPageControl::MakePopOutForm() {
  std::shared_ptr<const TComponentClass> Class = FindClass(fwTabSheetHolderClass);
  if (Class == nullptr) throw EComponentError(u"Class " + std::u16string(fwTabSheetHolderClass) + u" not found");
  TComponent* Made = MakeComponent(*Class, this);
  auto* Form = dynamic_cast<TCustomForm*>(Made);
  auto* Holder = dynamic_cast<IfwTabSheetHolder*>(Made);
  // Both roles are needed: the form is sized and shown here, and the holder takes the sheets. An
  // object lacking either is freed at once, or it would live on as long as this control.
  if (Form == nullptr || Holder == nullptr) {
    Made->Free();
    throw EInvalidCast();
  }
  Holder->SetSettingsName(fwPopOutSettingsName);
  Form->SetCaption(u"");
  Form->SetPosition(poDesktopCenter);
  Form->SetBorderIcons(TBorderIcons{biSystemMenu, biMaximize});
  // Two thirds of the screen, or of the first monitor where there are several.
  int32_t ScreenWidth = Screen().Width(), ScreenHeight = Screen().Height();
  if (Screen().MonitorCount() > 1) {
    const TRect First = Screen().Monitors(0).BoundsRect;
    ScreenWidth = First.Width();
    ScreenHeight = First.Height();
  }
  // Multiplying first matters, since 2 / 3 is 0 in whole numbers: a height of 1080 gives 2160 / 3
  // = 720.
  Form->SetHeight(2 * ScreenHeight / 3);
  Form->SetWidth(2 * ScreenWidth / 3);
  // Lets Notification reset PopOutForm when the window is freed on its own, so that the next
  // PopOut makes a new one.
  FreeNotification(Form);
  return Form;
}

void TfwPageControl::PopOut() {
  TTabSheet* Active = ActivePage();
  if (Active == nullptr) {
    ShowMessage(fwNoPageToPopOut);
    return;
  }
  // Only the framework's sheets remember where they came from.
  auto* Sheet = dynamic_cast<TfwTabSheet*>(Active);
  if (Sheet == nullptr) return;
  if (PopOutForm == nullptr) PopOutForm = MakePopOutForm();
  // Taken before Add, which moves the sheet away and so changes the active page.
  const int32_t Index = ActivePageIndex();
  dynamic_cast<IfwTabSheetHolder*>(PopOutForm)->Add(Sheet, Index);
  PopOutForm->Show();
  // Goes to the left neighbour: popping out page 3 activates page 2, and for page 0 the maximum
  // keeps 0, now the page that followed. PageCount is read after the move, so when the last page
  // has left, 0 < 0 fails and nothing is activated.
  const int32_t Next = std::max(Index - 1, 0);
  if (Next < PageCount()) SetActivePage(Pages(Next));
}

void TfwPageControl::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    if (AComponent == PopOutForm) PopOutForm = nullptr;
    if (AComponent == FTabMenu) FTabMenu = nullptr;
    if (AComponent == miCloseTab) miCloseTab = nullptr;
  }
  TPageControl::Notification(AComponent, Operation);
}

}  // namespace kvr
