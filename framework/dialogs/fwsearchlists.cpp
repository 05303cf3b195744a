/*
 * Two list boxes show the rows of an SQL statement and narrow them as the user types. The shared
 * search part holds the typed text, a label and a timer; each key that changes the text restarts
 * the timer, and when it fires FillItems filters FullList again. The plain list copies the
 * matching lines into SearchedList, while the check list keeps only their line numbers in FShown
 * and the checks by line in FChecked, so checks outlive a change of filter. Rows come from a
 * shared store through Refresh, at the latest on the first key, or from a comma text given in
 * code. Filled tells the key handlers that no fetch is needed.
 */
#include "framework/dialogs/fwsearchlists.h"

#include "engine/base/kvrstredit.h"
#include "framework/dialogs/fwbusycursor.h"
#include "framework/dialogs/fwservices.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"

#include <algorithm>

namespace kvr {

namespace {

constexpr char16_t kNoValidSQL[] =
    u"No valid SQL provided to fetch data from database, cannot refresh list.\r"
    u"User Security Level may be too low to allow access this list.";
constexpr char16_t kTypeToSearch[] = u"type any key to start search";

// The part before "=" when the line holds one, else the whole line.
std::u16string_view NamePart(std::u16string_view Line) {
  // Only the first "=" splits the line, here and in IdentityOf: "Bolt=12" gives "Bolt" and 12.
  const size_t Equals = Line.find(u'=');
  return Equals == std::u16string_view::npos ? Line : Line.substr(0, Equals);
}

// The identity after "=", -1 for a line without one.
int32_t IdentityOf(std::u16string_view Line) {
  const size_t Equals = Line.find(u'=');
  int32_t Value = -1;
  // A failed conversion returns -1 outright, so nothing rests on what it left in Value.
  if (Equals == std::u16string_view::npos || !TryStrToInt(Line.substr(Equals + 1), Value)) return -1;
  return Value;
}

// UpperSearch must be in upper case already; the callers convert it once for a whole fill. The
// identity is not searched: "Bolt M8=12" matches "LT M" but not "12".
bool Matches(std::u16string_view Line, const std::u16string& UpperSearch) {
  return UpperCaseStr(NamePart(Line)).find(UpperSearch) != std::u16string::npos;
}

// Count is the number of rows left after filtering, not the size of the full list.
std::u16string SearchingLabel(const std::u16string& Search, size_t Count) {
  const std::u16string Records = IntToStr(static_cast<int64_t>(Count)) + u" records.";
  if (Search.empty()) return u"type any key to start search, " + Records;
  return u"searching on: " + UpperCaseStr(Search) + u", " + Records;
}

// The characters that go into a search text; the blank only for the list box.
bool IsSearchCharacter(char16_t Key, bool BlankToo) {
  if ((Key >= u'A' && Key <= u'Z') || (Key >= u'a' && Key <= u'z') || (Key >= u'0' && Key <= u'9')) return true;
  // The check list refuses the blank because there it toggles the current row.
  if (Key == u' ') return BlankToo;
  return std::u16string_view(u"!#&()*,-./?@\\_\u00A3\"'").find(Key) != std::u16string_view::npos;
}

// Entries of a comma list as written by people: only commas delimit, double quotes quote, blanks
// around an entry are dropped.
std::vector<std::u16string> CommaEntries(const std::u16string& Value) {
  TStringList List;
  List.SetDelimiter(u',');
  List.SetQuoteChar(u'"');
  List.SetStrictDelimiter(true);
  List.SetDelimitedText(Value);
  std::vector<std::u16string> Entries;
  // Trimming comes after the quotes are taken off. The value "Smith, J", Bolt with its first entry
  // quoted gives two entries, Smith, J and Bolt.
  for (int32_t I = 0; I < List.Count(); ++I) Entries.emplace_back(Trim(List.Strings(I)));
  return Entries;
}

// The label holds the bottom 24 pixels of the panel, and the list, aligned to the client area,
// gets the rest.
void MakeSearchLabel(TLabel* Label, TWinControl* Panel) {
  Label->SetParent(Panel);
  Label->SetAutoSize(false);
  Label->SetAlign(alBottom);
  Label->SetAnchors(TAnchors{akLeft, akBottom});
  Label->SetHeight(24);
  TSizeConstraints Limits;
  Limits.MaxHeight = 24;
  Label->SetConstraints(Limits);
  Label->SetCaption(kTypeToSearch);
}

// False, after telling the user, for an SQL text without SELECT.
bool CheckListSQL(const std::u16string& SQL) {
  if (HoldsSelect(u" " + SQL)) return true;
  ShowMessage(kNoValidSQL);
  return false;
}

// Selects the first of List's Count rows that Wanted accepts; aClear selects none at once; no match
// leaves the selection as it was.
template <class TList, class TWanted>
void SelectFirstRow(TList& List, int32_t Count, bool aClear, TWanted Wanted) {
  if (aClear) {
    List.SetItemIndex(-1);
    return;
  }
  for (int32_t Row = 0; Row < Count; ++Row) {
    if (Wanted(Row)) {
      List.SetItemIndex(Row);
      return;
    }
  }
}

}  // namespace

// ---- TfwListSearch ----

void TfwListSearch::MakeSearchParts(uint32_t aDelay, std::function<void()> aFill) {
  // HolderPanel must be set before this runs, as the label and the timer are made on it.
  SearchLabel = Make<TLabel>(HolderPanel);
  MakeSearchLabel(SearchLabel, HolderPanel);
  ListTimer = Make<TTimer>(HolderPanel);
  ListTimer->SetEnabled(false);
  ListTimer->SetInterval(aDelay);
  // The timer works as a single shot: it switches itself off before filling, and the next search
  // key starts it again. Without a full list there is nothing to filter.
  ListTimer->SetOnTimer([this, Fill = std::move(aFill)](TObject*) {
    ListTimer->SetEnabled(false);
    if (FullList != nullptr) Fill();
  });
}

// Handles the keys that edit or end the search and returns true only for Return. A key set to 0
// counts as handled, so the control does not act on it as well.
bool TfwListSearch::SearchKeyDown(uint16_t& Key) {
  ListTimer->SetEnabled(false);
  switch (Key) {
    case VK_BACK:
      // Backspace on an empty text changes nothing and so asks for no new search.
      if (!SearchText.empty()) {
        SearchText.pop_back();
        FPending = true;
      }
      Key = 0;
      break;
    case VK_ESCAPE:
      SearchText.clear();
      FPending = true;
      Key = 0;
      break;
    // Return leaves the timer stopped, so the rows do not change while the caller acts on the
    // selected one.
    case VK_RETURN: Key = 0; return true;
    default: break;
  }
  // Any key restarts the wait of a search still to run, so that the rows are filtered once after
  // the last key whatever keys came between.
  if (FPending) ListTimer->SetEnabled(true);
  return false;
}

// Letters and digits pass through SearchKeyDown untouched and are added here. Typing "ab" quickly
// restarts the wait at "b", so the rows are filtered once, for both letters. The text is kept as
// typed and put in upper case only for comparing.
void TfwListSearch::SearchKeyPress(char16_t& Key, bool aBlankToo) {
  ListTimer->SetEnabled(false);
  if (IsSearchCharacter(Key, aBlankToo)) {
    SearchText += Key;
    FPending = true;
    Key = 0;
  }
  if (FPending) ListTimer->SetEnabled(true);
}

// ---- TfwSearchableIDList ----

TfwSearchableIDList::TfwSearchableIDList(TComponent* aOwnerControl, const std::u16string& aSQLStr)
    : TListBox(aOwnerControl), SearchedList(std::make_unique<TStringList>()), FSQLStr(aSQLStr) {
  // The list first takes the owner's window as its parent, because the panel made below copies
  // that parent. Only then does the list move onto the panel.
  SetParent(&WindowedOwner(aOwnerControl));
  UseGUIFont(Font());
  SearchedList->SetNameValueSeparator(u'=');
  HolderPanel = Make<TfwSaveablePanel>(Owner());
  HolderPanel->SetParent(Parent());
  HolderPanel->SetCaption(u"");
  HolderPanel->SetAlign(alClient);
  HolderPanel->MainControl = this;
  // The panel does not belong to the list and can go first; Notification then clears the pointers
  // to it.
  FreeNotification(HolderPanel);
  SetParent(HolderPanel);
  SetAlign(alClient);
  SetLeft(0);
  SetTop(0);
  // The list box's own search by typing would compete with this one for the same keys.
  SetIncrementalSearch(false);
  // A virtual list stores no rows: it asks OnData for each text by index, and SetCount tells it
  // how many there are.
  SetStyle(lbVirtual);
  MakeSearchParts(fwListSearchDelay, [this] { FillItems(); });
  OnData = [this](TWinControl*, int32_t Index, std::u16string& Data) { Data = NamePart(Line(Index)); };
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) { ListBoxKeyDown(Key); };
  OnKeyPress = [this](TObject*, char16_t& Key) { ListBoxKeyPress(Key); };
  OnDblClick = [this](TObject*) { PressReturn(); };
}

