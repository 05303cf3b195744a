// The Images query over the Farmers sample: the one preferred picture per record, the field list of a
// table without StatusID, the export of each stored size byte for byte (and the cancelled ones), and
// the paste, upload and view commands against a recording picture store and viewer registered under
// the real ones' class names. Questions are answered by the scripted dialogs.
#include "engine/base/kvrstredit.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwimagestore.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwimagesq.h"
#include "framework/model/fwsystemqueries.h"
#include "platform/component/cmpregistry.h"
#include "platform/ui/uicontrols.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uipictures.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// What the stand-ins were asked to do, one line per call.
std::vector<std::string>& StoreCalls() {
  static std::vector<std::string> Calls;
  return Calls;
}

class TRecordingImageStore : public TComponent, public IfwImageDBProcessor {
 public:
  explicit TRecordingImageStore(TComponent* AOwner) : TComponent(AOwner) {}
  int32_t LinkID() const override { return FLinkID; }
  void SetLinkID(int32_t Value) override { FLinkID = Value; }
  std::u16string LinkTable() const override { return FLinkTable; }
  void SetLinkTable(const std::u16string& Value) override { FLinkTable = Value; }
  // The single-picture overloads log different words, so an expected log tells a file path from a
  // JPEG or another graphic. The returned 0 has no row behind it.
  int32_t InsertImage(const std::u16string& aFileName, const std::u16string&, const std::u16string&, bool) override {
    StoreCalls().push_back("insert file " + U8(aFileName));
    return 0;
  }
  int32_t InsertImage(const TJPEGImage&, const std::u16string&, const std::u16string&, bool) override {
    StoreCalls().push_back("insert jpeg");
    return 0;
  }
  int32_t InsertImage(const TGraphic&, const std::u16string&, const std::u16string&, bool) override {
    StoreCalls().push_back("insert graphic");
    return 0;
  }
  void InsertMultipleImages(const TStrings&, const std::u16string&) override { StoreCalls().push_back("insert many"); }
  // The row's ID is part of the line, so a test can check that the picture went to the record the
  // query stood on.
  void UpdateImage(int32_t aID, const std::u16string& aFileName) override {
    StoreCalls().push_back("update " + std::to_string(aID) + " file " + U8(aFileName));
  }
  void UpdateImage(int32_t aID, const TJPEGImage& aJPG) override {
    // The size shows that a picture arrives unscaled: a 640 by 480 bitmap on the clipboard has to
    // end up as "jpeg 640x480".
    StoreCalls().push_back("update " + std::to_string(aID) + " jpeg " + std::to_string(aJPG.Width()) + "x" +
                           std::to_string(aJPG.Height()));
  }
  void UpdateImage(int32_t aID, const TGraphic&) override {
    StoreCalls().push_back("update " + std::to_string(aID) + " graphic");
  }
  void RotateImagesInTable(int32_t aID, int32_t aAngle) override {
    StoreCalls().push_back("rotate " + std::to_string(aID) + " " + std::to_string(aAngle));
  }
  // The paste test expects an "update" line, so a query that left the clipboard to the store would
  // be noticed by the word logged here.
  int32_t PasteImageFromClipboard() override {
    StoreCalls().push_back("paste");
    return 1;
  }

 private:
  int32_t FLinkID = -1;
  std::u16string FLinkTable;
};

// Logs the request instead of opening a window. Field, ID and table are all in the line, so row 5
// shown in full size gives "view Image 5 Images".
class TRecordingImageViewer : public TComponent, public IfwImageViewer {
 public:
  explicit TRecordingImageViewer(TComponent* AOwner) : TComponent(AOwner) {}
  void ShowImage(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName) override {
    StoreCalls().push_back("view " + U8(aDataField) + " " + std::to_string(aID) + " " + U8(aTableName));
  }
};

class ImagesQTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    StoreCalls().clear();
    // The query finds its store and viewer by these class names. The upload test later empties the
    // registry to get a query whose ImageLogger is null.
    RegisterClass(fwImageDBProcessorClass,
                  [](TComponent* O) -> std::unique_ptr<TComponent> { return std::make_unique<TRecordingImageStore>(O); });
    RegisterClass(fwImageViewerClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingImageViewer>(O);
    });
    ConnectFarmers(50);
  }
  // The clipboard, the class registry and the record commands are program-wide and would carry
  // over into the next test, so all of them are emptied here.
  void TearDown() override {
    Clipboard().Clear();
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
    UnregisterAllRecordCommands();
  }
  // Writes the row by SQL, past the query, so the rule of one preferred picture isn't applied.
  // That is how a test can start with two preferred pictures for the same farmer.
  static int32_t NewImage(std::u16string_view aName, std::u16string_view aLinkTable, int32_t aLinkID,
                          bool aPreferred) {
    Run(u"INSERT INTO Images (Name, LinkTable, LinkID, Preferred) VALUES (" + QuoteString(aName, u'\'') + u", " +
        QuoteString(aLinkTable, u'\'') + u", " + IntToStr(aLinkID) + u", " + (aPreferred ? u"TRUE" : u"FALSE") + u")");
    // The highest ID is the new row's as long as IDs grow and nothing else inserts between the two
    // statements.
    return std::stoi(Rows(u"SELECT MAX(ID) FROM Images")[0]);
  }
  // Gives rows such as "Yard|Farmers|2", oldest picture first, so a newly inserted preferred
  // picture is expected at the end.
  static std::vector<std::string> Preferred() {
    return Rows(u"SELECT Name, LinkTable, LinkID FROM Images WHERE Preferred = TRUE ORDER BY ID");
  }
  // Has to be called before the export that opens the list. The lambda runs after this method has
  // returned, which is why it holds its own copy of aPick.
  void PickFromList(int32_t aPick) {
    ExpectModal<TfwRadioGroupForm>([this, aPick](TfwRadioGroupForm& F) {
      EXPECT_EQ(F.Caption(), u"Please pick one of the following");
      F.SetSelectedItem(aPick);
      // Enabled by hand so that the click isn't lost if choosing an item from code leaves the
      // button disabled.
      F.btnOK->SetEnabled(true);
      Click(F.btnOK);
    });
  }
  // The folder dialog: chooses aFolder, or is cancelled for an empty one.
  void PickFolder(const std::string& aFolder) {
    ExpectModal<TfwDirectorySelector>([this, aFolder](TfwDirectorySelector& F) {
      EXPECT_EQ(F.Caption(), u"Please Select a Destination Directory");
      if (aFolder.empty()) {
        Click(F.btnCancel);
        // Without this return the cancelled dialog would go on to get a path and a second click.
        return;
      }
      F.SetSelectedPath(Utf8ToUtf16(aFolder));
      Click(F.btnGo);
    });
  }
  // Binary mode keeps the bytes as stored, including the 0D and 0A of the thumbnail. A file that
  // can't be opened reads as an empty string, so the callers check the file's name first.
  static std::string FileBytes(const std::string& aPath) {
    std::ifstream In(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
};

// Barn and Gate start out both preferred for Anna, once under "Farmers" and once under "FARMERS".
// Yard differs from them in the record and Field in the table, so clearing by just one half of the
// link would show.
TEST_F(ImagesQTest, ARecordKeepsOnlyTheLastSavedPreferredPicture) {
  const int32_t Barn = NewImage(u"Barn", u"Farmers", farmers::Anna, true);
  NewImage(u"Gate", u"FARMERS", farmers::Anna, true);
  NewImage(u"Yard", u"Farmers", farmers::Bram, true);
  NewImage(u"Field", u"Crops", farmers::Anna, true);
  const int32_t Pond = NewImage(u"Pond", u"Farmers", farmers::Anna, false);

  TImagesQ Q(nullptr);
  EXPECT_EQ(Q.FieldsList(), fwImagesFields);
  Q.SetLinkTable(u"Farmers");
  Q.LinkID = farmers::Anna;
  // A new preferred picture: the record's others (table name in any case) lose the mark, other
  // records keep theirs.
  Q.SetID(Barn);
  // The query stands on Barn here, but the new row takes its link from LinkTable and LinkID set
  // above. The test never fills those fields itself, yet the row is saved as "Orchard|Farmers|1".
  Q.Insert();
  EXPECT_EQ(Q.FieldByName(u"LinkTable")->AsString(), u"Farmers");
  Q.FieldByName(u"Name")->SetAsString(u"Orchard");
  Q.FieldByName(u"Preferred")->SetAsBoolean(true);
  Q.Post();
  // Barn and Gate have lost the mark. Field keeps it although its LinkID is also 1, because it
  // belongs to Crops. Orchard comes last, having the highest ID.
  EXPECT_EQ(Preferred(), (std::vector<std::string>{"Yard|Farmers|2", "Field|Crops|1", "Orchard|Farmers|1"}));
  // A picture saved without the mark changes nothing else.
  Q.SetID(Barn);
  Q.Edit();
  Q.FieldByName(u"Description")->SetAsString(u"Old barn");
  Q.Post();
  // Barn lost its mark to Orchard, so it is posted with Preferred false. Clearing the others on
  // every post would leave Anna without a preferred picture.
  EXPECT_EQ(Preferred(), (std::vector<std::string>{"Yard|Farmers|2", "Field|Crops|1", "Orchard|Farmers|1"}));
  // An existing picture made preferred takes the mark from the new one.
  Q.SetID(Pond);
  Q.Edit();
  Q.FieldByName(u"Preferred")->SetAsBoolean(true);
  Q.Post();
  EXPECT_EQ(Preferred(), (std::vector<std::string>{"Yard|Farmers|2", "Field|Crops|1", "Pond|Farmers|1"}));
}

TEST_F(ImagesQTest, TheFieldListLeavesOutStatusIDWhenTheTableLacksIt) {
  // The column goes before the query is created, so the field list is built from the reduced
  // table.
  Run(u"ALTER TABLE Images DROP COLUMN StatusID");
  TImagesQ Q(nullptr);
  Q.SetID(NewImage(u"Barn", u"Farmers", farmers::Anna, false));
  // The text is compared exactly, double blanks included. It names ThumbImage but neither Image
  // nor MediumImage.
  EXPECT_EQ(U8(Q.FieldsList()),
            " ID, ThumbImage, Name, Description, ContributedBy,  DateTaken, DateEdited, Preferred, AuthorID,  "
            "DateCreated, Complete, LinkTable, LinkID ");
  // Having data proves that the shortened list still works as part of a SELECT, not just as text.
  EXPECT_TRUE(Q.DataPresent());
  EXPECT_EQ(Q.FindField(u"MediumImage"), nullptr);
  EXPECT_NE(Q.ImageLogger(), nullptr);
}

// Each case answers the size list and the folder dialog, runs the export and compares the folder's
// whole content. The same query serves all cases, so one export must leave it ready for the next.
TEST_F(ImagesQTest, EachSizeIsExportedAsStoredAndACancelWritesNothing) {
  // The picture row 1200: bytes that are no JPEG at all show that nothing is converted.
  Run(u"ALTER TABLE Images ALTER COLUMN ID RESTART WITH 1199");
  // The name has a comma, blanks and a full stop, which the file name drops: "Farm, north field."
  // with ID 1200 becomes "Farmnorthfield1200". The three pictures differ in bytes and length, so a
  // mixed-up size can't pass.
  Run(u"INSERT INTO Images (Name, LinkTable, LinkID, Image, MediumImage, ThumbImage) VALUES ("
      u"'Farm, north field.', 'Farmers', 1, X'FFD8000100FF', X'FFD80002', X'00FF0DFF0A')");
  // The row is expected to get 1200, one above the restart number. The ID is part of every
  // expected file name, so a different one stops the test here.
  ASSERT_EQ(Rows(u"SELECT ID FROM Images"), std::vector<std::string>{"1200"});
  const std::string Out = Folder.Path() + "/out";
  std::filesystem::create_directories(Out);
  // Pick is the position in the size list: 0 large, 1 medium, 2 thumbnail, 3 cancel. A null File
  // means that nothing may be written, and a null Timed that the message isn't checked. Bytes is
  // built with an explicit length because the data has zero bytes: from the bare literal, the
  // thumbnail would come out empty.
  const struct {
    const char* Name;
    int32_t Pick;
    bool ChooseFolder;
    const char* File;
    std::string Bytes;
    const char* Timed;
  } Cases[] = {
      {"Thumbnail", 2, true, "Farmnorthfield1200-Thumb.jpg", std::string("\x00\xFF\x0D\xFF\x0A", 5),
       "Completed ... \"Farmnorthfield1200\"\rExported to: \"OUT\""},
      {"Medium", 1, true, "Farmnorthfield1200-Medium.jpg", std::string("\xFF\xD8\x00\x02", 4), nullptr},
      {"Large", 0, true, "Farmnorthfield1200.jpg", std::string("\xFF\xD8\x00\x01\x00\xFF", 6), nullptr},
      {"CancelEntry", 3, true, nullptr, "", "Cancelled ..."},
      {"NoFolder", 0, false, nullptr, "", "Cancelled ..."},
  };
  TImagesQ Q(nullptr);
  Q.SetID(1200);
  ASSERT_TRUE(Q.DataPresent());
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Starting from an empty folder makes Written hold the files of this case alone.
    std::filesystem::remove_all(Out);
    std::filesystem::create_directories(Out);
    PickFromList(C.Pick);
    PickFolder(C.ChooseFolder ? Out : "");
    Q.Export_Image();
    std::vector<std::string> Written;
    for (const auto& Entry : std::filesystem::directory_iterator(Out)) Written.push_back(Entry.path().filename());
    if (C.File == nullptr) {
      EXPECT_TRUE(Written.empty());
    } else {
      // Comparing the whole list also catches an extra file, such as another size written beside
      // the chosen one.
      EXPECT_EQ(Written, std::vector<std::string>{C.File});
      EXPECT_EQ(FileBytes(Out + "/" + C.File), C.Bytes);
    }
    if (C.Timed != nullptr) {
      std::string Expected = C.Timed;
      // The temporary folder is known only at run time, so OUT is put in its place. "Cancelled
      // ..." has no OUT and stays as it is.
      if (const size_t At = Expected.find("OUT"); At != std::string::npos) Expected.replace(At, 3, Out);
      EXPECT_EQ(LastTimedMessage(), Expected);
    }
    // The picture query has to be closed again on every path, the cancelled ones included.
    EXPECT_FALSE(Q.QImage()->Active());
  }
  // A size the row does not hold is told, not written as an empty file.
  Run(u"UPDATE Images SET MediumImage = NULL WHERE ID = 1200");
  // Entry 1 is the medium size, just set to NULL while the other two still hold bytes. The query
  // isn't reopened after the UPDATE, so the answer has to come from the table at export time.
  PickFromList(1);
  PickFolder(Out);
  std::filesystem::remove_all(Out);
  std::filesystem::create_directories(Out);
  Q.Export_Image();
  EXPECT_TRUE(std::filesystem::is_empty(Out));
  EXPECT_EQ(LastTimedMessage(), U8(SfwNoImageToExport));
}

