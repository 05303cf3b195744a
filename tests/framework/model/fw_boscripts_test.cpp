// Scripts, display names and link lists of business objects over the Farmers sample with its attached
// and linked records: the script defaults from stored resources, display names, table-name texts, the
// two generated link lists (compared with hand-built texts and run on the engine), the shortcut links
// bar, the text listing, the HTML field list and the data-viewer outline.
#include "framework/data/fwdataservices.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbokinds.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwboscripts.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/rtl/rtlformat.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// The data services with stored resources of the test's choosing.
class TResourceServices : public TfwDataServices {
 public:
  // The result points into the map, so it holds until that entry is erased; adding other names
  // does not move it. A name without an entry gives null, which stands for "no such resource".
  const TfwResourceText* ResByName(std::u16string_view aName) override {
    auto Found = Resources.find(std::u16string(aName));
    return Found != Resources.end() ? &Found->second : nullptr;
  }
  std::map<std::u16string, TfwResourceText> Resources;
};

class BOScriptsTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    // The test's services go in before the connection is made, and the previous ones are kept for
    // TearDown.
    FPrevious = SetFrameworkServices(&Services);
    ConnectFarmers(50);
    for (std::u16string_view Statement : FarmersLinksScript()) Run(Statement);
  }
  void TearDown() override {
    // The base class tears down while Services is still installed. After that the previous
    // services must come back, because Services is a member of the fixture and the global pointer
    // would otherwise outlive it.
    FarmersDBTest::TearDown();
    SetFrameworkServices(FPrevious);
    UnregisterAllClasses();
  }
  // Makes Visits a child table of Farmers by its foreign key and its BusinessObjects row. Call it
  // before CreateBOsFromDB, which builds the objects from what the database holds at that moment.
  void AddVisits() {
    Run(u"CREATE TABLE Visits (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, Note VARCHAR(40), "
        u"PRIMARY KEY (ID), CONSTRAINT \"FarmersID\" FOREIGN KEY (\"FarmersID\") REFERENCES Farmers (\"ID\") "
        u"DESCRIPTION 'Parent')");
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Visits', 'C', 0, 14)");
  }
  static TfwBusinessObject& BO(std::u16string_view aName) { return *BusObjByName(aName, true); }
  // The rows of a link list for record aID.
  static std::vector<std::string> RowsFor(const std::u16string& aSQL, int32_t aID) {
    // The link lists carry the record's ID as the placeholder %0:d, so the text cannot be run
    // until LinkSQLForID has made a statement for aID from it.
    return Rows(LinkSQLForID(aSQL, aID));
  }

  TResourceServices Services;

 private:
  TfwFrameworkServices* FPrevious = nullptr;
};

TEST_F(BOScriptsTest, BlankScriptsTakeTheResourceDefaults) {
  // The resource name is built from the table name: StaffLU for the display script, StaffLUList
  // for the list script and StaffView for the view script. The diary script puts its word in
  // front, as in SchedulerStaff.
  Services.Resources[u"StaffLU"] = {u"StaffLU", u"SELECT FullName FROM Staff WHERE ID = %d"};
  Services.Resources[u"StaffLUList"] = {u"StaffLUList", u"SELECT ID, FullName FROM Staff"};
  Services.Resources[u"StaffView"] = {u"StaffView", u"SELECT * FROM Staff %s"};
  Services.Resources[u"SchedulerStaff"] = {u"SchedulerStaff", u"SELECT * FROM Events"};
  Services.Resources[u"CropsView"] = {u"CropsView", u"SELECT * FROM Crops %s"};
  // Crops brings a display script of its own, so this text must not turn up below; a resource
  // fills a gap and does not override.
  Services.Resources[u"CropsLU"] = {u"CropsLU", u"not taken"};
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Staff = BO(u"Staff");
  // For the display script, blanks count as no script and the default is taken. The view script of
  // Crops further down behaves differently: three blanks are returned as they are, and only an
  // empty text brings the default.
  Staff.SetDisplayScript(u"  ");
  EXPECT_EQ(U8(Staff.GetDisplayScript()), "SELECT FullName FROM Staff WHERE ID = %d");
  EXPECT_EQ(U8(Staff.GetListScript()), "SELECT ID, FullName FROM Staff");
  EXPECT_EQ(U8(Staff.GetViewScript()), "SELECT * FROM Staff %s");
  EXPECT_EQ(U8(Staff.GetDiaryScript()), "SELECT * FROM Events");
  // The default is kept: a later change of the resource does not reach the object.
  Services.Resources.erase(u"StaffLU");
  EXPECT_EQ(U8(Staff.GetDisplayScript()), "SELECT FullName FROM Staff WHERE ID = %d");
  TfwBusinessObject& Crops = BO(u"Crops");
  EXPECT_EQ(U8(Crops.GetDisplayScript()), "SELECT Name AS FullName FROM Crops WHERE ID = %d");
  Crops.SetViewScript(u"   ");
  EXPECT_EQ(U8(Crops.GetViewScript()), "   ") << "a text of blanks counts as set";
  Crops.SetViewScript(u"");
  EXPECT_EQ(U8(Crops.GetViewScript()), "SELECT * FROM Crops %s");
}

