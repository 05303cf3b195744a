#include "platform/ui/code/uidbcodeedit.h"

#include "platform/ui/uipeer.h"

#include <QPlainTextEdit>

namespace kvr {

TDBCodeEdit::TDBCodeEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  FBinder.BindText([this] { return Text(); }, [this](const std::u16string& V) { SetText(V); });
  FBinder.SetEnterUpdates(false);
  FBinder.ShowReadOnly = [this](bool Value) { TCodeEdit::SetReadOnly(Value); };
  QObject::connect(WidgetAs<QPlainTextEdit>(this), &QPlainTextEdit::textChanged, WidgetOf(this),
                   [this] { FBinder.Changed(); });
  FBinder.ShowField();
}

}  // namespace kvr