// When the panel went first, Notification has already cleared ListTimer.
TfwSearchableIDList::~TfwSearchableIDList() {
  // The panel's timer must not reach a list that is gone.
  if (ListTimer != nullptr) ListTimer->SetOnTimer(nullptr);
}

// The label and the timer were made on the panel and go with it, so the three pointers are cleared
// together. The fill and the key handlers test them for null.
void TfwSearchableIDList::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == HolderPanel) {
    HolderPanel = nullptr;
    SearchLabel = nullptr;
    ListTimer = nullptr;
  }
  TListBox::Notification(AComponent, Operation);
}

const std::u16string& TfwSearchableIDList::Line(int32_t Row) const { return SearchedList->Strings(Row); }

// Without a usable SQL text or a store the rows stay as they are and Filled is not set, so a list
// not yet filled tries again at the next key. A search text already typed still applies to the
// rows fetched.
void TfwSearchableIDList::Refresh(bool aNewData) {
  if (!CheckListSQL(FSQLStr)) return;
  TBusyCursor Busy;
  TfwListIDStore* Store = ListIDStore();
  if (Store == nullptr) return;
  // The store keeps this list; FullList only points to it.
  FullList = &Store->ReturnStore(FSQLStr, aNewData);
  FillItems();
  Filled = true;
}

