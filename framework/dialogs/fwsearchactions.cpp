/*
 * Runs find, find next and replace on whichever control has the focus, and decides when those
 * actions are enabled. An action looks up the focused control, checks it with HandlesTarget, then
 * either updates its enabled state or shows its dialog, stores the answers in FSearch and calls
 * RunSearch. From there SearchControl picks a routine by the control's kind: edits and memos are
 * searched here, while the code and HTML editors use their own search. The control's selection is
 * the only search position, so a repeated search goes on from the last match. Find next has no
 * search of its own and borrows that of its find action.
 */
#include "framework/dialogs/fwsearchactions.h"

#include "framework/dialogs/fwsearchdialogs.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/dialogs/uImageResources.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/code/uicodeedit.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/html/uihtmleditor.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidbbinder.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"

#include <unicode/uchar.h>

#include <optional>
#include <utility>

namespace kvr {

namespace {

const char16_t STextNotFound[] = u"Search string \"%s\" not found";

// Does not own the list: its owner component frees it, and the list's destructor clears this
// pointer so that the next SystemActionList call makes a new one.
TfwSystemActionList* GSystemActionList = nullptr;

// A data-aware control is read-only by its link as well as by its own flag.
template <class T>
bool ReadOnlyOf(const T& Control) {
  if (Control.ReadOnly()) return true;
  // The link is found on the object's real class, so a plain control that is not data-aware gives
  // nullptr here and counts as writable.
  auto* Bindable = dynamic_cast<const TDBBindable*>(&Control);
  return Bindable != nullptr && const_cast<TDBBindable*>(Bindable)->Binder().ReadOnly();
}

// One empty line still counts as empty, but two empty lines count as text because they hold a line
// break.
bool CodeEmpty(const TCodeEdit& Code) {
  return Code.LineCount() == 0 || (Code.LineCount() == 1 && Code.Line(0).empty());
}

// Where a search looks and what it changes: a one-line edit or a memo.
class TPlainTarget {
 public:
  explicit TPlainTarget(TEdit& Edit) : FEdit(&Edit) {}
  explicit TPlainTarget(TMemo& Memo) : FMemo(&Memo) {}
  std::u16string Text() const { return FEdit ? FEdit->Text() : FMemo->Text(); }
  int32_t SelStart() const { return FEdit ? FEdit->SelStart() : FMemo->SelStart(); }
  int32_t SelLength() const { return FEdit ? FEdit->SelLength() : FMemo->SelLength(); }
  // Start and Length count UTF-16 units of Text(), so an offset found in that string can be used
  // here unchanged.
  void Select(int32_t Start, int32_t Length) {
    if (FEdit) FEdit->SetSelection(Start, Length);
    else FMemo->SetSelection(Start, Length);
  }
  void ReplaceSelection(const std::u16string& Value) {
    if (FEdit) FEdit->SetSelText(Value);
    else FMemo->SetSelText(Value);
  }
  bool ReadOnly() const { return FEdit ? ReadOnlyOf(*FEdit) : ReadOnlyOf(*FMemo); }
  // The line of the character at Position in the control's coordinates; a one-line edit is its line.
  TRect LineRect(int32_t Position) const {
    if (FMemo) return FMemo->PositionRect(Position);
    return TRect{0, 0, FEdit->ClientWidth(), FEdit->ClientHeight()};
  }
  TControl& Control() const { return FEdit ? static_cast<TControl&>(*FEdit) : *FMemo; }

