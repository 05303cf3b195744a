// Pictures: loading by content, the checks that refuse damaged data, JPEG compression, rotation, the
// bitmap canvas, image lists from the index tables, the clipboard, and pictures made on a worker thread.
#include "platform/rtl/rtlstream.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uiimagelist.h"
#include "platform/ui/uipaint.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uiprint.h"
#include "tests/platform/ui/ui_test_files.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace kvr {
namespace {

// Pictures written by Qt's own writers, independent of the classes under test.
std::vector<uint8_t> Encoded(const QImage& Image, const char* Format, int Quality = -1) {
  // The writer fills Bytes through the buffer. A Quality of -1 leaves the choice to Qt, and a
  // failed write is recorded as a test failure but still returns whatever bytes were produced.
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  QImageWriter Writer(&Buffer, Format);
  Writer.setQuality(Quality);
  EXPECT_TRUE(Writer.write(Image)) << Format;
  return std::vector<uint8_t>(Bytes.begin(), Bytes.end());
}

// Red grows from left to right, green from top to bottom, and blue stays at 128. Integer division
// keeps the top value below 255: at width 400 the last column gets 399 * 255 / 400 = 254.
QImage Gradient(int Width, int Height) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X) Image.setPixel(X, Y, qRgb(X * 255 / Width, Y * 255 / Height, 128));
  }
  return Image;
}

// Qt reads GIF but ships no writer for it, so the GIF sample comes from a stored file instead of
// Encoded.
std::vector<uint8_t> FixtureBytes(const std::string& Name) {
  return ReadBytes(std::string(KVR_TEST_DATA) + "/pictures/" + Name);
}

class PicturesTest : public TGuiTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so Folder.Files() lists only what the
  // running test has written.
  TTempFolder Folder;
};

TEST_F(PicturesTest, AJpegNamedPngLoadsByContentAndKeepsItsSizeThroughASave) {
  WriteBytes(Folder.PathUtf8("photo.png"), Encoded(Gradient(400, 300), "JPEG", 90));
  TPicture Picture;
  Picture.LoadFromFile(Folder.Path("photo.png"));
  ASSERT_NE(dynamic_cast<TJPEGImage*>(Picture.Graphic()), nullptr) << "content decides, not the name";
  EXPECT_EQ(Picture.Width(), 400);
  EXPECT_EQ(Picture.Height(), 300);

  TJPEGImage Jpeg;
  Jpeg.Assign(&Picture);
  // The source was encoded at quality 90, yet the copy reports 80: Assign does not carry over the
  // quality the file was written with.
  EXPECT_EQ(Jpeg.CompressionQuality(), 80);
  // A half turn also keeps width and height in place, so 400 by 300 is still the right answer
  // below; a quarter turn would swap them.
  Jpeg.Rotate(180);  // a change, so that the save compresses anew at quality 80
  Jpeg.SaveToFile(Folder.Path("again.jpg"));
  const std::vector<uint8_t> Saved = ReadBytes(Folder.PathUtf8("again.jpg"));
  // An assertion rather than an expectation, because the next lines index into Saved and must not
  // run on a shorter file. FF D8 is the marker that starts every JPEG stream.
  ASSERT_GE(Saved.size(), 4u);
  EXPECT_EQ(Saved[0], 0xFF);
  EXPECT_EQ(Saved[1], 0xD8);
  EXPECT_EQ(Folder.Files(), (std::vector<std::string>{"again.jpg", "photo.png"})) << "no temporary file is left";
  QImage Back;
  // Qt decodes the saved file first, so the size is confirmed without relying on the picture
  // classes; TPicture then reads the same file.
  ASSERT_TRUE(Back.loadFromData(Saved.data(), static_cast<int>(Saved.size()), "JPEG"));
  EXPECT_EQ(Back.size(), QSize(400, 300));
  TPicture Again;
  Again.LoadFromFile(Folder.Path("again.jpg"));
  EXPECT_EQ(Again.Width(), 400);
  EXPECT_EQ(Again.Height(), 300);
}

