// The inspections import: the blank-count check before any write, the skipped rows, a new farmer with
// all that comes with the survey, the matching of fields and caretakers, and a failing row that rolls
// back alone and is named.
#include "apps/ztsys/ztsyssurveyimport.h"
#include "framework/controls/fwbogrids.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwquery.h"
#include "framework/forms/fwgridforms.h"
#include "platform/data/dbclientdataset.h"
#include "platform/data/dbdataset.h"
#include "platform/rtl/rtldatetime.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Drives the inspections import window from staged text rows to the member tables and compares
// what arrives there. The Add helpers insert rows by SQL into the three Import tables, where ZTID
// ties fields and caretakers to their inspection; Open shows the window and fetches, and Post
// answers the question and starts the import. Rows have to be staged before the fetch, because the
// post works from the fetched grid. Results are read back with SQL, from the Imported marks and
// from the timed message. Two plain tests check the text conversions and the position matching
// without a window.
class ZTSysInspectionsImportTest : public ZTSysWindowsTest {
 protected:
  // One survey row; aHousehold "" leaves the count blank, aSociety "NULL" names no society.
  static void AddInspection(const std::u16string& aZTID, const std::u16string& aSociety, const std::u16string& aFirst,
                            const std::u16string& aHousehold = u"5", const std::u16string& aDate = u"02/11/2026") {
    // The society goes in unquoted, so "NULL" becomes an SQL NULL, while the other arguments pass
    // through QuoteSQL. The four counts differ by default (2, 5, 3, 1), so a count copied to the
    // wrong column shows up in the results.
    Run(u"INSERT INTO ImportInspections (SocietiesID, ZTID, FirstName, LastName, DateOfBirth, NIA, Gender, MobileNum, "
        u"CountWorkers, HouseholdSize, CountFarms, CountHiredWorkers, DateInspection) VALUES (" +
        aSociety + u", " + QuoteSQL(aZTID) + u", " + QuoteSQL(aFirst) +
        u", 'Asante', '12/04/1975', 'GHA-1', 'male', '0244555666', '2', " + QuoteSQL(aHousehold) + u", '3', '1', " +
        QuoteSQL(aDate) + u")");
  }
  // Coordinates and acreage are staged as text, which lets a test leave one blank or keep trailing
  // zeros such as "-0.187000".
  static void AddField(const std::u16string& aZTID, const std::u16string& aLat, const std::u16string& aLong,
                       const std::u16string& aAcreage) {
    Run(u"INSERT INTO ImportFarmDetails (ZTID, Latitude, Longitude, Acreage) VALUES (" + QuoteSQL(aZTID) + u", " +
        QuoteSQL(aLat) + u", " + QuoteSQL(aLong) + u", " + QuoteSQL(aAcreage) + u")");
  }
  // The gender is fixed at 'female', which the import turns into 10019; an empty aNIA or aMobile
  // is stored as an empty string, not as NULL.
  static void AddCaretaker(const std::u16string& aZTID, const std::u16string& aName, const std::u16string& aNIA,
                           const std::u16string& aMobile) {
    Run(u"INSERT INTO ImportCaretakers (ZTID, CaretakerName, Gender, NIA, MobileNum) VALUES (" + QuoteSQL(aZTID) +
        u", " + QuoteSQL(aName) + u", 'female', " + QuoteSQL(aNIA) + u", " + QuoteSQL(aMobile) + u")");
  }
  // Doubles each apostrophe and wraps the text in quotes: O'Neil-1 becomes 'O''Neil-1', so it
  // reaches the table as one literal.
  static std::u16string QuoteSQL(const std::u16string& aText) {
    std::u16string Result = u"'";
    for (char16_t C : aText) {
      Result += C;
      if (C == u'\'') Result += C;
    }
    return Result + u"'";
  }
  // Post must be disabled until something has been fetched, so that is checked between showing the
  // window and clicking Fetch. Rows staged later stay out of the grid until Fetch is clicked
  // again.
  TfmImportInspections* Open() {
    auto* F = Make<TfmImportInspections>(&Application());
    F->Show();
    EXPECT_FALSE(F->tbPost->Enabled());
    Click(F->tbFetch);
    return F;
  }
  // The answer is queued before the click, because the question comes up while the click is being
  // handled.
  void Post(TfmImportInspections* F) {
    ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportQuestion)).Result = mrYes;
    Click(F->tbPost);
  }
  // Joins the identities of the marked rows into one text such as "1,2". The aggregate yields a
  // single row, which One needs to return a value.
  static std::string Imported(std::u16string_view aTable) {
    return One(FormatValues(u"SELECT LIST(CAST(ID AS VARCHAR(9))) FROM %s WHERE Imported = TRUE", aTable));
  }
};