 private:
  // One of these two is set, by the constructor chosen, and the methods branch on it. Neither is
  // owned, so the target must not outlive its control.
  TEdit* FEdit = nullptr;
  TMemo* FMemo = nullptr;
};

// The client area of Control in screen coordinates.
TRect ScreenClientRect(const TControl& Control) {
  const TPoint At = Control.ClientToScreen(TPoint{0, 0});
  return Bounds(At.X, At.Y, Control.ClientWidth(), Control.ClientHeight());
}

// Asks Confirm about Found at Line (Control's coordinates).
TModalResult AskReplace(TfwConfirmReplaceDialog& Confirm, const TControl& Control, TRect Line,
                        const std::u16string& Found) {
  // Only the corner is converted; the bottom follows from the height. A line from 40 to 56 in a
  // control whose client area starts at screen y 300 gives 340 and 356.
  const TPoint TopLeft = Control.ClientToScreen(TPoint{Line.Left, Line.Top});
  Confirm.PrepareShow(ScreenClientRect(Control), TopLeft.X, TopLeft.Y, TopLeft.Y + Line.Height(), Found);
  return Confirm.ShowModal();
}

// The position of the next occurrence of Search in Text: the first at or after From, or backwards the
// last that ends at or before From; npos for none.
size_t FindIn(const std::u16string& Text, const std::u16string& Search, size_t From, bool Backwards) {
  // An empty search would match at every position without moving on, so it counts as not found.
  if (Search.empty() || Search.size() > Text.size()) return std::u16string::npos;
  if (!Backwards) return From > Text.size() ? std::u16string::npos : Text.find(Search, From);
  // Keeps the unsigned subtraction below from wrapping round when there is no room for a match
  // before From.
  if (From < Search.size()) return std::u16string::npos;
  // rfind limits where a match starts, so the length is taken off to limit where it ends. For
  // "abc" in "abcabc", From 5 gives a limit of 2 and finds 0; From 6 gives 3 and finds 3.
  return Text.rfind(Search, From - Search.size());
}

// What the search compares: the text itself, or both folded when they keep their lengths (simple case
// folding almost always does; a text that does not is searched as it is).
struct TFolded {
  std::u16string Text;
  std::u16string Search;
};
// Offsets found in the result are used as positions in the control's own text, so folding must not
// shift any character. If either length changes, both strings are returned unfolded and the search
// becomes case-sensitive.
TFolded Compared(const std::u16string& Text, const std::u16string& Search, bool CaseSensitive) {
  if (CaseSensitive) return {Text, Search};
  std::u16string FText = FoldCase(Text), FSearch = FoldCase(Search);
  if (FText.size() != Text.size() || FSearch.size() != Search.size()) return {Text, Search};
  return {std::move(FText), std::move(FSearch)};
}

// Each round reads the text and selection again, finds one match and selects it, so the selection
// carries the position from round to round. A find stops at its first match.
int32_t SearchPlain(TPlainTarget Target, const TfwTextSearch& S, TfwConfirmReplaceDialog& Confirm) {
  // In a read-only control a replace turns into a find: it selects one match and the result counts
  // that match.
  const bool Replacing = S.Replace && !Target.ReadOnly();
  bool Ask = S.Prompt;
  int32_t Found = 0, Replaced = 0;
  const size_t Length = S.SearchText.size();
  for (;;) {
    // Taken afresh each round, because a replacement changes the text and the offsets after it.
    const TFolded C = Compared(Target.Text(), S.SearchText, S.CaseSensitive);
    // Starting outside the current selection keeps a match that is still selected from being found
    // again.
    const size_t From = static_cast<size_t>(S.Backwards ? Target.SelStart() : Target.SelStart() + Target.SelLength());
    const size_t At = FindIn(C.Text, C.Search, From, S.Backwards);
    if (At == std::u16string::npos) break;
    const auto Start = static_cast<int32_t>(At);
    Target.Select(Start, static_cast<int32_t>(Length));
    ++Found;
    if (!Replacing) break;
    if (Ask) {
      const TModalResult Answer = AskReplace(Confirm, Target.Control(), Target.LineRect(Start), S.SearchText);
      // The skipped match stays selected, so the next round starts beyond it. This holds without
      // ReplaceAll too: No moves on to the next match instead of ending the run.
      if (Answer == mrNo) continue;
      if (Answer != mrYes && Answer != mrYesToAll) break;
      if (Answer == mrYesToAll) Ask = false;
    }
    Target.ReplaceSelection(S.ReplaceText);
    ++Replaced;
    // Going backwards, the next search ends before the replacement.
    if (S.Backwards) Target.Select(Start, 0);
    // Ask differs from S.Prompt only after Yes to all, which therefore carries on even without
    // ReplaceAll. With Prompt set, Yes leaves both true and ends after one replacement; Yes to all
    // makes them false and true, and the loop goes on. Without Prompt both are false, so a single
    // replace ends here.
    if (!S.ReplaceAll && Ask == S.Prompt) break;
  }
  return Replacing ? Replaced : Found;
}

// Any answer other than the three buttons, such as closing the dialog, cancels the rest of the
// run.
TCodeReplaceAction CodeAction(TModalResult Answer) {
  switch (Answer) {
    case mrYes: return craReplace;
    case mrNo: return craSkip;
    case mrYesToAll: return craReplaceAll;
    default: return craCancel;
  }
}

// Unlike the plain and HTML searches there is no loop here: the options hand repetition and
// prompting to the editor, which calls back for each question.
int32_t SearchCode(TCodeEdit& Code, const TfwTextSearch& S, TfwConfirmReplaceDialog& Confirm) {
  TCodeSearchOptions Options;
  if (S.CaseSensitive) Options += ssoMatchCase;
  if (S.Backwards) Options += ssoBackwards;
  const bool Replacing = S.Replace && !ReadOnlyOf(Code);
  // A find, or a replace in a read-only editor, goes without ssoReplace, and no prompt handler is
  // installed.
  if (!Replacing) return Code.SearchReplace(S.SearchText, {}, Options);
  Options += ssoReplace;
  if (S.ReplaceAll) Options += ssoReplaceAll;
  if (S.Prompt) Options += ssoPrompt;
  // The editor's own prompt handler steps aside for this run.
  struct TRestore {
    // The destructor puts the saved handler back on every way out, exceptions included. That
    // matters because the temporary handler refers to Confirm, which belongs to the caller.
    TCodeEdit& Code;
    TCodeReplaceTextEvent Saved;
    ~TRestore() { Code.OnReplaceText = std::move(Saved); }
  } Restore{Code, std::move(Code.OnReplaceText)};
  Code.OnReplaceText = [&Confirm, &Code](TObject*, const std::u16string& Search, const std::u16string&, int32_t,
                                         int32_t, const TRect& Rect, TCodeReplaceAction& Action) {
    Confirm.PrepareShow(ScreenClientRect(Code), Rect.Left, Rect.Top, Rect.Bottom, Search);
    Action = CodeAction(Confirm.ShowModal());
  };
  return Code.SearchReplace(S.SearchText, S.ReplaceText, Options);
}

// Follows the same rules as SearchPlain, but Find both locates and selects the match, so the
// selection is read back from the editor afterwards.
int32_t SearchHtml(THtmlEditor& Html, const TfwTextSearch& S, TfwConfirmReplaceDialog& Confirm) {
  const bool Replacing = S.Replace && !Html.ReadOnly();
  bool Ask = S.Prompt;
  int32_t Found = 0, Replaced = 0;
  while (Html.Find(S.SearchText, S.CaseSensitive, S.Backwards)) {
    ++Found;
    if (!Replacing) break;
    // Read before the replacement changes the selection; the prompt and the backwards step below
    // both need the start of the match.
    const int32_t Start = Html.SelStart();
    if (Ask) {
      // Passes the selected text rather than the search text, so the question carries the match in
      // the document's own case.
      const TModalResult Answer = AskReplace(Confirm, Html, Html.PositionRect(Start), Html.SelText());
      if (Answer == mrNo) continue;
      if (Answer != mrYes && Answer != mrYesToAll) break;
      if (Answer == mrYesToAll) Ask = false;
    }
    // Escaped because the editor takes markup here: a replacement such as "<b>" must go in as
    // those three characters, not as a tag.
    Html.InsertHtml(HtmlEscape(S.ReplaceText));
    ++Replaced;
    // Puts the caret before the inserted text, so a backwards search cannot match inside its own
    // replacement.
    if (S.Backwards) Html.SetSelection(Start, 0);
    // Same rule as in SearchPlain: a single replace ends here unless Yes to all has just cleared
    // Ask.
    if (!S.ReplaceAll && Ask == S.Prompt) break;
  }
  return Replacing ? Replaced : Found;
}

// Works on single UTF-16 units, so a character stored as a surrogate pair is not a word character
// and ends the word.
bool IsWordChar(char16_t C) { return C == u'_' || u_isalnum(C); }

void TraceFor(std::u16string_view Prefix, const TObject* Target) {
  // Every idle pass comes here: nothing is formatted while no one listens.
  if (!DebugTraceListening()) return;
  std::u16string Line(Prefix);
  if (Target != nullptr) Line += Target->ClassName();
  DebuggerOutput(Line);
}

// Derived classes match as well, and nullptr fails every cast, so no focus means not searchable.
bool Searchable(const TObject* Target) {
  return dynamic_cast<const TEdit*>(Target) != nullptr || dynamic_cast<const TMemo*>(Target) != nullptr ||
         dynamic_cast<const TCodeEdit*>(Target) != nullptr || dynamic_cast<const THtmlEditor*>(Target) != nullptr;
}

// Ignores the read-only state, unlike SearchTargetEnabled; the plain search actions are enabled by
// this rule.
bool HoldsText(const TObject* Target) {
  if (auto* Edit = dynamic_cast<const TEdit*>(Target)) return !Edit->Text().empty();
  if (auto* Memo = dynamic_cast<const TMemo*>(Target)) return !Memo->Text().empty();
  if (auto* Code = dynamic_cast<const TCodeEdit*>(Target)) return !CodeEmpty(*Code);
  if (auto* Html = dynamic_cast<const THtmlEditor*>(Target)) return !Html->IsEmpty();
  return false;
}

}  // namespace

TWinControl* FocusedControl() {
  // Checked first so that the screen is not asked for when there is no application.
  if (!ApplicationExists()) return nullptr;
  TCustomForm* Form = Screen().ActiveForm();
  return Form != nullptr ? Form->ActiveControl() : nullptr;
}

// The first kind that matches decides, so the order of the tests matters. Nothing matching, or
// nullptr, means disabled.
bool SearchTargetEnabled(const TObject* Control) {
  if (Control == nullptr) return false;
  // The editors set's memo stands for the inner memo of a memo editor, enabled whatever its text and
  // state; its data-aware twins and the framework's text editors derived from it included.
  if (dynamic_cast<const TMemoEdit*>(Control) != nullptr) return true;
  // Edits and memos, data-aware ones included: not read-only, with text.
  if (auto* Edit = dynamic_cast<const TEdit*>(Control)) return !ReadOnlyOf(*Edit) && !Edit->Text().empty();
  if (auto* Memo = dynamic_cast<const TMemo*>(Control)) return !ReadOnlyOf(*Memo) && !Memo->Text().empty();
  // An HTML editor with text, read-only or not (which also covers the data-aware one that is not).
  if (auto* Html = dynamic_cast<const THtmlEditor*>(Control)) return !Html->IsEmpty();
  if (auto* Code = dynamic_cast<const TCodeEdit*>(Control)) return !ReadOnlyOf(*Code) && !CodeEmpty(*Code);
  return false;
}

int32_t SearchControl(TWinControl& Control, const TfwTextSearch& Search, TfwConfirmReplaceDialog& Confirm) {
  // Stops an empty search here, before it reaches the editors' own search functions.
  if (Search.SearchText.empty()) return 0;
  if (auto* Edit = dynamic_cast<TEdit*>(&Control)) return SearchPlain(TPlainTarget(*Edit), Search, Confirm);
  if (auto* Memo = dynamic_cast<TMemo*>(&Control)) return SearchPlain(TPlainTarget(*Memo), Search, Confirm);
  if (auto* Code = dynamic_cast<TCodeEdit*>(&Control)) return SearchCode(*Code, Search, Confirm);
  if (auto* Html = dynamic_cast<THtmlEditor*>(&Control)) return SearchHtml(*Html, Search, Confirm);
  return 0;
}

// ---- TSearchAction ----

TSearchAction::TSearchAction(TComponent* AOwner) : TAction(AOwner) {
  // Both handlers look up the focus when they run, since it can move between an update and an
  // execution. The virtual calls happen then too, not during construction, so the overrides of
  // derived actions are used.
  OnUpdate = [this](TObject*) {
    TWinControl* Target = FocusedControl();
    if (HandlesTarget(Target)) UpdateTarget(Target);
  };
  OnExecute = [this](TObject*) {
    TWinControl* Target = FocusedControl();
    if (HandlesTarget(Target)) ExecuteTarget(Target);
  };
}

// Only ever switches the action off; switching it on is left to UpdateTarget, which runs when this
// answers true.
bool TSearchAction::HandlesTarget(TObject* Target) {
  const bool Result = Searchable(Target);
  if (!Result) SetEnabled(false);
  return Result;
}

void TSearchAction::UpdateTarget(TObject* Target) { SetEnabled(HoldsText(Target)); }

void TSearchAction::RunSearch(TWinControl& Target, const TfwTextSearch& Search) {
  // Needed even for a plain find, because SearchControl takes the dialog by reference. It is made
  // once, with this action as its owner.
  if (FConfirm == nullptr) FConfirm = Make<TfwConfirmReplaceDialog>(this);
  const int32_t Count = SearchControl(Target, Search, *FConfirm);
  // Only a find reports that nothing was found; a replace that changed nothing ends silently.
  if (Count == 0 && !Search.Replace) {
    MessageDlg(FormatValues(STextNotFound, Search.SearchText), mtInformation, TMsgDlgButtons{mbOK});
  }
}

// A selection that spans lines is never used. Code editors and plain controls then fall back to
// the word at the caret, while an HTML editor gives an empty string.
std::u16string TSearchAction::PresetText(TWinControl& Target) {
  std::u16string Text, Selected;
  int32_t Caret = 0;
  if (auto* Code = dynamic_cast<TCodeEdit*>(&Target)) {
    Selected = Code->SelText();
    if (!Selected.empty() && Selected.find(u'\n') == std::u16string::npos) return Selected;
    return Code->WordAtCaret();
  }
  if (auto* Html = dynamic_cast<THtmlEditor*>(&Target)) {
    Selected = Html->SelText();
    return Selected.find(u'\n') == std::u16string::npos ? Selected : std::u16string();
  }
  if (auto* Edit = dynamic_cast<TEdit*>(&Target)) {
    Selected = Edit->SelText();
    Text = Edit->Text();
    Caret = Edit->SelStart();
  } else if (auto* Memo = dynamic_cast<TMemo*>(&Target)) {
    Selected = Memo->SelText();
    Text = Memo->Text();
    Caret = Memo->SelStart();
  }
  if (!Selected.empty() && Selected.find(u'\n') == std::u16string::npos) return Selected;
  // Widens from the caret in both directions while word characters follow. In "foo bar_1" with the
  // caret at 5, First becomes 4 and Last 9, giving "bar_1". With no word character on either side
  // the result is empty. Caret must lie within the text, as the indexing below relies on it.
  size_t First = static_cast<size_t>(Caret), Last = First;
  while (First > 0 && IsWordChar(Text[First - 1])) --First;
  while (Last < Text.size() && IsWordChar(Text[Last])) ++Last;
  return Text.substr(First, Last - First);
}

// ---- TSearchFind ----

TfwFindDialog& TSearchFind::Dialog() {
  if (FDialog == nullptr) FDialog = Make<TfwFindDialog>(this);
  return *FDialog;
}

void TSearchFind::ExecuteTarget(TObject* Target) {
  auto* Control = dynamic_cast<TWinControl*>(Target);
  if (Control == nullptr) return;
  TfwFindDialog& D = Dialog();
  // With an empty preset the dialog keeps the text it already holds.
  if (std::u16string Preset = PresetText(*Control); !Preset.empty()) D.SetSearchText(Preset);
  // Leaving here keeps the earlier FSearch, so a cancelled dialog does not change what find next
  // repeats.
  if (D.ShowModal() != mrOk || D.SearchText().empty()) return;
  // Starts from the defaults, so Replace, ReplaceAll and Prompt are off for a find.
  FSearch = TfwTextSearch{};
  FSearch.SearchText = D.SearchText();
  FSearch.CaseSensitive = D.CaseSensitive();
  FSearch.Backwards = D.SearchBackwards();
  RunSearch(*Control, FSearch);
}

// Repeats the stored search with its direction: after a backwards find, the next match is the one
// before the selection.
void TSearchFind::FindNext(TWinControl& Target) {
  if (FSearch.SearchText.empty()) {
    ExecuteTarget(&Target);
    return;
  }
  RunSearch(Target, FSearch);
}

// ---- TSearchFindNext ----

void TSearchFindNext::SetSearchFind(TSearchFind* Value) {
  // Setting the same action again must not cancel and renew its notification.
  if (FSearchFind == Value) return;
  if (FSearchFind != nullptr) FSearchFind->RemoveFreeNotification(this);
  FSearchFind = Value;
  // Asks to be told when the find action is destroyed; Notification then clears the pointer, which
  // would otherwise dangle.
  if (Value != nullptr) Value->FreeNotification(this);
}

void TSearchFindNext::Notification(TComponent* AComponent, TOperation Operation) {
  TSearchAction::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSearchFind) FSearchFind = nullptr;
}

