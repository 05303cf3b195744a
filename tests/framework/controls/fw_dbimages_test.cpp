// The record pictures over the Images table: one lookup per record ID (statement log), nothing while
// disconnected, the empty state, the link table joining the lookup, the viewer asked on a click; and the
// signature pad over an Images row: a stroke enables Clear, OK stores a JPEG and posts, no record
// raises, and a Clear is not undone by the data change it causes.
#include "framework/controls/fwdbimages.h"

#include "framework/data/fwdbhistory.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/fwquery.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dberrors.h"
#include "platform/ui/uipictures.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <cstdio>
#include <string>

namespace kvr::test {
namespace {

// A JPEG of Width × Height in Colour, as SQL hexadecimal text.
std::u16string JPEGLiteral(int32_t Width, int32_t Height, TColor Colour) {
  // The bitmap is filled with one colour and compressed in memory, so no picture file is needed.
  // The hexadecimal text between X' and ' can stand directly in an INSERT as a blob value.
  TBitmap Bitmap;
  Bitmap.SetSize(Width, Height);
  Bitmap.Canvas().Brush().SetColor(Colour);
  Bitmap.Canvas().FillRect(TRect{0, 0, Width, Height});
  TJPEGImage Jpeg;
  Jpeg.Assign(&Bitmap);
  std::string Hex = "X'";
  // Two hexadecimal digits and the terminating zero: the byte 255 is written as "FF" and 10 as
  // "0A", so the text stays two digits per byte.
  char Byte[3];
  for (uint8_t B : Jpeg.SaveToBytes()) {
    std::snprintf(Byte, sizeof Byte, "%02X", B);
    Hex += Byte;
  }
  return Utf8ToUtf16(Hex + "'");
}

// It is a component so that the class registry can create it, and a viewer so that the control can
// call it. Each request is kept as one line of field, ID and table.
class TRecordingViewer : public TComponent, public IfwImageViewer {
 public:
  explicit TRecordingViewer(TComponent* Owner) : TComponent(Owner) {}
  void ShowImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) override {
    Calls.push_back(U8(aDataField) + " " + std::to_string(aID) + " " + U8(aTableName));
  }
  std::vector<std::string> Calls;
};

class TOfflineServices : public TRecordLinkServices {
 public:
  bool DBConnected() override { return false; }
};

class ImagesTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    // The statement log of the framework queries.
    InstallHistoryServices();
    // LinkID 7 occurs under two link tables, with pictures 16 and 4 wide, so the width alone tells
    // which row was shown. The signature tests reach these rows by their own IDs 1, 2 and 3, so
    // the insertion order matters.
    Run(u"INSERT INTO Images (Name, LinkTable, LinkID, Image) VALUES ('farm', 'Farmers', 7, " +
        JPEGLiteral(16, 8, clRed) + u"), ('crop', 'Crops', 7, " + JPEGLiteral(4, 12, clBlue) +
        u"), ('blank', 'Farmers', 8, NULL)");
    Image = Make<TfwDBImageWithSplitter>(Form, u"Image", alLeft, true);
    Form->Show();
  }
  // The statement-log entries naming the Images table.
  static int ImageLookups() {
    // The log holds quotation marks as HTML entities, so the search text must too. An entry counts
    // once however often it names the table, and without a log the result is 0.
    int N = 0;
    if (const auto* Log = DBObject()->StatementLog())
      for (const std::u16string& Entry : *Log) N += U8(Entry).find("FROM &quot;Images&quot;") != std::string::npos;
    return N;
  }
  TfwDBImageWithSplitter* Image = nullptr;
};

