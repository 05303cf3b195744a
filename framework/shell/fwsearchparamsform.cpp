/*
 * Turns a statement holding prompt tokens into a window of inputs, and the answers back into a
 * plain statement. Execute drops the inputs of the previous statement, lets BuildInputs make one
 * control per distinct prompt, shows the window modally and hands over to FillTokens, which swaps
 * the tokens for the answers. The two halves meet only through the key of group and prompt name
 * kept in FInputs, so BuildInputs and InputFor must derive that key from a token in the same way.
 * Statement, inputs and answer lists are members of one shared window, so each Execute replaces
 * those of the one before.
 */
#include "framework/shell/fwsearchparamsform.h"

#include <cmath>

#include "engine/base/kvrstredit.h"
#include "engine/base/kvrstring.h"
#include "engine/components/kvrcompliterals.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/fwgridsearches.h"
#include "framework/controls/fwtextcombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwservices.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/shell/fwresources.h"
#include "platform/component/cmpcomponent.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"

namespace kvr {

namespace {

// ControlsHeight starts at the empty height and grows by the input height for each control: three
// inputs make 140 + 3 * 40 = 260.
constexpr int32_t SearchFormEmptyHeight = 140;
constexpr int32_t SearchFormInputHeight = 40;
constexpr int32_t SearchFormStep = 100;
constexpr TColor SearchStatusColor = 14670773;
constexpr TColor SearchTypesColor = 11984069;
constexpr char16_t SearchPickHint[] = u"Pick a record from the list ";

// Inputs of one group share a class, so that a name asked twice under one group reuses its input.
enum TSearchInputGroup : int32_t { sigPicker, sigTextList, sigText, sigNumber, sigChoice };

// The slot is handed out by reference so that the constructor can fill it and the destructor can
// empty it; being a local static, it exists from the first call on.
TfwWHERESQLParsingForm*& GSearchParamsForm() {
  static TfwWHERESQLParsingForm* Form = nullptr;
  return Form;
}

// A plain substring test, exact in case, that lets BuildInputs skip the token scan for kinds the
// statement does not mention.
bool HasSearchOpener(std::u16string_view aText, std::u16string_view aOpener) {
  return aText.find(aOpener) != std::u16string_view::npos;
}

std::u16string TrimmedText(std::u16string_view aText) {
  return std::u16string(Trim(aText));
}

// The link field of a "[LUTypes field, table]" argument; empty when either part is missing.
std::u16string TypesLinkField(const std::u16string& aArgument, std::u16string* aTable = nullptr) {
  // "Kind, Orders" answers "Kind" and sets the table to "Orders"; "Kind" alone answers empty text.
  // Parts after the second are ignored, and aTable is written even when the answer is empty.
  const std::vector<std::u16string_view> Parts = SplitOn(aArgument, u',');
  const std::u16string Field = Parts.size() > 0 ? TrimmedText(Parts[0]) : std::u16string();
  const std::u16string Table = Parts.size() > 1 ? TrimmedText(Parts[1]) : std::u16string();
  if (aTable != nullptr) *aTable = Table;
  return Field.empty() || Table.empty() ? std::u16string() : Field;
}

// A typed text as it goes into the statement: inside the author's literal with its quotes doubled;
// outside one as a literal of its own, so that typed text can never become SQL.
std::u16string SearchTextValue(const std::u16string& aText, bool aInLiteral) {
  // Typed O'Brien becomes O''Brien inside the author's quotes, which then still close where the
  // author closed them. The caller learns from the token replacement whether the token stands in a
  // literal.
  return aInLiteral ? ReplaceAllStr(aText, u"'", u"''", false) : TKVRSQLLiterals::QuotedSQLStr(aText);
}

// The first row of the list, past the blank item that stands for none.
void SelectFirstRow(TfwComboBox& aCombo) {
  // When every row is blank, or there are none, the combo's selection is left as it was.
  for (int32_t I = 0; I < aCombo.Items().Count(); ++I)
    if (!Trim(aCombo.Items().Strings(I)).empty()) {
      aCombo.SetItemIndex(I);
      return;
    }
}

std::u16string SearchDateValue(const TDateEdit* aPicker) {
  // The floor cuts the time of day, so 45000.75 counts as day 45000; a missing picker counts as
  // day 0. The value brings its own quotes and blanks, so a date token belongs outside a literal.
  const double Day = aPicker != nullptr ? std::floor(aPicker->Date()) : 0;
  return u" '" + TKVRSQLLiterals::DateToSQLStr(Day) + u"' ";
}

}  // namespace

TfwWHERESQLParsingForm::TfwWHERESQLParsingForm(TComponent* AOwner) : TfwForm(AOwner, u"") {
  // Registered before the controls are made, so that a call to Global() during that work finds
  // this window instead of making a second one.
  GSearchParamsForm() = this;
  CreateGUIOnce();
  SetBorderIcons(TBorderIcons{biSystemMenu});
  // The qualified name calls TForm's own SetPosition directly, whatever TfwForm declares under
  // that name.
  TForm::SetPosition(poDesktopCenter);
  SetCaption(u"Database Search Form");
  SetWidth(420);
  SetHeight(SearchFormEmptyHeight);
  SetFormStyle(fsStayOnTop);
  if (MainToolbar != nullptr) MainToolbar->SetVisible(false);
}

TfwWHERESQLParsingForm::~TfwWHERESQLParsingForm() {
  // Only the registered window empties the slot; destroying another instance leaves it alone.
  // Afterwards Global() makes a new window instead of returning a dangling pointer.
  if (GSearchParamsForm() == this) GSearchParamsForm() = nullptr;
}

TfwWHERESQLParsingForm* TfwWHERESQLParsingForm::Global() {
  // The result of Make is not needed, because the constructor enters the window in the slot
  // itself.
  if (GSearchParamsForm() == nullptr) Make<TfwWHERESQLParsingForm>(&Application());
  return GSearchParamsForm();
}

void TfwWHERESQLParsingForm::CreateGUI() {
  TfwForm::CreateGUI();
  LayoutControl = Make<TLayoutControl>(this);
  LayoutControl->SetName(u"SearchLayoutControl");
  LayoutControl->SetParent(this);
  LayoutControl->SetAlign(alClient);
  SearchFieldsHolder = LayoutControl->Root()->CreateGroup(u"SearchFieldsHolder");
  SearchFieldsHolder->SetAlignHorz(ahClient);
  SearchFieldsHolder->SetAlignVert(avClient);
  SearchFieldsHolder->SetShowCaption(false);
  SearchFieldsHolder->SetHidden(true);
  SearchButton = Make<TButton>(this);
  SearchButton->SetName(u"SearchButton");
  SearchButton->SetCaption(u"Run Search");
  SearchButton->SetHeight(36);
  SearchButton->SetTabOrder(1);
  // This flag is all that tells a run search from a dismissed window: Execute clears it before
  // asking and reads it after ShowModal returns, so it has to be set before Close.
  SearchButton->OnClick = [this](TObject*) {
    SearchCompleted = true;
    Close();
  };
  // The button's layout item is kept because Execute moves it behind the inputs after each
  // rebuild; the button itself outlives them.
  FSearchButtonItem = SearchFieldsHolder->CreateItem(SearchButton);
  FSearchButtonItem->SetShowCaption(false);
  FSearchButtonItem->SetAlignHorz(ahClient);
  FSearchButtonItem->SetAlignVert(avBottom);
}

void TfwWHERESQLParsingForm::FreeInputs() {
  // From the last made to the first: the layout items go with their controls.
  while (!FInputs.empty()) {
    TControl* C = FInputs.back().Control;
    // The entry leaves the list before its control is freed, so FInputs never holds a pointer to a
    // freed control.
    FInputs.pop_back();
    // The date pickers are made outside AddInput and have their own pointers, through which they
    // are freed below; the test keeps them from being freed twice should one ever be listed.
    if (C != MinDatePicker && C != MaxDatePicker) C->Free();
  }
  if (MaxDatePicker != nullptr) MaxDatePicker->Free();
  if (MinDatePicker != nullptr) MinDatePicker->Free();
  // Execute tests these pointers to decide whether to ask at all, and FillTokens reads dates
  // through them, so they must not survive the controls.
  MinDatePicker = nullptr;
  MaxDatePicker = nullptr;
  // Without this reset the window would grow with every search, since adding an input only ever
  // increases the height.
  ControlsHeight = SearchFormEmptyHeight;
  SetHeight(SearchFormEmptyHeight);
}

TControl* TfwWHERESQLParsingForm::FindInput(int32_t aGroup, const std::u16string& aPrompt) const {
  // The prompt is compared without regard to case, so prompts that differ only in case share one
  // input and one answer. The group must match too: a text and a number prompt of the same name
  // get separate inputs.
  for (const TInput& I : FInputs)
    if (I.Group == aGroup && SameTextNoLocale(I.Prompt, aPrompt)) return I.Control;
  return nullptr;
}

std::u16string TfwWHERESQLParsingForm::UniqueInputName(const std::u16string& aPrompt) const {
  // A prompt is free text; the component name keeps only what a name may hold.
  std::u16string Base;
  // "Order No. 2" becomes "OrderNo2"; letters outside A to Z are dropped as well.
  for (char16_t C : aPrompt)
    if ((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'_')
      Base += C;
  // A name may be neither empty nor start with a digit: "2nd" becomes "Input2nd", and a prompt of
  // punctuation alone becomes "Input".
  if (Base.empty() || (Base[0] >= u'0' && Base[0] <= u'9')) Base = u"Input" + Base;
  std::u16string Name = Base;
  // The number is appended to the base and not to the previous try: with "Name" taken come
  // "Name1", then "Name2". The search covers the components this window owns, not just the inputs.
  for (int32_t N = 1; FindComponent(Name) != nullptr; ++N) Name = Base + IntToStr(N);
  return Name;
}

TControl* TfwWHERESQLParsingForm::AddInput(int32_t aGroup, const std::u16string& aPrompt,
                                           const std::u16string& aCaption,
                                           const std::function<TControl*()>& aMake, int32_t aHeight) {
  // The first token with a key decides caption, list and look. For later ones aMake is not run, so
  // no second control is made.
  if (TControl* Found = FindInput(aGroup, aPrompt)) return Found;
  TControl* Control = aMake();
  Control->SetName(UniqueInputName(aPrompt));
  // A height of 0 leaves the control at its own height.
  if (aHeight > 0) Control->SetHeight(aHeight);
  // Listed before the layout item is made, so that FreeInputs can still free the control if a
  // later step throws.
  FInputs.push_back({aGroup, aPrompt, Control});
  TLayoutItem* Item = SearchFieldsHolder->CreateItem(Control);
  Item->SetCaption(aCaption);
  Item->SetCaptionPosition(cpTop);
  Item->SetAlignHorz(ahClient);
  ControlsHeight += SearchFormInputHeight;
  return Control;
}

TControl* TfwWHERESQLParsingForm::InputFor(std::u16string_view aOpener,
                                           const std::u16string& aArgument) const {
  // This chain mirrors the keys used in BuildInputs, default names included; a change on one side
  // alone leaves the token without its answer. The "Status" suffix keeps the status picker of a
  // table apart from the record picker of the same table, as both are in the picker group.
  if (aOpener == u"[LUStatus ")
    return FindInput(sigPicker, SearchPromptName(TrimmedText(aArgument), {}) + u"Status");
  if (aOpener == u"[LUTypes ") return FindInput(sigPicker, SearchPromptName(TypesLinkField(aArgument), {}));
  if (aOpener == u"[LUSTR")
    return FindInput(sigTextList, SearchPromptName(TrimmedText(aArgument), u"PickValue"));
  if (aOpener == u"[STR") return FindInput(sigText, SearchPromptName(aArgument, u"EnterText"));
  if (aOpener == u"[NUM") return FindInput(sigNumber, SearchPromptName(aArgument, u"EnterNumber"));
  if (aOpener == u"[BOOL") return FindInput(sigChoice, SearchPromptName(aArgument, u"TrueOrFalse"));
  // These kinds share one key, so [EO Orders] takes its answer from the picker that [BO Orders]
  // built.
  if (aOpener == u"[BO " || aOpener == u"[EO " || aOpener == u"[LU ")
    return FindInput(sigPicker, SearchPromptName(TrimmedText(aArgument), {}));
  return nullptr;
}

// The order of the blocks sets the order of inputs in the window: status and types pickers first,
// true/false choices last, wherever their tokens stand in the statement.
void TfwWHERESQLParsingForm::BuildInputs() {
  const std::u16string& S = SQLWhereString;
  const bool ShowHints = SystemSettings().ApplicationShowHint;
  // Returns a maker for AddInput to run. Statement and colour are captured by value because they
  // are parameters of this lambda, gone by the time the maker runs; the hint setting is captured
  // by reference, as AddInput runs the maker before BuildInputs returns.
  auto Picker = [&](const std::u16string& aSQL, TColor aColor) {
    return [&, aSQL, aColor]() -> TControl* {
      auto* Combo = Make<TfwComboBox>(this, aSQL);
      Combo->SetColor(aColor);
      Combo->SetHint(SearchPickHint);
      Combo->SetShowHint(ShowHints);
      SelectFirstRow(*Combo);
      return Combo;
    };
  };
  if (HasSearchOpener(S, u"[LUSta"))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[LUStatus ")) {
      const std::u16string Table = TrimmedText(T.Argument);
      // A token that names no table has nothing to list, so it gets no input.
      if (Table.empty()) continue;
      const std::u16string SQL = u" SELECT Name, ID FROM \"Status\" WHERE UPPER(LinkTable) = UPPER(" +
                                 TKVRSQLLiterals::QuotedSQLStr(Table) + u") ORDER BY FullName";
      AddInput(sigPicker, SearchPromptName(Table, {}) + u"Status", u"Pick Status",
               Picker(SQL, SearchStatusColor));
    }
  if (HasSearchOpener(S, u"[LUTy"))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[LUTypes ")) {
      std::u16string Table;
      const std::u16string Field = TypesLinkField(T.Argument, &Table);
      if (Field.empty()) {
        ShowMessage(
            u"SQL not correctly formated for \"Types\" look-up list\rSQL should be in the format: [LUTypes "
            u"<linkfield>, "
            u"<linktable>]");
        // Leaves the loop, so the message appears once even if more malformed tokens follow; the
        // other kinds of inputs are still built.
        break;
      }
      const std::u16string SQL = u" SELECT Name, ID FROM \"Types\" WHERE UPPER(LinkField) = UPPER(" +
                                 TKVRSQLLiterals::QuotedSQLStr(Field) + u") AND UPPER(LinkTable) = UPPER(" +
                                 TKVRSQLLiterals::QuotedSQLStr(Table) + u") ORDER BY Name";
      AddInput(sigPicker, SearchPromptName(Field, {}), u"Pick " + Field, Picker(SQL, SearchTypesColor));
    }
  if (HasSearchOpener(S, u"[LUSTR"))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[LUSTR")) {
      const std::u16string Resource = TrimmedText(T.Argument);
      if (Resource.empty()) continue;
      AddInput(sigTextList, SearchPromptName(Resource, u"PickValue"), Resource, [&]() -> TControl* {
        auto* Combo = Make<TfwSearchableTextCombo>(this, Resource, false);
        Combo->SetColor(clWhite);
        Combo->SetHint(u"Pick text from the list ");
        Combo->SetShowHint(ShowHints);
        return Combo;
      });
    }
  // There is at most one picker for each bound, shared by all its tokens and preset to today. It
  // bypasses AddInput, so it counts its own height here and Execute has to test for it separately
  // from FInputs.
  auto AddDate = [&](TDateEdit*& aPicker, const std::u16string& aName, const std::u16string& aCaption) {
    aPicker = Make<TDateEdit>(this);
    aPicker->SetName(aName);
    aPicker->GoToday();
    TLayoutItem* Item = SearchFieldsHolder->CreateItem(aPicker);
    Item->SetCaption(aCaption);
    Item->SetCaptionPosition(cpTop);
    Item->SetAlignHorz(ahClient);
    ControlsHeight += SearchFormInputHeight;
  };
  if (HasSearchOpener(S, u"[MinDate")) AddDate(MinDatePicker, u"MinDatePicker", u"Enter Minimum Date");
  if (HasSearchOpener(S, u"[MaxDate")) AddDate(MaxDatePicker, u"MaxDatePicker", u"Enter Maximum Date");
  if (HasSearchOpener(S, u"[STR"))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[STR")) {
      // The default name has to equal the one InputFor passes for this opener, or FillTokens would
      // not find the input again.
      const std::u16string Name = SearchPromptName(T.Argument, u"EnterText");
      AddInput(sigText, Name, Name, [&]() -> TControl* {
        auto* Edit = Make<TTextEdit>(this);
        Edit->SetText({});
        Edit->SetHint(u"Enter search text here");
        Edit->SetShowHint(ShowHints);
        return Edit;
      });
    }
  if (HasSearchOpener(S, u"[NUM"))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[NUM")) {
      const std::u16string Name = SearchPromptName(T.Argument, u"EnterNumber");
      AddInput(sigNumber, Name, Name, [&]() -> TControl* {
        auto* Edit = Make<TTextEdit>(this);
        Edit->SetText({});
        // Digits, a sign and a decimal point only; pasted text is checked again when filled in.
        Edit->OnKeyPress = [](TObject*, char16_t& Key) {
          // Codes below the blank, such as backspace, pass so that editing works; a key set to 0
          // is dropped. Position is not checked, so "1-2" can be typed and is caught by
          // FillTokens.
          if (Key >= u' ' && !(Key >= u'0' && Key <= u'9') && Key != u'-' && Key != u'.') Key = 0;
        };
        Edit->SetHint(u"Enter a number here");
        Edit->SetShowHint(ShowHints);
        return Edit;
      });
    }
  if (HasSearchOpener(S, u"[BO "))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[BO ")) {
      const std::u16string Table = TrimmedText(T.Argument);
      if (Table.empty()) continue;
      AddInput(sigPicker, SearchPromptName(Table, {}), Table, [&]() -> TControl* {
        // The list reports a table without a list script; the picker then stays empty.
        const std::u16string ListSQL = BusObjList().ListScript(Table);
        TfwBusinessObject* BO = ListSQL.empty() ? nullptr : BusObjByName(Table);
        auto* Combo = Make<TfwListScriptCombo>(this, ListSQL,
                                               BO != nullptr ? TfwListScriptCombo::NameFieldOf(*BO) : u"");
        Combo->SetHint(SearchPickHint);
        Combo->SetShowHint(ShowHints);
        SelectFirstRow(*Combo);
        return Combo;
      });
    }
  // The blank in the opener keeps [LUStatus, [LUTypes and [LUSTR out of this block.
  if (HasSearchOpener(S, u"[LU "))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[LU ")) {
      const std::u16string Resource = TrimmedText(T.Argument);
      if (Resource.empty()) continue;
      AddInput(sigPicker, SearchPromptName(Resource, {}), Resource,
               Picker(ResByName(Resource)->SQLStr, clWhite));
    }
  if (HasSearchOpener(S, u"[BOOL"))
    for (const TfwSearchToken& T : SearchTokensOf(S, u"[BOOL")) {
      const std::u16string Name = SearchPromptName(T.Argument, u"TrueOrFalse");
      AddInput(
          sigChoice, Name, Name,
          [&]() -> TControl* {
            auto* Choice = Make<TRadioGroup>(this);
            Choice->SetCaption({});
            Choice->SetColumns(2);
            // FillTokens reads item 0 as true, so this order carries meaning. True is preselected,
            // which leaves no undecided state.
            Choice->Items().Add(u"True");
            Choice->Items().Add(u"False");
            Choice->SetItemIndex(0);
            Choice->SetHint(u"select whether this field is true or false");
            Choice->SetShowHint(ShowHints);
            return Choice;
          },
          50);
    }
}

void TfwWHERESQLParsingForm::ShowAwayFromForeground() {
  Show();
  // The window is already shown at this point because the overlap test needs it at its real place
  // on screen. Closing it here does not count as an answer, since the flag is changed by the
  // button alone.
  MovesMade = 0;
  // Each step goes up and left; it stops at the screen's edge and after a bounded number of steps.
  while (OverlapsForegroundWindow() && MovesMade < fwSearchFormMaxMoves && Left() >= SearchFormStep &&
         Top() >= SearchFormStep) {
    // From Left 350 and Top 250 the steps lead to 250/150 and 150/50, where the loop ends because
    // Top is below 100. As a step needs at least 100 on both sides, neither coordinate turns
    // negative.
    SetBounds(Left() - SearchFormStep, Top() - SearchFormStep, Width(), Height());
    ++MovesMade;
    Close();
    Show();
  }
  // Closed again so that ShowModal in Execute starts from a hidden window.
  Close();
}

std::u16string TfwWHERESQLParsingForm::Execute(const std::u16string& aSQL,
                                               const std::u16string& aSearchTitle) {
  // Starts as completed, so a statement without inputs, for example one with only [CurrentUser],
  // is filled in at once and no window appears.
  SearchCompleted = true;
  SetCaption(u"Database Search Form: " + aSearchTitle);
  LayoutControl->BeginUpdate();
  try {
    // The old inputs must go first; otherwise FindInput would reuse a control of the previous
    // statement, with its old list and answer.
    FreeInputs();
    SQLWhereString = aSQL + u"   ";
    BuildInputs();
    // The inputs go above the button.
    FSearchButtonItem->Move(SearchFieldsHolder);
  } catch (...) {
    // EndUpdate must match BeginUpdate on the failure path too, or the layout would stay frozen
    // for later searches.
    LayoutControl->EndUpdate();
    throw;
  }
  LayoutControl->EndUpdate();
  SetHeight(ControlsHeight);
  if (!FInputs.empty() || MinDatePicker != nullptr || MaxDatePicker != nullptr) {
    // Cleared only now that the user is really asked, so that closing the window in any other way
    // than Run Search gives empty text.
    SearchCompleted = false;
    ShowAwayFromForeground();
    ShowModal();
  }
  return SearchCompleted ? FillTokens() : std::u16string();
}

// Works through the tokens kind by kind, each pass on the result of the last. The answer lists
// therefore follow the order of the passes and not that of the statement, and a prompt used by two
// tokens is recorded twice.
std::u16string TfwWHERESQLParsingForm::FillTokens() {
  FLatestParamsNames.clear();
  FLatestParamsValues.clear();
  // Name and value are added together, which keeps both lists equally long with matching
  // positions.
  auto Record = [this](const std::u16string& aName, const std::u16string& aValue) {
    FLatestParamsNames.push_back(aName);
    FLatestParamsValues.push_back(aValue);
  };
  // Without an input the result is empty text, so the token simply disappears from the statement.
  auto PickedID = [](TControl* aInput) {
    auto* Combo = dynamic_cast<TfwComboBox*>(aInput);
    return Combo != nullptr ? IntToStr(Combo->ID()) : std::u16string();
  };
  // A null input passes through the casts as null and ends in the empty text below.
  auto ShownText = [](TControl* aInput) {
    if (auto* Combo = dynamic_cast<TfwComboBox*>(aInput)) return Combo->Text();
    if (auto* Edit = dynamic_cast<TEdit*>(aInput)) return Edit->Text();
    if (auto* List = dynamic_cast<TfwSearchableTextCombo*>(aInput)) return List->Text();
    return std::u16string();
  };
  std::u16string S = SQLWhereString;
  for (const auto& [Opener, Picker, Name] : {std::tuple{u"[MinDate", MinDatePicker, u"MinDate"},
                                             std::tuple{u"[MaxDate", MaxDatePicker, u"MaxDate"}}) {
    // Plain copies, because a lambda cannot capture structured bindings before C++20.
    const TDateEdit* DatePicker = Picker;
    const std::u16string PromptLabel = Name;
    S = ReplaceEachSearchToken(S, Opener, [&](const std::u16string&, bool) {
      const std::u16string Value = SearchDateValue(DatePicker);
      Record(PromptLabel, Value);
      return Value;
    });
  }
  S = ReplaceEachSearchToken(S, u"[LUSTR", [&](const std::u16string& aArg, bool aInLiteral) {
    const std::u16string Text = ShownText(InputFor(u"[LUSTR", aArg));
    Record(u"Lookup String", Text);
    return SearchTextValue(Text, aInLiteral);
  });
  for (const auto& [Opener, Label] :
       {std::pair{u"[LUStatus ", u"Status Search"}, std::pair{u"[LUTypes ", u"Types Search"}}) {
    const std::u16string_view Kind = Opener;
    const std::u16string PromptLabel = Label;
    S = ReplaceEachSearchToken(S, Kind, [&](const std::u16string& aArg, bool) {
      TControl* Input = InputFor(Kind, aArg);
      // The answer list gets the text the user saw, while the statement gets the ID of the picked
      // row.
      Record(PromptLabel, ShownText(Input));
      return PickedID(Input);
    });
  }
  S = ReplaceEachSearchToken(S, u"[NUM", [&](const std::u16string& aArg, bool) {
    const std::u16string Text = TrimmedText(ShownText(InputFor(u"[NUM", aArg)));
    // Recorded as typed, even when NULL goes into the statement: "12" goes in unchanged, while
    // "1-2" or an empty input becomes NULL.
    Record(u"Number Search", Text);
    double Number = 0;
    // Only a number goes in; anything else would be SQL of the user's making.
    return TryStrToFloat(Text, Number) ? Text : std::u16string(u"NULL");
  });
  S = ReplaceEachSearchToken(S, u"[STR", [&](const std::u16string& aArg, bool aInLiteral) {
    const std::u16string Text = ShownText(InputFor(u"[STR", aArg));
    Record(u"Text Search", Text);
    return SearchTextValue(Text, aInLiteral);
  });
  // Needs no input: the ID comes from the database object. It is recorded once with an empty
  // value, however often the token occurs.
  if (HasSearchOpener(S, u"[CurrentUser]")) {
    S = ReplaceAllStr(S, u"[CurrentUser]", IntToStr(DBObject()->AuthorID()), false);
    Record(u"for Current User", u"");
  }
  S = ReplaceEachSearchToken(S, u"[BOOL", [&](const std::u16string& aArg, bool) {
    auto* Choice = dynamic_cast<TRadioGroup*>(InputFor(u"[BOOL", aArg));
    // A missing input counts as false, like the second choice.
    const std::u16string Value = Choice != nullptr && Choice->ItemIndex() == 0 ? u"true" : u"false";
    Record(u"True / False", Value);
    return Value;
  });
  for (const auto& [Opener, Label] :
       {std::pair{u"[EO ", u"Pick "}, std::pair{u"[BO ", u"Pick "}, std::pair{u"[LU ", u"Lookup "}}) {
    const std::u16string_view Kind = Opener;
    const std::u16string PromptLabel = Label;
    S = ReplaceEachSearchToken(S, Kind, [&](const std::u16string& aArg, bool) {
      TControl* Input = InputFor(Kind, aArg);
      Record(PromptLabel + TrimmedText(aArg), ShownText(Input));
      return PickedID(Input);
    });
  }
  return S;
}

void InstallSearchParamsForm() {
  // Only the hook is set here; the window itself is made when a search first asks for it.
  TokenHooks().SearchPromptForm = []() -> IfwSearchPromptForm* { return TfwWHERESQLParsingForm::Global(); };
}

}  // namespace kvr