TEST_F(BOScriptsTest, DisplayNames) {
  // The sample's farmers hold the identities 1 to 3, so these two become 4 and 5, and record 5 is
  // Eva Falk.
  Run(u"INSERT INTO Farmers (Name) VALUES ('Dirk Eng'), ('Eva Falk')");
  BusObjList().CreateBOsFromDB();
  TfwMasterBO& Farmers = dynamic_cast<TfwMasterBO&>(BO(u"Farmers"));
  Farmers.SetID(5);
  EXPECT_EQ(U8(Farmers.FullName()), "Eva Falk");
  // The name is found for the given ID while record 5 stays the one shown. An ID without a row,
  // such as 77, gives a fixed text instead of an empty one.
  EXPECT_EQ(U8(Farmers.FullNameFromID(farmers::Bram)), "Bram Cole");
  EXPECT_EQ(U8(Farmers.FullNameFromID(77)), " - no item found - ");
  Farmers.SetDisplayScript(u" ");
  // Without a display script the name is put together from the table name and the ID.
  EXPECT_EQ(U8(Farmers.FullName()), "Farmers, ID: 5");
  // A failing script gives an empty name.
  Farmers.SetDisplayScript(u"SELECT Nope FROM Farmers WHERE ID = %d");
  EXPECT_EQ(U8(Farmers.FullName()), "");
}

TEST_F(BOScriptsTest, TableNameTexts) {
  AddVisits();
  BusObjList().CreateBOsFromDB();
  TfwMasterBO& Farmers = dynamic_cast<TfwMasterBO&>(BO(u"Farmers"));
  // The qualified call runs the base class's method on the same object. It names the table and its
  // children; the master object's own method adds FarmerExtras and FarmerBank at the end.
  EXPECT_EQ(U8(Farmers.TfwBusinessObject::TableNamesCommaString()), "Farmers, Crops, Visits");
  EXPECT_EQ(U8(Farmers.TableNamesCommaString()), "Farmers, Crops, Visits, FarmerExtras, FarmerBank");
  EXPECT_EQ(U8(BO(u"Crops").TableNamesCommaString()), "Crops");
  EXPECT_EQ(U8(BO(u"Crops").TableNamesSQLStr()), "'Crops'");
  EXPECT_NE(U8(BO(u"Crops").CreateScript()).find("CREATE TABLE \"Crops\""), std::string::npos)
      << U8(BO(u"Crops").CreateScript());
}

// The text follows directly on the select list of a display script, hence the leading comma. %s
// takes the linked table's name and %d its icon number. The \r characters count, because the whole
// statement is compared as text.
const char16_t SelectLinkColumns[] =
    u", \r '%s' as LinkTable, \r Ty1.Name as LinkType, \r Ty2.Name as Strength, \r %d as Icon, \r L.ID as "
    u"LinkID \r";
// Types is joined twice, once for the kind of link and once for its strength. The left joins keep
// a link that lacks one of them: Barley has no strength and is still listed, with an empty field.
const char16_t TypeJoins[] =
    u"    LEFT JOIN Types Ty1 ON Ty1.ID = L.LinksTypeID \r    LEFT JOIN Types Ty2 ON Ty2.ID = L.StrengthID "
    u"\r";

