/*
 * Shows and edits a database field as radio buttons or check boxes, shows one as a progress bar,
 * and styles a heading label. Each bound control gives its FBinder two callbacks: ShowValue puts
 * the field's value on screen, ReadValue turns the control's state back into a value. A click that
 * alters the choice calls FBinder.Changed. SetPossibleValues rebuilds the choices and then shows
 * the field again, since the old choice is lost with the old items.
 */
#include "framework/controls/fwselectors.h"

#include "framework/dialogs/fwservices.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kvr {

namespace {

constexpr std::u16string_view ItemSeparator = u", ";

int32_t DefaultItemHeight() { return static_cast<int32_t>(SystemSettings().GUIFontSize * 2.5); }

void UseFrameworkFont(TControl& Control) {
  Control.Font().SetName(SystemSettings().GUIFontName);
  Control.Font().SetSize(SystemSettings().GUIFontSize);
}

// Whether Item stands in Text as a whole piece between ", " separators (or the text's ends) on
// characters no longer item claimed; claims them when it does.
bool ClaimWholeItem(std::u16string_view Text, std::u16string_view Item, std::vector<bool>& Claimed) {
  // In "Sandy, Sand" the item "Sand" is first found at 0, where "y" follows, so the search goes on
  // and takes it at 7, between a separator and the end. Claimed needs one entry per character of
  // Text, and Item must not be empty.
  for (size_t At = Text.find(Item); At != std::u16string_view::npos; At = Text.find(Item, At + 1)) {
    const size_t End = At + Item.size();
    const bool Starts =
        At == 0 || (At >= ItemSeparator.size() && Text.substr(At - ItemSeparator.size(), ItemSeparator.size()) == ItemSeparator);
    const bool Ends = End == Text.size() || Text.substr(End, ItemSeparator.size()) == ItemSeparator;
    if (!Starts || !Ends || std::any_of(Claimed.begin() + At, Claimed.begin() + End, [](bool C) { return C; })) continue;
    std::fill(Claimed.begin() + At, Claimed.begin() + End, true);
    return true;
  }
  return false;
}

std::u16string FieldText(const Variant& V) { return V.IsEmptyOrNull() ? std::u16string() : V.Text(); }

}  // namespace

// ---- TfwGroupSelector ----

TfwGroupSelector::TfwGroupSelector(TComponent* aOwner) : TDBControl(aOwner, bkText) {
  UseFrameworkFont(*this);
  FBinder.ShowValue = [this](const Variant& V) { DataChanged(FieldText(V)); };
  FBinder.ReadValue = [this] { return UpdateData(); };
  SetBounds(Left(), Top(), 200, 40);
  SetItemHeight(DefaultItemHeight());
  FBinder.ShowField();
}

void TfwGroupSelector::SetItemHeight(int32_t Value) {
  FItemHeight = Value;
  SetHeight(Items().Count() * FItemHeight + 40);
}

// Empty pieces are left out because DataChanged reads an empty field as no choice, so such an item
// could never be shown as chosen.
void TfwGroupSelector::SetPossibleValues(const std::u16string& Value) {
  FPossibleValues = Value;
  TStringList Values;
  Values.SetCommaText(Value);
  Items().BeginUpdate();
  Items().Clear();
  for (int32_t I = 0; I < Values.Count(); ++I)
    if (!Values.Strings(I).empty()) Items().Add(Values.Strings(I));
  Items().EndUpdate();
  SetHeight(40 + Items().Count() * FItemHeight);
  FBinder.ShowField();
}

std::u16string TfwGroupSelector::ChosenValue() const {
  const int32_t Index = ItemIndex();
  return Index < 0 ? std::u16string() : const_cast<TfwGroupSelector*>(this)->Items().Strings(Index);
}

// The match is exact, case included. A value that is not in the list leaves no button chosen;
// among equal items the last one wins.
void TfwGroupSelector::DataChanged(const std::u16string& aFieldText) {
  int32_t Chosen = -1;
  if (!aFieldText.empty())
    for (int32_t I = 0; I < Items().Count(); ++I)
      if (Items().Strings(I) == aFieldText) Chosen = I;
  SetItemIndex(Chosen);
}

Variant TfwGroupSelector::UpdateData() {
  return ItemIndex() < 0 ? Variant::Null() : Variant::FromUString(ChosenValue());
}

// The base class moves ItemIndex, so the old one is taken first; a click on the button already
// chosen is no change.
void TfwGroupSelector::ButtonClicked(int32_t Index) {
  const int32_t Before = ItemIndex();
  TRadioGroup::ButtonClicked(Index);
  if (ItemIndex() != Before) FBinder.Changed();
}

// ---- TfwGroupMultiSelector ----

TfwGroupMultiSelector::TfwGroupMultiSelector(TComponent* aOwner) : TDBControl(aOwner, bkText) {
  UseFrameworkFont(*this);
  FBinder.ShowValue = [this](const Variant& V) { DataChanged(FieldText(V)); };
  FBinder.ReadValue = [this] { return UpdateData(); };
  SetBounds(Left(), Top(), 200, 40);
  SetItemHeight(DefaultItemHeight());
  FBinder.ShowField();
}