TEST_F(ImagesTest, ARecordsPictureIsLookedUpOnceAndShown) {
  EXPECT_EQ(U8(Image->HolderPanel->Caption()), "no image");
  ASSERT_NE(Image->Splitter, nullptr);
  DBObject()->StartStatementLogging();
  Image->Execute(7);
  ASSERT_EQ(ImageLookups(), 1);
  // With no link table given, the condition is on LinkID alone, which both the farm row and the
  // crop row meet. The width of 16 expected below is the farm's.
  EXPECT_EQ(U8(Image->PhotoQ->ReplaceParamsSQLStr), " SELECT \"Image\" FROM \"Images\" WHERE LinkID = 7 ");
  EXPECT_EQ(Image->ID, 7);
  ASSERT_NE(Image->Picture().Graphic(), nullptr);
  EXPECT_EQ(Image->Picture().Graphic()->Width(), 16);
  EXPECT_TRUE(Image->HolderPanel->Visible());
  EXPECT_EQ(U8(Image->HolderPanel->Caption()), "");
  Image->Execute(7);
  EXPECT_EQ(ImageLookups(), 1) << "the ID shown already runs nothing";

  // A row without a picture, and no row: the hidden holder with "no image".
  for (int32_t ID : {8, 99}) {
    SCOPED_TRACE(ID);
    // ID 8 finds a row whose Image is NULL and ID 99 finds no row. Both must also drop the graphic
    // left by record 7.
    Image->Execute(ID);
    EXPECT_FALSE(Image->HolderPanel->Visible());
    EXPECT_EQ(U8(Image->HolderPanel->Caption()), "no image");
    EXPECT_EQ(Image->Picture().Graphic(), nullptr);
  }
  // The answer has to be scripted before logging stops, because stopping is what asks the
  // question.
  ScriptedDialogs().Expect(dkMessage, u"Save Results before stopping?").Result = mrNo;
  DBObject()->StopStatementLogging();
}

TEST_F(ImagesTest, TheLinkTableKeepsAnotherTablesPictureAway) {
  Image->Execute(7, u"Crops");
  EXPECT_EQ(U8(Image->PhotoQ->ReplaceParamsSQLStr),
            " SELECT \"Image\" FROM \"Images\" WHERE LinkID = 7 AND LinkTable = 'Crops' ");
  ASSERT_NE(Image->Picture().Graphic(), nullptr);
  EXPECT_EQ(Image->Picture().Graphic()->Width(), 4);
  // Going to another record first makes the next call a change of ID; a repeated ID runs no
  // lookup.
  Image->Execute(8);
  Image->Execute(7, u"Farmers");
  ASSERT_NE(Image->Picture().Graphic(), nullptr);
  EXPECT_EQ(Image->Picture().Graphic()->Width(), 16);
  Image->Execute(9);
  // Two rows carry LinkID 7 but neither belongs to Depots, so the link table alone empties the
  // picture.
  Image->Execute(7, u"Depots");
  EXPECT_FALSE(Image->HolderPanel->Visible());
}

TEST_F(ImagesTest, DisconnectedNothingRunsAndTheIDStays) {
  // Run while still connected, so that 8 is the ID that must survive the refused lookup of 7.
  Image->Execute(8);
  TOfflineServices Offline;
  // The previous services are kept and put back below, since Offline is a local object and must
  // not stay installed after the test returns.
  TfwFrameworkServices* Before = SetFrameworkServices(&Offline);
  DBObject()->StartStatementLogging();
  Image->Execute(7);
  EXPECT_EQ(ImageLookups(), 0);
  EXPECT_EQ(Image->ID, 8);
  SetFrameworkServices(Before);
  ScriptedDialogs().Expect(dkMessage, u"Save Results before stopping?").Result = mrNo;
  DBObject()->StopStatementLogging();
}

TEST_F(ImagesTest, AClickAsksTheRegisteredViewer) {
  const TClassesRegistered Registered;
  RegisterClass(fwImageViewerClass, [](TComponent* Owner) { return std::make_unique<TRecordingViewer>(Owner); });
  Image->HolderPanel->SetBounds(0, 0, 120, 120);
  Image->Execute(7);
  Click(Image);
  auto* Viewer = dynamic_cast<TRecordingViewer*>(ImageViewer());
  ASSERT_NE(Viewer, nullptr);
  // The number passed on is the record ID given to Execute, not the farm row's own ID, which is 1.
  EXPECT_EQ(Viewer->Calls, (std::vector<std::string>{"Image 7 Images"}));
  Viewer->Free();
}

