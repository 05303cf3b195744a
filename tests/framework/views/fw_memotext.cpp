/*
 * Works directly on members of the form passed in; the toolbar comes back as a reference, usable
 * only while that form lives.
 */
#include "tests/framework/views/fw_memotext.h"

#include "framework/controls/fwsqltools.h"
#include "framework/shell/fwmemoforms.h"

namespace kvr::test {

std::u16string MemoText(TfwSyntaxMemoForm& aForm) { return aForm.SyntaxMemo->Text(); }

void SetMemoText(TfwSyntaxMemoForm& aForm, const std::u16string& aText) { aForm.SyntaxMemo->SetText(aText); }

TfwToolbar& MemoToolbar(TfwSyntaxMemoForm& aForm) { return *aForm.MainToolbar; }

}  // namespace kvr::test
