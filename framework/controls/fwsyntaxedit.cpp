/*
 * Gives a code editor its font, colours, pop-up menu, templates, completion list, search and
 * saving. The free functions hold the set-up that works on a plain TCodeEdit, and the editor class
 * calls them from its constructor and handlers. A key press goes to the editor's KeyDown first,
 * which takes Ctrl+S itself and offers other keys to the search block's action list. Find and
 * Replace both end in SearchStep, and the editor asks back through its replace-text event, which
 * the block answers with a modal dialog. The pop-up menu must exist before the search block and
 * the syntax add their items to it.
 */
#include "framework/controls/fwsyntaxedit.h"

#include "framework/controls/fwpopupmenus.h"
#include "framework/controls/fwtexttemplates.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchdialogs.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "engine/base/kvrstredit.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/ui/code/uicodehighlight.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uimenus.h"

#include <string_view>
#include <vector>

namespace kvr {

namespace {

// Image numbers handed to the menu items and search actions below.
constexpr int32_t PrintImage = 26;
constexpr int32_t FontSizeImage = 82;
constexpr int32_t SearchImage = 28;
constexpr int32_t ReplaceImage = 64;
constexpr int32_t SplitTagsImage = 236;

constexpr std::u16string_view SSplitTagsQuestion =
    u"Reformat HTML adding a line-feed between \">\" and \"<\" tags that currently run together?";

// Sets the colour of one kind of token, adding Style to what the highlighter has.
void Colour(TCodeHighlighter& aHighlighter, TCodeTokenKind aKind, TColor aColor, TFontStyles aStyle = {}) {
  // The attribute is changed in a local copy, so nothing takes effect until SetAttribute writes it
  // back. Styles are united with those already there, so a token that is italic beforehand and
  // gets fsBold ends up with both.
  TCodeAttribute A = aHighlighter.Attribute(aKind);
  A.Foreground = aColor;
  A.Style = A.Style + aStyle;
  aHighlighter.SetAttribute(aKind, A);
}

TCodeReplaceAction ReplaceActionOf(TModalResult aAnswer) {
  switch (aAnswer) {
    case mrYes: return craReplace;
    case mrNo: return craSkip;
    case mrYesToAll: return craReplaceAll;
    // Cancel and every other way of closing the dialog end the whole replace run, whereas No
    // passes over one match only.
    default: return craCancel;
  }
}

TShortCut Key(uint16_t aKey, TShiftState aShift = {}) { return ShortCut(aKey, aShift); }

}  // namespace

// Token kinds not named in a case keep the attributes the new highlighter came with.
TCodeHighlighter* NewSyntaxHighlighter(TComponent* aOwner, TfwSyntaxType aSyntaxType) {
  switch (aSyntaxType) {
    case stSQL: {
      auto* H = Make<TCodeHighlighter>(aOwner, hsSQL);
      Colour(*H, ctkComment, 0x008000);
      Colour(*H, ctkDataType, 0xFF6C6C);
      Colour(*H, ctkFunction, 0x808000, TFontStyles{fsBold});
      Colour(*H, ctkNumber, 0x0000FF);
      Colour(*H, ctkString, 0x0000FF);
      Colour(*H, ctkTableName, 0xFF0000);
      Colour(*H, ctkVariable, 0xFF6C6C);
      return H;
    }
    case stXML: {
      auto* H = Make<TCodeHighlighter>(aOwner, hsXML);
      Colour(*H, ctkComment, 0x008000);
      Colour(*H, ctkAttribute, 0x004000);
      return H;
    }
    case stHTML: {
      auto* H = Make<TCodeHighlighter>(aOwner, hsHTML);
      Colour(*H, ctkComment, 0x008000, TFontStyles{fsBold});
      Colour(*H, ctkIdentifier, 0x000080);
      Colour(*H, ctkSymbol, 0xFF0000);
      return H;
    }
    case stPascal: {
      auto* H = Make<TCodeHighlighter>(aOwner, hsScript);
      Colour(*H, ctkComment, 0x008000);
      Colour(*H, ctkNumber, 0x0000FF);
      Colour(*H, ctkString, 0xFF0000);
      return H;
    }
  }
  // Reached only by a value outside the four enumerators, since each case returns.
  return nullptr;
}

void SetUpCodeEditor(TCodeEdit& aEditor) {
  aEditor.Font().SetName(u"Consolas");
  aEditor.Font().SetStyle(TFontStyles{});
  aEditor.Font().SetSize(InitialMemoFontSize());
  aEditor.SetTabWidth(2);
  aEditor.SetAcceptFiles(true);
  aEditor.SetGutterVisible(true);
  aEditor.SetGutterDigits(4);
  // Shift+Backspace deletes a character, not the line's start.
  aEditor.RemoveKeyBinding(VK_BACK, TShiftState{ssShift});
}

// The closing separator is there for callers, which append their own items after it.
TfwPopupMenu* NewCodeEditorMenu(TCodeEdit& aEditor, TNotifyEvent aPrint, TNotifyEvent aPickFontSize) {
  auto* Menu = Make<TfwPopupMenu>(&aEditor);
  Menu->AddItem(u"Print Code Contents of Memo", std::move(aPrint), u"", PrintImage, true);
  Menu->AddItem(u"Pick Font Size", std::move(aPickFontSize), u"", FontSizeImage, true);
  Menu->AddSpacer();
  SetPopupMenu(&aEditor, Menu);
  return Menu;
}

void InsertTemplateOfItem(TCodeEdit& aEditor, TfwAddTextTemplatesMenu* aTemplates, TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  if (Item == nullptr || aTemplates == nullptr) return;
  // The item's tag is the template's index in aTemplates, so it is checked against the current
  // count before use.
  const auto Index = static_cast<int32_t>(Item->Tag());
  if (Index < 0 || Index >= aTemplates->Count()) return;
  const TfwTemplateInsertion Insertion = PrepareTemplate(aTemplates->Items(Index));
  // The template goes before a selection, which keeps its text.
  const int32_t At = aEditor.SelStart();
  // Emptying the selection first makes the insertion add text instead of replacing the selected
  // part. With a selection starting at 10 and a CaretOffset of 7, the text goes in at 10 and the
  // caret ends at 17.
  aEditor.SetSelection(At, 0);
  aEditor.InsertText(Insertion.Text);
  aEditor.SetSelection(At + Insertion.CaretOffset, 0);
}

// ---- TfwSyntaxSearch ----

TfwSyntaxSearch::TfwSyntaxSearch(TComponent* aOwner, TCodeEdit& aEditor)
    : TComponent(aOwner), FEditor(aEditor), FActionList(std::make_unique<TActionList>(nullptr)) {
  FActionList->SetName(u"actList");
  struct TActionDef {
    // A reference to the member pointer itself, so that the loop can fill actSearch and the others
    // from the table.
    TAction*& Slot;
    const char16_t* Name;
    const char16_t* Caption;
    int32_t Image;
    TShortCut Cut;
    void (TfwSyntaxSearch::*Run)();
  };
  const TActionDef Defs[] = {
      {actSearch, u"actSearch", u"&Search / Find", SearchImage, Key('F', {ssCtrl}), &TfwSyntaxSearch::Find},
      {actSearchNext, u"actSearchNext", u"Find &Next", SearchImage, Key(VK_F3), &TfwSyntaxSearch::FindNext},
      {actSearchPrev, u"actSearchPrev", u"Find &Previous", SearchImage, Key(VK_F3, {ssShift}),
       &TfwSyntaxSearch::FindPrevious},
      {actSearchReplace, u"actSearchReplace", u"Find and &Replace", ReplaceImage, Key('R', {ssCtrl}),
       &TfwSyntaxSearch::Replace},
  };
  for (const TActionDef& D : Defs) {
    TAction* A = Make<TAction>(FActionList.get());
    A->SetName(D.Name);
    A->SetCaption(D.Caption);
    A->SetImageIndex(D.Image);
    A->SetShortCut(D.Cut);
    A->SetActionList(FActionList.get());
    // Run is captured by value because the table is local and gone once the constructor returns.
    A->OnExecute = [this, Run = D.Run](TObject*) { (this->*Run)(); };
    D.Slot = A;
  }
  // Set after the loop, since the action pointers are null until it has filled them.
  actSearchNext->OnUpdate = [this](TObject* Sender) { UpdateNextPrev(Sender); };
  actSearchPrev->OnUpdate = [this](TObject* Sender) { UpdateNextPrev(Sender); };
  // No dialog exists yet, so this first update disables both actions until a search gives them a
  // text.
  actSearchNext->Update();
  actSearchPrev->Update();
  // The event passes Action by reference, and the answer of the prompt goes back to the editor
  // through it.
  FEditor.OnReplaceText = [this](TObject*, const std::u16string& Search, const std::u16string& Replace, int32_t,
                                 int32_t, const TRect& Rect, TCodeReplaceAction& Action) {
    ReplacePrompt(Search, Replace, Rect, Action);
  };
}

TfwSyntaxSearch::~TfwSyntaxSearch() {
  // The handler captures this block, and the editor may live on after it.
  FEditor.OnReplaceText = nullptr;
  // The actions go before the block: menu items bound to them let go first.
  FActionList.reset();
}

void TfwSyntaxSearch::AddMenuItems(TfwPopupMenu& aMenu) {
  aMenu.AddSpacer();
  for (TAction* A : {actSearch, actSearchNext, actSearchPrev, actSearchReplace}) aMenu.AddActionItem(A);
  aMenu.AddSpacer();
}

bool TfwSyntaxSearch::HandleShortCut(uint16_t Key, TShiftState Shift) {
  // The parameter Key hides the helper function of that name, so ShortCut is called directly.
  return FActionList->IsShortCut(ShortCut(Key, Shift));
}

void TfwSyntaxSearch::UpdateNextPrev(TObject* Sender) {
  // The cast is unchecked: this handler may be bound to TAction senders only.
  auto* A = static_cast<TAction*>(Sender);
  A->SetEnabled(ActiveDlg != nullptr && !ActiveDlg->SearchText().empty());
}

std::u16string TfwSyntaxSearch::PresetText() const {
  const std::u16string Selected = FEditor.SelText();
  // A selection spanning lines is passed over, so selecting "a", a line break and "b" presets the
  // word at the caret instead.
  if (!Selected.empty() && Selected.find(u'\n') == std::u16string::npos) return Selected;
  return FEditor.WordAtCaret();
}

void TfwSyntaxSearch::Find() {
  if (FindDlg == nullptr) FindDlg = Make<TfwFindDialog>(this);
  // Set before the dialog is shown, so find next and find previous read this dialog's text even
  // after it was cancelled.
  ActiveDlg = FindDlg;
  FindDlg->SetSearchText(PresetText());
  if (FindDlg->ShowModal() != mrOk || FindDlg->SearchText().empty()) return;
  SearchStep(FindDlg->SearchText(), {}, FindDlg->SearchBackwards(), FindDlg->CaseSensitive(), false);
  SearchFromCaret = true;
}

void TfwSyntaxSearch::Replace() {
  if (ReplaceDlg == nullptr) ReplaceDlg = Make<TfwReplaceDialog>(this);
  ActiveDlg = ReplaceDlg;
  ReplaceDlg->SetSearchText(PresetText());
  if (ReplaceDlg->ShowModal() != mrOk || ReplaceDlg->SearchText().empty()) return;
  SearchStep(ReplaceDlg->SearchText(), ReplaceDlg->ReplaceText(), ReplaceDlg->SearchBackwards(),
             ReplaceDlg->CaseSensitive(), true);
  SearchFromCaret = true;
}

void TfwSyntaxSearch::FindNext() {
  if (FindDlg == nullptr || ActiveDlg == nullptr) return;
  // The direction is fixed here and not read from the dialog, while case matching is. After a
  // Replace this still only finds, because the replacing flag is false.
  SearchStep(ActiveDlg->SearchText(), {}, false, ActiveDlg->CaseSensitive(), false);
}

void TfwSyntaxSearch::FindPrevious() {
  if (FindDlg == nullptr || ActiveDlg == nullptr) return;
  SearchStep(ActiveDlg->SearchText(), {}, true, ActiveDlg->CaseSensitive(), false);
}

void TfwSyntaxSearch::SearchStep(const std::u16string& aSearch, const std::u16string& aReplace, bool aBackwards,
                                 bool aMatchCase, bool aReplacing) {
  if (aSearch.empty()) return;
  TCodeSearchOptions Options;
  if (aMatchCase) Options += ssoMatchCase;
  if (aBackwards) Options += ssoBackwards;
  // A read-only editor is searched, never changed.
  if (aReplacing && !FEditor.ReadOnly()) {
    // Replace-all with prompt makes the editor walk through the matches and raise its replace-text
    // event for them, which leads to ReplacePrompt.
    Options += ssoReplace;
    Options += ssoReplaceAll;
    Options += ssoPrompt;
  }
  // A result other than 0 means something was found, and the editor's own selection is left
  // standing.
  if (FEditor.SearchReplace(aSearch, aReplace, Options) != 0) return;
  Application().Beep();
  const int32_t Start = FEditor.SelStart();
  // With a selection from 10 of length 4, a failed forward search leaves the caret at 14 and a
  // failed backward one at 10.
  FEditor.SetSelection(aBackwards ? Start : Start + FEditor.SelLength(), 0);
}

void TfwSyntaxSearch::ReplacePrompt(const std::u16string& aSearch, const std::u16string& aReplace,
                                    const TRect& aMatch, TCodeReplaceAction& aAction) {
  // The comparison is exact, so replacing "abc" by "ABC" still asks, even in a search that ignores
  // case.
  if (aSearch == aReplace) {
    aAction = craSkip;
    return;
  }
  if (ConfirmReplaceDialog == nullptr) ConfirmReplaceDialog = Make<TfwConfirmReplaceDialog>(this);
  // The dialog gets the editor's visible area in screen coordinates: an origin at 100, 50 and a
  // size of 800 by 600 give a rectangle ending at 900, 650.
  const TPoint Client = FEditor.ClientToScreen(TPoint{0, 0});
  ConfirmReplaceDialog->PrepareShow(Bounds(Client.X, Client.Y, FEditor.ClientWidth(), FEditor.ClientHeight()),
                                    aMatch.Left, aMatch.Top, aMatch.Bottom, aSearch);
  aAction = ReplaceActionOf(ConfirmReplaceDialog->ShowModal());
}

// ---- TfwBaseSyntaxEdit ----

TfwBaseSyntaxEdit::TfwBaseSyntaxEdit(TComponent* aOwner, TfwSyntaxType aSyntaxType) : TCodeEdit(aOwner) {
  SetConstraints(TSizeConstraints{100, 100, 0, 0});
  if (auto* Parent = dynamic_cast<TWinControl*>(aOwner)) SetParent(Parent);
  SetUpCodeEditor(*this);

  FPopupMenu = NewCodeEditorMenu(*this, [this](TObject* S) { PrintCodeClick(S); },
                                 [this](TObject* S) { PickFontSizeClick(S); });

  // Needs FPopupMenu, and must come before the key handler, which uses FSearch without a null
  // check.
  FSearch = Make<TfwSyntaxSearch>(this, *this);
  FSearch->AddMenuItems(*FPopupMenu);

  // A virtual call inside a constructor runs this class's version, so an override in a derived
  // class is not reached from here.
  SetSyntaxType(aSyntaxType);
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) { KeyDown(Key, Shift); };
}

