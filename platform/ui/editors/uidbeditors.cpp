/*
 * Ties the editors to dataset fields by filling in the callbacks of their binders. A constructor
 * says how a field value is shown and how the editor's content is read back, and calls ShowField()
 * last, when the callbacks are in place. Changes made by the user travel the other way: hooks
 * overridden from the plain editors, or a widget signal, call FBinder.Changed().
 */
#include "platform/ui/editors/uidbeditors.h"

#include "platform/rtl/rtlvarconv.h"
#include "platform/ui/uipeer.h"

#include <QComboBox>
#include <QLineEdit>

namespace kvr {

TDBTextEdit::TDBTextEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  BindLineEdit(FBinder, *this);
  FBinder.ShowField();
}

TDBMemoEdit::TDBMemoEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  BindMemo(FBinder, *this);
  FBinder.ShowField();
}

TDBCalcEdit::TDBCalcEdit(TComponent* AOwner) : TDBControl(AOwner, bkFloat) {
  BindLineEdit(FBinder, *this);
  // Set after BindLineEdit, so that these number conversions are the ones left in force.
  FBinder.ShowValue = [this](const Variant& V) {
    if (V.IsEmptyOrNull()) SetText(u"");
    else SetValue(V.Float());
  };
  // Value() gives 0 for an empty text, so emptiness is tested first to keep null apart from zero.
  FBinder.ReadValue = [this] { return Text().empty() ? Variant::Null() : Variant::FromDouble(Value()); };
  FBinder.ShowField();
}

void TDBCalcEdit::DoCloseUp(bool Accept) {
  // The inherited call writes the calculator's result into the text, so it has to run before the
  // binder is told.
  TCalcEdit::DoCloseUp(Accept);
  if (Accept) FBinder.Changed();
}

TDBButtonEdit::TDBButtonEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  BindLineEdit(FBinder, *this);
  FBinder.ShowField();
}

TDBHyperLinkEdit::TDBHyperLinkEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  BindLineEdit(FBinder, *this);
  FBinder.ShowField();
}

TDBColorEdit::TDBColorEdit(TComponent* AOwner) : TDBControl(AOwner, bkInteger) {
  FBinder.ShowValue = [this](const Variant& V) {
    if (V.IsEmptyOrNull()) {
      SetColorValue(clBlack);
      // SetColorValue has just written "#000000"; clearing it makes ReadValue give null instead of
      // black.
      SetText(u"");
    } else {
      SetColorValue(static_cast<TColor>(V.Int()));
    }
  };
  FBinder.ReadValue = [this] { return Text().empty() ? Variant::Null() : Variant::FromInt64(ColorValue()); };
  // The text is never typed: only a picked colour changes it.
  FBinder.ShowReadOnly = [this](bool Value) {
    TEdit::SetReadOnly(Value);
    WidgetAs<QLineEdit>(this)->setReadOnly(true);
  };
  FBinder.ShowField();
}

void TDBColorEdit::ColorPicked() { FBinder.Changed(); }

TDBPopupEdit::TDBPopupEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  BindLineEdit(FBinder, *this);
  FBinder.ShowField();
}

void TDBPopupEdit::DoCloseUp(bool Accept) {
  TPopupEdit::DoCloseUp(Accept);
  // OnCloseUp, which runs next, sets the text: it is the user's change.
  if (Accept) FBinder.Changed();
}

TDBImageComboBox::TDBImageComboBox(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  FBinder.ShowValue = [this](const Variant& V) { SetValue(V); };
  FBinder.ReadValue = [this] {
    const Variant V = Value();
    // Written as text: an item whose value is the integer 3 stores "3", and SetValue finds it
    // again because it compares texts.
    return V.IsEmptyOrNull() ? Variant::Null() : Variant::FromUString(VarToStr(V));
  };
  FBinder.ShowReadOnly = [this](bool Value) { TImageComboBox::SetReadOnly(Value); };
  auto* W = WidgetAs<QComboBox>(this);
  QObject::connect(W, &QComboBox::activated, W, [this] { FBinder.Changed(); });
  FBinder.ShowField();
}

TDBTokenEdit::TDBTokenEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  FBinder.BindText([this] { return Text(); }, [this](const std::u16string& V) { SetText(V); });
  FBinder.SetEnterUpdates(false);
  FBinder.ShowReadOnly = [this](bool Value) { TTokenEdit::SetReadOnly(Value); };
  FBinder.ShowField();
}

void TDBTokenEdit::DoExit() {
  // The new token reaches the binder through CommitInput, AddToken and TokensChanged.
  if (!TTokenEdit::ReadOnly() && !InputText().empty()) CommitInput();
  TDBControl::DoExit();
}

TDBImageEdit::TDBImageEdit(TComponent* AOwner) : TDBControl(AOwner, bkBytes) {
  BindPicture(FBinder, *this);
  FBinder.ShowField();
}

void TDBImageEdit::UserChanged() {
  FBinder.Changed();
  TImageEdit::UserChanged();
}

}  // namespace kvr
