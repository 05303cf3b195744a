// Find, find next and replace as actions for toolbars and menus: each works on the control that has the
// focus (one-line edits and memos directly, the code editor and the HTML editor through their own
// search), asks through the find and replace dialogs, and is enabled by the rule of the focused
// control's kind, read-only state and text. The framework's system action list holds one of each.
// GUI thread only.
#pragma once

#include "platform/ui/uimenus.h"

#include <cstdint>
#include <string>

namespace kvr {

class TImageList;
class TWinControl;
class TfwConfirmReplaceDialog;
class TfwFindDialog;
class TfwReplaceDialog;

// One search over a control's text, from its selection on.
struct TfwTextSearch {
  std::u16string SearchText;
  std::u16string ReplaceText;
  bool CaseSensitive = false;
  bool Backwards = false;
  // Replace what is found (never in a read-only control, where the search only selects).
  bool Replace = false;
  // Replace every occurrence from the selection on in the search direction, not only the first.
  bool ReplaceAll = false;
  // Ask before each replacement: Yes replaces, No skips, Yes to all replaces the rest without asking,
  // Cancel stops.
  bool Prompt = false;
};

// The control that has the focus on the screen (the active form's active control), or nullptr.
TWinControl* FocusedControl();
// Whether find and replace work on Control (nullptr: false): an edit or memo, a code editor or a
// data-aware memo that is not read-only and holds text; an HTML editor that holds text; an editors-set
// memo whatever its text and state.
bool SearchTargetEnabled(const TObject* Control);

// Runs Search on Control from its selection: the last occurrence found is left selected. Confirm (made
// by the caller) asks before each replacement when Search.Prompt. Answers the occurrences found for a
// find, the replacements made for a replace; 0 for a control of no searchable kind.
int32_t SearchControl(TWinControl& Control, const TfwTextSearch& Search, TfwConfirmReplaceDialog& Confirm);

// What the three search actions share: their update and execution go to the focused control through
// HandlesTarget, UpdateTarget and ExecuteTarget, as the platform's standard actions do. Replacing
// OnUpdate or OnExecute replaces that.
class TSearchAction : public TAction {
 public:
  explicit TSearchAction(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TSearchAction"; }

  // Whether the action works on Target; false disables it. Here: Target is a control of a searchable
  // kind.
  virtual bool HandlesTarget(TObject* Target);
  // Sets Enabled for Target. Here: Target holds text.
  virtual void UpdateTarget(TObject* Target);
  virtual void ExecuteTarget(TObject* Target) = 0;

  // The search last confirmed through this action's dialog; empty search text before the first.
  const TfwTextSearch& LastSearch() const { return FSearch; }

 protected:
  // Runs Search on Target; a find that finds nothing says so in a message box.
  void RunSearch(TWinControl& Target, const TfwTextSearch& Search);
  // The text a dialog starts with: Target's selection when it lies on one line, else the word at its
  // caret.
  static std::u16string PresetText(TWinControl& Target);
  TfwTextSearch FSearch;

 private:
  TfwConfirmReplaceDialog* FConfirm = nullptr;
};

// Shows the find dialog (made on first use, owned by the action) and searches the target.
class TSearchFind : public TSearchAction {
 public:
  explicit TSearchFind(TComponent* AOwner) : TSearchAction(AOwner) {}
  std::u16string ClassName() const override { return u"TSearchFind"; }
  void ExecuteTarget(TObject* Target) override;
  TfwFindDialog& Dialog();
  // Searches Target again with the last search; opens the dialog when there was none.
  void FindNext(TWinControl& Target);

 private:
  TfwFindDialog* FDialog = nullptr;
};

// Repeats the last search of its find action.
class TSearchFindNext : public TSearchAction {
 public:
  explicit TSearchFindNext(TComponent* AOwner) : TSearchAction(AOwner) {}
  std::u16string ClassName() const override { return u"TSearchFindNext"; }
  TSearchFind* SearchFind() const { return FSearchFind; }
  void SetSearchFind(TSearchFind* Value);
  // Enabled only with a find action.
  void UpdateTarget(TObject* Target) override;
  void ExecuteTarget(TObject* Target) override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TSearchFind* FSearchFind = nullptr;
};

// Shows the replace dialog (made on first use, owned by the action) and replaces in the target, as its
// "Prompt On Replace" and "Replace All Occurrences" boxes say.
class TSearchReplace : public TSearchAction {
 public:
  explicit TSearchReplace(TComponent* AOwner) : TSearchAction(AOwner) {}
  std::u16string ClassName() const override { return u"TSearchReplace"; }
  void ExecuteTarget(TObject* Target) override;
  TfwReplaceDialog& Dialog();

 private:
  TfwReplaceDialog* FDialog = nullptr;
};

// The framework's find action: enabled by SearchTargetEnabled for the focused control. Its checks write
// their lines to the debugger output, formatted only while someone listens.
class TfwSearchFind : public TSearchFind {
 public:
  explicit TfwSearchFind(TComponent* AOwner) : TSearchFind(AOwner) {}
  std::u16string ClassName() const override { return u"TfwSearchFind"; }
  // Ignores Target: the focused control decides (TargetIsCorrectClass); sets Enabled to the answer.
  bool HandlesTarget(TObject* Target) override;
  // Writes "TfwSearchFind.UpdateTarget for <class of Target>", then sets Enabled for Target.
  void UpdateTarget(TObject* Target) override;
  // Writes "TfwSearchFind.TargetIsCorrectClass for <class of Target>"; answers the rule for Target.
  bool TargetIsCorrectClass(TObject* Target);
};

class TfwSearchReplace : public TSearchReplace {
 public:
  explicit TfwSearchReplace(TComponent* AOwner) : TSearchReplace(AOwner) {}
  std::u16string ClassName() const override { return u"TfwSearchReplace"; }
  // Ignores Target: the rule for the focused control; sets Enabled to the answer.
  bool HandlesTarget(TObject* Target) override;
  // Writes "TfwSearchReplace.UpdateTarget for <class of Target>", then sets Enabled for Target.
  void UpdateTarget(TObject* Target) override;
};

// "&Find" (picture 28), "Find &Next" (picture 28, F3) and "Replace" (picture 64) over the toolbar
// pictures.
class TfwSystemActionList : public TActionList {
 public:
  explicit TfwSystemActionList(TComponent* aOwner);
  ~TfwSystemActionList() override;
  std::u16string ClassName() const override { return u"TfwSystemActionList"; }
  // The toolbar image list the pictures' indexes refer to.
  TImageList* Images() const { return FImages; }

  TfwSearchFind* SearchFind = nullptr;
  TSearchFindNext* SearchFindNext = nullptr;
  TfwSearchReplace* SearchReplace = nullptr;

 private:
  TImageList* FImages = nullptr;
};

// The one list, made on first use and owned by the application's main form (by the application while
// there is none); made again after its owner freed it.
TfwSystemActionList& SystemActionList();

}  // namespace kvr
