// The framework's code editor for SQL, XML, HTML and script source: the platform's code editor with the
// colours of one syntax, text templates and a completion list, a fixed-pitch font whose size every code
// editor shares per user, printing, and find, find next, find previous and replace asking per match
// through the shared find and replace dialogs. GUI thread only; the dialogs are modal.
#pragma once

#include "platform/ui/code/uicodeedit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class TAction;
class TCustomForm;
class TActionList;
class TCodeHighlighter;
class TfwAddTextTemplatesMenu;
class TfwConfirmReplaceDialog;
class TfwFindDialog;
class TfwPopupMenu;
class TfwReplaceDialog;
class TfwSynAutoComplete;
class TfwTextFindDialog;
class TfwVirtualSQLTree;

enum TfwSyntaxType : uint8_t { stSQL = 0, stXML = 1, stHTML = 2, stPascal = 3 };

// A highlighter of the syntax, owned by aOwner, with the colours every framework code editor gives it.
TCodeHighlighter* NewSyntaxHighlighter(TComponent* aOwner, TfwSyntaxType aSyntaxType);
// What every framework code editor is made with: the fixed-pitch font at the user's code-editor size,
// tab width 2, dropped files accepted, a gutter of 4 digits, Shift+Backspace deleting one character.
void SetUpCodeEditor(TCodeEdit& aEditor);
// The editor's pop-up menu, owned by it: "Print Code Contents of Memo", "Pick Font Size", a separator.
TfwPopupMenu* NewCodeEditorMenu(TCodeEdit& aEditor, TNotifyEvent aPrint, TNotifyEvent aPickFontSize);
// Sender is an item of aTemplates: its template goes in before the selection (or at the caret), and
// the caret goes where the template's "?" stood, behind the insertion when it has none.
void InsertTemplateOfItem(TCodeEdit& aEditor, TfwAddTextTemplatesMenu* aTemplates, TObject* Sender);

// The search block of a code editor: "&Search / Find" (Ctrl+F), "Find &Next" (F3), "Find &Previous"
// (Shift+F3) and "Find and &Replace" (Ctrl+R). A search that finds nothing beeps and collapses the
// selection (to its start going backwards, else to its end); a replace offers every later match in the
// search direction through the confirmation dialog, and passes over matches without asking when the
// search and replace texts are equal. The dialogs are made on first use and owned by the block. The
// action list belongs to no form: its shortcuts act only through the editor's keys (HandleShortCut).
class TfwSyntaxSearch : public TComponent {
 public:
  // Serves aEditor, whose replace-text event becomes the block's confirmation prompt.
  TfwSyntaxSearch(TComponent* aOwner, TCodeEdit& aEditor);
  ~TfwSyntaxSearch() override;
  std::u16string ClassName() const override { return u"TfwSyntaxSearch"; }

  // Appends a separator, one item per action in the order above, and a separator.
  void AddMenuItems(TfwPopupMenu& aMenu);
  // Runs the enabled action bound to Key with Shift; true when one ran.
  bool HandleShortCut(uint16_t Key, TShiftState Shift);

  // Shows the find dialog preset with the selection (when it lies on one line) or the word at the
  // caret, and searches from the caret for the confirmed text.
  void Find();
  // The same through the replace dialog, replacing with its replace text.
  void Replace();
  // Once a Find has run: searches forwards (backwards) for the last dialog's text, not replacing.
  void FindNext();
  void FindPrevious();

  // The dialog of the last Find or Replace; nullptr before the first.
  TfwTextFindDialog* ActiveDlg = nullptr;
  TfwFindDialog* FindDlg = nullptr;
  TfwReplaceDialog* ReplaceDlg = nullptr;
  TfwConfirmReplaceDialog* ConfirmReplaceDialog = nullptr;
  // Set after every completed Find or Replace.
  bool SearchFromCaret = false;

  TActionList* actList() const { return FActionList.get(); }
  TAction* actSearch = nullptr;
  TAction* actSearchNext = nullptr;
  TAction* actSearchPrev = nullptr;
  TAction* actSearchReplace = nullptr;

 private:
  // The text a dialog starts with.
  std::u16string PresetText() const;
  void SearchStep(const std::u16string& aSearch, const std::u16string& aReplace, bool aBackwards, bool aMatchCase,
                  bool aReplacing);
  void ReplacePrompt(const std::u16string& aSearch, const std::u16string& aReplace, const TRect& aMatch,
                     TCodeReplaceAction& aAction);
  void UpdateNextPrev(TObject* Sender);

  TCodeEdit& FEditor;
  std::unique_ptr<TActionList> FActionList;
};

// The code editor. Its pop-up menu holds "Print Code Contents of Memo", "Pick Font Size", the search
// block, and for SQL, HTML and script the templates submenu ("Add From Template"); HTML editors also
// "Split \"><\" tags". SQL editors complete the SQL words and the catalog's names, script editors none.
// Ctrl+S (without Shift) saves the text; Shift+Backspace deletes one character; Ctrl+Shift+R records
// keystrokes and Ctrl+Shift+P plays them back.
class TfwBaseSyntaxEdit : public TCodeEdit {
 public:
  // Owned by aOwner and placed in it when it is a windowed control; the syntax is chosen once, here.
  TfwBaseSyntaxEdit(TComponent* aOwner, TfwSyntaxType aSyntaxType);
  ~TfwBaseSyntaxEdit() override;
  std::u16string ClassName() const override { return u"TfwBaseSyntaxEdit"; }

