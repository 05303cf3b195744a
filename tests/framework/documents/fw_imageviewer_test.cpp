// The image viewer over a connected engine database: showing a farm's picture, the buttons of each
// state, loading, clearing and saving (Images rows through the picture store, other tables directly),
// the close question, a failed save, hostile table names, export, and the fit to the last of two
// monitors (in a child run). The viewer's window is grabbed to a PNG. It lives with the documents'
// tests because Images rows go through the picture store of that layer.
#include "framework/dialogs/fwimageviewer.h"

#include "framework/dialogs/fwservices.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiimagectrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/documents/kvrimagedbprocessor_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Drives the one global image viewer form with scripted dialog answers and checks its state, its
// messages and the bytes that reach the tables. Before each test the fixture empties the shared
// database and enters three farms, of which the last has a picture. A typical test shows a row,
// queues a file name, loads it, saves, and reads the row back. Answers must be queued before the
// call that opens the dialog. The monitor test runs in a child process, because the number of
// screens is set through its environment.
std::string ViewerU8(std::u16string_view S) { return Utf16ToUtf8(S); }

std::string ViewerLastTimedMessage() {
  // Without a timed message form this gives an empty text, so a comparison fails instead of
  // reading through null.
  return TimedMessageForm() ? ViewerU8(TimedMessageForm()->HistoryList->MostRecent()) : std::string();
}

class ImageViewerTest : public TGuiTest {
 protected:
  static void SetUpTestSuite() { Database = new TImageStoreDatabase; }
  static void TearDownTestSuite() {
    delete Database;
    Database = nullptr;
  }
  void SetUp() override {
    TGuiTest::SetUp();
    DBObject()->SetAuthorID(imagestore::TestUser);
    // The database lives as long as the suite, so rows left by the test before are removed first;
    // the checks on row counts rely on it.
    Run(u"DELETE FROM Farms");
    Run(u"DELETE FROM Images");
    Run(u"DELETE FROM EditHistory");
    // Farms 1 to 3 by name, the third with a 320 × 240 picture.
    for (int32_t N = 1; N <= 3; ++N)
      Run(u"INSERT INTO Farms (Name) VALUES ('photos/farm" + Utf8ToUtf16(std::to_string(N)) + u".jpg')");
    // The IDs are read back because the tables are emptied between tests, not made anew, so they
    // need not be 1 to 3. FarmIDs[2] is farm3, the one with a picture.
    FarmIDs = Ints(u"SELECT ID FROM Farms ORDER BY ID");
    FarmPhoto = ImageStoreBytes(320, 240, gfJPEG);
    SetBytes(u"UPDATE Farms SET Photo = :P WHERE ID = :ID", FarmPhoto, FarmIDs[2]);
    Viewer = TfwImageViewerForm::Global();
  }
  void TearDown() override {
    // A test may install a hook that refers to its own local vector. Dropping it here also covers
    // a test that left early through an ASSERT, so no later message is written to a vector that is
    // gone.
    DBHooks().AddToMessageLog = {};
    TGuiTest::TearDown();
  }
  static void Run(std::u16string_view SQL) { TImageStoreDatabase::Run(SQL); }
  static std::vector<int32_t> Ints(std::u16string_view SQL) {
    std::vector<int32_t> Result;
    // The statement has to select one integer column; stoi throws on a text that does not begin
    // with a number.
    for (const std::string& Row : TImageStoreDatabase::Rows(SQL)) Result.push_back(std::stoi(Row));
    return Result;
  }
  static void SetBytes(std::u16string_view SQL, const std::vector<uint8_t>& Bytes, int32_t ID) {
    TfwQueryRunner* Q = FrameworkServices().ExecQ();
    // The picture is bound as a parameter, so the statement must use the names :P and :ID.
    Q->Execute(SQL, {{u"P", Bytes}, {u"ID", ID}});
    Q->Close();
  }
  // An Images row linked to farm aFarm, made by the picture store.
  int32_t StoredImage(int32_t aFarm, bool aPreferred) {
    auto* Store = Make<TfwImageDBProcessor>(&Application());
    // The link is set before the insert, because the new row is tied to this table and ID.
    Store->SetLinkTable(u"Farms");
    Store->SetLinkID(aFarm);
    // 400 x 300 differs from the 640 x 480 and 900 x 300 files loaded over it later, so a size
    // left behind cannot pass for a new one.
    const std::vector<uint8_t> Bytes = ImageStoreBytes(400, 300, gfJPEG);
    TJPEGImage JPG;
    JPG.LoadFromBytes(Bytes.data(), Bytes.size());
    return Store->InsertImage(JPG, u"photos/yard.jpg", u"", aPreferred);
  }
  std::u16string JpegFile(const std::string& Name, int32_t W, int32_t H) const {
    return ImageStoreFile(Database->Folder.Path(), Name, W, H, gfJPEG);
  }
  // The enabled buttons as "CLSE": Clear, Load, Save, Export, '-' for a disabled one.
  std::string Enabled() const {
    std::string S;
    // Each letter is the first of its caption, so a loaded picture, which has nothing to save,
    // gives "CL-E".
    for (const char16_t* Caption : {fwImageClearCaption, fwImageLoadCaption, fwImageSaveCaption, fwImageExportCaption})
      S += Viewer->ButtonByCaption(Caption)->Enabled() ? static_cast<char>(Caption[0]) : '-';
    return S;
  }
  // The shape of a size of the Images row shown.
  std::string Shape(const char16_t* Column) const {
    // Reads the row the viewer names at the moment of the call; after a clear and a save that is
    // the new row, not the old one.
    return ImageStoreShapeText(ImageStoreShapeOf(TImageStoreDatabase::Bytes(u"Images", Column, Viewer->ID())));
  }
  void PickFile(const std::u16string& Name, bool Accept = true) {
    // The answer waits for the next open-file dialog, so this comes before the load. Accept false
    // plays a cancelled dialog.
    TDialogAnswer& Answer = ScriptedDialogs().Expect(dkOpenFile, u"");
    Answer.Accept = Accept;
    Answer.Value = Name;
  }

