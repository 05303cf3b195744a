// ZTSys from its first start to its close, in-process: the database made, the log-on, the main window
// with every record class and window registered, a farmer opened from the home page's tile, changed in
// its window and saved, the farmer's card with the new name as PDF, XLSX and in the preview, and the
// close.
#include "apps/ztsys/uEditForms.h"
#include "apps/ztsys/uObjects.h"
#include "framework/dialogs/fwpagecontrol.h"
#include "framework/documents/kvrreport.h"
#include "framework/documents/kvrreportslist.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/forms/fwbolayoutvocab.h"
#include "framework/forms/uListForms.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/views/kvrhomedashboard.h"
#include "platform/ui/tiles/uitiles.h"
#include "platform/ui/uicomctrls.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_fixture.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

std::string ZTSysEndToEndPdfText(const std::u16string& aFile) {
  std::string Out;
  if (FILE* P = popen(("pdftotext -layout '" + U8(aFile) + "' - 2>/dev/null").c_str(), "r")) {
    char Buffer[4096];
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, P)) > 0;) Out.append(Buffer, N);
    pclose(P);
  }
  return Out;
}

// The workbook's XML parts under xl/ (shared strings and sheets), concatenated.
std::string ZTSysEndToEndWorkbookText(const std::u16string& aFile) {
  std::string All;
  unzFile Zip = unzOpen(U8(aFile).c_str());
  if (Zip == nullptr) return All;
  for (int Status = unzGoToFirstFile(Zip); Status == UNZ_OK; Status = unzGoToNextFile(Zip)) {
    char Name[256];
    unz_file_info Info;
    if (unzGetCurrentFileInfo(Zip, &Info, Name, sizeof Name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (std::string(Name).rfind("xl/", 0) != 0 || unzOpenCurrentFile(Zip) != UNZ_OK) continue;
    char Buffer[4096];
    for (int N; (N = unzReadCurrentFile(Zip, Buffer, sizeof Buffer)) > 0;) All.append(Buffer, static_cast<size_t>(N));
    unzCloseCurrentFile(Zip);
  }
  unzClose(Zip);
  return All;
}

TEST_F(ZTSysTest, FromTheFirstStartAFarmerIsChangedSavedAndPrintedOnItsCard) {
  ExpectAdminPassword(ztsys_test::AdminPassword, ztsys_test::AdminPassword);
  ScriptedDialogs().Expect(dkMessage, ztsys_test::ExamplesQuestion).Result = mrYes;
  ExpectModal<TfwDBLogOnForm>([this](TfwDBLogOnForm& F) {
    Choose(F, std::u16string(ZTSysAdministratorName));
    Type(F.edtPassword, ztsys_test::AdminPassword);
    Screenshot(&F, "ztsys_logon");
    Click(F.btnOK);
  });
  ASSERT_EQ(StartZTSys(Options()), zsMainWindow);
  ScriptedDialogs().VerifyAllUsed();
  auto* Main = dynamic_cast<TMainForm*>(Application().MainForm());
  ASSERT_NE(Main, nullptr);
  Main->Show();
  // The window manager's activation, which the offscreen platform does not send.
  if (!Main->MainApp->ActivationItemsAdded) Main->OnActivate(Main);
  EXPECT_TRUE(Main->MainApp->ActivationItemsAdded);
  EXPECT_EQ(Main->MainApp->PageControl->ActivePage()->Caption(), fwViewEntitiesCaption);
  Screenshot(Main, "ztsys_endtoend_main_window");

  // The application form registered the record classes and windows after tracing "Register Classes".
  EXPECT_TRUE(Traced(u"Register Classes"));
  for (const std::u16string& Name : ZTSysRecordClassNames()) EXPECT_NE(FindClass(Name), nullptr) << U8(Name);
  for (const std::u16string& Name : ZTSysEditFormClassNames()) EXPECT_NE(FindClass(Name), nullptr) << U8(Name);
  EXPECT_EQ(RecordQueryClassOf(u"Farmers"), u"uObjects.TFarmersQ");

  // Ama (2) opened from the home page: the search tile of the People group (a farmer is a person)
  // offers the farmers' record search, whose list opens the typed farmer's window with her farmer page.
  auto* Home = dynamic_cast<TfwViewEntitiesDashboard*>(Main->MainApp->ViewEntities);
  ASSERT_NE(Home, nullptr);
  ASSERT_NE(Home->LargeEntitiesTB, nullptr);
  TfwBOTileBar* Bar = Home->LargeEntitiesTB;
  TTileGroup* PeopleGroup = Bar->GroupOf(u"People");
  ASSERT_NE(PeopleGroup, nullptr);
  ASSERT_GE(PeopleGroup->TileCount(), 2);
  const TRect SearchTile = PeopleGroup->Tiles(1)->Bounds();
  bool Picked = false;
  TPopupMenu::PopupHook = [&Picked](TPopupMenu& Menu) { Picked = Menu.PickShown(u"Record Search: Farmers"); };
  ClickAt(Bar, TPoint{SearchTile.Left + SearchTile.Width() / 2, SearchTile.Top + SearchTile.Height() / 2});
  TPopupMenu::PopupHook = nullptr;
  ASSERT_TRUE(Picked);
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers", true);
  auto* FarmerList = dynamic_cast<TfwSearchableListForm*>(Farmers->SearchListForm());
  ASSERT_NE(FarmerList, nullptr);
  ASSERT_TRUE(FarmerList->Visible());
  EXPECT_EQ(FarmerList->Count(), 3);
  // Typing narrows the list to her; Return opens the selected row.
  Type(FarmerList->SearchableIDList, u"Mensah");
  Advance(fwListSearchDelay + 50);
  ASSERT_EQ(FarmerList->Count(), 1);
  Key(VK_DOWN, {}, FarmerList->SearchableIDList);
  EXPECT_EQ(FarmerList->ID(), 2);
  Screenshot(FarmerList, "ztsys_farmers_search_list");
  Key(VK_RETURN, {}, FarmerList->SearchableIDList);
  EXPECT_EQ(Farmers->ID(), 2);
  EXPECT_EQ(Farmers->Dataset()->ClassName(), u"TFarmersQ");
  auto* Window = dynamic_cast<TPeopleFF*>(Farmers->HolderForm());
  ASSERT_NE(Window, nullptr);
  ASSERT_TRUE(Window->Visible());
  auto* FirstName = dynamic_cast<TWinControl*>(Window->DataLayout->FindControlByFieldName(u"FirstName"));
  ASSERT_NE(FirstName, nullptr);
  FirstName->SetFocus();
  Key('A', {ssCtrl}, FirstName);
  Type(FirstName, u"Abena");
  Click(Window->tbPost);
  EXPECT_EQ(Rows(u"SELECT FirstName FROM People WHERE ID = 2"), std::vector<std::string>{"Abena"});
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory WHERE LinkTable = 'People' AND LinkID = 2 AND AuthorID = 1 "
                 u"AND ChangeType = 'Edt'"),
            std::vector<std::string>{"Edt"});
  Screenshot(Window, "ztsys_farmer_window");

  // The farmer's card, for the record shown, as PDF and as a workbook, then in the preview.
  TfwReport* Card = ReportsList().ReportByName(u"Farmer Card");
  ASSERT_NE(Card, nullptr);
  Card->LinkTable = u"Farmers";
  Card->VariableID = 2;
  const std::u16string Pdf = Card->ExecutePDF(DataFolder() + u"/FarmerCard.pdf", false);
  ASSERT_EQ(Pdf, DataFolder() + u"/FarmerCard.pdf");
  const std::string PdfText = ZTSysEndToEndPdfText(Pdf);
  const std::u16string Xlsx = Card->ExecuteExcel(DataFolder() + u"/FarmerCard.xlsx");
  ASSERT_EQ(Xlsx, DataFolder() + u"/FarmerCard.xlsx");
  const std::string SheetText = ZTSysEndToEndWorkbookText(Xlsx);
  EXPECT_EQ(Rows(u"SELECT FullName FROM People WHERE ID = 2"), std::vector<std::string>{"Abena Mensah"});
  for (const char* Expected : {"Farmer Card", "Abena Mensah", "HD001-0001", "Riverside"}) {
    EXPECT_NE(PdfText.find(Expected), std::string::npos) << Expected << " in\n" << PdfText;
    if (std::string(Expected) != "Farmer Card") {
      EXPECT_NE(SheetText.find(Expected), std::string::npos) << Expected;
    }
  }
  // The application form gave the reports list its page control at its first activation.
  EXPECT_EQ(ReportsList().PageControl(), Main->MainApp->PageControl);
  Card->Execute(rotPreview);
  ASSERT_NE(ReportsList().ReportPreview(), nullptr);
  EXPECT_EQ(Main->MainApp->PageControl->ActivePage()->Caption(), fwReportPreviewTitle);
  EXPECT_EQ(PdfText.find("Ama Mensah"), std::string::npos);
  Screenshot(Main, "ztsys_farmer_card_preview");

  ScriptedDialogs().Expect(dkMessage, u"Close ZTSys").Result = mrYes;
  EXPECT_TRUE(Main->CloseQuery());
  ScriptedDialogs().VerifyAllUsed();
}

}  // namespace
}  // namespace kvr::test
