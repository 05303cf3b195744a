// The mapping data import: mapped fields go to the farmer matched to them, a known position updates
// its acreage, the count is of the fields written, and rows without farmer wait unmarked.
#include "apps/ztsys/ztsysmappingimport.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwdberrors.h"
#include "framework/data/fwquery.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbfields.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kvr::test {
namespace {

// Each test fills ImportFarmDetails, opens the form with a fetch, and posts. Results are read from
// FarmFields, from the Imported marks and from EditHistory.
class ZTSysMappingImportTest : public ZTSysWindowsTest {
 protected:
  // All values go in as text, so a test can also store a blank or a word where a number belongs.
  // The tests rely on the rows getting the IDs 1, 2, 3 in the order they are added.
  static void AddMapped(const std::u16string& aZTID, const std::u16string& aLat, const std::u16string& aLong,
                        const std::u16string& aAcreage) {
    Run(u"INSERT INTO ImportFarmDetails (ZTID, Latitude, Longitude, Acreage) VALUES ('" + aZTID + u"', '" + aLat +
        u"', '" + aLong + u"', '" + aAcreage + u"')");
  }
  // Add the rows before calling this, as it fetches right away. Posting must be disabled until
  // that fetch has given the grid something to post.
  TfmImportMappingData* Open() {
    auto* F = Make<TfmImportMappingData>(&Application());
    F->Show();
    EXPECT_FALSE(F->tbPost->Enabled());
    Click(F->tbFetch);
    return F;
  }
  // The number that ties a mapped row to a farmer, read from the database so that no test has to
  // spell it out.
  static std::u16string Number(int32_t aFarmer) {
    return Utf8ToUtf16(One(FormatValues(u"SELECT ZTIDNum FROM Farmers WHERE ID = %d", aFarmer)));
  }
};

TEST_F(ZTSysMappingImportTest, TwoFarmersFieldsAreWrittenAndCountedTheUnknownFarmersRowWaits) {
  // Gives farmer 3's field the position of the first mapped row, so that row has to update it.
  // Farmer 4's field has no position, so the third row has to add a field.
  Run(u"UPDATE FarmFields SET Latitude = 5.25, Longitude = -1.5 WHERE FarmersID = 3");
  AddMapped(Number(3), u"5.25", u"-1.5", u"6.789");
  AddMapped(u"NOBODY-1", u"5.3", u"-1.6", u"2");
  AddMapped(Number(4), u"6.5", u"-1.75", u"3.5");
  TfmImportMappingData* F = Open();
  // The row without a farmer is listed too; it is left out only when posting.
  ASSERT_EQ(F->Grid->CDS().RecordCount(), 3);
  EXPECT_TRUE(F->tbPost->Enabled());
  EXPECT_TRUE(F->Grid->CDS().FieldByName(u"PID")->ReadOnly());
  EXPECT_EQ(F->Grid->CDS().FieldByName(u"PID")->AsInteger(), 3);
  EXPECT_TRUE(F->tbShowFarmer->Enabled());
  EXPECT_EQ(F->Grid->View().ColumnByField(u"Longitude")->DisplayFormat(), u"###.000000");
  F->Grid->CDS().Next();
  // The second row has no matching farmer to show.
  EXPECT_FALSE(F->tbShowFarmer->Enabled());
  Screenshot(F, "ztsys_mapping_import");

  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportMappingQuestion)).Result = mrYes;
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "2 records updated");
  EXPECT_FALSE(F->tbPost->Enabled());
  // Still a single field: the known position was found and its acreage changed from 4.5 to 6.79,
  // rounded from 6.789.
  EXPECT_EQ(Rows(u"SELECT AcreageTotal, Latitude, Longitude FROM FarmFields WHERE FarmersID = 3 ORDER BY ID"),
            std::vector<std::string>{"6.79|5.25|-1.5"});
  // The older field without a position stays as it was, and the new one takes over society 2.
  EXPECT_EQ(Rows(u"SELECT AcreageTotal, Latitude, Longitude, SocietiesID FROM FarmFields WHERE FarmersID = 4 ORDER BY ID"),
            (std::vector<std::string>{"4.5|||2", "3.5|6.5|-1.75|2"}));
  EXPECT_EQ(One(u"SELECT LIST(CAST(ID AS VARCHAR(9))) FROM ImportFarmDetails WHERE Imported = TRUE"), "1,3");
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory WHERE LinkTable = 'FarmFields' ORDER BY ID"),
            (std::vector<std::string>{"Import-Up", "Import-Ins"}));
  // Posting the same grid again writes nothing twice.
  F->Grid->CDS().Edit();
  F->Grid->CDS().FieldByName(u"Acreage")->SetAsString(u"9");
  F->Grid->CDS().Post();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportMappingQuestion)).Result = mrYes;
  Click(F->tbPost);
  EXPECT_EQ(LastTimedMessage(), "0 records updated");
  // One field for farmer 3 and two for farmer 4, the same as after the first post, although the
  // edited grid was posted again.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE FarmersID IN (3, 4)"), "3");
  // The next fetch lists only the row still waiting.
  Click(F->tbFetch);
  EXPECT_EQ(F->Grid->CDS().RecordCount(), 1);
}