void TfwSearchableIDList::FillItems() {
  if (FullList == nullptr) return;
  TBusyCursor Busy;
  // The search is being carried out now, so later keys that change nothing must not start the
  // timer again.
  FPending = false;
  SearchedList->BeginUpdate();
  SearchedList->Clear();
  if (SearchText.empty()) {
    SearchedList->AddStrings(*FullList);
  } else {
    const std::u16string Upper = UpperCaseStr(SearchText);
    for (int32_t I = 0; I < FullList->Count(); ++I)
      if (Matches(FullList->Strings(I), Upper)) SearchedList->Add(FullList->Strings(I));
  }
  SearchedList->EndUpdate();
  if (SearchLabel != nullptr) SearchLabel->SetCaption(SearchingLabel(SearchText, static_cast<size_t>(SearchedList->Count())));
  // The count is set last, when SearchedList is complete, because OnData reads that list by row.
  SetCount(SearchedList->Count());
}

// Looks only at the rows shown: an identity hidden by the search is not found, and the selection
// stays. -1 stands for no identity and clears the selection.
void TfwSearchableIDList::Find(int32_t aID) {
  SelectFirstRow(*this, SearchedList->Count(), aID == -1, [&](int32_t Row) { return IdentityOf(Line(Row)) == aID; });
}

// Compares the whole line, identity included: "Bolt=12" finds the row, "Bolt" alone does not.
void TfwSearchableIDList::Find(const std::u16string& aValue) {
  SelectFirstRow(*this, SearchedList->Count(), Trim(aValue).empty(), [&](int32_t Row) { return Line(Row) == aValue; });
}

