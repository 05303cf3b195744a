/*
 * Keeps a bounded list of texts in which a step back or forward also appends the text reached, so
 * the list records what was shown as well as what was added. FHistoryIndex counts from 1 while
 * Strings counts from 0, and BoundedAppend lowers it for each dropped entry to keep it on the same
 * text.
 */
#include "framework/dialogs/fwhistorylist.h"

#include "platform/rtl/rtlformat.h"

namespace kvr {

TfwHistoryList::TfwHistoryList(int32_t aMaxListCount) : TStringList(true), FMaxListCount(aMaxListCount < 1 ? 1 : aMaxListCount) {}

void TfwHistoryList::BoundedAppend(const std::u16string& aString) {
  while (Count() >= FMaxListCount) {
    Delete(0);
    --FHistoryIndex;
  }
  Add(aString);
}

void TfwHistoryList::AddToHistory(const std::u16string& aString) {
  if (aString == FMostRecent) return;
  FMostRecent = aString;
  BoundedAppend(aString);
  FHistoryIndex = Count();
  FIndexPosition = 0;
}

std::u16string TfwHistoryList::BackStr() {
  if (FHistoryIndex < 2) {
    FHistoryIndex = 0;
    return Count() > 0 ? Strings(0) : std::u16string();
  }
  // With A, B, C, index 3 and room for more, this copies B, sets the index to 2 and leaves A, B,
  // C, B. The copy comes first because the append may drop entries.
  std::u16string Result = Strings(FHistoryIndex - 2);
  --FHistoryIndex;
  BoundedAppend(Result);
  --FIndexPosition;
  return Result;
}

std::u16string TfwHistoryList::ForwardStr() {
  if (FHistoryIndex >= 0 && FHistoryIndex < Count()) {
    std::u16string Result = Strings(FHistoryIndex);
    ++FHistoryIndex;
    ++FIndexPosition;
    BoundedAppend(Result);
    return Result;
  }
  FHistoryIndex = Count();
  return Count() > 0 ? Strings(Count() - 1) : std::u16string();
}

std::u16string TfwHistoryList::AsHTMLString() const {
  std::u16string Result = u"<p> <b>Recent Messages (most recent first)</b> </p>";
  for (int32_t I = Count() - 1; I >= 0; --I) {
    Result += u"<hr><p><b>";
    Result += IntToStr(I + 1);
    Result += u". </b>";
    Result += HtmlLineBreaks(Strings(I));
    Result += u"</p> ";
  }
  return Result;
}

}  // namespace kvr
