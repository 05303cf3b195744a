// The text of a syntax window, read and written from tests whose engine headers cannot meet the code
// editor's in one source. GUI thread only.
#pragma once

#include <string>

namespace kvr {
class TfwSyntaxMemoForm;
class TfwToolbar;
}

namespace kvr::test {

std::u16string MemoText(TfwSyntaxMemoForm& aForm);
void SetMemoText(TfwSyntaxMemoForm& aForm, const std::u16string& aText);
TfwToolbar& MemoToolbar(TfwSyntaxMemoForm& aForm);

}  // namespace kvr::test