  static inline TImageStoreDatabase* Database = nullptr;
  std::vector<int32_t> FarmIDs;
  std::vector<uint8_t> FarmPhoto;
  TfwImageViewerForm* Viewer = nullptr;
};

TEST_F(ImageViewerTest, ShowsTheRowsPictureCaptionedByItsName) {
  Viewer->ShowImage(u"Photo", FarmIDs[2], u"Farms");
  EXPECT_TRUE(Viewer->Visible());
  EXPECT_EQ(Viewer->State(), ifsLoaded);
  // The row's Name is "photos/farm3.jpg"; the caption keeps the part after the last slash.
  EXPECT_EQ(ViewerU8(Viewer->Caption()), "farm3.jpg");
  EXPECT_EQ(Viewer->jpgImage().Width(), 320);
  // Equal bytes show that the viewer holds the stored JPEG data itself; compressing it a second
  // time would change them.
  EXPECT_EQ(Viewer->jpgImage().SaveToBytes(), FarmPhoto);
  EXPECT_EQ(Viewer->MainImage->Picture().Width(), 320);
  EXPECT_EQ(Viewer->ID(), FarmIDs[2]);
  // An '&' in the caption makes no difference to the lookup.
  EXPECT_EQ(Viewer->ButtonByCaption(u"Export Image"), Viewer->ButtonByCaption(u"Export &Image"));
  EXPECT_EQ(Viewer->MainToolbar->IndexOfToolbarControl(Viewer->CloseButton), 0);
  Viewer->SetClientWidth(900);
  Viewer->SetClientHeight(400);
  Screenshot(Viewer, "fw_imageviewer_farm");
}

TEST_F(ImageViewerTest, EachStateEnablesExactlyItsButtons) {
  Viewer->ShowImage(u"Photo", FarmIDs[2], u"Farms");
  // The states are set directly, without dialogs. In use, loading a file after a clear leads to
  // ifsChanged and loading over an existing row to ifsUpdated; both enable all four buttons.
  const struct {
    TImageFormState State;
    const char* Buttons;
  } Cases[] = {{ifsEmpty, "----"}, {ifsLoaded, "CL-E"}, {ifsCleared, "-L--"}, {ifsChanged, "CLSE"}, {ifsUpdated, "CLSE"}};
  for (const auto& Case : Cases) {
    Viewer->SetState(Case.State);
    EXPECT_EQ(Enabled(), Case.Buttons) << static_cast<int>(Case.State);
  }
}

