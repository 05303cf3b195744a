/*
 * Filters a data set by the text typed into a small panel. Enter or the search button runs
 * RunFilter, which has a filter built from Word and switches it on; Escape or the clear button
 * takes it off. The edit also shows its own prompt: while FPlaceholder is set and the prompt
 * stands there, Word answers empty, so the prompt is not taken for a search. Without a data set
 * only the edit and the buttons change.
 */
#include "framework/controls/fwgridfilter.h"

#include "framework/data/uDB.h"
#include "framework/dialogs/fwservices.h"
#include "platform/data/dbdataset.h"

namespace kvr {

namespace {
constexpr TColor GreyText = 8421504;
}

TfwGridFilterPanel::TfwGridFilterPanel(TComponent* aOwner, TDataSet* aDataset) : TPanel(aOwner), Dataset(aDataset) {
  SetHeight(28);
  SetColor(15793151);
  SetBevelOuter(bvNone);
  // Set before the children, whose bounds are worked out from it. At 260 the edit spans 2 to 182,
  // the search button 184 to 220 and the clear button 222 to 258.
  SetWidth(260);
  SearchEdit = Make<TEdit>(this);
  SearchEdit->SetParent(this);
  SearchEdit->SetBounds(2, 2, Width() - 80, 24);
  SearchEdit->SetAnchors(TAnchors{akLeft, akTop, akRight});
  SearchEdit->Font().SetName(SystemSettings().GUIFontName);
  SearchEdit->Font().SetSize(SystemSettings().GUIFontSize);
  SearchEdit->SetHint(u"press enter to run search, escape to clear search");
  SearchEdit->SetShowHint(true);
  SearchEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN) {
      RunFilter();
      // A key set to 0 counts as handled and goes no further.
      Key = 0;
    } else if (Key == VK_ESCAPE) {
      ClearFilter();
      Key = 0;
    }
  };
  SearchEdit->OnEnter = [this](TObject* Sender) { EnterEdit(Sender); };
  SearchEdit->OnExit = [this](TObject* Sender) { ExitEdit(Sender); };
  SearchBtn = Make<TBitBtn>(this);
  SearchBtn->SetParent(this);
  SearchBtn->SetBounds(Width() - 76, 2, 36, 24);
  SearchBtn->SetAnchors(TAnchors{akTop, akRight});
  SearchBtn->SetHint(u"run search");
  SearchBtn->SetShowHint(true);
  SearchBtn->OnClick = [this](TObject*) { RunFilter(); };
  ClearBtn = Make<TBitBtn>(this);
  ClearBtn->SetParent(this);
  ClearBtn->SetBounds(Width() - 38, 2, 36, 24);
  ClearBtn->SetAnchors(TAnchors{akTop, akRight});
  ClearBtn->SetHint(u"clear search");
  ClearBtn->SetShowHint(true);
  ClearBtn->SetEnabled(false);
  ClearBtn->OnClick = [this](TObject*) { ClearFilter(); };
  ShowPlaceholder();
}

std::u16string TfwGridFilterPanel::Word() const {
  const std::u16string Text = SearchEdit->Text();
  // Both tests are needed: the flag alone would hide other text set while it is on, and the text
  // alone would keep a user from searching for the prompt's own words.
  return FPlaceholder && Text == fwFilterPlaceholder ? std::u16string() : Text;
}

void TfwGridFilterPanel::ShowPlaceholder() {
  FPlaceholder = true;
  SearchEdit->SetText(fwFilterPlaceholder);
  SearchEdit->Font().SetColor(GreyText);
}

std::u16string TfwGridFilterPanel::FilterStr() {
  // An inactive or absent data set gives an empty filter.
  FFilterStr = Dataset != nullptr && Dataset->Active() ? DBObject()->WholeDatasetFilterString(*Dataset, Word())
                                                       : std::u16string();
  return FFilterStr;
}

void TfwGridFilterPanel::RunFilter() {
  if (Dataset == nullptr) return;
  if (!Word().empty()) {
    // The text is set before filtering goes on, so the data set is not first filtered by an older
    // text. Clearing takes the opposite order.
    Dataset->SetFilterText(FilterStr());
    Dataset->SetFiltered(true);
  } else {
    Dataset->SetFiltered(false);
    Dataset->SetFilterText({});
  }
}

void TfwGridFilterPanel::ClearFilter() {
  if (Dataset != nullptr) {
    Dataset->SetFiltered(false);
    Dataset->SetFilterText({});
  }
  ShowPlaceholder();
  ClearBtn->SetEnabled(false);
}

void TfwGridFilterPanel::EnterEdit(TObject*) {
  SearchEdit->Font().SetColor(clBlack);
  SearchBtn->SetEnabled(true);
  ClearBtn->SetEnabled(true);
  // Only the prompt is removed; a word typed earlier stays for further editing.
  if (FPlaceholder) {
    FPlaceholder = false;
    SearchEdit->SetText({});
  }
}

void TfwGridFilterPanel::ExitEdit(TObject*) {
  // A word left in the edit turns grey like the prompt, but FPlaceholder stays false, so Word
  // still answers it.
  SearchEdit->Font().SetColor(GreyText);
  if (SearchEdit->Text().empty()) {
    ShowPlaceholder();
    SearchBtn->SetEnabled(false);
    ClearBtn->SetEnabled(false);
  }
}

}  // namespace kvr