void TfwGroupMultiSelector::SetItemHeight(int32_t Value) {
  FItemHeight = Value;
  SetHeight(Items().Count() * FItemHeight + 30);
}

// Without a parent the call does nothing and does not even keep Value, so the control must have
// its parent first.
void TfwGroupMultiSelector::SetPossibleValues(const std::u16string& Value) {
  if (Parent() == nullptr) return;
  FPossibleValues = Value;
  Items().BeginUpdate();
  Items().Clear();
  Items().SetCommaText(Value);
  Items().EndUpdate();
  for (int32_t I = 0; I < Items().Count(); ++I) SetChecked(I, false);
  SetHeight(Items().Count() * FItemHeight + 40);
  FBinder.ShowField();
}

// The result follows the list, not the field: with the items Dry and Wet, a field "Wet, Dry" reads
// back as "Dry, Wet".
std::u16string TfwGroupMultiSelector::ChosenValue() const {
  std::u16string Result;
  auto& Self = *const_cast<TfwGroupMultiSelector*>(this);
  for (int32_t I = 0; I < Self.Items().Count(); ++I) {
    if (!Checked(I)) continue;
    if (!Result.empty()) Result += ItemSeparator;
    Result += Self.Items().Strings(I);
  }
  return Result;
}

void TfwGroupMultiSelector::DataChanged(const std::u16string& aFieldText) {
  // Longer items first, so that "Dry, Sandy" is not read as "Dry" and "Sandy".
  std::vector<int32_t> Order(static_cast<size_t>(Items().Count()));
  for (int32_t I = 0; I < Items().Count(); ++I) Order[static_cast<size_t>(I)] = I;
  std::stable_sort(Order.begin(), Order.end(),
                   [this](int32_t A, int32_t B) { return Items().Strings(A).size() > Items().Strings(B).size(); });
  // With the items Dry, "Dry, Sandy" and Wet, the text "Dry, Sandy, Wet" gives characters 0 to 9
  // to "Dry, Sandy"; Dry then finds its place claimed and stays unchecked, and Wet takes 12 to 14.
  // Each item is set either way, so old checks do not linger.
  std::vector<bool> Claimed(aFieldText.size(), false);
  for (int32_t I : Order) {
    const std::u16string& Item = Items().Strings(I);
    SetChecked(I, !aFieldText.empty() && !Item.empty() && ClaimWholeItem(aFieldText, Item, Claimed));
  }
}

// With nothing checked this is an empty string, where the single selector gives null.
Variant TfwGroupMultiSelector::UpdateData() { return Variant::FromUString(ChosenValue()); }

void TfwGroupMultiSelector::ButtonClicked(int32_t Index) {
  TCheckGroup::ButtonClicked(Index);
  FBinder.Changed();
}

// ---- TfwDBProgressBar ----

TfwDBProgressBar::TfwDBProgressBar(TComponent* aOwner) : TDBControl(aOwner, bkInteger) {
  UseFrameworkFont(*this);
  SetMin(0);
  SetMax(100);
  FBinder.ShowValue = [this](const Variant& V) {
    const int64_t Value = V.IsEmptyOrNull() ? 0 : V.Int();
    // Limited before the narrowing cast: -5 becomes 0 and 70000 becomes 65535, where the bare cast
    // would give 4464.
    SetPercent(static_cast<uint16_t>(std::clamp<int64_t>(Value, 0, UINT16_MAX)));
  };
  FBinder.ReadValue = [this] { return Variant::FromInt64(FPercent); };
  SetPercent(0);
  FBinder.ShowField();
}

// FPercent keeps the full value for ReadValue; only the bar stops at 100. A value of 130 shows a
// full bar, "130%" and bold white text, while 100 still counts as normal.
void TfwDBProgressBar::SetPercent(uint16_t Value) {
  FPercent = Value;
  SetPosition(std::min<int32_t>(Value, 100));
  SetCaption(IntToStr(Value) + u"%");
  const bool Over = Value > 100;
  SetBarColor(Over ? fwPercentOverColor : fwPercentBarColor);
  Font().SetColor(Over ? clWhite : clBlack);
  Font().SetStyle(Over ? TFontStyles{fsBold} : TFontStyles{});
}

// ---- TfwTopLabel ----

TfwTopLabel::TfwTopLabel(TComponent* aOwner) : TLabel(aOwner) {
  SetAutoSize(false);
  UseFrameworkFont(*this);
  Font().SetStyle(TFontStyles{fsBold});
  // Taken from the font just set, so it must follow UseFrameworkFont: size 10 gives a height of
  // 25.
  SetHeight(static_cast<int32_t>(Font().Size() * 2.5));
  SetAlignment(taCenter);
  SetLayout(tlCenter);
  SetColor(0x00C0C0C0);
}

}  // namespace kvr
