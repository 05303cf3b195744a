// The data-update status window over the Farmers sample with upload and download stores in the
// scratch folder: the about text and file lists with and without update files, the waiting size in
// kilobytes, the UID line, the fall-back without stores, the published-updates grid and its double
// click, the saved-updates window, and a client of a server elsewhere (no grid, "Update Now" off for
// good). The database-side update routines are stand-ins that record their runs, so that the window's
// own part is what is checked.
#include "framework/controls/fwbogrids.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwtimedmessage.h"
#include "framework/forms/fwgridforms.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwapplicationform.h"
#include "framework/shell/fwupdatestatusform.h"
#include "framework/views/kvrdataviewer.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbdataset.h"
#include "platform/data/dbfields.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/model/fw_farmersfixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

class UpdateStatusFormTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    ConnectFarmers(60);
    RegisterDataviewerClasses();
    // MakeForm looks the form up by class name, so the registration has to come first.
    RegisterDataUpdateSystemFormClass();
    // The %s marks where the window puts its filter when a published change is opened. The script
    // is changed before CreateBOsFromDB, so that the business objects are created from the new
    // text.
    Run(u"UPDATE BusinessObjects SET ViewScript = 'SELECT ID, Name FROM Farmers %s ORDER BY ID' "
        u"WHERE Name = 'Farmers'");
    BusObjList().CreateBOsFromDB();
  }
  void TearDown() override {
    // The form goes before its classes are unregistered and before the connection under its
    // queries is closed.
    if (Form != nullptr) Form->Free();
    Form = nullptr;
    UnregisterAllClasses();
    FarmersDBTest::TearDown();
  }
  // The update routines as stand-ins (the tests that call this): each procedure logs its name, the
  // views show WaitingRows.
  static void InstallStandInRoutines() {
    // Each drop has its own try, so one missing object does not keep the others from being
    // dropped.
    for (const char16_t* Drop : {u"DROP VIEW UpdatesWaitingSummary", u"DROP VIEW UpdatesSavedSummary",
                                 u"DROP PROCEDURE Updates_LogUpdatesWaiting", u"DROP PROCEDURE Updates_LogUpdatesSaved"}) {
      try {
        Run(Drop);
      } catch (const std::exception&) {
        // Not there yet.
      }
    }
    Run(u"CREATE TABLE StandInRuns (Name VARCHAR(40))");
    // ID only fixes the order of the rows, so that a test knows which grid row holds which change.
    Run(u"CREATE TABLE WaitingRows (ID INTEGER, TableName VARCHAR(60), IDs VARCHAR(200))");
    // The quotes are doubled because the insert is itself a string inside the procedure. When run,
    // it reads INSERT INTO StandInRuns VALUES ('Updates_LogUpdatesWaiting').
    for (const char16_t* Name : {u"Updates_LogUpdatesWaiting", u"Updates_LogUpdatesSaved"})
      Run(u"CREATE PROCEDURE " + std::u16string(Name) +
          u" ()\nBEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO StandInRuns VALUES (''" + Name + u"'')';\nEND");
    Run(u"CREATE VIEW UpdatesWaitingSummary AS SELECT TableName, IDs FROM WaitingRows ORDER BY ID");
    // The extra Kind column lets a test tell this view from the waiting one, as both read the same
    // table.
    Run(u"CREATE VIEW UpdatesSavedSummary AS SELECT TableName, IDs, 'saved' AS Kind FROM WaitingRows ORDER BY ID");
  }
  // Local stores "Uploads" and "CloudDownloads" over folders of the scratch folder.
  std::string MakeStores() {
    const std::string Uploads = Folder.Path() + "/uploads";
    // Both folders are made before the stores that point to them.
    std::filesystem::create_directories(Uploads);
    std::filesystem::create_directories(Folder.Path() + "/downloads");
    DBObject()->Sess()->Execute(u"CREATE STORE \"Uploads\" AS LOCAL PATH '" + Utf8ToUtf16(Uploads) + u"'");
    DBObject()->Sess()->Execute(u"CREATE STORE \"CloudDownloads\" AS LOCAL PATH '" + Utf8ToUtf16(Folder.Path()) +
                                u"/downloads'");
    // The caller gets the upload folder so that it can place update files there directly.
    return Uploads;
  }
  static void WriteFile(const std::string& aPath, size_t aBytes) {
    // Binary mode keeps the size on disk exactly as asked, which matters because the tests compare
    // the sizes shown.
    std::ofstream Out(aPath, std::ios::binary);
    Out << std::string(aBytes, 'x');
  }
  static std::vector<std::string> StandInRuns() { return Rows(u"SELECT Name FROM StandInRuns"); }
  TDataUpdateSystemForm& MakeForm() {
    auto Class = FindClass(fwDataUpdateFormClass);
    // ASSERT cannot be used here, as it needs a function that returns void.
    EXPECT_NE(Class, nullptr);
    // The pointer is kept in Form so that TearDown can free the window even when a test stops
    // early.
    Form = dynamic_cast<TDataUpdateSystemForm*>(MakeComponent(*Class, &Application()));
    EXPECT_NE(Form, nullptr);
    return *Form;
  }
  static bool Holds(const std::u16string& aText, std::u16string_view aPart) {
    return aText.find(aPart) != std::u16string::npos;
  }
  // Shows the window modally; Script runs inside the run and must close it.
  void ShowModally(const std::function<void(TDataUpdateSystemForm&)>& Script) {
    // The script is queued first because ShowModal does not return until the window has been
    // closed.
    ExpectModal<TDataUpdateSystemForm>([&](TDataUpdateSystemForm& F) { Script(F); });
    Form->ShowModal();
  }

  // Null whenever there is no window to free; a test that frees the form itself must reset it.
  TDataUpdateSystemForm* Form = nullptr;
};