TfwBaseSyntaxEdit::~TfwBaseSyntaxEdit() {
  // The search block lets go of the editor's replace event while the editor is whole.
  RemoveComponent(FSearch).reset();
  FSearch = nullptr;
  // Detached first, so the editor no longer refers to a highlighter when its owned components are
  // destroyed.
  SetHighlighter(nullptr);
  if (SynSQL != nullptr) SynSQL->ClearNames();
  // The handler would use FSearch, which is null by now.
  OnKeyDown = nullptr;
}

void TfwBaseSyntaxEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
  // Recorded at every key-down, not just for S, as ShouldSave reports it. Ctrl+Shift+S gives false
  // and goes on to the search shortcuts.
  FShouldSave = Shift.Contains(ssCtrl) && !Shift.Contains(ssShift);
  if (FShouldSave && Key == 'S') {
    Key = 0;
    // Passing the editor as Sender means no menu item is found there, so a known file name is used
    // without asking.
    SaveSQLFromEdit(this);
    return;
  }
  // A zero key tells the editor that the key has been dealt with.
  if (FSearch->HandleShortCut(Key, Shift)) Key = 0;
}

void TfwBaseSyntaxEdit::SetDatabaseName(const std::u16string& Value) {
  FDatabaseName = Value;
  // Without a completion list the name is only stored.
  if (AutoComplete == nullptr) return;
  AutoComplete->ClearList();
  AutoComplete->FillDdlSQL();
}

