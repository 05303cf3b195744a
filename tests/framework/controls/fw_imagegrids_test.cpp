// The image grid windows over the Farmers sample with pictures stored through the picture store: the
// crop rectangle and the grid's rows and columns as tables of cases, Execute's rules, the search text
// as a parameter, moving between pictures by key in the large view, crop by mouse, export names and
// summary (also a failing folder), the delete's level, history and failure, paste, and a picture of
// the thumbnail grid.
#include "framework/controls/fwimagegrids.h"

#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwlistforms.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/documents/kvrimagedbprocessor.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbosecurity.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/dialogs/fwhistorylist.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/testing/uitesting.h"
#include "platform/ui/uiclipboard.h"
#include "platform/ui/uidbctrls.h"
#include "platform/ui/uipictures.h"
#include "platform/ui/uistdctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/framework/controls/fw_controlsfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// ---- The crop rectangle ----

struct TCropCase {
  // Becomes part of the test's name, so it must be unique among the cases and made of letters,
  // digits or underscores.
  const char* Name;
  // W and H are the picture's size, CW and CH that of the control showing it.
  int32_t W, H, CW, CH;
  TPoint Start, End;
  // In picture pixels. Right and bottom lie just outside the cut, so 40 to 240 is a width of 200.
  TRect Expected;
};

class ImageCropRectTest : public ::testing::TestWithParam<TCropCase> {};

TEST_P(ImageCropRectTest, MapsTheMarkToPicturePixels) {
  // A mark is moved by the picture's offset and divided by the scale. In WideInSquare the offset
  // is (0, 50) and the scale 0.5: (20, 60) gives 20 / 0.5 = 40 and (60 - 50) / 0.5 = 20, and (120,
  // 110) gives 240 and 120. A mark past the edge is limited to the picture: 260 / 0.5 = 520
  // becomes 400. At least one pixel is left in both directions, unless the picture or the control
  // has no size, which gives an empty rectangle.
  const TCropCase& C = GetParam();
  const TRect R = ImageCropRect(C.W, C.H, C.CW, C.CH, C.Start, C.End);
  EXPECT_EQ(R, C.Expected) << R.Left << "," << R.Top << "," << R.Right << "," << R.Bottom;
}

// A 400 × 200 picture in a 200 × 200 control is shown 200 × 100 from (0, 50) at scale 0.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageCropRectTest,
    ::testing::Values(
        TCropCase{"WideInSquare", 400, 200, 200, 200, {20, 60}, {120, 110}, {40, 20, 240, 120}},
        TCropCase{"CornersInAnyOrder", 400, 200, 200, 200, {120, 110}, {20, 60}, {40, 20, 240, 120}},
        // Scale by height: 100 × 400 shown 50 × 200 from (125, 0).
        TCropCase{"TallInWide", 100, 400, 300, 200, {130, 10}, {160, 100}, {10, 20, 70, 200}},
        // Scale 2: 2.5 and 0.5 round down to even, 3.5 and 1.5 up.
        TCropCase{"HalvesToEven", 100, 100, 200, 200, {5, 1}, {7, 3}, {2, 0, 4, 2}},
        // Offset (13 − 8) / 2 = 2.5 is 2, not 3.
        TCropCase{"HalfOffsetToEven", 4, 4, 13, 8, {4, 0}, {8, 8}, {1, 0, 3, 4}},
        TCropCase{"NoWidthIsOnePixel", 400, 200, 200, 200, {50, 60}, {50, 110}, {100, 20, 101, 120}},
        TCropCase{"AboveThePictureIsItsTopRow", 400, 200, 200, 200, {0, 0}, {10, 40}, {0, 0, 20, 1}},
        TCropCase{"PastTheRightEdgeIsClamped", 400, 200, 200, 200, {190, 60}, {260, 110}, {380, 20, 400, 120}},
        TCropCase{"WhollyRightIsTheLastColumn", 400, 200, 200, 200, {250, 60}, {300, 110}, {399, 20, 400, 120}},
        TCropCase{"NoPicture", 0, 0, 200, 200, {0, 0}, {10, 10}, {0, 0, 0, 0}},
        TCropCase{"NoControl", 400, 200, 0, 200, {0, 0}, {10, 10}, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<TCropCase>& Info) { return std::string(Info.param.Name); });

