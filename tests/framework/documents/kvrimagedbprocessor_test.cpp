// The picture store over a connected engine database: the three stored sizes as a table of cases, the
// link rules of an insert, the refused insert without a connection, update, rotation of a PNG-stored
// row, the clipboard and the tag dialog.
#include "framework/documents/kvrimagedbprocessor.h"

#include "framework/dialogs/fwtimedmessage.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/documents/kvrimagedbprocessor_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Answers an empty string while no timed message form exists, so a test that expects a message
// fails on the comparison instead of on a null pointer.
std::string LastTimedMessageText() {
  return TimedMessageForm() ? Utf16ToUtf8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
}

// The tests of one suite share a single connected database, and rows written by one test are still
// there for the next. Tests therefore look rows up by the ID they were given, use a LinkID of
// their own, or compare counts taken before and after.
class ImageStoreTest : public TGuiTest {
 protected:
  static void SetUpTestSuite() { Database = new TImageStoreDatabase; }
  // The pointer is reset because ImageStoreSizesTest inherits these two functions and the same
  // static member, so each of the two suites builds its own database and drops it again.
  static void TearDownTestSuite() {
    delete Database;
    Database = nullptr;
  }
  void SetUp() override {
    TGuiTest::SetUp();
    // The author belongs to the shared database object and outlives a test, so it is set again
    // here. The processor is made anew, which gives every test an unset link (-1 and an empty
    // table name).
    DBObject()->SetAuthorID(imagestore::TestUser);
    Processor = Make<TfwImageDBProcessor>(&Application());
  }
  std::string Folder() const { return Database->Folder.Path(); }
  static std::vector<uint8_t> Stored(const char16_t* Column, int32_t ID) { return TImageStoreDatabase::Bytes(u"Images", Column, ID); }
  // Reduces a stored column to text such as "600x450 jpeg", so a failed comparison shows sides and
  // format at once. Bytes of no known picture format read "0x0 none".
  static std::string Shape(const char16_t* Column, int32_t ID) { return ImageStoreShapeText(ImageStoreShapeOf(Stored(Column, ID))); }

  static inline TImageStoreDatabase* Database = nullptr;
  TfwImageDBProcessor* Processor = nullptr;
};

struct TImageSizeCase {
  const char* Name;
  int32_t Width, Height;
  TGraphicFormat Format;
  // The expected shapes as Shape() writes them. The longer side is limited to 1800, 600 and 200
  // for the three sizes and the other side follows in proportion: 1000x3000 gives 600x1800,
  // 200x600 and 67x200 (66.7 rounded up).
  const char* Full;
  const char* Medium;
  // Expected as JPEG even for a PNG of 150x100 that needs no scaling, while the full and medium
  // sizes of that picture stay PNG.
  const char* Thumb;
};

class ImageStoreSizesTest : public ImageStoreTest, public ::testing::WithParamInterface<TImageSizeCase> {};

TEST_P(ImageStoreSizesTest, StoresTheThreeSizes) {
  const TImageSizeCase& Case = GetParam();
  const std::u16string File = ImageStoreFile(Folder(), std::string(Case.Name) + ".pic", Case.Width, Case.Height, Case.Format);
  Processor->SetLinkTable(u"Farms");
  Processor->SetLinkID(4);
  const int32_t ID = Processor->InsertImage(File, u"Picture", u"", false);
  ASSERT_GT(ID, 0);
  EXPECT_EQ(Shape(u"Image", ID), Case.Full);
  EXPECT_EQ(Shape(u"MediumImage", ID), Case.Medium);
  EXPECT_EQ(Shape(u"ThumbImage", ID), Case.Thumb);
  // Only columns holding JPEG are checked, since the frame marker means nothing in a PNG. For the
  // two PNG cases that leaves the thumbnail alone.
  for (const char16_t* Column : {u"Image", u"MediumImage", u"ThumbImage"}) {
    const std::vector<uint8_t> Bytes = Stored(Column, ID);
    if (GraphicFormatOf(Bytes.data(), Bytes.size()) == gfJPEG) {
      EXPECT_TRUE(ImageStoreBaseline(Bytes)) << Utf16ToUtf8(Column);
    }
  }
}