TEST(ZTSysImportTexts, GenderDateAndNumberTextsOfTheSurvey) {
  // Only the exact lower-case words are recognised; "Male" and a blank both fall to 10020.
  EXPECT_EQ(ZTSysImportGenderID(u"male"), 10018);
  EXPECT_EQ(ZTSysImportGenderID(u"female"), 10019);
  EXPECT_EQ(ZTSysImportGenderID(u"Male"), 10020);
  EXPECT_EQ(ZTSysImportGenderID(u""), 10020);
  double Date = 0;
  // Dashes work like slashes and the day comes first: 02-11-2026 is 2 November, not 11 February.
  EXPECT_TRUE(ZTSysImportDate(u"02-11-2026", Date));
  EXPECT_EQ(Date, EncodeDate(2026, 11, 2));
  EXPECT_TRUE(ZTSysImportDate(u"29/02/2024", Date));
  EXPECT_EQ(Date, EncodeDate(2024, 2, 29));
  // A blank date answers false instead of raising, so a caller can tell a missing date from a
  // malformed one.
  EXPECT_FALSE(ZTSysImportDate(u"  ", Date));
  // In turn: a day that does not exist, year first, a one-digit day and a two-digit year. Each
  // raises instead of being guessed at.
  for (const char16_t* Bad : {u"31/02/2026", u"2026-11-02", u"2/11/2026", u"02/11/26"})
    EXPECT_THROW(ZTSysImportDate(Bad, Date), EConvertError) << U8(Bad);
  // Surrounding spaces are ignored and a blank counts as 0, but a decimal comma raises instead of
  // being read as 1 or 125.
  EXPECT_EQ(ZTSysImportNumber(u" 1.25 "), 1.25);
  EXPECT_EQ(ZTSysImportNumber(u""), 0);
  EXPECT_THROW(ZTSysImportNumber(u"1,25"), EConvertError);
  EXPECT_EQ(U8(ZTSysFormatWithLiteral(u"WHERE ZTID = %s", u"O'Neil")), "WHERE ZTID = 'O''Neil'");
  EXPECT_EQ(ZTSysRoundAcreage(7.126), 7.13);
}

TEST(ZTSysImportTexts, APositionMatchesTheLastFieldThereAndNeedsBothTexts) {
  // Fields 1 and 3 share a position, so the expected 3 proves that the last one wins. Field 2 has
  // zeros and a false flag, and no case may return it; field 4 shows that a longitude of 0 still
  // matches when the flag is true.
  const std::vector<TZTSysFieldPosition> Fields = {
      {1, 5.25, -1.5, true}, {2, 0, 0, false}, {3, 5.25, -1.5, true}, {4, 6.5, 0, true}};
  // Field is the identity expected, with 0 for no match; the identities above start at 1, so the
  // two cannot be confused.
  struct TCase {
    const char16_t *Latitude, *Longitude;
    int32_t Field;
  } const Cases[] = {
      {u"5.25", u"-1.5", 3}, {u" 5.250 ", u"-1.50", 3}, {u"6.5", u"0", 4}, {u"", u"0", 0},
      {u"0", u"", 0},        {u"5.25", u"-1.6", 0},     {u"x", u"-1.5", 0},
  };
  // Texts are compared as numbers, so " 5.250 " finds 5.25. The unreadable "x" gives no match
  // instead of an exception.
  for (const TCase& C : Cases)
    EXPECT_EQ(ZTSysFieldAtPosition(Fields, C.Latitude, C.Longitude), C.Field) << U8(C.Latitude) << " " << U8(C.Longitude);
}