TEST_F(UpdateStatusFormTest, WithoutUpdateFilesTheListsSaySoAndPendingStaysDisabled) {
  InstallStandInRoutines();
  MakeStores();
  Run(u"INSERT INTO WaitingRows VALUES (1, 'Farmers', '1, 3'), (2, 'Crops', '2')");
  // Fixed numbers make the UID line of the about text predictable; they are written before the
  // window reads them.
  Run(u"UPDATE SystemDB.UIDGenerator SET UID = 100000042, NextMaxUID = 100999999");
  TDataUpdateSystemForm& F = MakeForm();
  // The grid exists as soon as the form is made, before the first showing.
  ASSERT_NE(F.PublishedUpdatesGrid, nullptr);
  EXPECT_EQ(F.PublishedUpdatesGrid->Height(), 300);
  EXPECT_EQ(U8(F.PublishedUpdatesGrid->Toolbar().Title()), U8(SfwPublishedUpdatesTitle));
  EXPECT_EQ(F.AboutViewer->Width(), 450);
  EXPECT_EQ(F.AboutViewer->Align(), alLeft);
  ShowModally([&](TDataUpdateSystemForm& W) {
    EXPECT_EQ(U8(W.Caption()), "\"ZTSys\" Cloud Updates, and \"Data\" database status details");
    const std::u16string& About = W.AboutText();
    EXPECT_TRUE(Holds(About, u"<h1>Data Database System</h1><hr> <p>IPAddress: <b>127.0.0.1</b></p><p>Port: "
                             u"<b>12010</b></p><p>Main Folder: <b>"))
        << U8(About);
    EXPECT_TRUE(Holds(About, u"<p>Remote Server IP: <b></b></p>")) << U8(About);
    EXPECT_TRUE(Holds(About, u"<b>Uploads: </b><br>- all uploads sent on to cloud/server -<br>")) << U8(About);
    EXPECT_TRUE(Holds(About, u"<b>Downloads: </b><br>- all downloads loaded to local db -<br>")) << U8(About);
    EXPECT_TRUE(Holds(About, u"<hr><b>Replication / Update Process</b> <br> No Old updates found in store<br>"
                             u"No stalled updates waiting.<hr>Current UID: <b>100000042.</b> Max UID: "
                             u"<b>100999999</b><br>"))
        << U8(About);
    // Pending depends on files in the upload store, not on the two waiting rows the grid shows.
    EXPECT_FALSE(W.btnViewPending->Enabled());
    EXPECT_TRUE(W.btnUpdateNow->Enabled());
    // The grid shows the published changes the waiting procedure compiled.
    EXPECT_EQ(StandInRuns(), (std::vector<std::string>{"Updates_LogUpdatesWaiting"}));
    // Without a message form an empty string is compared, so the test fails with a readable
    // difference instead of following a null pointer.
    EXPECT_EQ(TimedMessageForm() ? U8(TimedMessageForm()->HistoryList->MostRecent()) : std::string(),
              U8(SfwCompilingUpdatedRecords));
    TDataSet* Shown = W.PublishedUpdatesGrid->DataSet();
    ASSERT_NE(Shown, nullptr);
    // Both rows of WaitingRows come through the view.
    EXPECT_EQ(Shown->RecordCount(), 2);
    EXPECT_FALSE(Screenshot(&W, "fw_updatestatus_form").empty());
    Click(W.btnClose);
  });
  EXPECT_FALSE(F.Visible());
  // Closing hides the window and closes the grid's query, but the form itself remains and can be
  // shown again.
  EXPECT_FALSE(F.PublishedUpdatesGrid->Q()->Active());
}