// Runs the command three times: with an empty clipboard, with a picture and the answer No, and
// with the answer Yes. Dialogs are scripted before each call, and VerifyAllUsed then fails if an
// expected one never came.
TEST_F(ImagesQTest, APastedPictureGoesToTheStoreForTheCurrentRow) {
  const int32_t Barn = NewImage(u"Barn", u"Farmers", farmers::Anna, false);
  TImagesQ Q(nullptr);
  Q.SetID(Barn);
  Clipboard().Clear();
  ScriptedDialogs().Expect(dkMessage, SfwNoClipboardImage);
  Q.Paste_Image_From_Clipboard();
  ScriptedDialogs().VerifyAllUsed();

  TBitmap Picture(640, 480);
  Picture.Canvas().Brush().SetColor(0x00336699);
  Picture.Canvas().FillRect(TRect{0, 0, 640, 480});
  Clipboard().SetPicture(Picture);
  ScriptedDialogs().Expect(dkMessage, SfwPasteImageQuestion).Result = mrNo;
  Q.Paste_Image_From_Clipboard();
  ScriptedDialogs().VerifyAllUsed();
  // Covers both earlier runs: neither the empty clipboard nor the No reached the store.
  EXPECT_TRUE(StoreCalls().empty());

  // Pending edits are posted first.
  Q.Edit();
  Q.FieldByName(u"Description")->SetAsString(u"From the hill");
  ScriptedDialogs().Expect(dkMessage, SfwPasteImageQuestion).Result = mrYes;
  Q.Paste_Image_From_Clipboard();
  ScriptedDialogs().VerifyAllUsed();
  // A single line, and it says jpeg: the bitmap was turned into a JPEG before the store got it,
  // and it went in as an update of Barn, not as a new picture.
  EXPECT_EQ(StoreCalls(), std::vector<std::string>{"update " + std::to_string(Barn) + " jpeg 640x480"});
  EXPECT_EQ(LastTimedMessage(), "Inserting image and creating thumb and medium sized versions");
  // Read by SQL and not from the query's fields, so the text has really reached the table.
  EXPECT_EQ(Rows(u"SELECT Description FROM Images WHERE ID = " + IntToStr(Barn)),
            std::vector<std::string>{"From the hill"});
  EXPECT_EQ(Q.State(), dsBrowse);
}