TEST_F(ZTSysInspectionsImportTest, ABlankCountAnywhereStopsThePostBeforeAnyWrite) {
  AddInspection(u"NEW-1", u"1", u"Yaw");
  // The household size is a single space, which has to count as blank just as an empty text does.
  AddInspection(u"NEW-2", u"1", u"Akua", u" ");
  // The database already holds people, so the test compares with a count taken beforehand instead
  // of with zero.
  const std::string People = One(u"SELECT COUNT(*) FROM People");
  TfmImportInspections* F = Open();
  ASSERT_EQ(F->Grid->CDS().RecordCount(), 2);
  EXPECT_TRUE(F->tbPost->Enabled());
  // The two dialogs are queued in the order they appear: first the question, then the message that
  // names the row and the blank column.
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportQuestion)).Result = mrYes;
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysImportBlankCount, 2, u"HouseholdSize"));
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  // NEW-1 is complete and comes first, so an unchanged count shows that all rows are checked
  // before the first one is written.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People"), People);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM ImportInspections WHERE Imported = TRUE"), "0");
  // No to the question writes nothing either.
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportQuestion)).Result = mrNo;
  Click(F->tbPost);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Inspections"), "0");
}

TEST_F(ZTSysInspectionsImportTest, ANewFarmerGetsEverythingTheSurveyHoldsAndRowsWithoutSocietyWait) {
  AddInspection(u"NEW-1", u"2", u"Yaw");
  AddInspection(u"NEW-2", u"NULL", u"Akua");
  AddField(u"NEW-1", u"5.603716", u"-0.187000", u"2.456");
  // A blank latitude does not hold the field back: it is added below with latitude 0 and its
  // longitude of -0.2.
  AddField(u"NEW-1", u"", u"-0.2", u"1");
  AddCaretaker(u"NEW-1", u"Abena Osei", u"GHA-9", u"0200111222");
  AddCaretaker(u"NEW-2", u"Kwame", u"", u"");
  TfmImportInspections* F = Open();
  // The first row's details follow it; the positions show six decimals.
  EXPECT_EQ(F->FieldDetailsGrid->DataSet()->RecordCount(), 2);
  // The detail grids show only what belongs to the current row, so Kwame, who belongs to NEW-2, is
  // not counted.
  EXPECT_EQ(F->CaretakersDetailsGrid->DataSet()->RecordCount(), 1);
  TGridColumn* Latitude = F->FieldDetailsGrid->View().ColumnByField(u"Latitude");
  ASSERT_NE(Latitude, nullptr);
  EXPECT_EQ(Latitude->DisplayFormat(), u"###.000000");
  // NEW-1 is no member yet, so there is no farmer to show; the test with a known farmer expects
  // the button enabled.
  EXPECT_FALSE(F->tbShowFarmer->Enabled());
  EXPECT_EQ(F->Width(), 1300);
  EXPECT_EQ(F->Grid->Height(), F->Height() - 200);
  EXPECT_EQ(F->FieldDetailsGrid->Width(), 400);
  EXPECT_FALSE(F->FieldDetailsGrid->Toolbar().Visible());
  Screenshot(F, "ztsys_inspections_import");
  Post(F);
  // People and Farmers share one identity, so this value serves below as the ID in both, as LinkID
  // in Phones and as FarmersID elsewhere.
  const std::string Person = One(u"SELECT ID FROM People WHERE FirstName = 'Yaw'");
  const std::u16string P = Utf8ToUtf16(Person);
  // The staged 12/04/1975 arrives as 12 April, FullName is built from first and last name, and
  // 'male' becomes 10018.
  EXPECT_EQ(Rows(u"SELECT FullName, CAST(DateOfBirth AS VARCHAR(12)), IDCardNumber, GenderID, SocietiesID, PersonTypeID "
                 u"FROM People WHERE ID = " + P),
            std::vector<std::string>{"Yaw Asante|1975-04-12|GHA-1|10018|2|10088"});
  EXPECT_EQ(One(u"SELECT ZTIDNum FROM Farmers WHERE ID = " + P), "NEW-1");
  EXPECT_EQ(One(u"SELECT PhoneNumber FROM Phones WHERE LinkTable = 'People' AND LinkID = " + P), "0244555666");
  // After the society come workers 2, household 5, farms 3 and hired workers 1, each in its own
  // column; 02/11/2026 is stored as 2 November.
  EXPECT_EQ(Rows(u"SELECT SocietiesID, CountPermanentWorkers, HouseholdSize, TotalNumPlots, CountTemporaryWorkers, "
                 u"CAST(DateDone AS VARCHAR(12)) FROM Inspections WHERE FarmersID = " + P),
            std::vector<std::string>{"2|2|5|3|1|2026-11-02"});
  // An added field keeps its acreage as surveyed, 2.456; the two-decimal rounding shows where a
  // matched field is updated.
  EXPECT_EQ(Rows(u"SELECT AcreageTotal, Latitude, Longitude, SocietiesID, CAST(DateDone AS VARCHAR(12)) FROM FarmFields "
                 u"WHERE FarmersID = " + P + u" ORDER BY ID"),
            (std::vector<std::string>{"2.456|5.603716|-0.187|2|2026-11-02", "1|0|-0.2|2|2026-11-02"}));
  EXPECT_EQ(Rows(u"SELECT C.CaretakerName, C.CaretakerGenderID, C.IDCardNumber, H.PhoneNumber FROM Caretakers C JOIN "
                 u"Phones H ON H.LinkTable = 'Caretakers' AND H.LinkID = C.ID WHERE C.FarmersID = " + P),
            std::vector<std::string>{"Abena Osei|10019|GHA-9|0200111222"});
  // Person, phone, inspection, two fields, caretaker, its phone and the row itself.
  EXPECT_EQ(LastTimedMessage(), "8 records updated");
  // Only the first row and its details are marked; the row naming no society waits, as do its details.
  EXPECT_EQ(Imported(u"ImportInspections"), "1");
  EXPECT_EQ(Imported(u"ImportFarmDetails"), "1,2");
  EXPECT_EQ(Imported(u"ImportCaretakers"), "1");
  // Ordering by ID makes the sequence of the writes part of the check. Seven entries carry the
  // Import- prefix and the last one does not.
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory WHERE LinkTable IN ('People', 'Farmers', 'Phones', 'Inspections', "
                 u"'FarmFields', 'Caretakers', 'ImportInspections') ORDER BY ID"),
            (std::vector<std::string>{"Import-Ins", "Import-Ins", "Import-Ins", "Import-Ins", "Import-Ins", "Import-Ins",
                                      "Import-Ins", "Ins"}));
  // Post is disabled again after a successful import; the edit that follows gives the grid a
  // change to post.
  EXPECT_FALSE(F->tbPost->Enabled());
  // The same grid posted again adds no second farmer.
  F->Grid->CDS().First();
  F->Grid->CDS().Edit();
  F->Grid->CDS().FieldByName(u"MobileNum")->SetAsString(u"0244555667");
  F->Grid->CDS().Post();
  Post(F);
  // The row was marked as imported by the first post, so the second adds neither a person nor an
  // inspection, although its mobile number differs.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People WHERE FirstName = 'Yaw'"), "1");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Inspections"), "1");

  // The unimportable list names the row without society.
  Click(F->tbUnimported);
  // An assertion that stops the test, because the lines after it use the pointer.
  ASSERT_NE(F->UnimportedDataGridForm, nullptr);
  EXPECT_TRUE(F->UnimportedDataGridForm->Visible());
  EXPECT_EQ(F->UnimportedDataGridForm->Grid->DataSet()->RecordCount(), 1);
}