// Returns -1 both when no row is selected and when the row's line has no identity.
int32_t TfwSearchableIDList::ID() const {
  const int32_t Row = ItemIndex();
  if (Row < 0 || Row >= SearchedList->Count()) return -1;
  return IdentityOf(Line(Row));
}

int32_t TfwSearchableIDList::RowID(int32_t Row) const {
  if (Row < 0 || Row >= SearchedList->Count()) return -1;
  return IdentityOf(Line(Row));
}

std::u16string TfwSearchableIDList::Selected() const {
  const int32_t Row = ItemIndex();
  if (Row < 0 || Row >= SearchedList->Count()) return {};
  return std::u16string(NamePart(Line(Row)));
}

// Gives the rows that pass the current search, as whole lines with their identities.
std::u16string TfwSearchableIDList::CommaText() const {
  std::vector<std::u16string> Lines;
  for (int32_t I = 0; I < SearchedList->Count(); ++I) Lines.push_back(Line(I));
  return JoinWithCommas(Lines);
}

void TfwSearchableIDList::SetCommaText(const std::u16string& Value) {
  // Rows given in code are the list's own: the cache's list for the SQL stays as the database gave it.
  auto Own = std::make_unique<TStringList>(true);
  Own->SetNameValueSeparator(u'=');
  Own->SetCommaText(Value);
  // FullList moves to the new list before FOwnRows lets go of the old one, so it does not point to
  // a deleted list.
  FullList = Own.get();
  FOwnRows = std::move(Own);
  // Marks the list as filled so that the first key does not fetch the SQL rows over these.
  Filled = true;
  FillItems();
}

// The first key fetches the rows if nobody has yet. Once the panel is gone there is no timer, and
// the key is left to the list box.
void TfwSearchableIDList::ListBoxKeyDown(uint16_t& Key) {
  if (!Filled) Refresh(false);
  if (ListTimer == nullptr) return;
  if (SearchKeyDown(Key)) PressReturn();
}

void TfwSearchableIDList::ListBoxKeyPress(char16_t& Key) {
  if (!Filled) Refresh(false);
  if (ListTimer == nullptr) return;
  SearchKeyPress(Key, true);
}

// A handler takes the place of closing; it does not run in addition to it.
void TfwSearchableIDList::PressReturn() {
  if (OnPressReturn) {
    OnPressReturn(this);
    return;
  }
  CloseContainer();
}

void TfwSearchableIDList::CloseContainer() {
  TCustomForm* Form = ParentForm();
  if (Form != nullptr) {
    // A form dropped down by a popup edit is closed through its editor. The form must be that
    // editor's current popup; being owned by one is not enough.
    if (auto* Editor = dynamic_cast<TPopupEdit*>(Form->Owner()); Editor != nullptr && Editor->PopupForm() == Form) {
      Editor->CloseUp(true);
      return;
    }
    Form->Close();
    return;
  }
  // With no form around the list, the panel is hidden instead.
  if (HolderPanel != nullptr) HolderPanel->SetVisible(false);
}

// ---- TfwSearchableIDCheckList ----

TfwSearchableIDCheckList* TfwSearchableIDCheckList::Create(TWinControl* aOwner, const std::u16string& aSQLStr,
                                                           bool aMultiSelect) {
  // The panel is made before the list because it becomes the list's owner, and the constructor
  // refuses anything else.
  auto* Panel = Make<TfwSaveablePanel>(aOwner);
  Panel->SetParent(aOwner);
  Panel->SetCaption(u"");
  Panel->SetAlign(alClient);
  auto* List = Make<TfwSearchableIDCheckList>(Panel, aOwner, aSQLStr, aMultiSelect);
  Panel->MainControl = List;
  return List;
}