TEST_F(PicturesTest, ABitmapAssignedToAJpegIsCompressedAtItsQuality) {
  TBitmap Bitmap(160, 120);
  Bitmap.Canvas().Brush().SetColor(clRed);
  // Fills columns 0 to 79. The right half is never painted and keeps the white of a new bitmap,
  // which the probe at x = 140 relies on.
  Bitmap.Canvas().FillRect(Bounds(0, 0, 80, 120));
  std::vector<size_t> Sizes;
  // The qualities must stay in ascending order, since Sizes is filled in loop order and compared
  // by position after the loop.
  for (int32_t Quality : {10, 80, 100}) {
    TJPEGImage Jpeg;
    Jpeg.SetCompressionQuality(Quality);
    Jpeg.Assign(&Bitmap);
    TBytesStream Stream;
    Jpeg.SaveToStream(Stream);
    // Bytes is a reference into Stream, so Stream has to stay alive until the decoding below is
    // done.
    const std::vector<uint8_t>& Bytes = Stream.Bytes();
    ASSERT_GE(Bytes.size(), 2u);
    EXPECT_EQ(Bytes[0], 0xFF) << Quality;
    EXPECT_EQ(Bytes[1], 0xD8) << Quality;
    EXPECT_EQ(Jpeg.Width(), 160);
    EXPECT_EQ(Jpeg.Height(), 120);
    Sizes.push_back(Bytes.size());
    // The JPEG shows what it will save: red on the left, white on the right, near enough.
    QImage Decoded;
    ASSERT_TRUE(Decoded.loadFromData(Bytes.data(), static_cast<int>(Bytes.size()), "JPEG"));
    // The probes at x = 20 and x = 140 lie about 60 pixels from the colour edge at x = 80, away
    // from the blur compression leaves there. The loose limits allow for lossy colours.
    EXPECT_GT(qRed(Decoded.pixel(20, 60)), 200);
    EXPECT_LT(qGreen(Decoded.pixel(20, 60)), 60);
    // Green is the channel that tells the halves apart: red is high in both pure red and white.
    EXPECT_GT(qGreen(Decoded.pixel(140, 60)), 200);
  }
  EXPECT_LT(Sizes[0], Sizes[1]);
  EXPECT_LT(Sizes[1], Sizes[2]);
  // A loaded JPEG saves its own bytes until its quality changes; then it is compressed anew.
  const std::vector<uint8_t> Fine = Encoded(Gradient(160, 120), "JPEG", 95);
  TJPEGImage Loaded;
  Loaded.LoadFromBytes(Fine.data(), Fine.size());
  // Compares byte for byte, so even a recompression at the same quality would most likely fail
  // here.
  EXPECT_EQ(Loaded.SaveToBytes(), Fine);
  Loaded.SetCompressionQuality(10);
  const std::vector<uint8_t> Coarse = Loaded.SaveToBytes();
  EXPECT_LT(Coarse.size(), Fine.size() / 2);
}

TEST_F(PicturesTest, RotationTurnsClockwiseByQuarterTurns) {
  struct TCase {
    int32_t Degrees;
    int32_t Width, Height;
    // Where the red top-left pixel goes.
    int32_t RedX, RedY;
  };
  // A quarter turn moves (x, y) to (height - 1 - y, x), so (0, 0) of a 40 by 30 bitmap lands at
  // (29, 0) in one 30 by 40. Angles wrap at a full turn: -90 gives the same result as 270, 360
  // leaves the bitmap as it was, and 450 equals 90.
  const TCase Cases[] = {{90, 30, 40, 29, 0}, {180, 40, 30, 39, 29}, {270, 30, 40, 0, 39},
                         {-90, 30, 40, 0, 39}, {360, 40, 30, 0, 0},  {450, 30, 40, 29, 0}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Degrees);
    TBitmap Bitmap(40, 30);
    Bitmap.Canvas().SetPixels(0, 0, clRed);
    Bitmap.Rotate(C.Degrees);
    EXPECT_EQ(Bitmap.Width(), C.Width);
    EXPECT_EQ(Bitmap.Height(), C.Height);
    EXPECT_EQ(Bitmap.Canvas().Pixels(C.RedX, C.RedY), clRed);
  }
  TBitmap Bitmap(40, 30);
  // An angle that is not a multiple of 90 is refused, and the bitmap keeps its width.
  EXPECT_THROW(Bitmap.Rotate(45), EInvalidGraphic);
  EXPECT_EQ(Bitmap.Width(), 40);
}

