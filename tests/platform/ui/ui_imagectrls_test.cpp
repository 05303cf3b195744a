// The picture controls: where an image control draws its picture, and the signature pad driven by the
// mouse, read back as a bitmap and as the screen shows it.
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipeer.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace kvr {
namespace {

// Compares the rectangle an image control reports with a table worked out by hand, and measures
// signature strokes by counting pixels. The image test runs one control through all the cases,
// then grabs the widget to see that the picture is painted in that place. The signature tests
// share a fixture that shows a fresh pad for each test; strokes come from a mouse drag or from
// direct stroke calls, and are read back through SaveToBitmap and GraphicImage.
class PictureControlsTest : public TGuiTest {};

bool Dark(QRgb C) { return qGray(C) < 128; }

TEST_F(PictureControlsTest, AnImagePlacesItsPictureAsStretchProportionalAndCenterSay) {
  // Centring halves the free space: (200 - 50) / 2 = 75 and (100 - 40) / 2 = 30. Stretch with
  // Proportional takes the smaller of 200 / 50 = 4 and 100 / 40 = 2.5, so 50 × 40 becomes 125 ×
  // 100, and centred its left is 75 / 2, cut to 37. Proportional alone only shrinks: 50 × 40
  // stays, while 400 × 100 halves to 200 × 50 with its top at 25. With no switch set, a large
  // picture keeps its size and runs past the control.
  struct TCase {
    int32_t PictureWidth, PictureHeight;
    bool Stretch, Proportional, Center;
    TRect Expected;
  };
  // The control is 200 × 100.
  const TCase Cases[] = {
      {50, 40, false, false, false, Bounds(0, 0, 50, 40)},
      {50, 40, false, false, true, Bounds(75, 30, 50, 40)},
      {50, 40, true, false, false, Bounds(0, 0, 200, 100)},
      {50, 40, true, true, false, Bounds(0, 0, 125, 100)},
      {50, 40, true, true, true, Bounds(37, 0, 125, 100)},
      {50, 40, false, true, false, Bounds(0, 0, 50, 40)},
      {400, 100, false, true, true, Bounds(0, 25, 200, 50)},
      {400, 400, false, false, false, Bounds(0, 0, 400, 400)},
  };
  auto* Form = Application().CreateForm<TForm>();
  auto* Image = Make<TImage>(Form);
  Image->SetParent(Form);
  Image->SetBounds(0, 0, 200, 100);
  // Checked before the loop, while the control has not yet been given a picture.
  EXPECT_EQ(Image->DestRect(), TRect{}) << "no picture";
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.PictureWidth) + "x" + std::to_string(C.PictureHeight));
    TBitmap Bitmap(C.PictureWidth, C.PictureHeight);
    Image->Picture().SetGraphic(&Bitmap);
    // All three switches are set on every pass, because the control still carries those of the
    // case before.
    Image->SetStretch(C.Stretch);
    Image->SetProportional(C.Proportional);
    Image->SetCenter(C.Center);
    EXPECT_EQ(Image->DestRect(), C.Expected);
  }
  // The screen shows the picture where DestRect says.
  TBitmap Red(50, 40);
  Red.Canvas().Brush().SetColor(clRed);
  Red.Canvas().FillRect(Bounds(0, 0, 50, 40));
  Image->Picture().SetGraphic(&Red);
  Image->SetStretch(false);
  Image->SetProportional(false);
  Image->SetCenter(true);
  Form->Show();
  QImage Shown = WidgetOf(Image)->grab().toImage();
  // Centred, the picture covers 75 to 124 across and 30 to 69 down: (100, 50) lies inside it and
  // (10, 10) outside.
  EXPECT_EQ(qRed(Shown.pixel(100, 50)), 255);
  EXPECT_NE(Shown.pixel(10, 10), Shown.pixel(100, 50));
  int32_t Clicks = 0;
  Image->OnClick = [&](TObject*) { ++Clicks; };
  Click(Image);
  EXPECT_EQ(Clicks, 1);
}

// Pad and form have the same client size, so the whole pad is in view. The pen width of 6 set here
// is what the first test measures.
class SignaturePadTest : public TGuiTest {
 protected:
  void SetUp() override {
    TGuiTest::SetUp();
    Form = Application().CreateForm<TForm>();
    Form->SetClientWidth(600);
    Form->SetClientHeight(240);
    Pad = Make<TSignaturePad>(Form);
    Pad->SetParent(Form);
    Pad->SetBounds(0, 0, 600, 240);
    Pad->SetPenWidth(6);
    Pad->SetText(u"Sign here.");
    Form->Show();
  }
  // Dark pixels of the hint's corner as the screen shows it.
  int32_t HintPixels() {
    QImage Shown = WidgetOf(Pad)->grab().toImage();
    int32_t Count = 0;
    for (int Y = 0; Y < 40; ++Y) {
      // The limit of 200 also takes in mid-grey text, which Dark would pass over.
      for (int X = 0; X < 200; ++X) Count += qGray(Shown.pixel(X, Y)) < 200;
    }
    return Count;
  }
  TForm* Form = nullptr;
  TSignaturePad* Pad = nullptr;
};