TEST_F(ImageViewerTest, LoadRefusesWithoutIdentityAndNonJpegNames) {
  // An ID of 0 means there is no row to write to. No file answer is queued, as the refusal is due
  // before a dialog opens.
  Viewer->ShowImage(u"Photo", 0, u"Farms");
  Viewer->LoadImageFromFile();
  EXPECT_EQ(ViewerLastTimedMessage(), "ReadOnly Data, cannot Insert image, no Image ID supplied.");

  Viewer->ShowImage(u"Photo", FarmIDs[2], u"Farms");
  // A cancelled dialog leaves an empty name, which is turned down like a wrong extension: the
  // caption goes empty while the picture stays loaded.
  PickFile(u"", false);
  Click(Viewer->ButtonByCaption(fwImageLoadCaption));
  EXPECT_EQ(ViewerU8(Viewer->Caption()), "");
  EXPECT_EQ(ViewerLastTimedMessage(), "File must be a JPG");
  EXPECT_EQ(Viewer->State(), ifsLoaded);

  // The content is a real JPEG, yet ".jpeg" is refused: the extension decides. The "x.JPG" below
  // passes, so its case does not matter.
  const std::u16string Jpeg = JpegFile("x.jpeg", 50, 40);
  PickFile(Jpeg);
  Viewer->LoadImageFromFile();
  EXPECT_EQ(ViewerLastTimedMessage(), "File must be a JPG");
  EXPECT_EQ(Viewer->State(), ifsLoaded);

  PickFile(JpegFile("x.JPG", 50, 40));
  Viewer->LoadImageFromFile();
  // The farm's row exists, so the new picture counts as an update of it.
  EXPECT_EQ(Viewer->State(), ifsUpdated);
  EXPECT_EQ(ViewerU8(Viewer->Caption()), "x.JPG");
  EXPECT_EQ(Viewer->jpgImage().Width(), 50);
}

TEST_F(ImageViewerTest, ClearingAnImagesRowAndSavingMakesItAgain) {
  // Linked to the second farm and preferred, so that the row made again can be checked for keeping
  // both.
  const int32_t Old = StoredImage(FarmIDs[1], true);
  Viewer->ShowImage(u"Image", Old, u"Images");
  ASSERT_EQ(Viewer->State(), ifsLoaded);
  ScriptedDialogs().Expect(dkMessage,
                           u"Clear Current Image-Data from the Record, are you sure?\rImage will be permanently deleted.")
      .Result = mrOk;
  Click(Viewer->ButtonByCaption(fwImageClearCaption));
  EXPECT_EQ(Viewer->State(), ifsCleared);
  // The clear deletes the row at once, without waiting for a save.
  EXPECT_EQ(TImageStoreDatabase::Rows(u"SELECT ID FROM Images").size(), 0u);
  EXPECT_TRUE(Viewer->MainImage->Picture().Empty());

  PickFile(JpegFile("new.jpg", 640, 480));
  Viewer->LoadImageFromFile();
  // With the row gone the load leads to ifsChanged, not ifsUpdated, and the save inserts.
  EXPECT_EQ(Viewer->State(), ifsChanged);
  Click(Viewer->ButtonByCaption(fwImageSaveCaption));
  EXPECT_EQ(ViewerLastTimedMessage(), "Image inserted into \"Images\" data-table ... ");
  EXPECT_EQ(Viewer->State(), ifsLoaded);
  const std::vector<std::string> Rows = TImageStoreDatabase::Rows(u"SELECT ID, LinkTable, LinkID, Preferred FROM Images");
  ASSERT_EQ(Rows.size(), 1u);
  // After the save the viewer has moved on to the new row's ID.
  const std::string NewID = std::to_string(Viewer->ID());
  // Asking the engine for TRUE gives its own text for a set flag, so the test does not fix that
  // spelling. The query needs a row in People to return one.
  EXPECT_EQ(Rows[0], NewID + "|Farms|" + std::to_string(FarmIDs[1]) + "|" + TImageStoreDatabase::Scalar(u"SELECT TRUE FROM People"));
  EXPECT_EQ(Shape(u"Image"), "640x480 jpeg");
  // Scaled to a width of 200, the height becomes 480 * 200 / 640 = 150.
  EXPECT_EQ(Shape(u"ThumbImage"), "200x150 jpeg");
  // One entry is expected, for the viewer's insert; neither the store's insert in StoredImage nor
  // the clear leaves one.
  EXPECT_EQ(TImageStoreDatabase::Rows(u"SELECT LinkTable, LinkID, ChangeType, StatusID FROM EditHistory"),
            std::vector<std::string>{"Images|" + NewID + "|Ins|-1"});
}