TEST_F(ZTSysInspectionsImportTest, AKnownFarmerIsUpdatedHisFieldsMatchedAndCaretakersComparedExactly) {
  const std::string AmaNumber = One(u"SELECT ZTIDNum FROM Farmers WHERE ID = 2");
  const std::u16string Ama = Utf8ToUtf16(AmaNumber);
  // Gives Ama's existing field the position that the survey names, so that the import has
  // something to match.
  Run(u"UPDATE FarmFields SET Latitude = 5.603716, Longitude = -0.187 WHERE FarmersID = 2");
  Run(u"INSERT INTO Caretakers (FarmersID, CaretakerName) VALUES (2, 'Abena Osei')");
  // Uses the surveyed mobile number and LinkID 2, which is also Ama's identity; a lookup that
  // ignored LinkTable could take this phone for hers.
  Run(u"INSERT INTO Phones (LinkTable, LinkID, PhoneNumber) VALUES ('Caretakers', 2, '0244555666')");
  AddInspection(Ama, u"1", u"Ama");
  AddField(Ama, u"5.603716", u"-0.187", u"7.126");
  AddField(Ama, u"", u"", u"1.5");
  // The upper-case name comes before the exact one, so a comparison ignoring case would put GHA-3
  // on the existing caretaker.
  AddCaretaker(Ama, u"ABENA OSEI", u"GHA-3", u"");
  AddCaretaker(Ama, u"Abena Osei", u"GHA-4", u"");
  TfmImportInspections* F = Open();
  EXPECT_TRUE(F->tbShowFarmer->Enabled());
  Post(F);
  EXPECT_EQ(Rows(u"SELECT FirstName, LastName, FullName, GenderID FROM People WHERE ID = 2"),
            std::vector<std::string>{"Ama|Asante|Ama Asante|10018"});
  // The member number was found, so the survey updates farmer 2 and the number of farmers stays
  // the same.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Farmers"), "3");
  // The phone another table's row carries under the same identity is no phone of Ama's.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Phones WHERE LinkTable = 'People' AND LinkID = 2"), "1");
  // The same position updates the acreage, rounded; a blank latitude is always added.
  EXPECT_EQ(Rows(u"SELECT AcreageTotal, Latitude FROM FarmFields WHERE FarmersID = 2 ORDER BY ID"),
            (std::vector<std::string>{"7.13|5.603716", "1.5|0"}));
  // A name in other letters is another caretaker; the same name takes the card number.
  EXPECT_EQ(Rows(u"SELECT CaretakerName, IDCardNumber FROM Caretakers WHERE FarmersID = 2 ORDER BY ID"),
            (std::vector<std::string>{"Abena Osei|GHA-4", "ABENA OSEI|GHA-3"}));
  // The entries follow the staging order: person updated, first field updated, second added, ABENA
  // OSEI added, Abena Osei updated. The person's entry reads Import-Upd, those of the field and
  // the caretaker Import-Up.
  EXPECT_EQ(Rows(u"SELECT ChangeType FROM EditHistory WHERE LinkTable IN ('People', 'FarmFields', 'Caretakers') ORDER BY ID"),
            (std::vector<std::string>{"Import-Upd", "Import-Up", "Import-Ins", "Import-Ins", "Import-Up"}));

  // The same field surveyed again: its acreage changes, no second field.
  AddInspection(Ama, u"1", u"Ama");
  AddField(Ama, u"5.603716", u"-0.187", u"8");
  Click(F->tbFetch);
  // Only the new survey row is fetched; the one imported before is marked and does not come back.
  ASSERT_EQ(F->Grid->CDS().RecordCount(), 1);
  Post(F);
  // The two are the matched field and the one added earlier with a blank latitude.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE FarmersID = 2"), "2");
  EXPECT_EQ(One(u"SELECT AcreageTotal FROM FarmFields WHERE FarmersID = 2 AND Latitude = 5.603716"), "8");
}