TEST(ImageGridCellsTest, RowsAndColumnsOfTheClientArea) {
  struct TCase {
    int32_t Height, Width, Rows, Columns;
  } Cases[] = {{552, 695, 2, 3}, {206, 210, 1, 1}, {205, 209, 1, 1}, {0, 0, 1, 1}, {1006, 1010, 5, 5}, {405, 609, 1, 2}};
  // Rows are (height - 6) div 200 and columns (width - 10) div 200, with a minimum of 1. For 552
  // by 695 that is 546 div 200 = 2 and 685 div 200 = 3. The heights 206 and 205 give 1 for
  // different reasons: the first just fits a row, the second is raised from 0.
  for (const TCase& C : Cases) {
    EXPECT_EQ(ImageGridRows(C.Height), C.Rows) << C.Height;
    EXPECT_EQ(ImageGridColumns(C.Width), C.Columns) << C.Width;
  }
}

TEST(ImageGridCellsTest, ExportBaseNamesDropBlanksAndPunctuation) {
  // The picture's ID follows a hyphen, so two pictures of the same name still get different files,
  // and a name that loses all its characters still gives a usable one.
  EXPECT_EQ(ImageExportBaseName(u"Red Barn", 3), u"RedBarn-3");
  EXPECT_EQ(ImageExportBaseName(u" , . ;", 7), u"-7");
  EXPECT_EQ(ImageExportBaseName(u"", 12), u"-12");
}

// ---- The windows over the database ----

std::u16string GridTimedMessage() {
  // Empty while there is no message form, so that a comparison can fail normally.
  return TimedMessageForm() != nullptr ? TimedMessageForm()->HistoryList->MostRecent() : u"";
}