TfwSearchableIDCheckList::TfwSearchableIDCheckList(TComponent* aPanel, TWinControl* aOwner,
                                                   const std::u16string& aSQLStr, bool aMultiSelect)
    : TCheckListBox(aPanel), FSQLStr(aSQLStr), FMultiSelect(aMultiSelect) {
  HolderPanel = dynamic_cast<TfwSaveablePanel*>(aPanel);
  if (HolderPanel == nullptr) throw EInvalidOperation(u"A searchable check list is made on its holder panel");
  // Set only when the owner is itself a form; Return and a double click then close that form.
  HolderForm = dynamic_cast<TCustomForm*>(aOwner);
  if (HolderForm != nullptr) FreeNotification(HolderForm);
  SetParent(HolderPanel);
  UseGUIFont(Font());
  SetAlign(alClient);
  SetIncrementalSearch(false);
  SetToggleOnItemClick(true);
  SetStyle(lbVirtual);
  MakeSearchParts(fwCheckListSearchDelay, [this] { FillItems(); });
  OnData = [this](TWinControl*, int32_t Index, std::u16string& Data) {
    const int32_t Line = LineOf(Index);
    if (FullList != nullptr && Line < FullList->Count()) Data = LineText(Line);
  };
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) { ListKeyDown(Key); };
  OnKeyPress = [this](TObject*, char16_t& Key) { ListKeyPress(Key); };
  OnDblClick = [this](TObject*) { DoubleClicked(); };
}

void TfwSearchableIDCheckList::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == HolderForm) HolderForm = nullptr;
  TCheckListBox::Notification(AComponent, Operation);
}

void TfwSearchableIDCheckList::Refresh(bool aNewData) {
  if (!CheckListSQL(FSQLStr)) return;
  TBusyCursor Busy;
  TfwListIDStore* Store = ListIDStore();
  if (Store == nullptr) return;
  // Here the identities come as objects beside the lines, not after a "=" in the text; LineID
  // reads them.
  TStringList* Fresh = &Store->ReturnStoreWithObjectIDs(FSQLStr, aNewData);
  // Checks belong to the lines they were made on: rows read afresh start unchecked.
  if (Fresh != FullList || aNewData) FChecked.clear();
  // FullList leaves the list's own rows before they are released on the next line.
  FullList = Fresh;
  FOwnList.reset();
  FillItems();
  Filled = true;
}

void TfwSearchableIDCheckList::FillItems() {
  if (FullList == nullptr) return;
  TBusyCursor Busy;
  FPending = false;
  // One check for each line of the full list. The resize keeps the checks already made, so
  // filtering does not lose them.
  FChecked.resize(static_cast<size_t>(FullList->Count()), false);
  FShown.clear();
  const std::u16string Upper = UpperCaseStr(SearchText);
  for (int32_t I = 0; I < FullList->Count(); ++I)
    if (Upper.empty() || Matches(FullList->Strings(I), Upper)) FShown.push_back(I);
  if (SearchLabel != nullptr) SearchLabel->SetCaption(SearchingLabel(SearchText, FShown.size()));
  // The rows are new: their boxes start from the lines' checks.
  SetCount(0);
  SetCount(static_cast<int32_t>(FShown.size()));
  for (int32_t Row = 0; Row < static_cast<int32_t>(FShown.size()); ++Row)
    if (LineChecked(LineOf(Row))) SetChecked(Row, true);
}

// A line without an identity object, or a line number out of range, gives -1.
int32_t TfwSearchableIDCheckList::LineID(int32_t Line) const {
  if (FullList == nullptr || Line < 0 || Line >= FullList->Count()) return -1;
  auto* Record = dynamic_cast<TfwStringObject*>(FullList->Objects(Line));
  return Record == nullptr ? -1 : Record->ID;
}

bool TfwSearchableIDCheckList::LineChecked(int32_t Line) const {
  return Line >= 0 && static_cast<size_t>(Line) < FChecked.size() && FChecked[static_cast<size_t>(Line)];
}