// ---- Signature ----

class SignatureTest : public ImagesTest {
 protected:
  void SetUp() override {
    ImagesTest::SetUp();
    Images = Make<TfwLiveQuery>(Form, u"Images");
    // Row 3 is the blank one, so the pad starts without a signature.
    Images->SetID(3);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Images);
    Pad = Make<TfwDBSignatureCapture>(Form);
    Pad->SetParent(Form);
    Pad->SetBounds(130, 0, 380, 320);
    Pad->SetDataSource(Source);
    Pad->SetDataField(u"Image");
  }
  // Reads through a query of its own rather than through Images, so the tests see what reached the
  // table and not what the edited data set holds.
  static std::vector<uint8_t> StoredImage(int32_t ID) {
    TfwQuery* Q = ExecQ();
    Q->RefreshData(u"SELECT Image FROM Images WHERE ID = " + Utf8ToUtf16(std::to_string(ID)));
    // Eof is tested first, so the field is not read when there is no row. A missing row and a NULL
    // image both give an empty vector.
    std::vector<uint8_t> Bytes = Q->Eof() || Q->Fields(0)->IsNull() ? std::vector<uint8_t>() : Q->Fields(0)->AsBytes();
    Q->CloseUnprepare();
    return Bytes;
  }
  TfwLiveQuery* Images = nullptr;
  TfwDBSignatureCapture* Pad = nullptr;
};

TEST_F(SignatureTest, AStrokeEnablesClearAndOKStoresAJPEGAndPosts) {
  EXPECT_FALSE(Pad->ImageHolder->Visible()) << "the row holds no signature";
  EXPECT_FALSE(Pad->btnClear->Enabled());
  // The stroke itself, before OK, already puts the data set into edit; OK then posts it back to
  // browse.
  Drag(Pad->SigCapture, 120, 40);
  EXPECT_TRUE(Pad->btnClear->Enabled());
  EXPECT_EQ(Images->State(), dsEdit);
  Click(Pad->btnOK);
  EXPECT_EQ(Images->State(), dsBrowse);
  const std::vector<uint8_t> Stored = StoredImage(3);
  // An assertion rather than an expectation, because the two bytes read next would lie outside an
  // empty vector. FF D8 is the marker that opens a JPEG stream.
  ASSERT_GE(Stored.size(), 2u);
  EXPECT_EQ(Stored[0], 0xFF);
  EXPECT_EQ(Stored[1], 0xD8);
  EXPECT_TRUE(Pad->ImageHolder->Visible()) << "the stored signature is shown";
}

TEST_F(SignatureTest, ClearIsNotUndoneByTheDataChangeItCauses) {
  Images->SetID(1);
  ASSERT_TRUE(Pad->ImageHolder->Visible());
  Pad->ClearClick();
  EXPECT_FALSE(Pad->ImageHolder->Visible());
  EXPECT_EQ(Images->State(), dsEdit);
  // The flag is down again once ClearClick returns, so the record change below is free to load a
  // picture.
  EXPECT_FALSE(Pad->ClearClicked);
  // A later change of record shows that record's signature again.
  Images->Cancel();
  Images->SetID(2);
  EXPECT_TRUE(Pad->ImageHolder->Visible());
}

TEST_F(SignatureTest, OKWithoutARecordRaises) {
  // Closing the data set leaves the pad bound to a source with no active record.
  Images->Close();
  try {
    Pad->OKClick();
    // Reached only if OKClick returns normally; without it the test would pass when nothing is
    // raised.
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Cannot post image data, dataset is not \"active\" or there is no record present.");
  }
}

}  // namespace
}  // namespace kvr::test