// Stores five pictures of different sizes through the image processor and shows a grid for the
// Farmers table over them. Anna has three, Bram one, and one belongs to a Crops row with Anna's
// number. The helpers tell pictures apart by size, both in the window and in the database, and
// queue the answers to the dialogs an export asks for.
class ImageGridsTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    InstallImageServices();
    RegisterRecordingEditWindows();
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Images', 'H', 10, 61)");
    // Creates the objects from the table, so the Images row has to be inserted before it; the
    // tests for editing and deleting rely on that object.
    BusObjList().CreateBOsFromDB();
    Store = Make<TfwImageDBProcessor>(Form);
    // Each picture its own size, so that the one shown tells which it is.
    RedBarn = AddPicture(u"Farmers", farmers::Anna, u"Red Barn", u"", 120, 80);
    // The description holds "barn" while the name does not, which lets the search tests show that
    // both columns are searched.
    NorthField = AddPicture(u"Farmers", farmers::Anna, u"North Field", u"seen from the big barn roof", 140, 90);
    OldTractor = AddPicture(u"Farmers", farmers::Anna, u"Old Tractor", u"", 160, 100);
    BramCow = AddPicture(u"Farmers", farmers::Bram, u"Cow", u"", 60, 40);
    // The same identity in another table is no picture of Anna.
    MaizePlot = AddPicture(u"Crops", farmers::Anna, u"Maize plot", u"", 70, 50);
    // With the grid filling the form this size gives 2 rows of 4 panels, the 8 panels the
    // thumbnail test counts.
    Form->SetBounds(0, 0, 860, 560);
    Form->Show();
    Grid = Make<TfwImagesViewGrid>(Form);
    Grid->SetParent(Form);
    Grid->SetAlign(alClient);
    // Must be set before Execute is called on a visible grid, which raises an exception without
    // it.
    Grid->LinkTable = u"Farmers";
    Grid->Show();
  }
  int32_t AddPicture(const std::u16string& aTable, int32_t aLinkID, const std::u16string& aName,
                     const std::u16string& aDescription, int32_t W, int32_t H) {
    TBitmap Bitmap(W, H);
    // The width is added to the lowest byte, which is red in a TColor: a width of 140 gives 64 +
    // 140 = 204 red with 48 green. Widths above 191 would carry into the green byte. The thumbnail
    // test looks for this strong red, which Anna's pictures reach.
    Bitmap.Canvas().Brush().SetColor(static_cast<TColor>(0x00203040 + W));
    Bitmap.Canvas().FillRect(TRect{0, 0, W, H / 2});
    // Table and record are set on the processor beforehand, because InsertImage takes no link of
    // its own and would otherwise tag the picture with the link of the previous one.
    Store->SetLinkTable(aTable);
    Store->SetLinkID(aLinkID);
    return Store->InsertImage(Bitmap, aName, aDescription, false);
  }
  // The shown rows' names, in order.
  std::vector<std::string> Names() {
    std::vector<std::string> Result;
    // A closed query gives the same empty list as one without rows, so tests that care about the
    // difference check Active themselves.
    if (!Grid->Q->Active()) return Result;
    // The walk ends behind the last row. A test that goes on to use the current picture has to
    // place the query again first, as the delete test does with First.
    for (Grid->Q->First(); !Grid->Q->Eof(); Grid->Q->Next()) Result.push_back(U8(Grid->Q->FieldByName(u"Name")->AsString()));
    return Result;
  }
  static std::string SizeOf(TGraphic* aGraphic) {
    // A missing graphic and an empty one give the same text, so callers need no null check.
    return aGraphic == nullptr || aGraphic->Empty() ? "none"
                                                    : std::to_string(aGraphic->Width()) + "x" + std::to_string(aGraphic->Height());
  }
  static std::string StoredSize(int32_t aID, const char16_t* aColumn) {
    TfwQuery* Q = ExecQ();
    // The column's name is put into the statement as text, so it must be a plain column name and
    // not a value.
    Q->RefreshData(FormatValues(u"SELECT %s FROM Images WHERE ID = %d", std::u16string(aColumn), aID));
    // The bytes are copied out before the query is closed. A missing row and an empty column both
    // end as "none".
    std::vector<uint8_t> Bytes = Q->Eof() ? std::vector<uint8_t>{} : Q->Fields(0)->AsBytes();
    Q->CloseUnprepare();
    if (Bytes.empty()) return "none";
    TPicture Picture;
    Picture.LoadFromBytes(Bytes.data(), Bytes.size());
    return SizeOf(Picture.Graphic());
  }
  std::string LargeShown() { return SizeOf(Grid->LargeImage->Picture().Graphic()); }
  void PickFolder(const std::string& aFolder) {
    // The folder is captured by value because the handler runs later, when the dialog opens, and
    // this function has returned by then. An empty folder stands for pressing Cancel.
    ExpectModal<TfwDirectorySelector>([this, aFolder](TfwDirectorySelector& F) {
      EXPECT_EQ(F.Caption(), u"Please select a destination directory");
      if (aFolder.empty()) {
        Click(F.btnCancel);
        return;
      }
      F.SetSelectedPath(Utf8ToUtf16(aFolder));
      Click(F.btnGo);
    });
  }
  // Runs the export with the sizes checked as given.
  void Export(const std::string& aFolder, bool aThumb, bool aMedium, bool aLarge, const std::u16string& aSummary) {
    // The expectations are queued in the order the export asks: the question, the folder, the
    // sizes and last the summary. The number in the question comes from the query, so the query
    // must be open.
    ScriptedDialogs().Expect(dkMessage, FormatValues(u"Save ALL %d images in the Grid to Disk?", Grid->Q->RecordCount()))
        .Result = mrYes;
    PickFolder(aFolder);
    // Capturing by reference works here because the dialog runs inside the click at the end of
    // this function, while the parameters still exist.
    ExpectModal<TfwCheckBoxListForm>([&](TfwCheckBoxListForm& F) {
      ASSERT_EQ(F.Boxes().size(), 3u);
      EXPECT_EQ(F.Boxes()[0]->Caption(), u"Save \"Thumb-nail\" Image");
      const bool Wanted[] = {aThumb, aMedium, aLarge};
      for (int32_t I = 0; I < 3; ++I) {
        EXPECT_TRUE(F.GetSelected(I)) << "all checked at first";
        F.SetSelected(I, Wanted[I]);
      }
      Click(F.btnOK);
    });
    ScriptedDialogs().Expect(dkMessage, aSummary);
    Click(Grid->btnExport);
  }
  static std::vector<std::string> FilesIn(const std::string& aFolder) {
    std::vector<std::string> Files;
    for (const auto& Entry : std::filesystem::directory_iterator(aFolder)) Files.push_back(Entry.path().filename().string());
    // A directory is listed in no defined order, so the names are sorted before tests compare
    // them.
    std::sort(Files.begin(), Files.end());
    return Files;
  }

  TClassesRegistered Classes;
  TfwImageDBProcessor* Store = nullptr;
  TfwImagesViewGrid* Grid = nullptr;
  // The IDs given out on insertion. They rise in this order, which differs from the order by name
  // in which the grid shows the rows.
  int32_t RedBarn = 0, NorthField = 0, OldTractor = 0, BramCow = 0, MaizePlot = 0;
};