// Without a find action there is nothing to repeat, so the text in the target is not even looked
// at.
void TSearchFindNext::UpdateTarget(TObject* Target) {
  if (FSearchFind == nullptr) {
    SetEnabled(false);
    return;
  }
  TSearchAction::UpdateTarget(Target);
}

void TSearchFindNext::ExecuteTarget(TObject* Target) {
  auto* Control = dynamic_cast<TWinControl*>(Target);
  // The search runs inside the find action, with its stored search and its confirm dialog; this
  // action's own FSearch stays empty.
  if (Control != nullptr && FSearchFind != nullptr) FSearchFind->FindNext(*Control);
}

// ---- TSearchReplace ----

TfwReplaceDialog& TSearchReplace::Dialog() {
  if (FDialog == nullptr) FDialog = Make<TfwReplaceDialog>(this);
  return *FDialog;
}

void TSearchReplace::ExecuteTarget(TObject* Target) {
  auto* Control = dynamic_cast<TWinControl*>(Target);
  if (Control == nullptr) return;
  TfwReplaceDialog& D = Dialog();
  if (std::u16string Preset = PresetText(*Control); !Preset.empty()) D.SetSearchText(Preset);
  if (D.ShowModal() != mrOk || D.SearchText().empty()) return;
  // Belongs to this action alone, so a replace does not change what find next repeats.
  FSearch = TfwTextSearch{};
  FSearch.SearchText = D.SearchText();
  FSearch.ReplaceText = D.ReplaceText();
  FSearch.CaseSensitive = D.CaseSensitive();
  FSearch.Backwards = D.SearchBackwards();
  FSearch.Replace = true;
  FSearch.ReplaceAll = D.ReplaceAllCheckBox->Checked();
  FSearch.Prompt = D.PromptOnReplaceCheckBox->Checked();
  RunSearch(*Control, FSearch);
}