TEST_F(SignaturePadTest, AStrokeLeavesALineOfThePenWidthAndClearWhitensThePad) {
  int32_t Clicks = 0;
  Pad->OnClick = [&](TObject*) { ++Clicks; };
  EXPECT_TRUE(Pad->Empty());
  const int32_t EmptyHint = HintPixels();
  EXPECT_GT(EmptyHint, 20) << "the hint shows while the pad is empty";
  // From the middle to 200 pixels right of it.
  const QPoint Middle = WidgetOf(Pad)->rect().center();
  Drag(Pad, 200, 0);
  EXPECT_FALSE(Pad->Empty());
  // The press and release of a drag count as one click.
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(HintPixels(), 0) << "the hint is gone once something is drawn";
  Screenshot(Form, "signature-pad-stroke");

  TBitmap Saved;
  Pad->SaveToBitmap(Saved);
  ASSERT_EQ(Saved.Width(), 600);
  ASSERT_EQ(Saved.Height(), 240);
  const QImage Ink = GraphicImage(Saved);
  // All three columns lie at least 20 pixels inside the stroke, away from its ends. For a 600 ×
  // 240 widget Qt's centre is (299, 119), so the ink should fill rows 116 to 121.
  for (int X : {Middle.x() + 20, Middle.x() + 100, Middle.x() + 180}) {
    SCOPED_TRACE(X);
    int32_t First = -1, Count = 0;
    for (int Y = 0; Y < 240; ++Y) {
      if (!Dark(Ink.pixel(X, Y))) continue;
      if (First < 0) First = Y;
      ++Count;
    }
    EXPECT_EQ(Count, 6) << "a 6-pixel pen";
    EXPECT_EQ(First, Middle.y() - 3) << "centred on the stroke";
  }
  // The two columns nearest the stroke are 10 pixels beyond its ends, more than half the pen
  // width, so the shape of the line's ends does not matter.
  for (int X : {100, Middle.x() - 10, Middle.x() + 210, 590}) {
    for (int Y = 0; Y < 240; ++Y) ASSERT_FALSE(Dark(Ink.pixel(X, Y))) << X << "," << Y;
  }
  int32_t HintInSaved = 0;
  for (int Y = 0; Y < 40; ++Y) {
    // Stricter than HintPixels: 250 instead of 200 catches even a faint trace. The stroke runs far
    // below these 40 rows.
    for (int X = 0; X < 200; ++X) HintInSaved += qGray(Ink.pixel(X, Y)) < 250;
  }
  EXPECT_EQ(HintInSaved, 0) << "the hint is never saved";

  Pad->Clear();
  EXPECT_TRUE(Pad->Empty());
  TBitmap Cleared;
  Pad->SaveToBitmap(Cleared);
  const QImage White = GraphicImage(Cleared);
  int32_t NotWhite = 0;
  for (int Y = 0; Y < White.height(); ++Y) {
    // The mask drops the alpha byte, so only the colour is compared.
    for (int X = 0; X < White.width(); ++X) NotWhite += (White.pixel(X, Y) & 0xFFFFFF) != 0xFFFFFF;
  }
  EXPECT_EQ(NotWhite, 0);
  EXPECT_EQ(HintPixels(), EmptyHint) << "the hint is back once the pad is cleared";
  // The earlier bitmap keeps its stroke.
  EXPECT_TRUE(Dark(Ink.pixel(Middle.x() + 100, Middle.y())));
}

TEST_F(SignaturePadTest, APenWidthAppliesToTheStrokesThatFollow) {
  struct TCase {
    int32_t Width;
    int32_t DY;
  };
  // A negative DY draws upwards. The columns come out at 200, 300 and 400, far enough apart for
  // the 40-pixel windows counted below.
  const TCase Cases[] = {{2, -80}, {4, -40}, {6, 40}};
  for (const TCase& C : Cases) {
    Pad->SetPenWidth(C.Width);
    // A vertical stroke from the middle; each at its own column.
    Pad->StrokeBegin(100 + C.Width * 50, 120);
    Pad->StrokeTo(100 + C.Width * 50, 120 + C.DY);
    Pad->StrokeEnd();
  }
  TBitmap Saved;
  Pad->SaveToBitmap(Saved);
  const QImage Ink = GraphicImage(Saved);
  // Measured only after all strokes are drawn, so a later width that changed an earlier stroke
  // would show.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Width);
    // Halfway along the stroke, clear of its ends: for DY = -80 the row is 120 - 40 = 80.
    const int Y = 120 + C.DY / 2, Column = 100 + C.Width * 50;
    int32_t Count = 0;
    for (int X = Column - 20; X < Column + 20; ++X) Count += Dark(Ink.pixel(X, Y));
    EXPECT_EQ(Count, C.Width);
  }
}

}  // namespace
}  // namespace kvr