TEST_F(PicturesTest, PngGifAndBmpLoadAsTheirOwnKinds) {
  struct TCase {
    std::string Name;
    std::vector<uint8_t> Bytes;
    std::u16string ClassName;
    int32_t Width, Height;
  };
  const TCase Cases[] = {
      {"png", Encoded(Gradient(33, 17), "PNG"), u"TPNGImage", 33, 17},
      {"gif", FixtureBytes("stripes-5x3.gif"), u"TGIFImage", 5, 3},
      {"bmp", Encoded(Gradient(7, 9), "BMP"), u"TBitmap", 7, 9},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_FALSE(C.Bytes.empty());
    // The extension says nothing about the kind, so only the content can select the class. Each
    // case overwrites the same file.
    WriteBytes(Folder.PathUtf8("picture.dat"), C.Bytes);
    TPicture Picture;
    Picture.LoadFromFile(Folder.Path("picture.dat"));
    ASSERT_NE(Picture.Graphic(), nullptr);
    EXPECT_EQ(Picture.Graphic()->ClassName(), C.ClassName);
    EXPECT_EQ(Picture.Width(), C.Width);
    EXPECT_EQ(Picture.Height(), C.Height);
    // Saved and loaded again it is the same picture.
    TBytesStream Out;
    Picture.SaveToStream(Out);
    QImage Original, Back;
    ASSERT_TRUE(Original.loadFromData(C.Bytes.data(), static_cast<int>(C.Bytes.size())));
    ASSERT_TRUE(Back.loadFromData(Out.Bytes().data(), static_cast<int>(Out.Bytes().size())));
    // Both sides are brought to one pixel format first, because QImage equality also depends on
    // the format and the decoders may choose different ones. Transparency is not compared.
    EXPECT_EQ(Back.convertToFormat(QImage::Format_RGB32), Original.convertToFormat(QImage::Format_RGB32));
  }
  // The stripes of the GIF fixture: colour (x + y) mod 4 of white, red, blue, black.
  TPicture Gif;
  std::vector<uint8_t> Bytes = FixtureBytes("stripes-5x3.gif");
  Gif.LoadFromBytes(Bytes.data(), Bytes.size());
  TBitmap& AsBitmap = Gif.Bitmap();
  const TColor Colours[] = {clWhite, clRed, clBlue, clBlack};
  for (int32_t Y = 0; Y < 3; ++Y) {
    // For example, pixel (4, 2) has 6 mod 4 = 2 and must be blue.
    for (int32_t X = 0; X < 5; ++X) EXPECT_EQ(AsBitmap.Canvas().Pixels(X, Y), Colours[(X + Y) % 4]) << X << "," << Y;
  }
  // GIF is written only as it was loaded.
  TGIFImage Changed;
  Changed.LoadFromBytes(Bytes.data(), Bytes.size());
  EXPECT_EQ(Changed.SaveToBytes(), Bytes);
  // Before the turn the loaded bytes could be handed back unchanged. After it they no longer match
  // the picture, and saving throws.
  Changed.Rotate(90);
  EXPECT_THROW(Changed.SaveToBytes(), EInvalidGraphic);
}

