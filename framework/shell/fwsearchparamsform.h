// The search-parameter window: given a statement holding search-prompt tokens ("[STR Name]",
// "[LU Resource]", "[MinDate]", ...), it builds one input per distinct prompt, asks modally with
// "Run Search" and gives the statement back with the answers put in, recording the prompts answered
// and the answers. One window for the whole program. GUI thread only; it never nests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/data/fwtokens.h"
#include "framework/shell/uForms.h"

namespace kvr {

class TButton;
class TDateEdit;
class TLayoutControl;
class TLayoutGroup;
class TLayoutItem;

// How often the window steps away from an overlapping foreground window before it stays where it is.
inline constexpr int32_t fwSearchFormMaxMoves = 8;

class TfwWHERESQLParsingForm : public TfwForm, public IfwSearchPromptForm {
 public:
  // Stores no settings; captioned "Database Search Form", 420 wide, on top, the toolbar hidden.
  explicit TfwWHERESQLParsingForm(TComponent* AOwner);
  ~TfwWHERESQLParsingForm() override;
  std::u16string ClassName() const override { return u"TfwWHERESQLParsingForm"; }

  // The one window, made on first use and owned by the application.
  static TfwWHERESQLParsingForm* Global();

  void CreateGUI() override;

  // Rebuilds the inputs for aSQL's tokens and, when any was built, asks modally. Answers the filled
  // statement (aSQL plus three blanks, tokens replaced), or empty text when the window was left
  // without Run Search; the answer lists then keep their previous content.
  std::u16string Execute(const std::u16string& aSQL, const std::u16string& aSearchTitle) override;
  // SQLWhereString with every token replaced from the inputs; sets both answer lists.
  std::u16string FillTokens();
  // The input built for a prompt of that kind's opener and argument; nullptr when none was built.
  TControl* InputFor(std::u16string_view aOpener, const std::u16string& aArgument) const;

  const std::vector<std::u16string>& LatestParamsNames() const override { return FLatestParamsNames; }
  const std::vector<std::u16string>& LatestParamsValues() const override { return FLatestParamsValues; }

  int32_t ControlsHeight = 140;
  bool SearchCompleted = false;
  std::u16string SQLWhereString;
  TLayoutControl* LayoutControl = nullptr;
  TLayoutGroup* SearchFieldsHolder = nullptr;
  TButton* SearchButton = nullptr;
  TDateEdit* MinDatePicker = nullptr;
  TDateEdit* MaxDatePicker = nullptr;
  // How often the last Execute stepped away from an overlapping window.
  int32_t MovesMade = 0;

 private:
  struct TInput {
    int32_t Group;
    std::u16string Prompt;
    TControl* Control;
  };
  void FreeInputs();
  void BuildInputs();
  // The input of Group and Prompt, made by aMake under a valid, unused component name when missing.
  TControl* AddInput(int32_t aGroup, const std::u16string& aPrompt, const std::u16string& aCaption,
                     const std::function<TControl*()>& aMake, int32_t aHeight = 0);
  TControl* FindInput(int32_t aGroup, const std::u16string& aPrompt) const;
  std::u16string UniqueInputName(const std::u16string& aPrompt) const;
  void ShowAwayFromForeground();
  TLayoutItem* FSearchButtonItem = nullptr;
  std::vector<TInput> FInputs;
  std::vector<std::u16string> FLatestParamsNames;
  std::vector<std::u16string> FLatestParamsValues;
};

// Lets the token replacement ask through the one search-parameter window.
void InstallSearchParamsForm();

}  // namespace kvr
