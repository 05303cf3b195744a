// The completion list of a code editor: a word list offered, filtered by the word being typed before
// the caret, when the editor gets the list's shortcut. Up and Down move in the offer, Enter or Tab put
// the chosen word in place of the typed prefix, Escape closes; typing on narrows the offer. GUI thread
// only.
#pragma once

#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uicontrols.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TCodeEdit;

class TCompletionList : public TComponent {
 public:
  explicit TCompletionList(TComponent* AOwner);
  ~TCompletionList() override;
  std::u16string ClassName() const override { return u"TCompletionList"; }

  // The words, offered in this order.
  TStrings& ItemList() { return *FItems; }
  // The editor served (not owned); nullptr for none.
  TCodeEdit* Editor() const { return FEditor; }
  void SetEditor(TCodeEdit* Value);
  // Ctrl+Space unless set.
  uint16_t ShortCutKey() const { return FKey; }
  TShiftState ShortCutShift() const { return FShift; }
  void SetShortCut(uint16_t Key, TShiftState Shift);
  // Off: the prefix matches ignoring case.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  // Characters that end the prefix when going back from the caret (blanks always do).
  const std::u16string& EndOfTokenChr() const { return FEndOfToken; }
  void SetEndOfTokenChr(const std::u16string& Value) { FEndOfToken = Value; }

  // Offers the words that start with the prefix before the editor's caret, the first chosen; false
  // (and nothing shown) when none does.
  bool Execute();
  bool Active() const { return FActive; }
  // The prefix and the words of the offer shown.
  const std::u16string& Prefix() const { return FPrefix; }
  int32_t OfferCount() const { return static_cast<int32_t>(FOffer.size()); }
  const std::u16string& Offer(int32_t Index) const { return FOffer.at(static_cast<size_t>(Index)); }
  int32_t ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int32_t Value);
  // Puts the chosen word in place of the prefix and closes the offer.
  void Complete();
  void Cancel();

  // The editor's side: a key before the editor handles it (true: the list used it), and the text after
  // the editor handled one.
  bool EditorKey(uint16_t Key, TShiftState Shift);
  void EditorChanged(uint16_t Key);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The prefix before the caret and where it starts.
  std::u16string CaretPrefix(int32_t& Start) const;
  bool Filter();
  void ShowList();

  std::unique_ptr<TStringList> FItems;
  TCodeEdit* FEditor = nullptr;
  uint16_t FKey = VK_SPACE;
  TShiftState FShift{ssCtrl};
  bool FCaseSensitive = false;
  std::u16string FEndOfToken = u"().[],;";
  bool FActive = false;
  std::u16string FPrefix;
  int32_t FPrefixStart = 0;
  std::vector<std::u16string> FOffer;
  int32_t FItemIndex = -1;
  struct TView;
  std::unique_ptr<TView> FView;
};

}  // namespace kvr