// Keeps the stored check and the visible box in step. A line hidden by the search only has its
// check stored, and FillItems sets the box when the line shows again.
void TfwSearchableIDCheckList::CheckLine(int32_t Line, bool Value) {
  if (FullList == nullptr || Line < 0 || Line >= FullList->Count()) return;
  if (FChecked.size() < static_cast<size_t>(FullList->Count())) FChecked.resize(static_cast<size_t>(FullList->Count()), false);
  FChecked[static_cast<size_t>(Line)] = Value;
  const auto Shown = std::find(FShown.begin(), FShown.end(), Line);
  if (Shown != FShown.end()) SetChecked(static_cast<int32_t>(Shown - FShown.begin()), Value);
}

// Includes checked lines that the search hides, in the order of the full list. The selected texts,
// identities and count are all built from this.
std::vector<int32_t> TfwSearchableIDCheckList::CheckedLines() const {
  std::vector<int32_t> Lines;
  if (FullList == nullptr) return Lines;
  for (int32_t I = 0; I < FullList->Count(); ++I)
    if (LineChecked(I)) Lines.push_back(I);
  return Lines;
}

void TfwSearchableIDCheckList::RowCheckClicked(int32_t Index) {
  TCheckListBox::RowCheckClicked(Index);
  // The new state is read before the others are cleared, as UncheckAll clears this row too;
  // CheckLine then puts it back.
  const bool Now = Checked(Index);
  // Single-checking keeps one check: the one just made.
  if (Now && !FMultiSelect) UncheckAll();
  CheckLine(LineOf(Index), Now);
}

// The stored checks cover the hidden lines, the loop the boxes on show.
void TfwSearchableIDCheckList::UncheckAll() {
  std::fill(FChecked.begin(), FChecked.end(), false);
  for (int32_t Row = 0; Row < Count(); ++Row)
    if (Checked(Row)) SetChecked(Row, false);
}

void TfwSearchableIDCheckList::Find(int32_t aID) {
  SelectFirstRow(*this, Count(), aID == -1, [&](int32_t Row) { return LineID(LineOf(Row)) == aID; });
}

void TfwSearchableIDCheckList::Find(const std::u16string& aValue) {
  SelectFirstRow(*this, Count(), Trim(aValue).empty(), [&](int32_t Row) { return LineText(LineOf(Row)) == aValue; });
}

// Searches all lines, hidden ones included, and checks the first that equals Value. With
// single-checking, the earlier check is gone even when nothing matches.
void TfwSearchableIDCheckList::CheckAnItem(const std::u16string& Value) {
  if (!FMultiSelect) UncheckAll();
  if (FullList == nullptr) return;
  for (int32_t I = 0; I < FullList->Count(); ++I) {
    if (LineText(I) == Value) {
      CheckLine(I, true);
      return;
    }
  }
}

int32_t TfwSearchableIDCheckList::ID() const {
  const int32_t Row = ItemIndex();
  if (Row < 0 || Row >= Count()) return -1;
  return LineID(LineOf(Row));
}

// Looks only at the rows shown. An identity not among them changes neither the checks nor the
// selection; with multiple checking, the earlier checks stay.
void TfwSearchableIDCheckList::SetID(int32_t Value) {
  for (int32_t Row = 0; Row < Count(); ++Row) {
    if (LineID(LineOf(Row)) == Value) {
      if (!FMultiSelect) UncheckAll();
      CheckLine(LineOf(Row), true);
      SetItemIndex(Row);
      return;
    }
  }
}

std::u16string TfwSearchableIDCheckList::SelectedIDs() const {
  std::vector<std::u16string> Parts;
  for (int32_t Line : CheckedLines()) Parts.push_back(IntToStr(LineID(Line)));
  return JoinWithCommas(Parts);
}

void TfwSearchableIDCheckList::SetSelectedIDs(const std::u16string& Value) {
  UncheckAll();
  if (FullList == nullptr) return;
  const std::vector<std::u16string> Entries = CommaEntries(Value);
  for (int32_t I = 0; I < FullList->Count(); ++I) {
    const std::u16string Identity = IntToStr(LineID(I));
    if (std::find(Entries.begin(), Entries.end(), Identity) != Entries.end()) CheckLine(I, true);
  }
}

