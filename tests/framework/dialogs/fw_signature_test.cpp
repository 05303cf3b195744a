// Signing: the panel's hint, buttons, pen widths from its menu, height limits and pictures on OK and
// Clear; the form's look, its answer after OK and after a close by the frame (empty, never the last
// signature), and one form for every capture, with a screenshot of a signed form.
#include "framework/dialogs/fwsignature.h"
#include "framework/dialogs/fwservices.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uimenus.h"
#include "platform/ui/uipictures.h"
#include "tests/framework/dialogs/fwtestsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kvr {
namespace {

// Drives the signature panel and its form with simulated mouse input and reads the outcome back as
// pixels. A drag on the pad leaves ink, OK copies the pad into a bitmap and a JPEG, and the
// helpers below count dark pixels in such a picture, so one column through a stroke measures its
// thickness. The form tests go through GetSignatureBMP, which runs the form modally, so the
// handler that plays the user is registered before that call.
bool Dark(TColor Color) {
  const int32_t C = ColorToRGB(Color);
  // The channels are summed, so the limit is an average of 128: RGB(127, 128, 128) sums to 383 and
  // is dark, RGB(128, 128, 128) sums to 384 and is not.
  return GetRValue(C) + GetGValue(C) + GetBValue(C) < 3 * 128;
}

// Dark pixels of column X of Bitmap, from the top.
int32_t DarkInColumn(TBitmap& Bitmap, int32_t X) {
  int32_t Count = 0;
  for (int32_t Y = 0; Y < Bitmap.Height(); ++Y) Count += Dark(Bitmap.Canvas().Pixels(X, Y));
  return Count;
}

int32_t DarkPixels(TBitmap& Bitmap) {
  int32_t Count = 0;
  for (int32_t X = 0; X < Bitmap.Width(); ++X) Count += DarkInColumn(Bitmap, X);
  return Count;
}

class SignatureTest : public TDialogsTest {
 protected:
  // The tests depend on this size: the OK button is expected at 600 - 128, and a height of 400
  // lies inside the panel's limits, so it is not adjusted.
  TfwSignatureCapture* NewPanel() {
    auto* Panel = Make<TfwSignatureCapture>(Main);
    Panel->SetParent(Main);
    Panel->SetBounds(10, 10, 600, 400);
    return Panel;
  }
  // A horizontal stroke across the pad's middle, by the mouse.
  void Stroke(TSignaturePad* Pad, int32_t Y) { Drag(Pad, TPoint{100, Y}, TPoint{300, Y}); }
};

TEST_F(SignatureTest, NewPanelWaitsForAClickOnThePad) {
  TfwSignatureCapture* Panel = NewPanel();
  EXPECT_EQ(Panel->SigCapture->Text(), u"Sign here.");
  EXPECT_EQ(Panel->SigCapture->Parent(), Panel);
  EXPECT_EQ(Panel->SigCapture->Align(), alClient);
  EXPECT_EQ(Panel->SigCapture->PenWidth(), 4);
  EXPECT_EQ(Panel->Caption(), u"");
  EXPECT_EQ(Panel->Font().Name(), SystemSettings().GUIFontName);
  EXPECT_EQ(Panel->pnlTop->Height(), 60);
  EXPECT_EQ(Panel->pnlTop->Align(), alTop);
  struct TCase {
    TButton* Button;
    TRect Bounds;
    const char16_t* Caption;
  };
  // OK mirrors Clear: it starts at 472, is 120 wide and so ends 8 pixels before the right edge of
  // 600.
  for (const TCase& C : {TCase{Panel->btnClear, Bounds(8, 8, 120, 44), u"C&lear"},
                         TCase{Panel->btnOK, Bounds(600 - 128, 8, 120, 44), u"&OK"}}) {
    EXPECT_EQ(C.Button->BoundsRect(), C.Bounds);
    EXPECT_EQ(C.Button->Caption(), C.Caption);
    EXPECT_EQ(C.Button->Parent(), Panel) << "on the panel itself, over the strip";
    EXPECT_FALSE(C.Button->Enabled());
  }
  // One click on the pad enables both buttons although no ink is drawn, so a panel can be
  // confirmed while its pad is still empty.
  Click(Panel->SigCapture);
  EXPECT_TRUE(Panel->btnClear->Enabled());
  EXPECT_TRUE(Panel->btnOK->Enabled());
  EXPECT_TRUE(Panel->SigCapture->Empty()) << "a click draws nothing";
  Click(Panel->btnClear);
  EXPECT_TRUE(Panel->btnOK->Enabled()) << "the buttons stay enabled after Clear";
  // The OK button keeps its distance to the right edge.
  Panel->SetWidth(700);
  EXPECT_EQ(Panel->btnOK->Left(), 700 - 128);
}

TEST_F(SignatureTest, PenWidthsFromThePadsMenu) {
  TfwSignatureCapture* Panel = NewPanel();
  struct TCase {
    const char16_t* Item;
    int32_t Width;
  };
  // An empty item means no menu pick, so the first stroke shows the default width. The picks then
  // go 6, 2, 4, so every pick changes the width, and the final 4 comes from its menu item and not
  // from the default.
  const TCase Cases[] = {{u"", 4}, {u"Pen Width 3", 6}, {u"Pen Width 1", 2}, {u"Pen Width 2", 4}};
  int32_t Y = 120;
  std::vector<int32_t> Rows;
  for (const TCase& C : Cases) {
    if (*C.Item != 0) {
      ASSERT_TRUE(RightClick(Panel->SigCapture, C.Item));
    }
    EXPECT_EQ(Panel->SigCapture->PenWidth(), C.Width);
    Stroke(Panel->SigCapture, Y);
    Rows.push_back(Y);
    // Strokes lie at 120, 180, 240 and 300. With 60 rows between them, the 40-row bands counted
    // below (100 to 139, 160 to 199 and so on) cannot overlap.
    Y += 60;
  }
  EXPECT_EQ(Panel->miPenWidth1->Tag(), 2);
  EXPECT_EQ(Panel->miPenWidth2->Tag(), 4);
  EXPECT_EQ(Panel->miPenWidth3->Tag(), 6);
  Click(Panel->btnOK);
  TBitmap& Saved = Panel->SignatureBMP();
  ASSERT_EQ(Saved.Width(), Panel->SigCapture->Width());
  // Each stroke's thickness in a column through its middle, counted in its own band.
  for (size_t I = 0; I < Rows.size(); ++I) {
    SCOPED_TRACE(I);
    int32_t Count = 0;
    // Strokes run from X 100 to 300, so column 200 is far from both ends and the count is the pen
    // width alone.
    for (int32_t Row = Rows[I] - 20; Row < Rows[I] + 20; ++Row) Count += Dark(Saved.Canvas().Pixels(200, Row));
    EXPECT_EQ(Count, Cases[I].Width);
  }
}

TEST_F(SignatureTest, PanelHeightStaysBetween300And500) {
  TfwSignatureCapture* Panel = NewPanel();
  // Pairs of the height asked for and the height expected. 299 and 501 miss the limits by one, and
  // 420 must pass unchanged.
  const int32_t Heights[][2] = {{100, 300}, {299, 300}, {420, 420}, {501, 500}, {900, 500}};
  for (const auto& H : Heights) {
    Panel->SetHeight(H[0]);
    EXPECT_EQ(Panel->Height(), H[1]) << H[0];
  }
  EXPECT_EQ(Panel->Anchors(), (TAnchors{akLeft, akTop, akRight, akBottom}));
}

TEST_F(SignatureTest, OKFillsBothPicturesAndClearKeepsThem) {
  TfwSignatureCapture* Panel = NewPanel();
  // Both pictures can be asked for before the first OK and are then empty.
  EXPECT_TRUE(Panel->SignatureBMP().Empty());
  EXPECT_TRUE(Panel->SignatureJPG().Empty());
  Stroke(Panel->SigCapture, 200);
  Click(Panel->btnOK);
  TBitmap& Bmp = Panel->SignatureBMP();
  EXPECT_EQ(Bmp.Width(), Panel->SigCapture->Width());
  EXPECT_EQ(Bmp.Height(), Panel->SigCapture->Height());
  EXPECT_EQ(DarkInColumn(Bmp, 200), 4);
  const std::vector<uint8_t> Jpeg = Panel->SignatureJPG().SaveToBytes();
  // The size is asserted first because the next lines index the bytes. FF D8 is the marker that
  // starts a JPEG stream.
  ASSERT_GE(Jpeg.size(), 2u);
  EXPECT_EQ(Jpeg[0], 0xFF);
  EXPECT_EQ(Jpeg[1], 0xD8);
  EXPECT_EQ(Panel->SignatureJPG().Width(), Bmp.Width());

  Click(Panel->btnClear);
  EXPECT_TRUE(Panel->SigCapture->Empty());
  // The pad is rendered into a bitmap of its own, because SignatureBMP still holds the picture of
  // the last OK and would say nothing about the pad.
  TBitmap Pad;
  Panel->SigCapture->SaveToBitmap(Pad);
  EXPECT_EQ(DarkPixels(Pad), 0) << "the pad is empty";
  EXPECT_EQ(DarkInColumn(Panel->SignatureBMP(), 200), 4) << "the last OK's picture stays";
  EXPECT_EQ(Panel->SignatureJPG().SaveToBytes(), Jpeg);

  // A handler sees the pictures filled.
  int32_t Seen = -1;
  TObject* Sender = nullptr;
  Panel->OnOKClick = [&](TObject* S) {
    Sender = S;
    // Counting inside the handler proves the order: were it called before the pictures are
    // refilled, it would still find the earlier stroke.
    Seen = DarkPixels(Panel->SignatureBMP());
  };
  Click(Panel->btnOK);
  EXPECT_EQ(Sender, Panel);
  EXPECT_EQ(Seen, 0) << "OK after Clear takes the empty pad";
}

TEST_F(SignatureTest, FormAnswersOnlyTheSignatureOfItsOwnRun) {
  // Kept beyond the handler so that later runs can be compared with the first form by address.
  TfwSignatureCaptureForm* Shown = nullptr;
  ExpectModal<TfwSignatureCaptureForm>([&](TfwSignatureCaptureForm& F) {
    Shown = &F;
    EXPECT_EQ(F.Caption(), u"Signature Capture Form");
    EXPECT_EQ(F.ClientWidth(), 634);
    EXPECT_EQ(F.BorderStyle(), bsSizeToolWin);
    EXPECT_EQ(F.BorderIcons(), TBorderIcons{biSystemMenu});
    EXPECT_EQ(F.Position(), poScreenCenter);
    EXPECT_EQ(F.Font().Size(), 11);
    EXPECT_EQ(F.Color(), SystemSettings().DialogFormsColor);
    EXPECT_EQ(F.SignatureCapture->Align(), alClient);
    Stroke(F.SignatureCapture->SigCapture, 150);
    Screenshot(&F, "dialogs_signature_form");
    Click(F.SignatureCapture->btnOK);
  });
  // This call shows the form and returns when the modal run ends, so the handler above has already
  // signed and clicked OK.
  const TBitmap& First = TfwSignatureCaptureForm::GetSignatureBMP();
  ASSERT_NE(Shown, nullptr);
  EXPECT_FALSE(Shown->Visible()) << "OK closes the form";
  TBitmap Copy;
  // The answer is const and DarkPixels takes a mutable bitmap, so the pixels are counted on a
  // copy.
  Copy.Assign(&First);
  EXPECT_EQ(Copy.Width(), Shown->SignatureCapture->SigCapture->Width());
  EXPECT_EQ(Copy.Height(), Shown->SignatureCapture->SigCapture->Height());
  // The stroke is 200 pixels long and 4 wide, roughly 800 dark pixels, so 100 leaves ample room
  // for how its ends are drawn.
  EXPECT_GT(DarkPixels(Copy), 100);

  // The next person closes the window by its frame: no signature, not the last one.
  ExpectModal<TfwSignatureCaptureForm>([&](TfwSignatureCaptureForm& F) {
    EXPECT_EQ(&F, Shown) << "the same form";
    // The old ink is still on the pad during this run, so the empty answer below depends on how
    // the run ended and not on what the pad holds.
    EXPECT_FALSE(F.SignatureCapture->SigCapture->Empty()) << "the panel keeps the last signature on its pad";
    F.Close();
  });
  EXPECT_TRUE(TfwSignatureCaptureForm::GetSignatureBMP().Empty());

  // A third capture signs again on the same panel.
  TfwSignatureCapture* Panel = Shown->SignatureCapture;
  ExpectModal<TfwSignatureCaptureForm>([&](TfwSignatureCaptureForm& F) {
    EXPECT_EQ(F.SignatureCapture, Panel);
    // Clear is needed here because the stroke of the first run is still on the pad.
    Click(F.SignatureCapture->btnClear);
    Click(F.SignatureCapture->btnOK);
  });
  const TBitmap& Third = TfwSignatureCaptureForm::GetSignatureBMP();
  EXPECT_FALSE(Third.Empty());
  // The answer refers to the panel's own bitmap; it is not a separate copy.
  EXPECT_EQ(&Third, &Panel->SignatureBMP());
  Copy.Assign(&Third);
  EXPECT_EQ(DarkPixels(Copy), 0) << "an OK on a cleared pad gives its empty rendering";
}

}  // namespace
}  // namespace kvr
