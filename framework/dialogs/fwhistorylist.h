// A bounded history of texts (the newest last) with back and forward navigation and an HTML listing of
// its entries, newest first. Not thread-safe: one owner uses it, on one thread.
#pragma once

#include "platform/rtl/rtlstrings.h"

#include <cstdint>
#include <string>

namespace kvr {

class TfwHistoryList : public TStringList {
 public:
  // An empty history holding at most aMaxListCount entries (a bound below 1 holds one).
  explicit TfwHistoryList(int32_t aMaxListCount);
  std::u16string ClassName() const override { return u"TfwHistoryList"; }

  int32_t MaxListCount() const { return FMaxListCount; }
  // The last text given to AddToHistory.
  const std::u16string& MostRecent() const { return FMostRecent; }
  // The navigation position: the number (from 1) of the entry shown.
  int32_t HistoryIndex() const { return FHistoryIndex; }
  // 0 or negative: how many steps back from the newest the navigation stands.
  int32_t IndexPosition() const { return FIndexPosition; }

  // Appends aString unless it equals MostRecent exactly; afterwards HistoryIndex is the entry count and
  // IndexPosition 0.
  void AddToHistory(const std::u16string& aString);
  bool BackEnabled() const { return FHistoryIndex > 1; }
  bool ForwardEnabled() const { return FIndexPosition < 0; }
  // One step back: the entry before the one shown, which is appended again; from the first entry (or an
  // empty history) the first entry (or "") and HistoryIndex 0.
  std::u16string BackStr();
  // One step forward: the entry after the one shown, appended again; past the newest the newest (or "")
  // and HistoryIndex the entry count.
  std::u16string ForwardStr();
  // "<p> <b>Recent Messages (most recent first)</b> </p>" and, newest first, "<hr><p><b>N. </b>text</p> "
  // with N the entry's number from 1 and each carriage return of the text written "<br>".
  std::u16string AsHTMLString() const;

 private:
  // Drops the oldest entries (lowering HistoryIndex for each) until there is room, then appends.
  void BoundedAppend(const std::u16string& aString);

  int32_t FMaxListCount;
  std::u16string FMostRecent;
  int32_t FHistoryIndex = 0;
  int32_t FIndexPosition = 0;
};

}  // namespace kvr
