/*
 * Moves controls and tab sheets into windows of their own and hands them back when those windows
 * close. The single-control holder stores the control's layout in SetControl and restores it in
 * ReturnControl, which runs on a close query and before another control is taken. Free
 * notifications keep its two raw pointers from dangling. The sheet holder leaves the bookkeeping
 * to its list and adds the caption and the choice of active pages. Both close queries hand back
 * before they call the base class.
 */
#include "framework/shell/fwholders.h"

#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/component/cmpregistry.h"

#include <memory>
#include <vector>

namespace kvr {

// ---- TfwHolderForm ----

TfwHolderForm::TfwHolderForm(TComponent* AOwner, std::u16string_view aIniName) : TfwForm(AOwner, aIniName) {}

TfwHolderForm::~TfwHolderForm() {
  if (FControl != nullptr) RemoveFreeNotification(FControl);
  if (OriginalParent != nullptr) RemoveFreeNotification(OriginalParent);
}

void TfwHolderForm::SetControl(TWinControl* aControl) {
  // Without this test the held control would travel to its old parent and back, or, with that
  // parent gone, this window would be recorded as its original parent.
  if (aControl == FControl && aControl != nullptr) return;
  ReturnControl();
  if (aControl == nullptr) return;
  FControl = aControl;
  FreeNotification(aControl);
  // Read before the control is moved, because SetParent and alClient below change these values.
  OriginalHeight = aControl->Height();
  OriginalWidth = aControl->Width();
  OriginalParent = aControl->Parent();
  OriginalAlign = aControl->Align();
  if (OriginalParent != nullptr) FreeNotification(OriginalParent);
  aControl->SetParent(this);
  aControl->SetAlign(alClient);
}

void TfwHolderForm::PopOut(TWinControl* aControl) {
  SetControl(aControl);
  Show();
}

void TfwHolderForm::ReturnControl() {
  if (FControl == nullptr) return;
  TWinControl* Held = FControl;
  // Given back once: a later close must not undo what its own window did to it since.
  RemoveFreeNotification(Held);
  FControl = nullptr;
  // With its former parent gone the control stays here rather than lose every parent.
  if (OriginalParent == nullptr) return;
  // Alignment comes first: while the control is still alClient, its size follows the parent.
  Held->SetAlign(OriginalAlign);
  Held->SetWidth(OriginalWidth);
  Held->SetHeight(OriginalHeight);
  Held->SetParent(OriginalParent);
  RemoveFreeNotification(OriginalParent);
  OriginalParent = nullptr;
}

void TfwHolderForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  ReturnControl();
  TfwForm::DoCloseQuery(Sender, CanClose);
}

void TfwHolderForm::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    // ReturnControl's null tests rely on these resets.
    if (AComponent == FControl) FControl = nullptr;
    if (AComponent == OriginalParent) OriginalParent = nullptr;
  }
  TfwForm::Notification(AComponent, Operation);
}

// ---- TfwTabSheetHolderForm ----

TfwTabSheetHolderForm::TfwTabSheetHolderForm(TComponent* AOwner, std::u16string_view aIniName)
    : TfwForm(AOwner, aIniName) {
  PageControl = Make<TfwPageControl>(this, alClient, pcsNiceColor);
  TabsList = Make<TfwHeldSheets>(this);
}

void TfwTabSheetHolderForm::SetSettingsName(std::u16string_view aName) {
  IniName = FrameworkFunctions()->RemoveSpacesCommasStops(aName);
  SetName(IniName);
}

void TfwTabSheetHolderForm::Add(TfwTabSheet* aSheet, int32_t aPageIndex) {
  if (aSheet == nullptr) return;
  TabsList->Add(aSheet, aPageIndex, *PageControl);
  std::u16string Title;
  for (const TfwTabSheet* Sheet : TabsList->Sheets()) Title += Sheet->Caption() + u" ";
  SetCaption(Title);
}

void TfwTabSheetHolderForm::DoCloseQuery(TObject* Sender, bool& CanClose) {
  // Copied beforehand, because the sheets are still needed after ReturnAll.
  const std::vector<TfwTabSheet*> Held = TabsList->Sheets();
  TabsList->ReturnAll();
  for (TfwTabSheet* Sheet : Held) {
    TPageControl* Back = Sheet->OriginalPageControl();
    // Only a sheet that is really back is activated; of several from one page control, the last
    // added ends up active.
    if (Back != nullptr && Sheet->PageControl() == Back) Back->SetActivePage(Sheet);
  }
  TfwForm::DoCloseQuery(Sender, CanClose);
}

void RegisterHolderFormClasses() {
  RegisterClass(fwTabSheetHolderClass,
                [](TComponent* Owner) { return std::make_unique<TfwTabSheetHolderForm>(Owner, fwPopOutSettingsName); });
}

}  // namespace kvr