TEST_F(ImageGridsTest, ExecuteShowsTheRecordsPicturesAndNeedsALinkTable) {
  // Hidden, only the record is noted.
  Grid->Hide();
  // A hidden grid remembers the record but opens no query.
  Grid->Execute(farmers::Bram);
  EXPECT_EQ(Grid->LinkID, farmers::Bram);
  EXPECT_FALSE(Grid->Q->Active());

  Grid->Show();
  Grid->LinkTable.clear();
  try {
    // The exception has to come before the query is opened, which the check after the block
    // confirms.
    Grid->Execute(farmers::Anna);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& E) {
    EXPECT_EQ(std::string(E.what()), "No LinkTable set to show Images in Viewer");
  }
  EXPECT_FALSE(Grid->Q->Active());

  Grid->LinkTable = u"Farmers";
  EXPECT_TRUE(Grid->edtSearch->Visible());
  EXPECT_TRUE(Grid->btnClose->Visible());
  Grid->Execute(farmers::Anna);
  // Three rows, ordered by name. The Crops picture with the same link number is absent, so the
  // table is part of the condition.
  EXPECT_EQ(Names(), (std::vector<std::string>{"North Field", "Old Tractor", "Red Barn"}));
  // The record's own window: no search box, Hide in place of Close.
  EXPECT_FALSE(Grid->edtSearch->Visible());
  EXPECT_FALSE(Grid->lblSearchText->Visible());
  EXPECT_TRUE(Grid->btnHide->Visible());
  EXPECT_FALSE(Grid->btnClose->Visible());
  // The table's name reaches the statement as a value.
  EXPECT_EQ(U8(Grid->Q->SQL().Text()).find("Farmers"), std::string::npos);

  Grid->Execute(farmers::Cara);
  EXPECT_EQ(Names(), std::vector<std::string>{});
  // An empty result is no failure: the query has run and the user is told by a timed message.
  EXPECT_EQ(GridTimedMessage(), u"No image records yet added");

  Grid->CloseData();
  EXPECT_FALSE(Grid->Q->Active());
  EXPECT_FALSE(Grid->QLargeImage->Active());

  // 860 × 560 less the toolbar's nothing: (560 − 6) div 200 rows, (860 − 10) div 200 columns.
  EXPECT_EQ(Grid->ImageGrid->RowCount(), ImageGridRows(Grid->ClientHeight()));
  // (860 - 10) div 200 is 4. At a width of 150 the same division gives 0, which is raised to 1.
  EXPECT_EQ(Grid->ImageGrid->ColCount(), 4);
  Form->SetBounds(0, 0, 150, 150);
  EXPECT_EQ(Grid->ImageGrid->RowCount(), 1);
  EXPECT_EQ(Grid->ImageGrid->ColCount(), 1);
}

TEST_F(ImageGridsTest, TheSearchTextIsAParameterInWhichPercentIsAWildcard) {
  // This window is tied to no record, so its searches run over the pictures of every table,
  // including the one of Crops.
  auto* All = Make<TfwAllImagesViewGrid>(Form);
  All->SetParent(Form);
  All->SetAlign(alClient);
  All->Execute();
  EXPECT_EQ(All->Q->RecordCount(), 5) << "an empty search lists every picture";
  EXPECT_EQ(All->lblRecordCount->Caption(), u"5 records returned");
  EXPECT_FALSE(All->btnHide->Visible());

  // The text may stand anywhere in the name or description, in either case of letters. "BARN"
  // finds Red Barn by name and North Field by description. "d%r" finds Red Barn and Old Tractor,
  // each with an r somewhere after a d. The last text is searched for literally, quote included,
  // and finds nothing.
  struct TCase {
    const char16_t* Text;
    int32_t Count;
  } Cases[] = {{u"north%d", 1}, {u"BARN", 2}, {u"d%r", 2}, {u"maize", 1}, {u"O'Neil'; DROP TABLE Images; --", 0}};
  for (const TCase& C : Cases) {
    All->SetSearchStr(C.Text);
    EXPECT_EQ(All->edtSearch->Text(), C.Text);
    Click(All->btnRefresh);
    EXPECT_EQ(All->Q->RecordCount(), C.Count) << U8(C.Text);
    EXPECT_EQ(U8(All->Q->SQL().Text()).find(U8(C.Text)), std::string::npos) << "the text is no statement text";
  }
  // All five rows are still there after the text that contains a DROP TABLE.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), std::vector<std::string>{"5"});

  // The record's window adds its record to the search; Enter in the box runs it, Escape clears it.
  Grid->edtSearch->SetText(u"barn");
  Key(VK_RETURN, {}, Grid->edtSearch);
  // Enter ran the search without a record. The Execute that follows keeps the text in the box, so
  // the two conditions together leave two of Anna's three pictures.
  EXPECT_EQ(Grid->LinkID, 0);
  Grid->Execute(farmers::Anna);
  EXPECT_EQ(Names(), (std::vector<std::string>{"North Field", "Red Barn"}));
  // Execute for a record has hidden the box, so it is shown again before it is sent a key.
  Grid->edtSearch->Show();
  Key(VK_ESCAPE, {}, Grid->edtSearch);
  EXPECT_EQ(Grid->edtSearch->Text(), u"");
}