TEST_F(UpdateStatusFormTest, WaitingAndCompletedFilesShowTheirSizesCountsAndNames) {
  InstallStandInRoutines();
  const std::string Uploads = MakeStores();
  // The ending decides how a file is counted: .KVRUpd is waiting, .OLD is completed.
  WriteFile(Uploads + "/first.KVRUpd", 2500);
  WriteFile(Uploads + "/older.OLD", 4200);
  TDataUpdateSystemForm& F = MakeForm();
  ShowModally([&](TDataUpdateSystemForm& W) {
    const std::u16string& About = W.AboutText();
    // The completed size is shown in whole thousands, so 4200 bytes appear as 4.
    EXPECT_TRUE(Holds(About, u"Size of completed updates: <b>4.</b> <br>Count of completed updates: <b>1.</b><br> "))
        << U8(About);
    // The waiting size keeps two decimals and divides by 1000, not 1024: 2500 bytes appear as
    // 2.50kb.
    EXPECT_TRUE(Holds(About, u"Size of waiting updates: <b>2.50kb.</b> Count of waiting updates: <b>1.</b><hr> "))
        << U8(About);
    EXPECT_TRUE(Holds(About, u"Last Update completed: <b>")) << U8(About);
    EXPECT_TRUE(Holds(About, u"Updates waiting from: <b>")) << U8(About);
    EXPECT_TRUE(Holds(About, u"<b>Uploads: </b><br>first.KVRUpd<br>")) << U8(About);
    // One waiting upload counts as pending.
    EXPECT_TRUE(W.btnViewPending->Enabled());
    Click(W.btnClose);
  });
  EXPECT_EQ(Form, &F);
}

TEST_F(UpdateStatusFormTest, WithoutStoresTheStatusFallsBackAndTheWindowStillShows) {
  InstallStandInRoutines();
  // No store at all, then only the download store: the downloads list then stands alone.
  for (bool WithDownloads : {false, true}) {
    SCOPED_TRACE(WithDownloads ? "download store only" : "no stores");
    if (WithDownloads) {
      std::filesystem::create_directories(Folder.Path() + "/downloads");
      DBObject()->Sess()->Execute(u"CREATE STORE \"CloudDownloads\" AS LOCAL PATH '" + Utf8ToUtf16(Folder.Path()) +
                                  u"/downloads'");
    }
    TDataUpdateSystemForm& F = MakeForm();
    ShowModally([&](TDataUpdateSystemForm& W) {
      const std::u16string& About = W.AboutText();
      const std::u16string Files =
          WithDownloads ? u"<b>Downloads: </b><br>- all downloads loaded to local db -<br>" : u"";
      // The fall-back line appears in both rounds, since the upload store is missing in both; only
      // the downloads list after it differs.
      EXPECT_TRUE(Holds(About, u"<p> ** no update stores created ** <br> </p><p>" + Files + u" </p>")) << U8(About);
      EXPECT_FALSE(Holds(About, u"Uploads:")) << U8(About);
      EXPECT_FALSE(W.btnViewPending->Enabled());
      Click(W.btnClose);
    });
    EXPECT_FALSE(F.Visible());
    // Each round needs a new window, so this one is freed here and the pointer cleared to keep
    // TearDown from freeing it twice.
    Form->Free();
    Form = nullptr;
  }
}

