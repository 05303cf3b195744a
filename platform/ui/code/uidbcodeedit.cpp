#include "platform/ui/code/uidbcodeedit.h"

#include "platform/ui/uipeer.h"

#include <QPlainTextEdit>

#include <memory>

namespace kvr {

TDBCodeEdit::TDBCodeEdit(TComponent* AOwner) : TDBControl(AOwner, bkText) {
  // Showing the value the editor already holds (as the data set enters edit) keeps its selection and undo.
  FBinder.BindText([this] { return Text(); }, [this](const std::u16string& V) {
    if (V != Text()) SetText(V);
  });
  FBinder.SetEnterUpdates(false);
  FBinder.ShowReadOnly = [this](bool Value) { TCodeEdit::SetReadOnly(Value); };
  FChangeContext = std::make_unique<QObject>();
  QObject::connect(WidgetAs<QPlainTextEdit>(this), &QPlainTextEdit::textChanged, FChangeContext.get(),
                   [this] { FBinder.Changed(); });
  FBinder.ShowField();
}

TDBCodeEdit::~TDBCodeEdit() {
  // The editor's highlighter goes with the code editor, after the binder: changes it causes then reach no one.
  FChangeContext.reset();
}

}  // namespace kvr
