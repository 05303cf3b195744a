// The small option forms: the web link's escaped HTML (and nothing while a value is empty), the table
// dialog's presets, crosswise counts and Cancel, the export options' "Don't Freeze", and the timing
// form's frame, timer and note; a screenshot of each.
#include "framework/dialogs/fwguiblocks.h"
#include "framework/dialogs/fwoptionforms.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/components/kvr_test_text.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

// The base fixture supplies Main, the window that owns the forms made here. Forms shown modally
// are driven by a handler registered with ExpectModal before ShowModal, because ShowModal does not
// return until the form has closed.
class OptionFormsTest : public TDialogsTest {
 protected:
  // Replaces what a number edit shows by Text, as typed.
  void Retype(TControl* Edit, const std::u16string& Text) {
    // Backspace removes what stands before the caret, so the caret goes to the end first. Eight
    // strokes clear at most eight characters; a longer value would keep its beginning in front of
    // Text.
    Key(VK_END, {}, Edit);
    for (int I = 0; I < 8; ++I) Key(VK_BACK, {}, Edit);
    Type(Edit, Text);
  }
};

TEST_F(OptionFormsTest, WebLinkGivesEscapedHTMLOnlyForBothValues) {
  auto* Form = Make<TfwWebLinkForm>(Main);
  EXPECT_EQ(Form->Height(), 240);
  EXPECT_EQ(Form->Width(), 560);
  EXPECT_EQ(Form->edtText->BoundsRect(), Bounds(116, 24, 304, 24));
  EXPECT_EQ(Form->lbURL->Caption(), u"WebLink / URL:");
  EXPECT_EQ(Form->btnOK->ModalResult(), mrOk);
  EXPECT_EQ(Form->btnCancel->ModalResult(), mrCancel);
  EXPECT_EQ(Form->edtText->TabOrder(), 0);
  EXPECT_EQ(Form->btnCancel->TabOrder(), 3);
  struct TCase {
    const char16_t* Text;
    const char16_t* URL;
    const char16_t* HTML;
  };
  // The first three rows cover escaping: a quote in the URL becomes &quot;, an ampersand &amp;,
  // and angle brackets in either value &lt; and &gt;, so none of them can end the attribute or the
  // element. The last two rows leave one value empty each, and either is enough to give no HTML at
  // all.
  const TCase Cases[] = {
      {u"a<b", u"x\"y", u"<a href=\"x&quot;y\">a&lt;b</a><p>&nbsp;</p>"},
      {u"Home", u"https://example.com/?a=1&b=2", u"<a href=\"https://example.com/?a=1&amp;b=2\">Home</a><p>&nbsp;</p>"},
      {u"<script>x</script>", u"\"><img src=x>", u"<a href=\"&quot;&gt;&lt;img src=x&gt;\">&lt;script&gt;x&lt;/script&gt;</a><p>&nbsp;</p>"},
      {u"", u"https://example.com", u""},
      {u"Text", u"", u""},
  };
  for (const TCase& C : Cases) {
    ExpectModal<TfwWebLinkForm>([&](TfwWebLinkForm& F) {
      Type(F.edtText, C.Text);
      Type(F.edtURL, C.URL);
      Click(F.btnOK);
    });
    // One form serves every row, so both values are emptied before it is shown. Otherwise the
    // handler, which types during ShowModal, would add to what the row before had left.
    Form->SetURLLinkDescription(u"");
    Form->SetURL(u"");
    EXPECT_EQ(Form->ShowModal(), mrOk);
    EXPECT_EQ(Form->URLLinkDescription(), C.Text);
    EXPECT_EQ(Form->URL(), C.URL);
    EXPECT_EQ(U8(Form->LinkHTML()), U8(C.HTML));
  }
  Form->SetURLLinkDescription(u"Home");
  Form->SetURL(u"https://example.com");
  Form->Show();
  Screenshot(Form, "optionforms_weblink");
}

TEST_F(OptionFormsTest, TableDialogPresetsCrosswiseCountsAndCancel) {
  auto* Form = Make<TfwHTMLTableDialog>(Main);
  EXPECT_EQ(Form->Caption(), u"HTML Table Settings Form");
  EXPECT_EQ(Form->ClientWidth(), 400);
  EXPECT_EQ(Form->ClientHeight(), 180);
  EXPECT_FALSE(Form->imgQuorraLogo()->Visible());
  EXPECT_EQ(Form->spnRowCount->Value(), 2);
  EXPECT_EQ(Form->spnColCount->Value(), 2);
  EXPECT_EQ(Form->spnTableWidth->Value(), 90);
  EXPECT_EQ(Form->spnRowCount->MaxValue(), 100);
  EXPECT_EQ(Form->TableHeaderCount(), 0);
  EXPECT_EQ(Form->TableWidth(), 90);
  EXPECT_EQ(Form->spnTableWidth->BoundsRect(), Bounds(169, 93, 54, 26));

  ExpectModal<TfwHTMLTableDialog>([&](TfwHTMLTableDialog& F) {
    Retype(F.spnRowCount, u"3");
    Retype(F.spnColCount, u"5");
    Click(F.cbIncludeHeader);
    Screenshot(&F, "optionforms_htmltable");
    Click(F.btnOK);
  });
  Form->ShowModal();
  EXPECT_FALSE(Form->UserCancelled);
  // The counts are read crosswise: the row edit was given 3 and the column edit 5, yet
  // TableRowCount gives 5 and TableColCount 3.
  EXPECT_EQ(Form->TableRowCount(), 5);
  EXPECT_EQ(Form->TableColCount(), 3);
  EXPECT_EQ(Form->TableHeaderCount(), 1);

  ExpectModal<TfwHTMLTableDialog>([&](TfwHTMLTableDialog& F) { Click(F.btnCancel); });
  Form->ShowModal();
  EXPECT_TRUE(Form->UserCancelled);
  // Each show starts uncancelled: the frame counts as OK.
  ExpectModal<TfwHTMLTableDialog>([&](TfwHTMLTableDialog& F) {
    // The show before this one ended with Cancel and left the flag true, so finding it false in
    // here shows that it is cleared before the user can act.
    EXPECT_FALSE(F.UserCancelled);
    F.Close();
  });
  Form->ShowModal();
  EXPECT_FALSE(Form->UserCancelled);
  // Neither Cancel nor closing by the frame puts the presets back: 5 is still the number typed
  // into the column edit in the first show.
  EXPECT_EQ(Form->TableRowCount(), 5) << "the last values are offered again";
}