  const std::u16string& DatabaseName() const { return FDatabaseName; }
  // Stores the name; a completion list is emptied and filled again with the SQL and catalog words.
  virtual void SetDatabaseName(const std::u16string& Value);
  const std::u16string& SessionName() const { return FSessionName; }
  virtual void SetSessionName(const std::u16string& Value) { FSessionName = Value; }
  TfwSyntaxType SyntaxType() const { return FSyntaxType; }
  // Builds the syntax's highlighter (colours as the syntax gives them), templates and completion list.
  virtual void SetSyntaxType(TfwSyntaxType Value);

  // Writes the text to SaveFileName, or asks for a file when there is none or Sender is the menu item
  // "Save As"; SaveFileName follows (empty after a cancelled dialog). A written file clears Modified
  // and shows "Done ... file saved".
  virtual void SaveSQLFromEdit(TObject* Sender);

  // Menu handlers.
  void PrintCodeClick(TObject* Sender);
  // Asks for the size (6 to 100), takes it and keeps it as the user's code-editor size.
  void PickFontSizeClick(TObject* Sender);
  // Sender is an item of the templates menu: its template goes in before the selection (or at the
  // caret), and the caret goes where the template's "?" stood, behind the insertion when it has none.
  // A read-only editor takes nothing; nor does it split tags.
  void TemplateItemClick(TObject* Sender);
  // After a yes to the question, a line break goes between every "><".
  void SplitTagsClick(TObject* Sender);

  // ---- Script tools (fwsqltools.cpp) ----
  // Adds the script items once: the parser window, running the statements, loading, saving and
  // clearing; SQL editors then enable them on each popup by the text's statements.
  virtual void AddExecuteAndSave();
  // The enabling rule of the script items (run on popup while the SQL highlighter is in use).
  void UpdateScriptItems();
  // The selection when it is longer than 10 characters (explaining that once per run), else the text.
  std::u16string SQLToRun();
  // The statements of SQLToRun without comments, cut at the "!"s outside quoted literals.
  std::vector<std::u16string> Statements();
  // Runs aSQL on the program's database; the result text, never an exception.
  virtual std::u16string ExecuteStatement(const std::u16string& aSQL);
  // After the confirmation, runs SQLToRun as one statement or its Statements one after the other,
  // logging each with its result; an error asks whether to go on.
  void ExecSQLStatementsClick(TObject* Sender);
  // A script file's whole text (UTF-8, else code page 1252) goes to AddTextToEditor.
  void LoadSQLToEdit(TObject* Sender);
  // Offers an unsaved text for saving, then empties the editor.
  void ClearSQLClick(TObject* Sender);
  // Shows the editor's whole text as a statement tree in the parser window.
  void ShowParserFormClick(TObject* Sender);
  // A blank aSQLStr changes nothing; else it replaces the text, or goes after it following two line
  // breaks when the editor holds text and the user keeps it.
  void AddTextToEditor(const std::u16string& aSQLStr);
  // False after a No to the error question of the running script.
  bool GoodToContinueExecSQL = false;
  // The parser window, made on first use and owned by the editor.
  TCustomForm* ParserForm = nullptr;
  TfwVirtualSQLTree* ParserTree = nullptr;

  // True when Ctrl was down and Shift up at the last key-down.
  bool ShouldSave() const { return FShouldSave; }
  TfwPopupMenu* PopupMenu() const { return FPopupMenu; }
  TfwSyntaxSearch& Search() const { return *FSearch; }

  // Made by SetSyntaxType for SQL, HTML and script editors; owned by the editor.
  TfwAddTextTemplatesMenu* TemplatesList = nullptr;
  // Made for SQL and script editors; owned by the editor.
  TfwSynAutoComplete* AutoComplete = nullptr;
  // The highlighters, each made when its syntax is chosen and owned by the editor.
  TCodeHighlighter* SynSQL = nullptr;
  TCodeHighlighter* SynXML = nullptr;
  TCodeHighlighter* SynHTML = nullptr;
  TCodeHighlighter* SynPasSyn = nullptr;
  // The script file last loaded or saved.
  std::u16string SaveFileName;

 private:
  void KeyDown(uint16_t& Key, TShiftState Shift);
  // A templates menu owned by the editor, its submenu appended to the pop-up menu.
  TfwAddTextTemplatesMenu* NewTemplatesMenu();
  TCodeHighlighter* PrintHighlighter() const;

  TfwPopupMenu* FPopupMenu = nullptr;
  TfwSyntaxSearch* FSearch = nullptr;
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  TfwSyntaxType FSyntaxType = stSQL;
  bool FShouldSave = false;
};

}  // namespace kvr