TEST_F(PicturesTest, DamagedOrForeignDataGivesAnEmptyPictureAndAClearError) {
  const std::vector<uint8_t> Jpeg = Encoded(Gradient(64, 48), "JPEG", 80);
  const std::vector<uint8_t> Png = Encoded(Gradient(64, 48), "PNG");
  const std::vector<uint8_t> Gif = FixtureBytes("stripes-5x3.gif");
  const std::vector<uint8_t> Bmp = Encoded(Gradient(64, 48), "BMP");
  // Returns the first Keep bytes. Keep must not exceed the size of Bytes, or the end iterator
  // would point past the data.
  auto Cut = [](const std::vector<uint8_t>& Bytes, size_t Keep) {
    return std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Keep));
  };
  const std::string Text = "name,amount\nwidget,12\n";
  struct TCase {
    std::string What;
    std::vector<uint8_t> Bytes;
  };
  // The 12 bytes cut from the PNG are its whole IEND chunk: length, type and checksum of four
  // bytes each, with no data. The GIF trailer is a single byte. The last case has a correct
  // signature and the IEND tag near its end, so a check for those two alone would accept it.
  const TCase Cases[] = {
      {"text", std::vector<uint8_t>(Text.begin(), Text.end())},
      {"nothing", {}},
      {"JPEG cut in half", Cut(Jpeg, Jpeg.size() / 2)},
      {"JPEG without its last byte", Cut(Jpeg, Jpeg.size() - 1)},
      {"JPEG header only", Cut(Jpeg, 20)},
      {"PNG cut in half", Cut(Png, Png.size() / 2)},
      {"PNG without IEND", Cut(Png, Png.size() - 12)},
      {"GIF without its trailer", Cut(Gif, Gif.size() - 1)},
      {"BMP cut short", Cut(Bmp, Bmp.size() - 100)},
      {"PNG signature and junk", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 'I', 'E', 'N', 'D', 0, 0, 0, 0}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    WriteBytes(Folder.PathUtf8("broken.jpg"), C.Bytes);
    TPicture Picture;
    // A good picture is loaded first, so that finding the picture empty later shows the failed
    // load dropped it, not that nothing was ever there.
    Picture.LoadFromBytes(Jpeg.data(), Jpeg.size());
    ASSERT_FALSE(Picture.Empty());
    try {
      Picture.LoadFromFile(Folder.Path("broken.jpg"));
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& E) {
      // The error has to name the file. An exception of another type is not caught here and fails
      // the test.
      EXPECT_NE(E.Message().find(Folder.Path("broken.jpg")), std::u16string::npos) << E.what();
    }
    EXPECT_TRUE(Picture.Empty()) << "a failed load leaves no picture";
    EXPECT_EQ(Picture.Graphic(), nullptr);
    // A graphic of a fixed kind refuses it the same way.
    TJPEGImage Graphic;
    Graphic.LoadFromBytes(Jpeg.data(), Jpeg.size());
    // In the "nothing" case the vector is empty, so the pointer may be null with a size of 0; this
    // too must end in EInvalidGraphic.
    EXPECT_THROW(Graphic.LoadFromBytes(C.Bytes.data(), C.Bytes.size()), EInvalidGraphic);
    EXPECT_TRUE(Graphic.Empty());
  }
  // Whole data of another kind is refused by a graphic of a fixed kind.
  TPNGImage PngGraphic;
  EXPECT_THROW(PngGraphic.LoadFromBytes(Jpeg.data(), Jpeg.size()), EInvalidGraphic);
  TPicture Missing;
  // A file that cannot be opened is reported by a different exception than one whose content is
  // refused.
  EXPECT_THROW(Missing.LoadFromFile(Folder.Path("not-there.png")), EFOpenError);
  EXPECT_TRUE(Missing.Empty());
}