TEST_F(UpdateStatusFormTest, TheRemoteServerAddressIsReadOnceFromTheServerStores) {
  InstallStandInRoutines();
  MakeStores();
  TDataUpdateSystemForm& F = MakeForm();
  // No server stores: nothing is kept, so the next read asks again.
  EXPECT_EQ(U8(F.RemoteIP()), "");
  DBObject()->Sess()->Execute(
      u"CREATE STORE \"ServerDownloads\" AS REMOTE ADDRESS '127.0.0.9' PORT 12010 USER \"sync\" PASSWORD 'x' "
      u"STORE \"Outgoing\"");
  EXPECT_EQ(U8(F.RemoteIP()), "127.0.0.9");
  // Renamed (dropping would reach for the remote contents), the store is no longer a server store.
  DBObject()->Sess()->Execute(u"RENAME STORE \"ServerDownloads\" TO \"Elsewhere\"");
  // A new look at the stores would find no server store now, so the address can only come from the
  // value kept by the read before.
  EXPECT_EQ(U8(F.RemoteIP()), "127.0.0.9");
}

TEST_F(UpdateStatusFormTest, DoubleClickingAPublishedChangeOpensItsRecordsOrNamesTheMissingObject) {
  InstallStandInRoutines();
  MakeStores();
  // The three rows are a table without a business object, a plain list of two records, and a list
  // with more in it than numbers.
  Run(u"INSERT INTO WaitingRows VALUES (1, 'Orchards', '4'), (2, 'Farmers', '1, 3'), "
      u"(3, 'Farmers', '2,0) OR (1 = 1')");
  TDataUpdateSystemForm& F = MakeForm();
  ShowModally([&](TDataUpdateSystemForm& W) {
    TGrid& Grid = W.PublishedUpdatesGrid->Grid();
    // The point is worked out anew for each click, a little inside the row's left edge and at half
    // its height.
    auto RowPoint = [&](int32_t Row) {
      const TRect R = Grid.RowRect(Row);
      return TPoint{R.Left + 20, R.Top + R.Height() / 2};
    };
    // The message must be expected before the double click, which shows it at once.
    ScriptedDialogs().Expect(dkMessage, u"Unable to find BusinessObject: Orchards");
    DoubleClickAt(&Grid, RowPoint(0));
    ScriptedDialogs().VerifyAllUsed();
    // The detail window is already made at this point but stays hidden, because there was nothing
    // to show.
    ASSERT_NE(W.UpdatesDetailGridForm, nullptr);
    EXPECT_FALSE(W.UpdatesDetailGridForm->Visible());

    DoubleClickAt(&Grid, RowPoint(1));
    TfwListGridForm* Detail = W.UpdatesDetailGridForm;
    EXPECT_TRUE(Detail->Visible());
    EXPECT_EQ(Detail->Width(), 1200);
    EXPECT_EQ(Detail->Height(), 800);
    // The filter brings a blank on each side and the script has its own around %s, hence the
    // double blanks before WHERE and ORDER.
    EXPECT_EQ(U8(Detail->SQLStr()), "SELECT ID, Name FROM Farmers  WHERE ID IN (1, 3)  ORDER BY ID");
    EXPECT_EQ(U8(Detail->Grid->GetTableName()), "Farmers");
    TDataSet* Records = Detail->Grid->DataSet();
    ASSERT_NE(Records, nullptr);
    std::vector<std::string> Names;
    for (Records->First(); !Records->Eof(); Records->Next()) Names.push_back(U8(Records->FieldByName(u"Name")->AsString()));
    // Farmers 1 and 3 are the two records named in the row's IDs, in the order the view script
    // asks for.
    EXPECT_EQ(Names, (std::vector<std::string>{"Anna Berg", "Cara Diaz"}));
    // Only the whole numbers of the list reach the statement.
    DoubleClickAt(&Grid, RowPoint(2));
    // The list is '2,0) OR (1 = 1'. The 2 is kept, while the part after the comma is not a whole
    // number and is dropped. The same detail window is used again, so the pointer taken above
    // still holds.
    EXPECT_EQ(U8(Detail->SQLStr()), "SELECT ID, Name FROM Farmers  WHERE ID IN (2)  ORDER BY ID");
    Detail->Close();
    Click(W.btnClose);
  });
  EXPECT_FALSE(F.Visible());
}