TfwAddTextTemplatesMenu* TfwBaseSyntaxEdit::NewTemplatesMenu() {
  // The old menu goes before its pointer is overwritten. The new one starts without templates, and
  // the caller adds the defaults for its syntax.
  if (TemplatesList != nullptr) TemplatesList->Free();
  TemplatesList = Make<TfwAddTextTemplatesMenu>(this);
  TemplatesList->SetOnTemplateItemClick([this](TObject* Sender) { TemplateItemClick(Sender); });
  FPopupMenu->Items().Add(TemplatesList->TemplateMenuItem());
  return TemplatesList;
}

void TfwBaseSyntaxEdit::SetSyntaxType(TfwSyntaxType Value) {
  FSyntaxType = Value;
  // A fresh completion list replaces the last one.
  auto NewCompletion = [this] {
    if (AutoComplete != nullptr) AutoComplete->Free();
    AutoComplete = Make<TfwSynAutoComplete>(this);
    AutoComplete->SetEditor(this);
    return AutoComplete;
  };
  // SQL and script build their highlighter, templates and completion list anew on each call; XML
  // and HTML make their highlighter once and use it again.
  switch (Value) {
    case stSQL: {
      // The editor must let go of the old highlighter before it is freed, or it would be left with
      // a dangling pointer.
      SetHighlighter(nullptr);
      if (SynSQL != nullptr) SynSQL->Free();
      SynSQL = NewSyntaxHighlighter(this, stSQL);
      SetHighlighter(SynSQL);
      NewTemplatesMenu()->AddDefaultSQLStatements();
      NewCompletion()->FillDdlSQL();
      break;
    }
    case stXML:
      if (SynXML == nullptr) {
        SynXML = NewSyntaxHighlighter(this, stXML);
      }
      SetHighlighter(SynXML);
      SetWordWrap(true);
      break;
    case stHTML:
      // The null check also keeps the split item from being added to the menu a second time.
      if (SynHTML == nullptr) {
        SynHTML = NewSyntaxHighlighter(this, stHTML);
        FPopupMenu->AddItem(u"Split \"><\" tags", [this](TObject* S) { SplitTagsClick(S); }, u"", SplitTagsImage, true);
        NewTemplatesMenu()->AddDefaultHTMLStatements();
      }
      SetHighlighter(SynHTML);
      SetWordWrap(true);
      break;
    case stPascal: {
      SetHighlighter(nullptr);
      if (SynPasSyn != nullptr) SynPasSyn->Free();
      SynPasSyn = NewSyntaxHighlighter(this, stPascal);
      SetHighlighter(SynPasSyn);
      NewTemplatesMenu()->AddDefaultPascalStatements();
      NewCompletion()->FillPascal();
      break;
    }
  }
}