TEST_F(BOScriptsTest, TheLinksListJoinsTheLinkingObjectsDisplayScripts) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  TfwBusinessObject& Crops = BO(u"Crops");
  // The display script of Crops is cut up: its select list gets the link columns, its FROM gets
  // the joins, and its own WHERE on the ID is dropped. Farmers are the start of these links, so
  // Crops joins on EndID and the shown farmer is matched on StartID.
  const std::u16string FarmersLinks = u"SELECT Name AS FullName" + FormatValues(SelectLinkColumns, u"Crops", 12) +
                                      u"FROM Crops" + u"    LEFT JOIN Links L ON L.EndID = \"Crops\".ID \r" +
                                      TypeJoins + u" WHERE L.EndTable = 'Crops' \r AND L.StartTable = 'Farmers' \r" +
                                      u" AND L.StartID = %0:d \r";
  EXPECT_EQ(U8(Farmers.LinksListSQL()), U8(FarmersLinks));
  // Seen from Crops, the same links are read backwards. The two table conditions stay as they
  // were, while StartID and EndID change places and the icon becomes that of Farmers, 7.
  const std::u16string CropsLinks = u"SELECT Name AS FullName" + FormatValues(SelectLinkColumns, u"Farmers", 7) +
                                    u"FROM Farmers" + u"    LEFT JOIN Links L ON L.StartID = \"Farmers\".ID \r" +
                                    TypeJoins + u" WHERE L.EndTable = 'Crops' \r AND L.StartTable = 'Farmers' \r" +
                                    u" AND L.EndID = %0:d \r";
  EXPECT_EQ(U8(Crops.LinksListSQL()), U8(CropsLinks));
  // The list has no order of its own.
  std::vector<std::string> Linked = RowsFor(Farmers.LinksListSQL(), farmers::Anna);
  std::sort(Linked.begin(), Linked.end());
  // The fields are name, table, kind, strength, icon and link ID. Sorting the texts puts Barley,
  // link 2, ahead of Wheat, link 1.
  EXPECT_EQ(Linked, (std::vector<std::string>{"Barley|Crops|Supplies||12|2", "Wheat|Crops|Supplies|Strong|12|1"}));
  EXPECT_EQ(RowsFor(Crops.LinksListSQL(), farmers::Maize),
            (std::vector<std::string>{"Bram Cole|Farmers|Supplies|Strong|7|3"}));
  EXPECT_TRUE(RowsFor(Crops.LinksListSQL(), farmers::Wheat).size() == 1u);
}

TEST_F(BOScriptsTest, ADisplayScriptInSmallLettersAddsNoLinkEntry) {
  BusObjList().CreateBOsFromDB();
  // Apart from the letter case, this is the script Crops already has. The links are still in the
  // database, so the empty list shows that the keywords are looked for in capitals.
  BO(u"Crops").SetDisplayScript(u"select Name as FullName from Crops where ID = %d");
  EXPECT_EQ(U8(BO(u"Farmers").LinksListSQL()), "");
  // Both parts are needed: a script without WHERE adds nothing either.
  BO(u"Crops").SetDisplayScript(u"SELECT Name AS FullName FROM Crops");
  EXPECT_EQ(U8(BO(u"Farmers").LinksListSQL()), "");
}

// Builds the expected text for one table's part of the list. The limit sits in an inner SELECT, so
// that it applies to each table separately and not to the whole UNION. aWhere is joined on without
// formatting, which leaves its %0:d in place.
std::u16string Group(int32_t aIcon, const std::u16string& aTable, int32_t aOrder, const std::u16string& aWhere) {
  return u" SELECT \r   * \r FROM ( SELECT \r ID, " + IntToStr(aIcon) + u" as ImageIndex,  '" + aTable +
         u"' as TableName, " + IntToStr(aOrder) + u" as \"Order\" \r FROM \"" + aTable + u"\" \r " + aWhere +
         u" \r\r RANGE 0 TO 20 ) AS \"" + aTable + u"\" \r\r";
}

TEST_F(BOScriptsTest, AllLinksListsChildrenCommentsFileNotesAndImages) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  // Attached rows of another table's record 1 (a Crops comment) stay out.
  const std::u16string Attached = u"WHERE LinkID = %0:d AND LinkTable = 'Farmers'";
  // Children are found by their foreign key, the attached tables by LinkID together with
  // LinkTable. The numbers 0 to 3 become the "Order" column, which the final ORDER BY uses to keep
  // the tables in this sequence.
  const std::u16string Expected = Group(12, u"Crops", 0, u"WHERE \"FarmersID\" = %0:d") + u" UNION " +
                                  Group(98, u"Comments", 1, Attached) + u" UNION " +
                                  Group(167, u"FileNotes", 2, Attached) + u" UNION " +
                                  Group(farmers::ImagesIcon, u"Images", 3, Attached) + u" ORDER BY \"Order\" ";
  EXPECT_EQ(U8(Farmers.AllLinksSQL()), U8(Expected));
  // The fields are ID, icon, table and order number, so "1|98|Comments|1" is comment 1 with icon
  // 98 in the second group.
  EXPECT_EQ(RowsFor(Farmers.AllLinksSQL(), farmers::Anna),
            (std::vector<std::string>{"1|12|Crops|0", "2|12|Crops|0", "1|98|Comments|1", "2|98|Comments|1",
                                      "1|167|FileNotes|2", "1|61|Images|3"}));
  // Bram has no file notes or images; those parts of the UNION simply give no rows.
  EXPECT_EQ(RowsFor(Farmers.AllLinksSQL(), farmers::Bram),
            (std::vector<std::string>{"3|12|Crops|0", "3|98|Comments|1"}));
  EXPECT_TRUE(BO(u"Staff").AllLinksSQL().empty());
}