TEST_F(UpdateStatusFormTest, ViewPendingRunsTheSavedLogAndShowsItsSummaryModally) {
  InstallStandInRoutines();
  const std::string Uploads = MakeStores();
  // One waiting file is what turns the pending button on; its size plays no part here.
  WriteFile(Uploads + "/first.KVRUpd", 100);
  Run(u"INSERT INTO WaitingRows VALUES (1, 'Farmers', '2')");
  TDataUpdateSystemForm& F = MakeForm();
  ShowModally([&](TDataUpdateSystemForm& W) {
    ASSERT_TRUE(W.btnViewPending->Enabled());
    // This second modal run is queued inside the first, before the click that opens it, because
    // that click returns only after the saved-updates window has closed.
    ExpectModal<TfwListGridForm>([&](TfwListGridForm& Saved) {
      EXPECT_EQ(U8(Saved.IniName), "SavedUpdatesGridForm");
      EXPECT_EQ(U8(Saved.SQLStr()), U8(fwUpdatesSavedSQL));
      TDataSet* Rows = Saved.Grid->DataSet();
      ASSERT_NE(Rows, nullptr);
      ASSERT_TRUE(Rows->Active());
      // Only the saved view has this column, so its value shows that the right view was opened.
      EXPECT_EQ(U8(Rows->FieldByName(u"Kind")->AsString()), "saved");
      Saved.Close();
    });
    Click(W.btnViewPending);
    // Showing the window ran the first procedure and the click ran the second, each once.
    EXPECT_EQ(StandInRuns(), (std::vector<std::string>{"Updates_LogUpdatesWaiting", "Updates_LogUpdatesSaved"}));
    ASSERT_NE(W.SavedUpdatesGridForm, nullptr);
    // The saved-updates form is kept after closing, but its query is not left open.
    EXPECT_FALSE(W.SavedUpdatesGridForm->Grid->Q()->Active());
    Click(W.btnClose);
  });
  EXPECT_FALSE(F.Visible());
}

TEST_F(UpdateStatusFormTest, AClientOfAServerElsewhereHasNoGridAndNoUpdateNow) {
  InstallStandInRoutines();
  MakeStores();
  // The session answers for an installation served from another machine.
  TfwDBObject* DB = DBObject();
  // The database is closed before its session and opened after it; the address is changed in
  // between, while both are closed.
  DB->DB()->Close();
  DB->Sess()->Close();
  DB->Sess()->SetRemoteAddress(u"192.0.2.7");
  DB->Sess()->Open();
  DB->DB()->Open();
  TDataUpdateSystemForm& F = MakeForm();
  // Whether there is a grid is settled when the form is made, so the address had to be changed
  // before MakeForm.
  EXPECT_EQ(F.PublishedUpdatesGrid, nullptr);
  // Showing the window again turns the update button back on for a local server, so a second
  // showing is needed to prove that here it stays off.
  for (int32_t Showing = 0; Showing < 2; ++Showing) {
    ShowModally([&](TDataUpdateSystemForm& W) {
      EXPECT_FALSE(W.btnUpdateNow->Enabled());
      EXPECT_TRUE(Holds(W.AboutText(), u"<p>IPAddress: <b>192.0.2.7</b></p>")) << U8(W.AboutText());
      EXPECT_TRUE(Holds(W.AboutText(), u"- all uploads sent on to cloud/server -")) << U8(W.AboutText());
      if (Showing == 1) {
        EXPECT_FALSE(Screenshot(&W, "fw_updatestatus_remote").empty());
      }
      Click(W.btnClose);
    });
  }
  // Nothing compiled the published changes.
  EXPECT_TRUE(StandInRuns().empty());
}