TEST_F(ImageGridsTest, KeysMoveBetweenPicturesInTheLargeView) {
  Grid->Execute(farmers::Anna);
  ASSERT_EQ(Grid->Q->RecordCount(), 3);
  EXPECT_FALSE(Grid->LargeViewShowing());
  // A double click on the thumbnail opens the large view on the current row, here the first by
  // name.
  DoubleClickAt(Grid->SmallImage, TPoint{20, 20});
  ASSERT_TRUE(Grid->LargeViewShowing());
  EXPECT_TRUE(Grid->LargeImage->Visible());
  EXPECT_EQ(Grid->btnShowLarge->Hint(), u"Hide large version of image");
  // Rows by name: North Field 140 × 90, Old Tractor 160 × 100, Red Barn 120 × 80.
  EXPECT_EQ(LargeShown(), "140x90");
  // The picture's own window, once open, follows the moves.
  TfwBusinessObject* Images = BusObjByName(u"Images");
  ASSERT_TRUE(RightClick(Grid->LargeImage, u"Edit attributes of selected image"));
  // The window opens on the current picture; from here on its ID is compared after each key as
  // well.
  EXPECT_EQ(Images->ID(), NorthField);
  ASSERT_TRUE(Images->Visible());

  // Page Down and Right go forward, Page Up and Left go back. Up is tried on the last row and Down
  // on the first, where a move to a neighbour would be possible, so an unchanged picture shows
  // that these two keys do not move.
  struct TStep {
    uint16_t Key;
    int32_t ID;
    const char* Shown;
  } Steps[] = {{VK_NEXT, OldTractor, "160x100"}, {VK_RIGHT, RedBarn, "120x80"}, {VK_UP, RedBarn, "120x80"},
               {VK_LEFT, OldTractor, "160x100"}, {VK_PRIOR, NorthField, "140x90"}, {VK_DOWN, NorthField, "140x90"}};
  for (const TStep& S : Steps) {
    Key(S.Key, {}, Grid->LargeImage);
    EXPECT_EQ(Grid->CurrentID(), S.ID) << S.Key;
    EXPECT_EQ(LargeShown(), S.Shown) << S.Key;
    EXPECT_EQ(Images->ID(), S.ID) << S.Key;
  }
  Click(Grid->btnShowLarge);
  EXPECT_FALSE(Grid->LargeViewShowing());
  EXPECT_EQ(Grid->btnShowLarge->Hint(), u"Show large version of image");
}

TEST_F(ImageGridsTest, ACropMarkedByMouseReplacesThePicture) {
  Grid->Execute(farmers::Anna);
  Grid->LargeImage->SetBounds(0, 29, 320, 200);
  Grid->ToggleLargeView();
  ASSERT_EQ(LargeShown(), "140x90");
  // Not armed: a drag cuts nothing.
  Drag(Grid->LargeImage, TPoint{50, 50}, TPoint{150, 120});
  EXPECT_EQ(LargeShown(), "140x90");

  // Computed from the control's size once the large view is open, so the expectation does not
  // depend on the bounds set above still holding.
  const TRect Expected = ImageCropRect(140, 90, Grid->LargeImage->Width(), Grid->LargeImage->Height(), TPoint{40, 30},
                                       TPoint{200, 150});
  // Arms the next drag alone: both flags are off again after the mouse is released, and a second
  // crop needs another CropClick.
  Grid->CropClick();
  EXPECT_TRUE(Grid->ImageCropping);
  ScriptedDialogs().Expect(dkMessage, u"Save Cropped Image?").Result = mrNo;
  Drag(Grid->LargeImage, TPoint{40, 30}, TPoint{200, 150});
  EXPECT_FALSE(Grid->ImageCropping);
  EXPECT_FALSE(Grid->ImageMarking);
  ASSERT_NE(Grid->OutBitmap, nullptr);
  // The cut is made before the question is asked, so it is there even after No, while the stored
  // picture and the one shown keep their full size.
  EXPECT_EQ(SizeOf(Grid->OutBitmap.get()), std::to_string(Expected.Width()) + "x" + std::to_string(Expected.Height()));
  EXPECT_EQ(LargeShown(), "140x90") << "No shows the whole picture again";
  EXPECT_EQ(StoredSize(NorthField, u"Image"), "140x90");

  Grid->CropClick();
  ScriptedDialogs().Expect(dkMessage, u"Save Cropped Image?").Result = mrYes;
  Drag(Grid->LargeImage, TPoint{40, 30}, TPoint{200, 150});
  const std::string Cut = std::to_string(Expected.Width()) + "x" + std::to_string(Expected.Height());
  // After Yes the database holds the cut in place of the whole picture, and the large view shows
  // the same size.
  EXPECT_EQ(StoredSize(NorthField, u"Image"), Cut);
  // The query still stands on the picture that was cropped, so the user does not lose the place.
  EXPECT_EQ(Grid->CurrentID(), NorthField) << "back on the cropped picture";
  EXPECT_EQ(LargeShown(), Cut);
}