TEST_F(BOScriptsTest, EachGroupOfAllLinksHoldsAtMostTwentyRows) {
  // Cara is record 3. Of these 25 comments 20 are expected back, so RANGE 0 TO 20 stands for
  // twenty rows, not twenty-one.
  for (int32_t I = 0; I < 25; ++I)
    Run(u"INSERT INTO Comments (LinkTable, LinkID, Comment) VALUES ('Farmers', 3, 'Note " + IntToStr(I) + u"')");
  BusObjList().CreateBOsFromDB();
  const std::vector<std::string> Linked = RowsFor(BO(u"Farmers").AllLinksSQL(), farmers::Cara);
  EXPECT_EQ(Linked.size(), 20u);
  // Every row has to be a comment, otherwise the count of 20 could hide rows of another table.
  for (const std::string& Row : Linked) EXPECT_NE(Row.find("|Comments|1"), std::string::npos) << Row;
}

TEST_F(BOScriptsTest, TheShortcutLinksBarShowsTheLinkedRecords) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Farmers = BO(u"Farmers");
  // The bar is filled when a record is shown, so the switch is set before SetID.
  Farmers.ShowShortcutLinksBar = true;
  Farmers.SetID(farmers::Bram);
  TRecordingEditWindow* Window = RecordingWindow(Farmers);
  ASSERT_NE(Window, nullptr);
  EXPECT_TRUE(Window->BarVisible);
  // An entry reads table, ID and icon: "Crops:3:12" is crop 3 with icon 12.
  EXPECT_EQ(Window->Links, (std::vector<std::string>{"Crops:3:12", "Comments:3:98"}));
  Farmers.SetID(farmers::Cara);
  // Going on to a farmer without linked records has to hide the bar and also drop Bram's entries.
  EXPECT_FALSE(Window->BarVisible);
  EXPECT_TRUE(Window->Links.empty());
  // An object without children, comments and images does no bar work.
  TfwBusinessObject& Staff = BO(u"Staff");
  Run(u"INSERT INTO Staff (FullName) VALUES ('Gus Hale')");
  Staff.ShowShortcutLinksBar = true;
  Staff.SetID(1);
  ASSERT_NE(RecordingWindow(Staff), nullptr);
  // Counting the clears tells a bar that was left alone from one that was emptied and then found
  // nothing to show; both would have no links.
  EXPECT_EQ(RecordingWindow(Staff)->LinkClears, 0);
}

TEST_F(BOScriptsTest, ListContentsWithoutActionsStartsWithTheViewScript) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& Staff = BO(u"Staff");
  // Only the view script is set. The other sections still appear with their headings and an empty
  // text, so the layout does not depend on which scripts exist.
  Staff.SetViewScript(u"SELECT * FROM Staff");
  EXPECT_EQ(U8(Staff.ListContents()),
            "\r\nVIEW SCRIPT: \r\nSELECT * FROM Staff\r\n\r\nLIST SCRIPT: \r\n\r\n\r\nDISPLAY SCRIPT: \r\n\r\n"
            "\r\nDIARY SCRIPT: \r\n\r\n\r\nSUMMARY SCRIPT: \r\n\r\n\r\nSETTINGS SCRIPT: \r\n\r\n");
}

TEST_F(BOScriptsTest, TheFieldListNamesEveryFieldsKind) {
  // The space in the table name makes quoting necessary wherever the name enters a statement. The
  // columns cover one field kind each, in the order in which the description numbers them from 1.
  Run(u"CREATE TABLE \"Soil Tests\" (ID INTEGER GENERATED ALWAYS AS IDENTITY, Sample VARCHAR(20), Depth "
      u"SMALLINT, "
      u"Ph FLOAT, Passed BOOLEAN, Tested DATE, Notes CLOB, Photo BLOB, PRIMARY KEY (ID))");
  // Vanished has a row in BusinessObjects but no table behind it, which is the case that gives the
  // "no field list" heading.
  Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES ('Soil Tests', 'N', 0, "
      u"3), "
      u"('Vanished', 'N', 0, 3)");
  BusObjList().CreateBOsFromDB();
  EXPECT_EQ(U8(BO(u"Soil Tests").TableFieldsDescription()),
            "<h4> <br> FIELDS IN THIS DATABASE TABLE:</h4><hr>1. <b>ID:</b> (Look-up Reference)<br>"
            "2. <b>Sample:</b> (Character / String)<br>3. <b>Depth:</b> (Small Integer)<br>"
            "4. <b>Ph:</b> (Number)<br>5. <b>Passed:</b> (True / False)<br>6. <b>Tested:</b> (Date)<br>"
            "7. <b>Notes:</b> (Memo / large character field)<br>8. <b>Photo:</b> (Photo / Image)<br><hr>");
  EXPECT_EQ(U8(BO(u"Vanished").TableFieldsDescription()), "<h4> NO FIELD LIST AVAILABLE FOR THIS ENTITY</h4>");
}