// The file's name says nothing of its kind: ".pic" for all, decoded by content.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageStoreSizesTest,
    ::testing::Values(
        TImageSizeCase{"Landscape", 4000, 3000, gfJPEG, "1800x1350 jpeg", "600x450 jpeg", "200x150 jpeg"},
        TImageSizeCase{"TallPortrait", 1000, 3000, gfJPEG, "600x1800 jpeg", "200x600 jpeg", "67x200 jpeg"},
        TImageSizeCase{"Small", 150, 100, gfJPEG, "150x100 jpeg", "150x100 jpeg", "150x100 jpeg"},
        TImageSizeCase{"SmallPng", 150, 100, gfPNG, "150x100 png", "150x100 png", "150x100 jpeg"},
        TImageSizeCase{"MediumPng", 500, 400, gfPNG, "500x400 png", "500x400 png", "200x160 jpeg"}),
    [](const ::testing::TestParamInfo<TImageSizeCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ImageStoreTest, SmallPicturesAreStoredAsLoaded) {
  const std::vector<uint8_t> Original = ImageStoreBytes(150, 100, gfJPEG);
  TJPEGImage JPG;
  JPG.LoadFromBytes(Original.data(), Original.size());
  Processor->SetLinkID(2);
  const int32_t ID = Processor->InsertImage(JPG, u"Small", u"", false);
  // Compares bytes and not shapes: decoding and encoding the JPEG again could keep 150x100 and
  // still alter the data.
  EXPECT_EQ(Stored(u"Image", ID), Original);
  EXPECT_EQ(Stored(u"MediumImage", ID), Original);
}

TEST_F(ImageStoreTest, InsertWithoutLinkTiesThePictureToTheUser) {
  // Pins the unset link first, because the insert below is meant to fill it in from the current
  // user.
  ASSERT_EQ(Processor->LinkID(), -1);
  ASSERT_EQ(Utf16ToUtf8(Processor->LinkTable()), "");
  TJPEGImage JPG;
  JPG.Assign(ImageStoreBitmap(40, 30).get());
  // Quotes in the values cannot reach the statement: they are parameters.
  const int32_t ID = Processor->InsertImage(JPG, u"O'Brien \"portrait\"", u"a'; DROP TABLE Images; --", true);
  // Rows() joins the fields with "|" in the order selected here, so the expected text below must
  // keep the same order. Comparing the whole vector also proves that exactly one row has this ID.
  const std::vector<std::string> Row = TImageStoreDatabase::Rows(
      u"SELECT LinkTable, LinkID, AuthorID, ContributedBy, Name, Description, Preferred, DateTaken FROM Images "
      u"WHERE ID = " + Utf8ToUtf16(std::to_string(ID)));
  // The engine itself supplies the text of today's date, and of TRUE below, so the test does not
  // depend on how it writes them. Selecting from People works because the fixture has put a row
  // there.
  const std::string Today = TImageStoreDatabase::Scalar(u"SELECT Current_Date FROM People");
  EXPECT_EQ(Row, std::vector<std::string>{"People|1|1|Test User|O'Brien \"portrait\"|a'; DROP TABLE Images; --|" +
                                          TImageStoreDatabase::Scalar(u"SELECT TRUE FROM People") + "|" + Today});
  // The user's identity is kept for the next insert.
  EXPECT_EQ(Processor->LinkID(), imagestore::TestUser);
  EXPECT_EQ(Utf16ToUtf8(Processor->LinkTable()), "People");
}

TEST_F(ImageStoreTest, UpdateReplacesTheThreeSizes) {
  Processor->SetLinkTable(u"Farms");
  Processor->SetLinkID(7);
  const int32_t ID = Processor->InsertImage(ImageStoreFile(Folder(), "before.jpg", 300, 200, gfJPEG), u"Farm", u"", false);
  // The replacement differs in sides, orientation and format, so a size left over from the first
  // picture would show. 900x1200 lies within 1800 and stays PNG; the medium size is scaled by
  // 600/1200 to 450x600 and becomes JPEG.
  Processor->UpdateImage(ID, ImageStoreFile(Folder(), "after.png", 900, 1200, gfPNG));
  EXPECT_EQ(Shape(u"Image", ID), "900x1200 png");
  EXPECT_EQ(Shape(u"MediumImage", ID), "450x600 jpeg");
  EXPECT_EQ(Shape(u"ThumbImage", ID), "150x200 jpeg");
  EXPECT_NE(TImageStoreDatabase::Scalar(u"SELECT DateEdited FROM Images WHERE ID = " + Utf8ToUtf16(std::to_string(ID))), "");
  EXPECT_EQ(LastTimedMessageText(), "Updating Image");
}