// ---- TfwSearchFind ----

bool TfwSearchFind::HandlesTarget(TObject*) {
  TWinControl* Focused = FocusedControl();
  // TargetIsCorrectClass is given the focused control, so it must not be null by then; the test
  // order ensures that.
  const bool Result = Focused != nullptr && TargetIsCorrectClass(Focused);
  SetEnabled(Result);
  return Result;
}

void TfwSearchFind::UpdateTarget(TObject* Target) {
  TraceFor(u"TfwSearchFind.UpdateTarget for ", Target);
  SetEnabled(SearchTargetEnabled(Target));
}

bool TfwSearchFind::TargetIsCorrectClass(TObject* Target) {
  TraceFor(u"TfwSearchFind.TargetIsCorrectClass for ", Target);
  return SearchTargetEnabled(Target);
}

// ---- TfwSearchReplace ----

bool TfwSearchReplace::HandlesTarget(TObject*) {
  // Sets the state both ways, unlike the base method, which only disables. A null focus answers
  // false.
  const bool Result = SearchTargetEnabled(FocusedControl());
  SetEnabled(Result);
  return Result;
}

void TfwSearchReplace::UpdateTarget(TObject* Target) {
  TraceFor(u"TfwSearchReplace.UpdateTarget for ", Target);
  SetEnabled(SearchTargetEnabled(Target));
}