TEST_F(PicturesTest, TheBitmapCanvasDrawsWhereItIsTold) {
  TBitmap Bitmap(100, 60);
  // This reference is used again after SetSize at the end of the test, so the canvas object must
  // survive a resize of its bitmap.
  TCanvas& C = Bitmap.Canvas();
  EXPECT_EQ(C.Pixels(50, 30), clWhite) << "a new bitmap is white";
  C.Brush().SetColor(clBlue);
  // Bounds takes left, top, width and height, so this covers x 10 to 29 and y 10 to 19.
  C.FillRect(Bounds(10, 10, 20, 10));
  C.Pen().SetColor(clRed);
  C.MoveTo(0, 50);
  C.LineTo(99, 50);
  struct TProbe {
    int32_t X, Y;
    TColor Expected;
  };
  // The blue probes sit on the first and last filled pixels, the white ones just past the edges.
  // Reading outside the bitmap gives clNone instead of failing. The line's end point (99, 50) is
  // not probed, so the test does not settle whether it is drawn.
  const TProbe Probes[] = {{10, 10, clBlue}, {29, 19, clBlue}, {30, 19, clWhite}, {29, 20, clWhite},
                           {9, 10, clWhite}, {0, 50, clRed},   {60, 50, clRed},   {60, 49, clWhite},
                           {100, 0, clNone}, {-1, 0, clNone}};
  for (const TProbe& P : Probes) EXPECT_EQ(C.Pixels(P.X, P.Y), P.Expected) << P.X << "," << P.Y;
  // Text leaves dark pixels inside its measured box only.
  TBitmap Text(200, 40);
  Text.Canvas().Font().SetColor(clBlack);
  Text.Canvas().Font().SetSize(12);
  Text.Canvas().TextOut(5, 5, u"Total");
  // Measured with the same font settings the text was drawn with; changing the font in between
  // would make the box wrong.
  const int32_t W = Text.Canvas().TextWidth(u"Total"), H = Text.Canvas().TextHeight(u"Total");
  int32_t Inside = 0, Outside = 0;
  for (int32_t Y = 0; Y < 40; ++Y) {
    for (int32_t X = 0; X < 200; ++X) {
      // Only pixels with red below 128 count as dark, so the faint edges of smoothed letters are
      // ignored.
      if (GetRValue(ColorToRGB(Text.Canvas().Pixels(X, Y))) >= 128) continue;
      (X >= 5 && X < 5 + W && Y >= 5 && Y < 5 + H ? Inside : Outside)++;
    }
  }
  EXPECT_GT(Inside, 20);
  EXPECT_EQ(Outside, 0);
  // Drawing on a picture's bitmap is a change of the picture.
  TPicture Picture;
  int32_t Changes = 0;
  Picture.OnChange = [&](TObject*) { ++Changes; };
  Picture.Bitmap().SetSize(10, 10);
  // SetSize may report more than one change, so the count after it is the baseline. From there a
  // fill and a rotation must each add exactly one.
  const int32_t AfterSize = Changes;
  EXPECT_GE(AfterSize, 1);
  Picture.Bitmap().Canvas().FillRect(Bounds(0, 0, 5, 5));
  EXPECT_EQ(Changes, AfterSize + 1);
  Picture.Rotate(90);
  EXPECT_EQ(Changes, AfterSize + 2);
  // A resize keeps the top left and whitens the rest.
  Bitmap.SetSize(120, 70);
  // (15, 15) lies in the blue rectangle, while (110, 65) is beyond both the old width of 100 and
  // the old height of 60.
  EXPECT_EQ(C.Pixels(15, 15), clBlue);
  EXPECT_EQ(C.Pixels(110, 65), clWhite);
}