TEST_F(ImageStoreTest, RotatingAPngRowSwapsEverySize) {
  Processor->SetLinkTable(u"Farms");
  Processor->SetLinkID(3);
  const int32_t ID = Processor->InsertImage(ImageStoreFile(Folder(), "wide.png", 500, 400, gfPNG), u"Wide", u"", false);
  // 500x400 is small enough for the full and medium sizes to be stored as PNG, so the turn has to
  // handle both formats in one row: two PNG columns and a JPEG thumbnail.
  Processor->RotateImagesInTable(ID, 90);
  EXPECT_EQ(Shape(u"Image", ID), "400x500 png");
  EXPECT_EQ(Shape(u"MediumImage", ID), "400x500 png");
  EXPECT_EQ(Shape(u"ThumbImage", ID), "160x200 jpeg");
  // Clockwise: the band along the top now runs down the right-hand side.
  TPicture Turned;
  const std::vector<uint8_t> Full = Stored(u"Image", ID);
  Turned.LoadFromBytes(Full.data(), Full.size());
  TBitmap& Pixels = Turned.Bitmap();
  // The sides alone cannot tell a clockwise turn from the opposite one. The band covered the top
  // 400 / 4 = 100 rows, so after the turn it fills x from 300 to 399 and x = 390 is dark. At x =
  // 10 the ground is white, clear of the disc, which begins near x = 50. The exact colours can be
  // compared because PNG is lossless.
  EXPECT_EQ(Pixels.Canvas().Pixels(390, 250), RGB(20, 60, 120));
  EXPECT_EQ(Pixels.Canvas().Pixels(10, 250), RGB(255, 255, 255));

  // An angle of 45 is refused with an exception, and the full picture must keep the shape left by
  // the first turn.
  EXPECT_THROW(Processor->RotateImagesInTable(ID, 45), EInvalidGraphic);
  EXPECT_EQ(Shape(u"Image", ID), "400x500 png");
  // No row: nothing happens.
  EXPECT_NO_THROW(Processor->RotateImagesInTable(ID + 1000, 90));
}

TEST_F(ImageStoreTest, PastingAnEmptyClipboardWritesNothing) {
  Clipboard().Clear();
  const std::string Before = TImageStoreDatabase::Scalar(u"SELECT COUNT(*) FROM Images");
  // The expected message is scripted before the call that brings it up.
  ScriptedDialogs().Expect(dkMessage, u"No image data in the clipboard, cannot continue");
  // With nothing to paste the call answers 1 although no row is written, so the unchanged count is
  // the real proof.
  EXPECT_EQ(Processor->PasteImageFromClipboard(), 1);
  EXPECT_EQ(TImageStoreDatabase::Scalar(u"SELECT COUNT(*) FROM Images"), Before);
}

TEST_F(ImageStoreTest, PastingAPictureInsertsAPreferredRow) {
  Clipboard().SetPicture(*ImageStoreBitmap(320, 240));
  Processor->SetLinkTable(u"Farms");
  Processor->SetLinkID(5);
  const int32_t ID = Processor->PasteImageFromClipboard();
  // Must be greater than 1, because 1 is also the answer for an empty clipboard.
  ASSERT_GT(ID, 1);
  EXPECT_EQ(TImageStoreDatabase::Rows(u"SELECT Name, Preferred FROM Images WHERE ID = " + Utf8ToUtf16(std::to_string(ID))),
            std::vector<std::string>{"Clipboard Image|" + TImageStoreDatabase::Scalar(u"SELECT TRUE FROM People")});
  EXPECT_EQ(Shape(u"Image", ID), "320x240 jpeg");
  EXPECT_EQ(Shape(u"ThumbImage", ID), "200x150 jpeg");
  // Leaves no picture on the clipboard for the tests that follow.
  Clipboard().Clear();
}

