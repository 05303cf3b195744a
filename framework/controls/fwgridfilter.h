// The quick-filter box of a data grid's toolbar: a word typed and run (Enter or the search button)
// narrows the data set already read to the rows where a text, number or date column contains it;
// Escape or the clear button shows every row again. The filter is the data set's own; the statement
// is not run again. GUI thread only.
#pragma once

#include "platform/ui/uistdctrls.h"

#include <string>

namespace kvr {

class TDataSet;

inline constexpr char16_t fwFilterPlaceholder[] = u"type to search";

class TfwGridFilterPanel : public TPanel {
 public:
  // aDataset is not owned and must outlive the panel or be forgotten through SetDataset(nullptr).
  TfwGridFilterPanel(TComponent* aOwner, TDataSet* aDataset);
  std::u16string ClassName() const override { return u"TfwGridFilterPanel"; }

  // The condition matching the box's word in any column of the open data set (empty while it is
  // closed); kept as the last filter built.
  std::u16string FilterStr();
  // The box's word as the filter and filtering on; an empty box removes the filter.
  void RunFilter();
  // Filter off and cleared; the box shows the placeholder in grey.
  void ClearFilter();
  void EnterEdit(TObject* Sender);
  void ExitEdit(TObject* Sender);

  void SetDataset(TDataSet* Value) { Dataset = Value; }

  TBitBtn* ClearBtn = nullptr;
  TDataSet* Dataset = nullptr;
  TBitBtn* SearchBtn = nullptr;
  TEdit* SearchEdit = nullptr;

 private:
  // The box's word: empty while it shows the placeholder.
  std::u16string Word() const;
  void ShowPlaceholder();
  std::u16string FFilterStr;
  bool FPlaceholder = true;
};

}  // namespace kvr