TEST_F(ImageViewerTest, SavingOverAnImagesRowUpdatesItsSizes) {
  const int32_t ID = StoredImage(FarmIDs[0], false);
  Viewer->ShowImage(u"Image", ID, u"Images");
  PickFile(JpegFile("wide.jpg", 900, 300));
  Viewer->LoadImageFromFile();
  ASSERT_EQ(Viewer->State(), ifsUpdated);
  Viewer->SaveImageToDatabase();
  EXPECT_EQ(ViewerLastTimedMessage(), "Image updated in \"Images\" data-table ... ");
  EXPECT_EQ(Shape(u"Image"), "900x300 jpeg");
  // Scaled to a width of 600, the height becomes 300 * 600 / 900 = 200.
  EXPECT_EQ(Shape(u"MediumImage"), "600x200 jpeg");
  EXPECT_EQ(TImageStoreDatabase::Rows(u"SELECT ChangeType FROM EditHistory"), std::vector<std::string>{"Upd"});
}

TEST_F(ImageViewerTest, SavingOverAFarmUpdatesItsColumn) {
  // This farm has a row but no picture yet; saving still counts as an update, because the row is
  // there.
  Viewer->ShowImage(u"Photo", FarmIDs[0], u"Farms");
  const std::u16string File = JpegFile("farm1.jpg", 120, 90);
  PickFile(File);
  Viewer->LoadImageFromFile();
  Viewer->SaveImageToDatabase();
  EXPECT_EQ(ViewerLastTimedMessage(), "Image updated in \"Farms\" data-table ... ");
  std::ifstream In(Utf16ToUtf8(File), std::ios::binary);
  // The extra parentheses keep this from being read as the declaration of a function.
  const std::vector<uint8_t> OnDisk((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // The column receives the file's bytes as they are, without another compression.
  EXPECT_EQ(TImageStoreDatabase::Bytes(u"Farms", u"Photo", FarmIDs[0]), OnDisk);
  // The other farm's picture is unchanged, so the update was held to the one ID.
  EXPECT_EQ(TImageStoreDatabase::Bytes(u"Farms", u"Photo", FarmIDs[2]), FarmPhoto);
  // Saved: closing asks nothing.
  Click(Viewer->CloseButton);
  EXPECT_FALSE(Viewer->Visible());
}

TEST_F(ImageViewerTest, ClosingAfterALoadAsksFirst) {
  Viewer->ShowImage(u"Photo", FarmIDs[2], u"Farms");
  PickFile(JpegFile("other.jpg", 60, 60));
  Viewer->LoadImageFromFile();
  const std::u16string Question =
      u"New image has been loaded, but not yet saved, closing will lose the data.\rAre you sure you want to close?";
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  Click(Viewer->CloseButton);
  EXPECT_TRUE(Viewer->Visible());
  // Answering No left the picture unsaved, so the second close asks the same question again.
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  Click(Viewer->CloseButton);
  EXPECT_FALSE(Viewer->Visible());
}

TEST_F(ImageViewerTest, AFailedSaveKeepsTheNewPictureUnsaved) {
  std::vector<std::u16string> Logged;
  DBHooks().AddToMessageLog = [&Logged](const std::u16string& aText, const std::u16string& aClass) {
    Logged.push_back(aClass + u": " + aText);
  };
  Viewer->ShowImage(u"Photo", FarmIDs[1], u"Farms");
  PickFile(JpegFile("lost.jpg", 60, 60));
  Viewer->LoadImageFromFile();
  // The column goes away under the viewer: the update fails.
  Viewer->SetDataField(u"NoSuchColumn");
  Viewer->SaveImageToDatabase();
  EXPECT_EQ(ViewerLastTimedMessage(),
            "Insertion Failed, problem accessing table, perhaps master record is being edited. \rIf so, post master "
            "record & retry.");
  // An ASSERT, because the first entry is read next.
  ASSERT_EQ(Logged.size(), 1u);
  // The user's message breaks its lines with \r, the log entry with <br>, and the log also names
  // the file and the table.
  EXPECT_EQ(ViewerU8(Logged[0]),
            "Error: Image Insertion Failed, problem accessing table, perhaps master record is being edited? <br>If so, "
            "post master record & retry.<br> Picture File Name: \"" +
                Database->Folder.Path() + "/lost.jpg\"<br>Images TableName: \"Farms\"<br>");
  // The state stays ifsUpdated after the failure; that is why the close below has to ask.
  EXPECT_EQ(Viewer->State(), ifsUpdated);
  ScriptedDialogs()
      .Expect(dkMessage,
              u"New image has been loaded, but not yet saved, closing will lose the data.\rAre you sure you want to close?")
      .Result = mrNo;
  Click(Viewer->CloseButton);
  EXPECT_TRUE(Viewer->Visible());
}

TEST_F(ImageViewerTest, HostileTableNamesFailCleanly) {
  Viewer->ShowImage(u"Photo", FarmIDs[2], u"Farms");
  ScriptedDialogs().Expect(dkMessage,
                           u"Sorry, unable to find \"Farms\"; DROP TABLE Farms; --\" table, containing a \"Name\" and "
                           u"\"Photo\" field.\rCannot display image");
  Viewer->ShowImage(u"Photo", FarmIDs[2], u"Farms\"; DROP TABLE Farms; --");
  // The picture shown before stays; the farms are all there.
  EXPECT_EQ(Viewer->jpgImage().SaveToBytes(), FarmPhoto);
  // The double quote in the name would end a quoted identifier, and the rest could then run as a
  // statement of its own. All three farms being there shows that it did not.
  EXPECT_EQ(Ints(u"SELECT COUNT(*) FROM Farms"), std::vector<int32_t>{3});

  // Saving under that name fails as a whole and writes nothing.
  PickFile(JpegFile("hostile.jpg", 30, 30));
  Viewer->LoadImageFromFile();
  // The failed ShowImage does not stand in the way of a load; it is the save that has to fail.
  ASSERT_EQ(Viewer->State(), ifsUpdated);
  Viewer->SaveImageToDatabase();
  EXPECT_EQ(ViewerLastTimedMessage(),
            "Insertion Failed, problem accessing table, perhaps master record is being edited. \rIf so, post master "
            "record & retry.");
  EXPECT_EQ(Ints(u"SELECT COUNT(*) FROM Farms"), std::vector<int32_t>{3});
  EXPECT_EQ(TImageStoreDatabase::Bytes(u"Farms", u"Photo", FarmIDs[2]), FarmPhoto);
}

TEST_F(ImageViewerTest, ExportWritesTheShownPicture) {
  Viewer->ShowImage(u"Photo", FarmIDs[2], u"Farms");
  const std::string Target = Database->Folder.Path() + "/exported.jpg";
  TDialogAnswer& Answer = ScriptedDialogs().Expect(dkSaveFile, u"");
  // The answer is filled in through the reference before the click, as the export runs to its end
  // inside it.
  Answer.Value = Utf8ToUtf16(Target);
  Click(Viewer->ButtonByCaption(fwImageExportCaption));
  EXPECT_EQ(ViewerLastTimedMessage(), "Done, pictured exported to: \"" + Target + "\"");
  std::ifstream In(Target, std::ios::binary);
  // The export writes the same bytes that the row holds.
  EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()), FarmPhoto);

  ScriptedDialogs().Expect(dkSaveFile, u"").Accept = false;
  Viewer->ExportImage();
  EXPECT_EQ(ViewerLastTimedMessage(), "Cancelled");
}

