/*
 * Applies the shared look in the base constructor, so a derived constructor can override it
 * afterwards, and traces each dialog's creation and destruction from two virtual hooks.
 */
#include "framework/dialogs/fwdialogform.h"

#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/ui/uiapplication.h"

namespace kvr {

TfwDialogForm::TfwDialogForm(TComponent* AOwner) : TForm(AOwner) {
  SetBounds(718, 0, Width(), Height());
  SetClientWidth(fwDialogFormClientWidth);
  SetClientHeight(fwDialogFormClientHeight);
  const TfwSystemSettings& Settings = SystemSettings();
  Font().SetName(Settings.GUIFontName);
  Font().SetSize(Settings.GUIFontSize);
  if (ApplicationExists()) SetPopupParent(Application().MainForm());
  // Edits a copy and writes it back, so the other limits keep their values.
  TSizeConstraints Limits = Constraints();
  Limits.MinWidth = 30;
  Limits.MinHeight = 30;
  SetConstraints(Limits);
  SetBorderIcons(TBorderIcons{});
  SetBorderStyle(bsDialog);
  SetCaption(u"");
  SetPosition(poMainFormCenter);
  SetColor(fwDialogFormColor);
}

void TfwDialogForm::AfterConstruction() {
  TForm::AfterConstruction();
  DebugTrace(ClassName() + u" constructor");
}

void TfwDialogForm::BeforeDestruction() noexcept {
  // ClassName is virtual: inside this class's own constructor or destructor it would answer
  // TfwDialogForm, so both traces sit in these hooks.
  DebugTrace(ClassName() + u" Destructor");
  TForm::BeforeDestruction();
}

}  // namespace kvr