TEST_F(ZTSysInspectionsImportTest, AMemberNumberWithAQuoteSelectsItsOwnDetails) {
  AddInspection(u"O'Neil-1", u"1", u"Yaw");
  // "O" is what would remain of O'Neil-1 if the literal ended at its apostrophe, so a wrong
  // selection would show latitude 6.1 instead of 5.1.
  AddInspection(u"O", u"1", u"Kojo");
  AddField(u"O'Neil-1", u"5.1", u"-1.1", u"2");
  AddField(u"O", u"6.1", u"-2.1", u"3");
  AddCaretaker(u"O'Neil-1", u"Efua", u"", u"");
  TfmImportInspections* F = Open();
  ASSERT_EQ(U8(F->RowText(u"ZTID")), "O'Neil-1");
  TDataSet* Fields = F->FieldDetailsGrid->DataSet();
  ASSERT_EQ(Fields->RecordCount(), 1);
  EXPECT_EQ(U8(Fields->FieldByName(u"Latitude")->AsString()), "5.1");
  EXPECT_EQ(F->CaretakersDetailsGrid->DataSet()->RecordCount(), 1);
  // Moving to the next row has to reload both detail grids; "O" has no caretaker, so Efua must
  // disappear.
  F->Grid->CDS().Next();
  EXPECT_EQ(U8(F->FieldDetailsGrid->DataSet()->FieldByName(u"Latitude")->AsString()), "6.1");
  EXPECT_EQ(F->CaretakersDetailsGrid->DataSet()->RecordCount(), 0);
  // Close asks nothing and leaves no query open.
  Click(F->MainToolbar->tbClose);
  EXPECT_FALSE(F->Visible());
  // The casts give the three grids one common pointer type, which the braced list needs for its
  // element type to be deduced.
  for (TfwDataGrid* G : {static_cast<TfwDataGrid*>(F->Grid), static_cast<TfwDataGrid*>(F->FieldDetailsGrid),
                         static_cast<TfwDataGrid*>(F->CaretakersDetailsGrid)})
    EXPECT_FALSE(G->Q()->Active());
}