TEST_F(ImageGridsTest, ExportWritesTheCheckedSizesUnderTheirNames) {
  // A name of blanks and punctuation alone, whose files therefore begin with the hyphen before the
  // ID.
  const int32_t Dots = AddPicture(u"Farmers", farmers::Anna, u" , . ;", u"", 30, 20);
  Grid->Execute(farmers::Anna);
  TScratchFolder Out;
  const std::string Folder = Out.Path();
  // The counts come in the order thumbnail, medium, large, followed by the folder after a carriage
  // return.
  const auto Summary = [](int32_t T, int32_t M, int32_t L, const std::string& aFolder) {
    return FormatValues(u"%d Thumbnail, %d Medium and %d large images saved to: \r", T, M, L) + Utf8ToUtf16(aFolder);
  };
  Export(Folder, true, true, true, Summary(4, 4, 4, Folder));
  const std::string D = std::to_string(Dots), N = std::to_string(NorthField), O = std::to_string(OldTractor),
                    R = std::to_string(RedBarn);
  std::vector<std::string> Expected;
  // Four pictures in three sizes make twelve names. The large one has no suffix.
  for (const std::string& Base : {"-" + D, "NorthField-" + N, "OldTractor-" + O, "RedBarn-" + R})
    for (const char* Suffix : {"-Medium.jpg", "-Thumb.jpg", ".jpg"}) Expected.push_back(Base + Suffix);
  // Sorted the same way as FilesIn, since the order in which the names are put together is not the
  // order of their characters.
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(FilesIn(Folder), Expected);
  // Reads one large file back as bytes: the size of 120 by 80 shows that the full picture was
  // written and can be loaded again.
  std::ifstream In(Folder + "/RedBarn-" + R + ".jpg", std::ios::binary);
  TPicture Written;
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  Written.LoadFromBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  EXPECT_EQ(SizeOf(Written.Graphic()), "120x80");
  EXPECT_FALSE(Grid->QLargeImage->Active());

  // One size checked: only its files.
  TScratchFolder Medium;
  // The unchecked sizes count as zero in the summary and leave no files behind.
  Export(Medium.Path(), false, true, false, Summary(0, 4, 0, Medium.Path()));
  EXPECT_EQ(FilesIn(Medium.Path()), (std::vector<std::string>{"-" + D + "-Medium.jpg", "NorthField-" + N + "-Medium.jpg",
                                                              "OldTractor-" + O + "-Medium.jpg",
                                                              "RedBarn-" + R + "-Medium.jpg"}));

  // Nothing checked: nothing written, three zeros.
  TScratchFolder Empty;
  Export(Empty.Path(), false, false, false, Summary(0, 0, 0, Empty.Path()));
  EXPECT_EQ(FilesIn(Empty.Path()), std::vector<std::string>{});

  // A folder that cannot be written: nothing counted, the first failure named (rows in ID order).
  const std::string Gone = Empty.Path() + "/gone";
  // The first attempt is the thumbnail of Red Barn: it has the lowest ID of the four, and
  // thumbnails are written before the other sizes.
  const std::string First = Gone + "/RedBarn-" + R + "-Thumb.jpg";
  ScriptedDialogs().Expect(dkMessage, u"Save ALL 4 images in the Grid to Disk?").Result = mrYes;
  PickFolder(Gone);
  ExpectModal<TfwCheckBoxListForm>([&](TfwCheckBoxListForm& F) { Click(F.btnOK); });
  // With all sizes left checked none of the files can be written, yet the summary names just the
  // first, and the three counts stay at zero.
  ScriptedDialogs().Expect(dkMessage, Summary(0, 0, 0, Gone) + Utf8ToUtf16("\r\rFirst file not written: " + First +
                                                                          ": Cannot create file \"" + First +
                                                                          ".Tmp\". No such file or directory"));
  Grid->ExportClick();
  EXPECT_FALSE(std::filesystem::exists(Gone));

  // Cancelled at the folder: nothing more is asked.
  ScriptedDialogs().Expect(dkMessage, u"Save ALL 4 images in the Grid to Disk?").Result = mrYes;
  PickFolder("");
  // After Cancel this message is the last thing queued; the sizes are not asked for and no summary
  // follows.
  ScriptedDialogs().Expect(dkMessage, u"User selected cancel");
  Grid->ExportClick();
}