// The store updates a row by its ID, so a row still being inserted is refused before a file is
// asked for. The later parts go through a cancelled file dialog, a full upload and a query without
// a store.
TEST_F(ImagesQTest, AnUploadNeedsAPostedRowAndAChosenFile) {
  const int32_t Barn = NewImage(u"Barn", u"Farmers", farmers::Anna, false);
  TImagesQ Q(nullptr);
  Q.SetID(Barn);
  Q.Insert();
  ScriptedDialogs().Expect(dkMessage, SfwPostBeforeAddingImage);
  Q.Upload_Image();
  ScriptedDialogs().VerifyAllUsed();
  // The refusal neither posts nor drops the new row, so the user can go on filling it in.
  EXPECT_EQ(Q.State(), dsInsert);
  // Leaves the unsaved row, so that the next upload gets past the first check and reaches the file
  // dialog.
  Q.Cancel();

  ScriptedDialogs().Expect(dkMessage, SfwPickImageFile);
  ScriptedDialogs().Expect(dkOpenFile, u"").Accept = false;
  Q.Upload_Image();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "No Image Selected");
  EXPECT_TRUE(StoreCalls().empty());

  Q.Edit();
  Q.FieldByName(u"Name")->SetAsString(u"Big barn");
  ScriptedDialogs().Expect(dkMessage, SfwPickImageFile);
  // No such file has to exist, because the recording store just logs the path.
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = u"/pictures/barn.png";
  Q.Upload_Image();
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(StoreCalls(), std::vector<std::string>{"update " + std::to_string(Barn) + " file /pictures/barn.png"});
  // The pending name was posted as part of the upload, without a Post in the test.
  EXPECT_EQ(Rows(u"SELECT Name FROM Images WHERE ID = " + IntToStr(Barn)), std::vector<std::string>{"Big barn"});

  // Without a registered store the user is told and nothing is stored.
  UnregisterAllClasses();
  // A new query is needed, created after the registry was emptied, so that it finds no store.
  TImagesQ Bare(nullptr);
  Bare.SetID(Barn);
  EXPECT_EQ(Bare.ImageLogger(), nullptr);
  ScriptedDialogs().Expect(dkMessage, SfwPickImageFile);
  ScriptedDialogs().Expect(dkOpenFile, u"").Value = u"/pictures/barn.png";
  // This comes after the file dialog: a missing store is reported once a file has been chosen.
  ScriptedDialogs().Expect(dkMessage, SfwNoImageStore);
  Bare.Upload_Image();
  ScriptedDialogs().VerifyAllUsed();
}