TEST_F(PicturesTest, AToolbarListGivesAPictureForEveryIndexOfItsTable) {
  TImageList List(nullptr);
  TImageIndexTable Table = ToolbarImageTable();
  ASSERT_EQ(Table.size(), 378u);
  List.AddTable(Table);
  ASSERT_EQ(List.Count(), 378);
  TBitmap Bitmap;
  for (int32_t I = 0; I < 378; ++I) {
    ASSERT_TRUE(List.GetBitmap(I, Bitmap)) << I;
    ASSERT_EQ(Bitmap.Width(), 16) << I;
    ASSERT_EQ(Bitmap.Height(), 16) << I;
    // Something is drawn: not every pixel is the same, transparency included.
    const QImage Image = GraphicImage(Bitmap);
    bool Varied = false;
    // P walks the 256 pixels row by row, so P = 35 is column 3 of row 2. It starts at 1 because
    // pixel 0 is the one compared against, and stops at the first difference.
    for (int32_t P = 1; P < 256 && !Varied; ++P) Varied = Image.pixel(P % 16, P / 16) != Image.pixel(0, 0);
    ASSERT_TRUE(Varied) << I;
  }
  for (int32_t Outside : {-1, 378}) {
    // Fills Bitmap with a valid picture first, so the check for emptiness shows that the refused
    // index cleared it. Valid indexes run from 0 to 377.
    List.GetBitmap(0, Bitmap);
    EXPECT_FALSE(List.GetBitmap(Outside, Bitmap)) << Outside;
    EXPECT_TRUE(Bitmap.Empty()) << Outside;
  }
  EXPECT_EQ(FrameworkImageTable().size(), 188u);
}

TEST_F(PicturesTest, AnIndexNamingAnInstalledIconShowsTheThemeIconElseItsNumberedGlyph) {
  // The theme's own file, read without the list.
  const char* File = "/usr/share/icons/Adwaita/16x16/legacy/document-save-symbolic.symbolic.png";
  if (!std::filesystem::exists(File)) File = "/usr/share/icons/Adwaita/16x16/actions/document-save-symbolic.symbolic.png";
  QImage Theme(QString::fromUtf8(File));
  ASSERT_FALSE(Theme.isNull()) << "adwaita-icon-theme is installed by scripts/deps.sh";
  // Pins the table entry, so a reordered table fails here with a plain message and not in the
  // pixel comparison below.
  ASSERT_STREQ(ToolbarImageTable()[60], "document-save-symbolic");
  TImageList List(nullptr);
  List.AddTable(ToolbarImageTable());
  TBitmap Save, GlyphA, GlyphB;
  ASSERT_TRUE(List.GetBitmap(60, Save));
  EXPECT_EQ(GraphicImage(Save).convertToFormat(QImage::Format_ARGB32), Theme.convertToFormat(QImage::Format_ARGB32));
  // A null entry names no icon; for such an index the list draws a glyph that differs by number.
  ASSERT_EQ(ToolbarImageTable()[61], nullptr);
  ASSERT_EQ(ToolbarImageTable()[62], nullptr);
  List.GetBitmap(61, GlyphA);
  List.GetBitmap(62, GlyphB);
  EXPECT_NE(GraphicImage(GlyphA), GraphicImage(GlyphB)) << "each glyph shows its own number";
  // A list of another size scales what it is given.
  TImageList Large(nullptr);
  Large.SetWidth(32);
  Large.SetHeight(32);
  // Takes entries 58 to 61, which become indexes 0 to 3 of the new list. Index 2 is therefore
  // entry 60, the save icon, and the next picture added gets index 4.
  Large.AddTable(ToolbarImageTable().subspan(58, 4));
  TBitmap Picture;
  ASSERT_TRUE(Large.GetBitmap(2, Picture));
  EXPECT_EQ(Picture.Width(), 32);
  // Neither side matches the list's 32 by 32, yet the stored picture must come back at exactly
  // that size.
  TBitmap Wide(64, 16);
  EXPECT_EQ(Large.Add(Wide), 4);
  ASSERT_TRUE(Large.GetBitmap(4, Picture));
  EXPECT_EQ(Picture.Width(), 32);
  EXPECT_EQ(Picture.Height(), 32);
}

