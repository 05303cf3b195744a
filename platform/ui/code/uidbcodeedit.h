// The data-aware code editor: a TCodeEdit showing one text or memo field through its binder. Enter
// makes a new line; leaving the editor writes the text, Escape restores the field's. GUI thread only.
#pragma once

#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/uidbctrls.h"

#include <memory>
#include <string>

class QObject;

namespace kvr {

class TDBCodeEdit : public TDBControl<TCodeEdit> {
 public:
  explicit TDBCodeEdit(TComponent* AOwner);
  ~TDBCodeEdit() override;
  std::u16string ClassName() const override { return u"TDBCodeEdit"; }

 private:
  // The context of the text-change connection: freeing it ends the connection.
  std::unique_ptr<QObject> FChangeContext;
};

}  // namespace kvr