TEST_F(ZTSysInspectionsImportTest, AFailingRowIsRolledBackUnmarkedAndNamedWhileEarlierRowsStay) {
  AddInspection(u"NEW-1", u"1", u"Yaw");
  // 31 February passes the check for blank counts and fails only when the row itself is imported,
  // after some of its writes.
  AddInspection(u"NEW-2", u"1", u"Akua", u"4", u"31/02/2026");
  AddInspection(u"NEW-3", u"1", u"Kojo");
  AddField(u"NEW-2", u"5.1", u"-1.1", u"2");
  TfmImportInspections* F = Open();
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysImportQuestion)).Result = mrYes;
  // The message gives the row's position, its identity and the text of the conversion error.
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysImportRowFailed, 2, u" (ID 2)",
                                                   u"'31/02/2026' is not a valid date"));
  Click(F->tbPost);
  ScriptedDialogs().VerifyAllUsed();
  // The failing row's transaction must be closed, or later work would run inside it.
  EXPECT_FALSE(DBObject()->DB()->InTransaction());
  // Akua's person and farmer rows went with her failed inspection; Kojo's row waits for the next post.
  EXPECT_EQ(Rows(u"SELECT FirstName FROM People WHERE FirstName IN ('Yaw', 'Akua', 'Kojo')"), std::vector<std::string>{"Yaw"});
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Farmers WHERE ZTIDNum = 'NEW-2'"), "0");
  // NEW-3 is valid yet unmarked, which shows that the import stops at the first failing row
  // instead of skipping it.
  EXPECT_EQ(Imported(u"ImportInspections"), "1");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM ImportFarmDetails WHERE Imported = TRUE"), "0");
  // Counts only what was kept for NEW-1: person, phone, inspection and the marked survey row.
  EXPECT_EQ(LastTimedMessage(), "4 records updated");
}

}  // namespace
}  // namespace kvr::test