std::u16string TfwSearchableIDCheckList::SelectedItems() const {
  std::vector<std::u16string> Parts;
  for (int32_t Line : CheckedLines()) Parts.push_back(LineText(Line));
  return JoinWithCommas(Parts);
}

// A blank value just clears the checks.
void TfwSearchableIDCheckList::SetSelectedItems(const std::u16string& Value) {
  UncheckAll();
  if (FullList == nullptr || Trim(Value).empty()) return;
  const std::vector<std::u16string> Entries = CommaEntries(Value);
  for (int32_t I = 0; I < FullList->Count(); ++I)
    if (std::find(Entries.begin(), Entries.end(), LineText(I)) != Entries.end()) CheckLine(I, true);
}

int32_t TfwSearchableIDCheckList::SelectedCount() const { return static_cast<int32_t>(CheckedLines().size()); }

std::unique_ptr<TStringList> TfwSearchableIDCheckList::SelectedItemsStringList() const {
  auto List = std::make_unique<TStringList>();
  for (int32_t Line : CheckedLines()) List->Add(LineText(Line));
  return List;
}

std::unique_ptr<TStringList> TfwSearchableIDCheckList::SelectedIDsStringList() const {
  auto List = std::make_unique<TStringList>();
  for (int32_t Line : CheckedLines()) List->Add(IntToStr(LineID(Line)));
  return List;
}

std::u16string TfwSearchableIDCheckList::Selected() const {
  const int32_t Row = ItemIndex();
  if (Row < 0 || Row >= Count()) return {};
  return LineText(LineOf(Row));
}

std::u16string TfwSearchableIDCheckList::CommaText() const {
  TStringList Shown;
  for (int32_t Row = 0; Row < Count(); ++Row) Shown.Add(LineText(LineOf(Row)));
  return Shown.CommaText();
}

void TfwSearchableIDCheckList::SetCommaText(const std::u16string& Value) {
  try {
    // The new list is built completely before it replaces the old one, so a text that cannot be
    // read leaves the rows and checks as they were.
    auto Own = std::make_unique<TStringList>(true);
    Own->SetQuoteChar(u'"');
    Own->SetDelimiter(u',');
    Own->SetStrictDelimiter(true);
    Own->SetDelimitedText(Value);
    FOwnList = std::move(Own);
  } catch (const std::exception&) {
    ShowMessage(u"Unable to create Searchable List.\r" + Value + u"\r\rIs not a valid list");
    return;
  }
  // Must follow the replacement at once, since FullList may still point to the list just released.
  FullList = FOwnList.get();
  // The checks go by line number and would otherwise fall on unrelated new lines.
  FChecked.clear();
  Filled = true;
  FillItems();
}

void TfwSearchableIDCheckList::ListKeyDown(uint16_t& Key) {
  if (!Filled) Refresh(false);
  // Only Return gets past this line. It closes the form when there is one, and otherwise calls the
  // handler.
  if (!SearchKeyDown(Key)) return;
  if (HolderForm != nullptr) HolderForm->Close();
  else if (OnPressReturn) OnPressReturn(this);
}

void TfwSearchableIDCheckList::ListKeyPress(char16_t& Key) {
  // The list's own handling of the blank toggles the current item; single-checking clears first.
  if (Key == u' ' && !FMultiSelect) UncheckAll();
  // The blank is not taken as search text, so it stays in Key for the list's own toggling.
  SearchKeyPress(Key, false);
}

// A double click leaves the current row checked, whatever the clicks before it did to the box.
void TfwSearchableIDCheckList::DoubleClicked() {
  const int32_t Row = ItemIndex();
  if (Row >= 0 && Row < Count() && !Checked(Row)) {
    if (!FMultiSelect) UncheckAll();
    CheckLine(LineOf(Row), true);
  }
  if (HolderForm != nullptr) HolderForm->Close();
  // Unlike Return, a double click calls the handler even when it has closed a form.
  if (OnPressReturn) OnPressReturn(this);
}

}  // namespace kvr