// ---- TfwSystemActionList ----

TfwSystemActionList::TfwSystemActionList(TComponent* aOwner) : TActionList(aOwner) {
  FImages = ImageResources().ToolbarImages;
  // The actions are created with this list as owner; the public pointers only give access to them.
  SearchFind = Make<TfwSearchFind>(this);
  SearchFind->SetCaption(u"&Find");
  SearchFind->SetHint(u"");
  SearchFind->SetImageIndex(28);
  SearchFind->SetActionList(this);
  // Keeps the base class rule, so it is also enabled in a read-only edit that holds text, where
  // SearchFind is disabled.
  SearchFindNext = Make<TSearchFindNext>(this);
  SearchFindNext->SetCaption(u"Find &Next");
  SearchFindNext->SetImageIndex(28);
  // SearchFind must exist by this point, since its stored search is what F3 repeats.
  SearchFindNext->SetSearchFind(SearchFind);
  SearchFindNext->SetShortCut(VK_F3);
  SearchFindNext->SetActionList(this);
  SearchReplace = Make<TfwSearchReplace>(this);
  SearchReplace->SetCaption(u"Replace");
  SearchReplace->SetImageIndex(64);
  SearchReplace->SetEnabled(true);
  SearchReplace->SetActionList(this);
}

TfwSystemActionList::~TfwSystemActionList() {
  // Another list may be created directly; destroying that one must leave the shared pointer alone.
  if (GSystemActionList == this) GSystemActionList = nullptr;
}

TfwSystemActionList& SystemActionList() {
  if (GSystemActionList == nullptr) {
    // The owner is chosen once, when the list is made. If that happens before there is a main
    // form, the list stays with the application even after one appears.
    TComponent* Owner = Application().MainForm();
    if (Owner == nullptr) Owner = &Application();
    GSystemActionList = Make<TfwSystemActionList>(Owner);
  }
  return *GSystemActionList;
}

}  // namespace kvr
