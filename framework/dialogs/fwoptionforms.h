// Four small value dialogs: the text and address of a hyperlink (given back as escaped HTML), the size
// of a new HTML table, the panes to freeze in an exported spreadsheet, and a stay-on-top stopwatch with
// a note of what is being timed. GUI thread only.
#pragma once

#include "framework/dialogs/uInputForms.h"

#include <cstdint>
#include <string>

namespace kvr {

class TButton;
class TCheckBox;
class TEdit;
class TLabel;
class TNumberBox;
class TSpinEdit;
class TfwDurationTimer;

class TfwWebLinkForm : public TfwBaseInputForm {
 public:
  using TfwBaseInputForm::TfwBaseInputForm;
  std::u16string ClassName() const override { return u"TfwWebLinkForm"; }

  std::u16string URLLinkDescription() const;
  void SetURLLinkDescription(const std::u16string& Value);
  std::u16string URL() const;
  void SetURL(const std::u16string& Value);
  // "<a href=\"URL\">text</a><p>&nbsp;</p>" with both values HTML-escaped, so that typed text never
  // becomes markup; empty while either value is.
  std::u16string LinkHTML() const;

  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  TLabel* lbText = nullptr;
  TEdit* edtText = nullptr;
  TLabel* lbURL = nullptr;
  TEdit* edtURL = nullptr;

 protected:
  void CreateGUI() override;
};

class TfwHTMLTableDialog : public TfwBaseInputForm {
 public:
  explicit TfwHTMLTableDialog(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwHTMLTableDialog"; }

  // 1 when the header row is ticked, else 0.
  int32_t TableHeaderCount() const;
  // Crosswise, as the HTML editor reads them: the column count's spin, and the row count's.
  int32_t TableRowCount() const;
  int32_t TableColCount() const;
  int32_t TableWidth() const;

  TSpinEdit* spnRowCount = nullptr;
  TSpinEdit* spnColCount = nullptr;
  TSpinEdit* spnTableWidth = nullptr;
  TCheckBox* cbIncludeHeader = nullptr;
  TLabel* lblRowCount = nullptr;
  TLabel* lblColCount = nullptr;
  TLabel* lblTableWidthPercent = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  // Set by Cancel; each show starts false, so a close by the window frame counts as OK.
  bool UserCancelled = false;

 protected:
  void DoShow() override;
};

class TfwSpreadSheetOptions : public TfwBaseInputForm {
 public:
  explicit TfwSpreadSheetOptions(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwSpreadSheetOptions"; }

  // The number boxes' values, truncated.
  int32_t RowCount() const;
  int32_t ColumnCount() const;

  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TNumberBox* nbRowCount = nullptr;
  TNumberBox* nbColumnCount = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnDoNotFreeze = nullptr;
};

class TfwDurationTimingForm : public TfwBaseInputForm {
 public:
  explicit TfwDurationTimingForm(TComponent* AOwner);
  std::u16string ClassName() const override { return u"TfwDurationTimingForm"; }

  std::u16string WhatAmITiming() const;
  void SetWhatAmITiming(const std::u16string& Value);
  // Starts or stops the stopwatch.
  void ToggleTimer();
  // The time taken so far, in hours.
  double TimeHours() const;

  TEdit* edtWhatAmITiming = nullptr;
  TLabel* SubLabel = nullptr;
  TfwDurationTimer* DurationTimer = nullptr;

 protected:
  // The button-face colour in place of the input forms' one.
  void CreateGUI() override;
};

}  // namespace kvr
