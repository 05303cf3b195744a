// The internal-variables window of ZTSys: one Resources row, whose SQLStr is the variable's value,
// edited in a modal data layout. Saving the year-start row (157) also redefines the database function
// YearStartDate to return the new date. The main window makes it once. GUI thread only.
#pragma once

#include "framework/shell/uForms.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

class TfwDBLayout;
class TfwLiveQuery;
class TToolButton;

inline constexpr std::u16string_view ZTSysInternalVariablesSettings = u"InternalVariablesForm";
inline constexpr std::u16string_view ZTSysInternalVariablesFields = u"ID, Name, SQLStr, Description, DateCreated, Current";
inline constexpr std::u16string_view ZTSysNoSecurityForVariables =
    u"You do not have adequate security to edit the data in this form.";
// The Resources row holding the year's start date.
inline constexpr int32_t ZTSysYearStartDateID = 157;
// The lowest level that may edit internal variables.
inline constexpr int32_t ZTSysVariablesSecurityLevel = 50;

// The statement redefining YearStartDate to return aValue, written as one SQL string literal.
std::u16string ZTSysYearStartDateFunction(std::u16string_view aValue);

class TInternalVariablesForm : public TfwForm {
 public:
  // Builds its controls at once: "&Post", the live query of Resources and the layout over it.
  explicit TInternalVariablesForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TInternalVariablesForm"; }

  void CreateGUI() override;
  // Edits Resources row aID modally; a user below level 50 is refused with
  // ZTSysNoSecurityForVariables. Post is enabled for the new showing.
  void Execute(int32_t aID);
  // Saves the row. For row 157 the value must be an engine date and YearStartDate is redefined first:
  // a value or a redefinition that fails is shown, and the row stays as it was in the database (the
  // edit stays on screen, Post enabled). Afterwards Post is disabled until the row is changed again.
  void tbPostClick(TObject* Sender);

  TfwLiveQuery* Q = nullptr;
  TfwDBLayout* DataLayout = nullptr;
  TToolButton* tbPost = nullptr;
  bool LUsLoaded = false;

 private:
  // The value as the database holds it, to which a redefinition returns when the save fails.
  std::u16string FStoredValue;
};

}  // namespace kvr