TEST_F(UpdateStatusFormTest, UpdateNowRunsTheRealUpdateAndTheStatusFollowsIt) {
  MakeStores();
  std::vector<bool> Notified;
  // The handler writes into a local vector, which is why it is taken off again at the end of the
  // test.
  DBObject()->SetOnNotifyUpdateEvent([&](bool aInProgress) { Notified.push_back(aInProgress); });
  MakeForm();
  // The first update publishes the tables; nothing has changed yet, so nothing goes out.
  ShowModally([&](TDataUpdateSystemForm& W) {
    ASSERT_TRUE(W.btnUpdateNow->Enabled());
    Click(W.btnUpdateNow);
    // The click returns once the update is over, so the result can be checked straight away. The
    // button stays off until the window is shown again, while closing is allowed.
    EXPECT_FALSE(W.btnUpdateNow->Enabled());
    EXPECT_TRUE(W.btnClose->Enabled());
    EXPECT_TRUE(Holds(W.AboutText(), u"No stalled updates waiting.<hr>")) << U8(W.AboutText());
    EXPECT_FALSE(W.btnViewPending->Enabled());
    Click(W.btnClose);
  });
  // One update reports twice: true when it starts and false when it has ended.
  EXPECT_EQ(Notified, (std::vector<bool>{true, false}));
  EXPECT_FALSE(DBObject()->UpdateInProgress());

  Run(u"INSERT INTO Farmers (Name) VALUES ('Dora Eck')");
  // The database assigns the ID, so it is read back to compare it with the IDs listed in the grid.
  const std::string Dora = Rows(u"SELECT ID FROM Farmers WHERE Name = 'Dora Eck'").at(0);
  ShowModally([&](TDataUpdateSystemForm& W) {
    // Showing again enables "Update Now" and lists the change waiting to go out.
    EXPECT_TRUE(W.btnUpdateNow->Enabled());
    TDataSet* Waiting = W.PublishedUpdatesGrid->DataSet();
    ASSERT_NE(Waiting, nullptr);
    // Only the insert made after the first update is waiting; the records that were there before
    // are not listed.
    ASSERT_EQ(Waiting->RecordCount(), 1);
    EXPECT_EQ(U8(Waiting->FieldByName(u"TableName")->AsString()), "Farmers");
    EXPECT_EQ(U8(Waiting->FieldByName(u"IDs")->AsString()), Dora);
    const TRect Row = W.PublishedUpdatesGrid->Grid().RowRect(0);
    DoubleClickAt(&W.PublishedUpdatesGrid->Grid(), TPoint{Row.Left + 20, Row.Top + Row.Height() / 2});
    ASSERT_NE(W.UpdatesDetailGridForm, nullptr);
    TDataSet* Records = W.UpdatesDetailGridForm->Grid->DataSet();
    ASSERT_NE(Records, nullptr);
    // The single ID in the row leads to exactly the new farmer.
    ASSERT_EQ(Records->RecordCount(), 1);
    EXPECT_EQ(U8(Records->FieldByName(u"Name")->AsString()), "Dora Eck");
    W.UpdatesDetailGridForm->Close();

    // The second update writes the change into an upload file, which the status then shows waiting.
    Click(W.btnUpdateNow);
    const std::u16string& About = W.AboutText();
    EXPECT_TRUE(Holds(About, u"Updates waiting from: <b>")) << U8(About);
    EXPECT_TRUE(Holds(About, u"Count of waiting updates: <b>1.</b><hr> ")) << U8(About);
    EXPECT_TRUE(Holds(About, u".KVRUpd<br>")) << U8(About);
    EXPECT_FALSE(Holds(About, u"- all uploads sent on to cloud/server -")) << U8(About);
    EXPECT_TRUE(W.btnViewPending->Enabled());
    // The change now sits in the upload file, so the grid, filled anew after the update, has no
    // rows left.
    EXPECT_TRUE(W.PublishedUpdatesGrid->DataSet()->IsEmpty());
    EXPECT_FALSE(Screenshot(&W, "fw_updatestatus_after_update").empty());
    Click(W.btnClose);
  });
  // Two updates give two pairs, and showing the window adds none of its own.
  EXPECT_EQ(Notified, (std::vector<bool>{true, false, true, false}));
  DBObject()->SetOnNotifyUpdateEvent({});
}

}  // namespace
}  // namespace kvr::test