TEST_F(PicturesTest, TheClipboardTakesAPictureAndTextReplacesIt) {
  TBitmap Bitmap(64, 48);
  // One marked pixel shows that the content crosses the clipboard, not just the size.
  Bitmap.Canvas().SetPixels(3, 4, clRed);
  Clipboard().SetPicture(Bitmap);
  EXPECT_TRUE(Clipboard().HasFormat(CF_PICTURE));
  EXPECT_TRUE(Clipboard().HasFormat(CF_BITMAP));
  TPicture Picture;
  Clipboard().GetPicture(Picture);
  EXPECT_EQ(Picture.Width(), 64);
  EXPECT_EQ(Picture.Height(), 48);
  EXPECT_EQ(Picture.Bitmap().Canvas().Pixels(3, 4), clRed);
  Clipboard().SetAsText(u"Invoice 17");
  EXPECT_FALSE(Clipboard().HasFormat(CF_PICTURE));
  EXPECT_TRUE(Clipboard().HasFormat(CF_TEXT));
  EXPECT_EQ(Clipboard().AsText(), u"Invoice 17");
  // With only text on the clipboard there is no picture to fetch, and the call throws instead of
  // returning an empty one.
  EXPECT_THROW(Clipboard().GetPicture(Picture), EInvalidGraphic);
  Clipboard().Clear();
  EXPECT_FALSE(Clipboard().HasFormat(CF_TEXT));
}

TEST_F(PicturesTest, AWorkerThreadMakesAJpegAndAPdfWhileTheGuiThreadRunsItsLoop) {
  // Counted before the thread starts and compared after it has ended, so a widget created by the
  // worker and left behind would show.
  const qsizetype WidgetsBefore = QApplication::allWidgets().size();
  std::atomic<bool> Done = false;
  // A plain string is enough: the worker writes it, and this thread reads it only after join.
  std::string Failure;
  std::thread Worker([&] {
    // An exception that left the thread function would terminate the whole process, so it is
    // turned into text for the main thread to check.
    try {
      TBitmap Bitmap(320, 200);
      Bitmap.Canvas().Brush().SetColor(clNavy);
      Bitmap.Canvas().FillRect(Bounds(20, 20, 100, 60));
      Bitmap.Canvas().TextOut(20, 120, u"Made off the GUI thread");
      TJPEGImage Jpeg;
      Jpeg.Assign(&Bitmap);
      Jpeg.SaveToFile(Folder.Path("worker.jpg"));
      TPrintJob Job;
      Job.SetTitle(u"Worker");
      Job.SetPageCount(2);
      Job.OnPaintPage = [&](int32_t Page, TCanvas& Canvas) {
        Canvas.Font().SetSize(14);
        // Adding the page number to the character '0' gives a digit for pages 1 to 9 only; a
        // longer job would need a real conversion.
        Canvas.TextOut(96, 96, u"Worker page " + std::u16string(1, static_cast<char16_t>(u'0' + Page)));
        Canvas.Draw(96, 200, Jpeg);
      };
      if (!Job.Pdf(Folder.Path("worker.pdf"))) Failure = "the PDF was cancelled";
    } catch (const std::exception& E) {
      Failure = E.what();
    }
    // Set after the catch block, so that the waiting loop ends on success and on a caught failure
    // alike.
    Done = true;
  });
  while (!Done) {
    // Keeps events flowing while the worker runs. A bare join here would block the GUI thread, and
    // anything the worker had to wait for from it would never arrive.
    Application().ProcessMessages();
    std::this_thread::yield();
  }
  // Must come before Failure is read, and before Worker is destroyed: destroying a joinable thread
  // terminates the program.
  Worker.join();
  ASSERT_EQ(Failure, "");
  EXPECT_EQ(QApplication::allWidgets().size(), WidgetsBefore) << "no widget was made";
  TPicture Jpeg;
  Jpeg.LoadFromFile(Folder.Path("worker.jpg"));
  EXPECT_EQ(Jpeg.Width(), 320);
  // The final "-" makes pdftotext print to standard output, and the quotes keep a path with spaces
  // in one piece.
  const std::string Text = CommandOutput("pdftotext '" + Folder.PathUtf8("worker.pdf") + "' -");
  EXPECT_NE(Text.find("Worker page 1"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Worker page 2"), std::string::npos) << Text;
}

}  // namespace
}  // namespace kvr