TEST_F(ZTSysMappingImportTest, ABlankLongitudeIsAlwaysAddedAndNoWritesNothing) {
  // With longitude 0, this field lies exactly where the mapped row would if its blank counted as
  // 0. Only a rule that never matches a blank can keep the two apart.
  Run(u"UPDATE FarmFields SET Latitude = 5.25, Longitude = 0 WHERE FarmersID = 3");
  AddMapped(Number(3), u"5.25", u"", u"1");
  TfmImportMappingData* F = Open();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportMappingQuestion)).Result = mrNo;
  Click(F->tbPost);
  // Answering No also disables the button; it takes an edit in the grid, as below, to enable it
  // again.
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE FarmersID = 3"), "1");
  F->Grid->CDS().Edit();
  F->Grid->CDS().FieldByName(u"Acreage")->SetAsString(u"1.5");
  F->Grid->CDS().Post();
  EXPECT_TRUE(F->tbPost->Enabled());
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportMappingQuestion)).Result = mrYes;
  Click(F->tbPost);
  // The existing 4.5 is untouched and a second field is added, with the blank longitude stored as
  // 0.
  EXPECT_EQ(Rows(u"SELECT AcreageTotal, Latitude, Longitude FROM FarmFields WHERE FarmersID = 3 ORDER BY ID"),
            (std::vector<std::string>{"4.5|5.25|0", "1.5|5.25|0"}));
  EXPECT_EQ(LastTimedMessage(), "1 records updated");
}

TEST_F(ZTSysMappingImportTest, AnAcreageThatIsNoNumberLeavesItsRowUnwrittenAndNamed) {
  AddMapped(Number(3), u"5.1", u"-1.1", u"2");
  AddMapped(Number(4), u"5.2", u"-1.2", u"two");
  TfmImportMappingData* F = Open();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportMappingQuestion)).Result = mrYes;
  // The message gives the row's position and its ID, both 2 here, followed by the conversion
  // error.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysImportRowFailed, 2, u" (ID 2)",
                                                   u"'two' is not a valid floating point value"));
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  // The first row was written and marked before the second failed, and it stays that way.
  EXPECT_EQ(One(u"SELECT LIST(CAST(ID AS VARCHAR(9))) FROM ImportFarmDetails WHERE Imported = TRUE"), "1");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE FarmersID = 4"), "1");
  EXPECT_EQ(LastTimedMessage(), "1 records updated");
}

TEST_F(ZTSysMappingImportTest, AMarkingThatFailsTakesTheFieldWrittenBeforeItBack) {
  Run(u"UPDATE FarmFields SET Latitude = 5.25, Longitude = -1.5 WHERE FarmersID = 3");
  AddMapped(Number(3), u"5.25", u"-1.5", u"6");
  AddMapped(Number(4), u"6.5", u"-1.75", u"3.5");
  // Refuses every update of the import table. The field is written first and its row marked
  // afterwards, so the failure comes when there is already something to take back.
  Run(u"CREATE TRIGGER \"RefuseMark\" BEFORE UPDATE ON \"ImportFarmDetails\" BEGIN RAISE ERROR CODE 10000 MESSAGE "
      u"'Marking refused'; END");
  TfmImportMappingData* F = Open();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportMappingQuestion)).Result = mrYes;
  // The trigger would refuse both rows, but just one message is scripted: posting is expected to
  // end at the first failure.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysImportRowFailed, 1, u" (ID 1)", u"Marking refused"));
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(DBObject()->DB()->InTransaction());
  // Field, mark and history entry belong to one transaction, so the acreage is back at 4.5 and no
  // history remains.
  EXPECT_EQ(One(u"SELECT AcreageTotal FROM FarmFields WHERE FarmersID = 3"), "4.5");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM ImportFarmDetails WHERE Imported = TRUE"), "0");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM EditHistory WHERE LinkTable = 'FarmFields'"), "0");
  EXPECT_EQ(LastTimedMessage(), "0 records updated");
}

TEST_F(ZTSysMappingImportTest, PostSingleUnderADebuggerPostsTheCurrentRowAndCloseAsksNothing) {
  AddMapped(Number(3), u"5.1", u"-1.1", u"2");
  AddMapped(Number(4), u"5.2", u"-1.2", u"3");
  {
    // Made with the normal check in place, to show that the extra button is absent without a
    // debugger.
    auto* Plain = Make<TfmImportMappingData>(&Application());
    EXPECT_EQ(Plain->tbPostSingle, nullptr);
    EXPECT_EQ(Plain->Width(), 1300);
    delete Plain;
  }
  const std::function<bool()> Saved = DebuggerCheck();
  DebuggerCheck() = [] { return true; };
  TfmImportMappingData* F = Open();
  // The check matters only while the form is being set up, so it is put back at once and doesn't
  // reach later tests.
  DebuggerCheck() = Saved;
  ASSERT_NE(F->tbPostSingle, nullptr);
  // Moving to the second row first shows that the current row is posted, not simply the first.
  F->Grid->CDS().Next();
  Click(F->tbPostSingle);
  EXPECT_EQ(F->CountUpdated, 1);
  EXPECT_EQ(One(u"SELECT LIST(CAST(ID AS VARCHAR(9))) FROM ImportFarmDetails WHERE Imported = TRUE"), "2");
  F->Grid->CDS().First();
  Click(F->tbPostSingle);
  // The counter adds up over single posts; it doesn't start again with each click.
  EXPECT_EQ(F->CountUpdated, 2);
  // Close neither asks nor keeps the query open.
  F->Grid->CDS().Edit();
  F->Grid->CDS().FieldByName(u"Acreage")->SetAsString(u"9");
  F->Grid->CDS().Post();
  // The edit just posted to the grid is still unwritten, which would be the occasion for a
  // question. None is scripted, and closing must also end the query and disable posting.
  Click(F->MainToolbar->tbClose);
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_FALSE(F->Visible());
  EXPECT_FALSE(F->tbPost->Enabled());
  EXPECT_FALSE(F->Grid->Q()->Active());
}

}  // namespace
}  // namespace kvr::test