TEST_F(ImageViewerTest, ShowsAnImagesRowStoredAsPng) {
  auto* Store = Make<TfwImageDBProcessor>(&Application());
  Store->SetLinkTable(u"Farms");
  Store->SetLinkID(FarmIDs[0]);
  const int32_t ID = Store->InsertImage(ImageStoreFile(Database->Folder.Path(), "plan.png", 500, 400, gfPNG), u"plan.png",
                                        u"", false);
  Viewer->ShowImage(u"Image", ID, u"Images");
  // The row stays a PNG; the viewer's own image has the same 500 x 400 size.
  EXPECT_EQ(Shape(u"Image"), "500x400 png");
  EXPECT_EQ(Viewer->State(), ifsLoaded);
  EXPECT_EQ(Viewer->jpgImage().Width(), 500);
  EXPECT_EQ(Viewer->jpgImage().Height(), 400);
}

TEST_F(ImageViewerTest, MadeByClassNameThroughTheSeam) {
  // The same pointer shows that the seam hands out the global form and does not make a second one.
  EXPECT_EQ(dynamic_cast<TfwImageViewerForm*>(ImageViewer()), Viewer);
}

// Child side: a 4000 × 1000 picture fitted on the last of two 1920 × 1080 monitors.
TEST(ImageViewerChild, DISABLED_SizeToImageOnTwoMonitors) {
  std::vector<std::u16string> Trace;
  // The figures of the calculation are looked for in the trace, so the lines are collected while
  // the form is sized.
  SetDebugTraceSink([&Trace](const std::u16string& Line) { Trace.push_back(Line); });
  TfwImageViewerForm* Viewer = TfwImageViewerForm::Global();
  const std::vector<uint8_t> Wide = ImageStoreBytes(4000, 1000, gfJPEG);
  // The picture goes straight into the form, so the child needs no database.
  Viewer->jpgImage().LoadFromBytes(Wide.data(), Wide.size());
  Viewer->Show();
  Viewer->SizeFormToImageSize();
  // The sink refers to the local Trace, so it is taken out before the function ends.
  SetDebugTraceSink({});
  // The toolbar's height is subtracted from the reported height and allowed for in the top, so the
  // expected text does not depend on it. With a bar of 33, the top should be (1080 - 500 - 100) /
  // 2 = 240, and the difference is reported as 0.
  const int32_t Bar = Viewer->MainToolbar->Height();
  ReportToParent("monitors " + std::to_string(Screen().MonitorCount()) + " client " +
                 std::to_string(Viewer->ClientWidth()) + "x" + std::to_string(Viewer->ClientHeight() - Bar) + " at " +
                 std::to_string(Viewer->Left()) + "," + std::to_string(Viewer->Top() - (1080 - (467 + Bar) - 100) / 2));
  for (const std::u16string& Line : Trace)
    if (Line.find(u"AHeight is 1000 aWidth is 4000, Ratio is 0.250000") != std::u16string::npos) ReportToParent("traced");
  // A plain TEST has no fixture to take the form down, so it is done here.
  Application().DestroyComponents();
}

TEST(ImageViewerTwoMonitorsTest, FitsTheFormToTheLastMonitor) {
  int Status = -1;
  // The ratio is 1000 / 4000 = 0.25, so a client width of 1870 gives 467.5, cut to 467. A left of
  // 1920 is where the second monitor begins, and a single "traced" means that the ratio was
  // written once.
  EXPECT_EQ(RunChildTest("ImageViewerChild.DISABLED_SizeToImageOnTwoMonitors", Status, "KVR_TEST_SCREENS=2"),
            "monitors 2 client 1870x467 at 1920,0\ntraced\n");
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
}

}  // namespace
}  // namespace kvr::test