TEST_F(OptionFormsTest, SpreadsheetOptionsFreezeOneByOneOrNothing) {
  struct TCase {
    bool DoNotFreeze;
    int32_t Rows, Columns;
  };
  // An untouched form closed with OK freezes one row and one column, while the other button gives
  // 0 for both. Each case gets a new form, so the second cannot inherit anything from the first.
  for (const TCase& C : {TCase{false, 1, 1}, TCase{true, 0, 0}}) {
    auto* Form = Make<TfwSpreadSheetOptions>(Main);
    EXPECT_EQ(Form->Caption(), u"Excel Spreadsheet Export Options");
    EXPECT_EQ(Form->ClientWidth(), 350);
    EXPECT_EQ(Form->ClientHeight(), 241);
    EXPECT_EQ(Form->btnDoNotFreeze->Name(), u"btnNoFreeze");
    EXPECT_EQ(Form->btnDoNotFreeze->Caption(), u"Don't Freeze");
    EXPECT_TRUE(Form->Label1->WordWrap());
    ExpectModal<TfwSpreadSheetOptions>([&](TfwSpreadSheetOptions& F) {
      // Just one of the two cases takes the picture, so the file of that name is not written
      // twice.
      if (!C.DoNotFreeze) Screenshot(&F, "optionforms_spreadsheet");
      Click(C.DoNotFreeze ? F.btnDoNotFreeze : F.btnOK);
    });
    Form->ShowModal();
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Form->RowCount(), C.Rows);
    EXPECT_EQ(Form->ColumnCount(), C.Columns);
    Form->Free();
  }
  auto* Form = Make<TfwSpreadSheetOptions>(Main);
  // 2.75 tells truncation from rounding, which would give 3.
  Form->nbRowCount->SetValue(2.75);
  EXPECT_EQ(Form->RowCount(), 2) << "truncated";
}

TEST_F(OptionFormsTest, TimingFormStaysOnTopWithItsTimerAndNote) {
  auto* Form = Make<TfwDurationTimingForm>(Main);
  EXPECT_EQ(Form->FormStyle(), fsStayOnTop);
  EXPECT_EQ(Form->BorderStyle(), bsToolWindow);
  EXPECT_EQ(Form->ClientWidth(), 300);
  EXPECT_EQ(Form->ClientHeight(), 145);
  EXPECT_EQ(Form->Color(), clBtnFace);
  EXPECT_EQ(Form->Position(), poOwnerFormCenter);
  EXPECT_FALSE(Form->imgQuorraLogo()->Visible());
  EXPECT_EQ(Form->Caption(), u"Timing Form: Click the button to start a time for Hours / Mins / Seconds");
  EXPECT_EQ(Form->DurationTimer->Left(), 20);
  EXPECT_EQ(Form->DurationTimer->Top(), 10);
  EXPECT_EQ(Form->edtWhatAmITiming->Name(), u"edtWhatAmITiming");
  EXPECT_EQ(Form->edtWhatAmITiming->BoundsRect(), Bounds(20, 100, 260, 21));
  EXPECT_EQ(Form->SubLabel->BoundsRect(), Bounds(20, 80, 86, 13));
  EXPECT_EQ(Form->SubLabel->Caption(), u"What am I timing?");
  Form->Show();
  Type(Form->edtWhatAmITiming, u"Stock count");
  EXPECT_EQ(Form->WhatAmITiming(), u"Stock count");
  // The same call starts and stops the timer: this first one sets it running, and the one after
  // the wait stops it.
  Form->ToggleTimer();
  EXPECT_TRUE(Form->DurationTimer->Running());
  Advance(90 * 1000);
  Form->ToggleTimer();
  EXPECT_FALSE(Form->DurationTimer->Running());
  // 90 seconds are 90 / 3600 = 0.025 hours. The comparison allows a tiny difference because the
  // value is a floating-point fraction.
  EXPECT_NEAR(Form->TimeHours(), 90.0 / 3600.0, 1e-9);
  Screenshot(Form, "optionforms_timing");
}

}  // namespace
}  // namespace kvr