void TfwBaseSyntaxEdit::SaveSQLFromEdit(TObject* Sender) {
  auto* Item = dynamic_cast<TMenuItem*>(Sender);
  // Hot-key markers are removed first, so a caption such as "Save &As" matches too.
  const bool SaveAs = Item != nullptr && RemoveHotKeyMarkers(Item->Caption()) == u"Save As";
  const bool Ask = SaveFileName.empty() || SaveAs;
  // The last argument is true only when a name is known and the sender is not "Save As".
  SaveFileName = GlobalDialogs()->SaveTextFile(Text(), u"SQL", SaveFileName, !Ask);
  // An empty name means nothing was saved, so Modified stays as it was and no message appears.
  if (SaveFileName.empty()) return;
  SetModified(false);
  ShowTimedMessage(u"Done ... file saved");
}

TCodeHighlighter* TfwBaseSyntaxEdit::PrintHighlighter() const {
  switch (FSyntaxType) {
    case stSQL: return SynSQL;
    case stXML: return SynXML;
    case stHTML: return SynHTML;
    // Script source is printed without a highlighter, although the editor shows it with one.
    case stPascal: return nullptr;
  }
  return nullptr;
}

void TfwBaseSyntaxEdit::PrintCodeClick(TObject*) {
  std::vector<std::u16string> Lines;
  Lines.reserve(static_cast<size_t>(LineCount()));
  for (int32_t I = 0; I < LineCount(); ++I) Lines.push_back(Line(I));
  TCodePrintJob Job(std::move(Lines), FormatValues(u"Printing Code for %s", Application().Title()), PrintHighlighter(),
                    TabWidth());
  Job.Print();
}

void TfwBaseSyntaxEdit::PickFontSizeClick(TObject*) { Font().SetSize(PickMemoFontSize(Font().Size())); }

void TfwBaseSyntaxEdit::TemplateItemClick(TObject* Sender) {
  // The read-only test belongs here because InsertTemplateOfItem does not make one.
  if (!ReadOnly()) InsertTemplateOfItem(*this, TemplatesList, Sender);
}

void TfwBaseSyntaxEdit::SplitTagsClick(TObject*) {
  // The order matters: a read-only editor returns before the question is shown.
  if (ReadOnly() || !GlobalDialogs()->SimpleCheck(std::u16string(SSplitTagsQuestion))) return;
  const std::u16string Old = Text();
  // Only directly touching tags are split: "<b></b>" becomes two lines, while "<b> </b>" stays as
  // it is.
  const std::u16string New = ReplaceAllStr(Old, u"><", u">\n<", false);
  // Without a match the text is not written back, so no empty undo step arises.
  if (New == Old) return;
  // One undo step over the whole text.
  SetSelection(0, static_cast<int32_t>(Old.size()));
  SetSelText(New);
}

}  // namespace kvr