// Goes the whole way from a row in BusinessObjects to the viewer: the list is built from the
// table, the object gets a TImagesQ as dataset, and the command runs on that dataset.
TEST_F(ImagesQTest, TheBusinessObjectOffersTheCommandsAndTheViewerShowsTheFullSize) {
  RegisterRecordingEditWindows();
  RegisterSystemQueryClasses();
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Images', 'H', 10, 61)");
  const int32_t Barn = NewImage(u"Barn", u"Farmers", farmers::Anna, false);
  // Builds the objects from what is registered and stored by now, so the window and query classes
  // and the BusinessObjects row have to be there first.
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject* Images = BusObjByName(u"Images");
  ASSERT_NE(Images, nullptr);
  ASSERT_NE(dynamic_cast<TImagesQ*>(Images->Dataset()), nullptr);
  Images->SetID(Barn);
  std::vector<std::u16string> Names;
  for (const TfwRecordCommand& C : Images->RecordCommands()) Names.push_back(C.Name);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Export_Image", u"Paste_Image_From_Clipboard", u"Upload_Image",
                                                u"View_Full_Size_Image"}));
  // Index 3 is View_Full_Size_Image, the last name in the list checked above.
  Images->RecordCommands()[3].Run(*Images->Dataset());
  // The field is Image, the large picture, and not MediumImage or ThumbImage.
  EXPECT_EQ(StoreCalls(), std::vector<std::string>{"view Image " + std::to_string(Barn) + " Images"});
}

}  // namespace
}  // namespace kvr::test