TEST_F(ImageStoreTest, SeveralFilesAreNamedByTheirFileNames) {
  TStringList Files;
  Files.Add(ImageStoreFile(Folder(), "North field, 2024.jpg", 60, 40, gfJPEG));
  Files.Add(ImageStoreFile(Folder(), "barn.png", 60, 40, gfPNG));
  Processor->SetLinkTable(u"Farms");
  Processor->SetLinkID(9);
  // The row names come from the file names without extension, spaces or comma: "North field,
  // 2024.jpg" becomes "Northfield2024". The one description goes to both rows, and neither is
  // preferred.
  Processor->InsertMultipleImages(Files, u"Survey");
  const std::string False = TImageStoreDatabase::Scalar(u"SELECT FALSE FROM People");
  // No other test here uses Farms with LinkID 9, so the query finds just these two rows, and
  // ordering by ID shows that they were inserted in list order.
  EXPECT_EQ(TImageStoreDatabase::Rows(
                u"SELECT Name, Description, Preferred FROM Images WHERE LinkTable = 'Farms' AND LinkID = 9 ORDER BY ID"),
            (std::vector<std::string>{"Northfield2024|Survey|" + False, "barn|Survey|" + False}));
}

TEST_F(ImageStoreTest, MadeByClassNameThroughTheSeam) {
  IfwImageDBProcessor* Made = NewImageDBProcessor(&Application());
  ASSERT_NE(Made, nullptr);
  // The factory answers only the interface, so the cast is what proves which class was created.
  EXPECT_NE(dynamic_cast<TfwImageDBProcessor*>(Made), nullptr);
}

TEST_F(ImageStoreTest, TagDialogShowsItsDesignedLayout) {
  // Noon on a fixed day. DateTaken() is later compared with the bare date, so the half day must
  // not appear in it.
  TestClock().SetNow(EncodeDate(2024, 6, 3) + 0.5);
  auto* Form = Make<TImageDetailsForm>(&Application());
  Form->SetContributedBy(u"Ann Field");
  Form->SetLinkTable(u"Farms");
  Form->Show();
  EXPECT_EQ(Utf16ToUtf8(Form->Caption()), "Enter \"Tag\" data for attributes of the images");
  EXPECT_EQ(Form->ClientWidth(), 470);
  EXPECT_EQ(Form->ClientHeight(), 227);
  EXPECT_EQ(Form->DateTaken(), EncodeDate(2024, 6, 3));
  // Typed into the memo and not set through a property, which shows that Description() reads what
  // the user entered.
  Type(Form->memoDescription, u"Harvest");
  EXPECT_EQ(Utf16ToUtf8(Form->Description()), "Harvest");
  EXPECT_EQ(Utf16ToUtf8(Form->ContributedBy()), "Ann Field");
  EXPECT_EQ(Utf16ToUtf8(Form->LinkTable()), "Farms");
  Screenshot(Form, "kvrimagedbprocessor_tagdialog");
  Click(Form->btnOK);
  EXPECT_FALSE(Form->Visible());
}

// Without a connection and without a link an insert is refused; nothing is written.
TEST(ImageStoreOffline, InsertWithoutConnectionRaises) {
  // A plain TEST without the suite's fixture, so no TImageStoreDatabase is built for it and the
  // processor has no owner.
  TfwImageDBProcessor Processor(nullptr);
  std::unique_ptr<TBitmap> Bitmap = ImageStoreBitmap(20, 20);
  try {
    Processor.InsertImage(*Bitmap, u"x", u"", false);
    // Reached only if the insert returns normally; without it a missing exception would let the
    // test pass.
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& E) {
    EXPECT_EQ(Utf16ToUtf8(E.Message()), "Attempt to insert data without framework database connection. ERR: ImageDBProc 545");
  }
  // The refused insert must not leave a user's link behind in the processor.
  EXPECT_EQ(Processor.LinkID(), -1);
  FreeDBObject();
}

}  // namespace
}  // namespace kvr::test