TEST_F(ImageGridsTest, DeleteNeedsTheImagesDeleteLevelAndIsRecorded) {
  TfwBusinessObject* Images = BusObjByName(u"Images");
  ASSERT_NE(Images, nullptr);
  Grid->Execute(farmers::Anna);
  ASSERT_EQ(Grid->CurrentID(), NorthField);
  // Reads the table anew at each call, so it can be used after the deletion.
  const auto History = [&] {
    return Rows(FormatValues(u"SELECT ChangeType FROM EditHistory WHERE LinkTable = 'Images' AND LinkID = %d",
                             NorthField));
  };

  // Below the delete level (the user is at 50): refused before asking.
  Images->SecurityLevelDelete = 60;
  ScriptedDialogs().Expect(dkMessage, std::u16string(SfwNoDeleteSecurity));
  Grid->DeleteClick();
  EXPECT_EQ(Rows(FormatValues(u"SELECT Name FROM Images WHERE ID = %d", NorthField)), std::vector<std::string>{"North Field"});

  // Allowed, but answered No.
  Images->SecurityLevelDelete = 40;
  ScriptedDialogs().Expect(dkMessage, u"Delete selected image from the database, permanently! Are you sure?").Result = mrNo;
  Grid->DeleteClick();
  EXPECT_EQ(Grid->Q->RecordCount(), 3);

  // Yes from the large view: the row goes, the history says so, the grid shows again without it.
  Grid->ToggleLargeView();
  ScriptedDialogs().Expect(dkMessage, u"Delete selected image from the database, permanently! Are you sure?").Result = mrYes;
  EXPECT_TRUE(RightClick(Grid->LargeImage, u"Delete selected image"));
  EXPECT_EQ(Rows(FormatValues(u"SELECT COUNT(*) FROM Images WHERE ID = %d", NorthField)), std::vector<std::string>{"0"});
  EXPECT_EQ(History(), std::vector<std::string>{"Del"});
  EXPECT_EQ(GridTimedMessage(), FormatValues(u"Done: Image ID:%d deleted", NorthField));
  // The deletion closes the large view and loads the rows again, so the list below comes from the
  // database without the deleted picture.
  EXPECT_FALSE(Grid->LargeViewShowing());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Old Tractor", "Red Barn"}));

  // A row deleted meanwhile by someone else: a failure, no history, no "Done".
  Grid->Q->First();
  const int32_t Gone = Grid->CurrentID();
  // Deletes the row behind the grid's back. The grid's query still holds it, so the grid learns of
  // it when its own delete finds nothing.
  Run(FormatValues(u"DELETE FROM Images WHERE ID = %d", Gone));
  ScriptedDialogs().Expect(dkMessage, u"Delete selected image from the database, permanently! Are you sure?").Result = mrYes;
  // Two dialogs follow one another: the question, answered Yes, then the failure.
  ScriptedDialogs().Expect(dkMessage,
                           FormatValues(u"Unable to delete Image ID:%d\rThe image is no longer in the database", Gone));
  Grid->DeleteClick();
  EXPECT_EQ(Rows(FormatValues(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'Images' AND LinkID = %d", Gone)),
            std::vector<std::string>{"0"});
  EXPECT_NE(GridTimedMessage(), FormatValues(u"Done: Image ID:%d deleted", Gone));
}

TEST_F(ImageGridsTest, PasteStoresForTheRecordAndTheGridShowsItAfterAReload) {
  Grid->Execute(farmers::Bram);
  ASSERT_EQ(Grid->Q->RecordCount(), 1);
  // The pasted picture takes its link from the grid's LinkTable and current record, and a fixed
  // name, as the clipboard has none to offer.
  TBitmap Picture(90, 70);
  Clipboard().SetPicture(Picture);
  Click(Grid->btnPaste);
  Clipboard().Clear();
  // Columns of a row are joined by a vertical bar. The highest ID picks out the row just pasted.
  const std::vector<std::string> Row =
      Rows(u"SELECT LinkTable, LinkID, Name FROM Images WHERE ID = (SELECT MAX(ID) FROM Images)");
  EXPECT_EQ(Row, std::vector<std::string>{"Farmers|2|Clipboard Image"});
  const int32_t NewID = std::stoi(Rows(u"SELECT MAX(ID) FROM Images").at(0));
  // The Images object is placed on the new picture, although the grid's own rows are not loaded
  // again until the refresh.
  EXPECT_EQ(BusObjByName(u"Images")->ID(), NewID);
  EXPECT_EQ(Grid->Q->RecordCount(), 1) << "not reloaded";
  Click(Grid->btnRefresh);
  EXPECT_EQ(Grid->Q->RecordCount(), 2);
}

TEST_F(ImageGridsTest, ImportTagsThePicturesForTheRecordAndRotateTurnsOne) {
  Grid->Execute(farmers::Cara);
  TScratchFolder Files;
  std::u16string Chosen;
  for (const char* Name : {"Hay Loft.jpg", "Gate.jpg"}) {
    TBitmap Bitmap(50, 30);
    TJPEGImage JPG;
    JPG.Assign(&Bitmap);
    const std::u16string Path = Utf8ToUtf16(Files.Path() + "/" + Name);
    JPG.SaveToFile(Path);
    // The chosen files are handed over as one text, with a line feed between the paths.
    Chosen += (Chosen.empty() ? u"" : u"\n") + Path;
  }
  ScriptedDialogs().Expect(dkMessage,
                           u"Pick one or more files from any folder, the images' file-name will be used to name the "
                           u"records in the database. Note that 3 differently sized versions will be saved in "
                           u"\"ThumbImage\", \"MediumImage\" and \"LargeImage\" fields of the Images database-table.");
  // The title is read from the dialog itself, so the expectation follows if the title changes.
  ScriptedDialogs().Expect(dkOpenFile, GlobalDialogs()->OpenDialog.Title).Value = Chosen;
  // The details are asked for once and apply to both files: each row below has the description
  // "autumn".
  ExpectModal<TImageDetailsForm>([&](TImageDetailsForm& F) {
    EXPECT_EQ(F.ContributedBy(), DBObject()->AuthorName());
    EXPECT_EQ(F.LinkTable(), u"Farmers");
    F.memoDescription->SetText(u"autumn");
    Click(F.btnOK);
  });
  Click(Grid->btnImport);
  // The names come from the files without extension and blanks, so "Hay Loft.jpg" becomes HayLoft.
  // No other picture is linked to number 3, so the condition on LinkID is enough.
  EXPECT_EQ(Rows(u"SELECT Name, LinkTable, LinkID, Description FROM Images WHERE LinkID = 3 ORDER BY Name"),
            (std::vector<std::string>{"Gate|Farmers|3|autumn", "HayLoft|Farmers|3|autumn"}));
  // Unlike the paste, the import loads the grid again by itself.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Gate", "HayLoft"}));
  EXPECT_EQ(GridTimedMessage(), u"This may take some time, inserting 2 images.");

  // A turn by 90 degrees of the second, which stays current.
  Grid->Q->Last();
  const int32_t Turned = Grid->CurrentID();
  EXPECT_TRUE(RightClick(Grid->SmallImage, u"Rotate Image"));
  // A quarter turn swaps the sides, so 50 by 30 becomes 30 by 50 in the database.
  EXPECT_EQ(StoredSize(Turned, u"Image"), "30x50");
  EXPECT_EQ(Grid->CurrentID(), Turned);
}

TEST_F(ImageGridsTest, ThumbnailGridPicture) {
  Grid->Execute(farmers::Anna);
  const std::string Path = Screenshot(Form, "fw_imagegrids_thumbnails");
  ASSERT_FALSE(Path.empty());
  EXPECT_EQ(Grid->ImageGrid->PanelCount(), 8);
  // Panels count from 0: Anna's three pictures fill 0 to 2, and 3 is the first one without a
  // record.
  EXPECT_TRUE(Grid->ImageGrid->PanelHasRecord(2));
  EXPECT_FALSE(Grid->ImageGrid->PanelHasRecord(3));
  // Every record's thumbnail is drawn, not only the current one's: its red band shows in each panel.
  std::ifstream In(Path, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  TPicture Shot;
  Shot.LoadFromBytes(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  ASSERT_NE(Shot.Graphic(), nullptr);
  // The screenshot is drawn into a bitmap so that single pixels can be read through its canvas.
  TBitmap Pixels(Shot.Graphic()->Width(), Shot.Graphic()->Height());
  Pixels.Canvas().Draw(0, 0, *Shot.Graphic());
  // The first row of four panels: three with pictures and one empty, which guards against a test
  // that would find red anywhere.
  for (int32_t P = 0; P < 4; ++P) {
    const TRect R = Grid->ImageGrid->PanelRect(P);
    // Panel rectangles are relative to the image grid, so its own position is added to reach the
    // point in the form's picture. X is the middle of the panel.
    const int32_t X = Grid->ImageGrid->Left() + (R.Left + R.Right) / 2;
    bool Red = false;
    // Goes down the middle of the panel and stops at the first red pixel, so it need not know how
    // the thumbnail is scaled or placed vertically.
    for (int32_t Y = Grid->ImageGrid->Top() + R.Top; Y < Grid->ImageGrid->Top() + R.Bottom && !Red; ++Y) {
      const TColor C = Pixels.Canvas().Pixels(X, Y);
      // Red is the lowest byte of the colour and green the next. The stored bands have 184, 204
      // and 224 red with 48 green, so the limits leave room for small changes from scaling and
      // compression.
      Red = (C & 0xFF) > 150 && ((C >> 8) & 0xFF) < 100;
    }
    EXPECT_EQ(Red, P < 3) << "panel " << P;
  }
}

}  // namespace
}  // namespace kvr::test