TEST(FieldKindLabel, EveryDataTypeHasItsLabel) {
  // A plain table of pairs that needs no database. Several types share a label, for instance
  // ftTime and ftTimeStamp, while ftDateTime has its own; ftLargeint falls to "Unknown" just like
  // ftUnknown.
  const struct {
    TFieldType Type;
    const char* Label;
  } Cases[] = {
      {ftString, "Character / String"},
      {ftFixedChar, "Character / String"},
      {ftWideString, "Character / String"},
      {ftSmallint, "Small Integer"},
      {ftInteger, "Look-up Reference"},
      {ftWord, "Small Number"},
      {ftBoolean, "True / False"},
      {ftFloat, "Number"},
      {ftCurrency, "Money"},
      {ftBCD, "Logical"},
      {ftDate, "Date"},
      {ftTime, "Time"},
      {ftTimeStamp, "Time"},
      {ftDateTime, "Date + Time"},
      {ftAutoInc, "AutoIncrement"},
      {ftBlob, "Photo / Image"},
      {ftMemo, "Memo / large character field"},
      {ftWideMemo, "Memo / large character field"},
      {ftGuid, "Global Unique Identifier"},
      {ftLargeint, "Unknown"},
      {ftUnknown, "Unknown"},
  };
  for (const auto& C : Cases) EXPECT_EQ(U8(FieldKindLabel(C.Type)), C.Label) << static_cast<int>(C.Type);
}

TEST_F(BOScriptsTest, ADataViewerOutlineIsAddedAfterAsking) {
  // The added record refers to this type by its ComponentID, and the join on Types below reads the
  // name back as "Dataviewer".
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Dataviewer', 'Resources', 'ComponentID')");
  BusObjList().CreateBOsFromDB();
  const std::u16string Question =
      u"Add a \"Resources\" data record to create a DataViewer linked to this business-object?\rNOTE: This "
      u"SQL will "
      u"only be a rough outline, you will have to correct it to make it work properly";
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  BO(u"Crops").AddSystemDataViewer();
  // The marker <add fields> is part of the generated outline, so counting it shows whether a
  // record was added. After No there must be none.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Resources WHERE SQLStr LIKE '%<add fields>%'"),
            (std::vector<std::string>{"0"}));
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  BO(u"Crops").AddSystemDataViewer();
  // The joins turn the stored type numbers into names. The new record's ID is not known
  // beforehand, so the row is split at the first '|' and the ID is compared with the record that
  // the Resources object now shows.
  const std::vector<std::string> Added = Rows(
      u"SELECT R.ID, L.Name, C.Name FROM Resources R JOIN Types L ON L.ID = R.LocationID "
      u"JOIN Types C ON C.ID = R.ComponentID WHERE R.LinkTable = 'Crops' AND R.SQLStr LIKE '%<add fields>%'");
  ASSERT_EQ(Added.size(), 1u);
  EXPECT_EQ(Added[0].substr(Added[0].find('|')), "|System|Dataviewer");
  EXPECT_EQ(std::to_string(BO(u"Resources").ID()), Added[0].substr(0, Added[0].find('|')));
  const std::vector<std::string> Outline = Rows(u"SELECT SQLStr FROM Resources WHERE SQLStr LIKE '%<add fields>%'");
  ASSERT_EQ(Outline.size(), 1u);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the
  // outline begins with this text.
  EXPECT_EQ(Outline[0].rfind(" SELECT \r  ID, \r '1. ' + <add fields> as Heading, \r  COALESCE(Name, '-no title-') as "
                             "Content \r FROM Crops \r WHERE",
                             0),
            0u);
  // The outline holds a second form of the same query, whose content ends in a closing link tag;
  // finding it anywhere in the text is enough.
  EXPECT_NE(Outline[0].find("'-no title-')+ '</a> ' as Content \r FROM Crops \r WHERE"), std::string::npos);
}

}  // namespace
}  // namespace kvr::test
