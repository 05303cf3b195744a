// The identity-list viewer over a Farmers column listing Crops: the "No Records" link and its empty
// picker, the converter's links of a list, the picker's result written with a blank on either side,
// stored text that is no number kept out of the SQL, record links (never for a table name with a
// blank), the statements built from list scripts; the viewer over a property, the HTML memo and the
// list view of a resource's statement.
#include "framework/controls/fwidlistviewers.h"

#include "framework/controls/fwhtmlconverterseam.h"
#include "framework/data/fwlivequery.h"
#include "framework/documents/kvrhtmlconverter.h"
#include "framework/forms/uListForms.h"
#include "framework/model/fwbolist.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/rtl/rtlstrings.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/controls/fw_controlsfixture.h"

#include <string>
#include <utility>
#include <vector>

namespace kvr::test {
namespace {

// Every business object exists and the resource of the crops of a farmer is there.
class TViewerServices : public TStatementRecordingServices {
 public:
  // With this answer a refusal in these tests is about a missing ListScript, as the messages say,
  // and not about an unknown object.
  bool BusObjExists(std::u16string_view) override { return true; }
  // Any name other than FarmerCrops gives null. The pointer refers to a member, so it stays valid
  // as long as this object does.
  const TfwResourceText* ResByName(std::u16string_view aName) override {
    return aName == u"FarmerCrops" ? &FarmerCrops : nullptr;
  }
  // The %d takes the farmer's identity from the list view's data field; for farmer 1 the result is
  // Barley and Maize, in order of name.
  TfwResourceText FarmerCrops{u"FarmerCrops", u"SELECT ID, Name FROM Crops WHERE FarmersID = %d ORDER BY Name"};
};

// Sets up three farmers whose CropIDs hold an empty list, a list with a trailing comma and a list
// with foreign text. The tests move the shared Farmers query between them with SetID and read the
// links the viewers show through the shared data source.
class IDListViewersTest : public FarmersControlsTest {
 protected:
  void SetUp() override {
    FarmersControlsTest::SetUp();
    SetFrameworkServices(&Viewers);
    RegisterHTMLConverterClass();
    Run(u"ALTER TABLE Farmers ADD COLUMN CropIDs VARCHAR(100), ADD COLUMN PageText CLOB");
    // The list scripts give the caption first and the identity second, as the pickers read them.
    Run(u"UPDATE BusinessObjects SET ListScript = 'SELECT Name, ID FROM Crops ORDER BY Name' WHERE Name = 'Crops'");
    // This object's name holds a blank and its list script already has a WHERE, so it covers both
    // the link that opens nothing and the condition joined with AND.
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, DisplayScript, ListScript) VALUES "
        u"('Old Crops', 'N', 10, 12, 'SELECT Name FROM Crops WHERE ID = %d', "
        u"'SELECT Name, ID FROM Crops WHERE Hectares > 0 ORDER BY Name')");
    Run(u"UPDATE Farmers SET CropIDs = ' , ', PageText = '<p>Pays <b>early</b></p>' WHERE ID = 1");
    Run(u"UPDATE Farmers SET CropIDs = '1,3,' WHERE ID = 2");
    Run(u"UPDATE Farmers SET CropIDs = '2,x); DROP TABLE Farmers' WHERE ID = 3");
    // Has to follow the changes to BusinessObjects, as the objects are created from what the table
    // holds at this moment.
    BusObjList().CreateBOsFromDB();
    Farmers = Make<TfwLiveQuery>(Form, u"Farmers");
    Farmers->SetID(1);
    Source = Make<TDataSource>(Form);
    Source->SetDataSet(Farmers);
    Form->Show();
  }
  void TearDown() override {
    FarmersControlsTest::TearDown();
    UnregisterAllClasses();
  }
  TfwIDListViewer* NewViewer(const std::u16string& aTable = u"Crops") {
    auto* Viewer = Make<TfwIDListViewer>(Form, Source, aTable, u"CropIDs", u"CropIDs");
    Viewer->SetBounds(10, 10, 400, 120);
    return Viewer;
  }
  // The page's links as "href caption" pairs.
  static std::vector<std::string> Links(THtmlPanel& aPanel) {
    std::vector<std::string> Result;
    // The href comes first, then the trimmed caption. For the link of an empty list the href is
    // itself "No Records", which is why that text seems to appear twice in the expected pair.
    for (THtmlElement* A : aPanel.ElementsByTag(u"a"))
      Result.push_back(U8(A->Attribute(u"href")) + " " + U8(std::u16string(Trim(A->InnerText()))));
    return Result;
  }
  static std::string Heading(THtmlPanel& aPanel, std::u16string_view aTag) {
    auto Found = aPanel.ElementsByTag(aTag);
    // A missing element gives a marker of its own, so it cannot be mistaken for a heading with
    // empty text.
    return Found.empty() ? "<none>" : U8(Found.front()->InnerText());
  }
  TViewerServices Viewers;
  TfwLiveQuery* Farmers = nullptr;
};

TEST_F(IDListViewersTest, AnEmptyListShowsTheNoRecordsLinkWhoseClickOpensAnEmptyPicker) {
  auto* Viewer = NewViewer();
  EXPECT_EQ(Links(*Viewer), (std::vector<std::string>{"No Records No records ... click to add"}));
  ExpectModal<TfwSearchableCheckListForm>([](TfwSearchableCheckListForm& F) {
    EXPECT_EQ(U8(F.Name()), "CropsCropIDsSearchableCheckListForm");
    EXPECT_EQ(U8(F.Caption()), "Add Linked Records");
    EXPECT_TRUE(F.MultiSelect());
    EXPECT_EQ(U8(F.SelectedIDs()), "");
    F.SetSelectedIDs(u"3, 1");
    F.SetModalResult(mrOk);
  });
  Viewer->Clicked(TPoint{5, 5}, u"No Records");
  // Lets messages queued by the click run before the record is examined.
  Application().ProcessMessages();
  EXPECT_EQ(Farmers->State(), dsEdit);
  const std::string Stored = U8(Farmers->FieldByName(u"CropIDs")->AsString());
  // Either order of the two identities is accepted; the blank on both sides is not optional.
  EXPECT_TRUE(Stored == " 1,3 " || Stored == " 3,1 ") << Stored;
  EXPECT_EQ(Links(*Viewer).size(), 2u);
  Farmers->Post();
  // Only closing the picker still writes the checked ones, each side blank.
  ExpectModal<TfwSearchableCheckListForm>([](TfwSearchableCheckListForm& F) {
    // Checks the length and not the order: two one-digit identities leave two characters for
    // separators.
    EXPECT_EQ(F.SelectedIDs().size(), 4u);
    F.SetSelectedIDs(u"2");
    F.SetModalResult(mrCancel);
  });
  Viewer->EditListClick(Viewer);
  EXPECT_EQ(U8(Farmers->FieldByName(u"CropIDs")->AsString()), " 2 ");
  Screenshot(Form, "fw_idlistviewers_farmer");
}

TEST_F(IDListViewersTest, AListShowsTheConvertersLinksAndStoredTextNeverBecomesSQL) {
  auto* Viewer = NewViewer();
  Farmers->SetID(2);
  EXPECT_EQ(Links(*Viewer), (std::vector<std::string>{"1 Maize,", "3 Wheat,"}));
  Farmers->SetID(3);
  EXPECT_EQ(Links(*Viewer), (std::vector<std::string>{"2 Barley,"}));
  // Of "2,x); DROP TABLE Farmers" the number 2 alone reaches the statement. The two blanks before
  // WHERE are the script's own blank before ORDER BY and the one the added condition starts with.
  EXPECT_EQ(U8(ExecQ()->ReplaceParamsSQLStr), "SELECT Name, ID FROM Crops  WHERE ID IN (2) ORDER BY Name");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Farmers"), "3");
  // A link opens its record floating; a table name holding a blank opens nothing.
  Viewer->Clicked(TPoint{5, 5}, u"3");
  EXPECT_EQ(Viewers.Opened, (std::vector<std::string>{"Crops 3"}));
  auto* Old = NewViewer(u"Old Crops");
  // The viewer keeps the statement as a pattern; the %s is replaced by the identities of the
  // current record, here 2.
  EXPECT_EQ(U8(Old->SQLStr), "SELECT Name, ID FROM Crops WHERE Hectares > 0  AND ID IN (%s) ORDER BY Name");
  EXPECT_EQ(Links(*Old), (std::vector<std::string>{"2 Barley,"}));
  Old->Clicked(TPoint{5, 5}, u"2");
  // The list of opened records is unchanged since the click on Wheat, so this click opened
  // nothing.
  EXPECT_EQ(Viewers.Opened, (std::vector<std::string>{"Crops 3"}));
}

TEST_F(IDListViewersTest, ATableWithoutAListScriptIsRefusedAndNoSourceShowsTheLoadProblem) {
  // Two things are expected in turn: the message to the user, then the exception out of the
  // constructor.
  ScriptedDialogs().Expect(dkMessage, u"No ListScript supplied for BusinessObject \"Payroll\"").Result = mrOk;
  try {
    NewViewer(u"Payroll");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "Attempt to set TableName of IDList prior to retrieving properties of BusinessObject: "
                               "\"Payroll\", cannot set up IDList for \"CropIDs\"");
  }
  // Without a data source the viewer can still be built; it shows the problem as a heading and
  // answers an edit with a message instead of the picker.
  auto* Loose = Make<TfwIDListViewer>(Form, nullptr, u"Crops", u"CropIDs", u"");
  EXPECT_EQ(Heading(*Loose, u"h3"), "Some problem loading content ... ");
  ScriptedDialogs().Expect(dkMessage, SfwIDListNoData);
  Loose->EditListClick(Loose);
}

TEST_F(IDListViewersTest, StatementsFromListScripts) {
  struct TCase {
    const char16_t* Script;
    const char* Listed;
    const char* Narrowed;
  } const Cases[] = {
      {u"SELECT Name, ID FROM Crops ORDER BY Name", "SELECT Name, ID FROM Crops  WHERE ID IN (5,7) ORDER BY Name",
       "SELECT Name, ID FROM Crops   WHERE Hectares > 1  ORDER BY Name"},
      {u"SELECT Name, ID FROM Crops", "SELECT Name, ID FROM Crops WHERE ID IN (5,7) ",
       "SELECT Name, ID FROM Crops  WHERE Hectares > 1 "},
      {u"SELECT Name, ID FROM Crops where Hectares > 0 ORDER BY Name",
       "SELECT Name, ID FROM Crops where Hectares > 0  AND ID IN (5,7) ORDER BY Name",
       "SELECT Name, ID FROM Crops where Hectares > 0   AND Hectares > 1 ORDER BY Name"},
      {u"ORDER BY Name", "ORDER BY Name WHERE ID IN (5,7) ", "ORDER BY Name  WHERE Hectares > 1 "},
      {u"SELECT Name, ID FROM Crops WHERED", "SELECT Name, ID FROM Crops WHERED WHERE ID IN (5,7) ",
       "SELECT Name, ID FROM Crops WHERED  WHERE Hectares > 1 "},
  };
  // The condition goes in before ORDER BY, or at the end if there is none. It starts with WHERE,
  // or with AND if the script has a WHERE in either case of letters. An ORDER BY at the very start
  // does not count as a place to insert, and WHERED is not taken for WHERE. The blanks are part of
  // the expected texts.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Script));
    EXPECT_EQ(U8(IDListStatement(C.Script, IDListSQLText(u" 5, 7,"))), C.Listed);
    EXPECT_EQ(U8(IDListNarrowedScript(C.Script, u" WHERE Hectares > 1 ")), C.Narrowed);
  }
  const std::pair<const char16_t*, const char*> Lists[] = {
      {u"", ""}, {u" ", ""}, {u",", ""}, {u" ,", ""}, {u", ", ""}, {u" , ", ""}, {u"5,7,", "5,7"},
      {u"5,x); DROP TABLE Farmers", "5"}, {u" 12 , 0x1F, $10, -3, 4.5, 99999999999, 8", "12,8"},
  };
  // Plain whole numbers are kept and joined by commas without blanks. From the last list 12 and 8
  // remain: the hexadecimal forms, the sign, the fraction and the number too large for 32 bits are
  // dropped. A list with no number gives an empty text.
  for (const auto& [List, Expected] : Lists) EXPECT_EQ(U8(IDListSQLText(List)), Expected) << U8(List);
}

TEST_F(IDListViewersTest, TheViewerOverAPropertyShowsAndEditsItsIdentities) {
  auto* Viewer = Make<TfwIDListViewerNODB>(Form);
  Viewer->SetTableName(u"Crops");
  Viewer->SetIDs(u"2,3");
  // The links come in the script's order by name, not in the order of the identities set.
  EXPECT_EQ(Links(*Viewer), (std::vector<std::string>{"2 Barley,", "3 Wheat,"}));
  ExpectModal<TfwSearchableCheckListForm>([](TfwSearchableCheckListForm& F) {
    // With no field behind it the picker's name is made from the table alone, where the viewer
    // over a field adds CropIDs. The result, too, is stored without the surrounding blanks.
    EXPECT_EQ(U8(F.Name()), "CropsSearchableCheckListForm");
    F.SetSelectedIDs(u"1");
    F.SetModalResult(mrOk);
  });
  Viewer->ShowEditList();
  EXPECT_EQ(U8(Viewer->IDs()), "1");
  EXPECT_EQ(Links(*Viewer), (std::vector<std::string>{"1 Maize,"}));
  Viewer->Clicked(TPoint{5, 5}, u"1");
  EXPECT_EQ(Viewers.Opened, (std::vector<std::string>{"Crops 1"}));
  ScriptedDialogs().Expect(dkMessage, u"No ListScript supplied for BusinessObject \"Payroll\"").Result = mrOk;
  try {
    Viewer->SetTableName(u"Payroll");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(U8(E.Message()), "Attempt to set TableName of IDList prior to retrieving Business-Object properties of "
                               "BusinessObject: \"Payroll\", cannot set up IDList for \"Payroll\"");
  }
}

TEST_F(IDListViewersTest, TheHtmlMemoAndTheListViewShowTheRecord) {
  auto* Memo = Make<TfwDBHtMemo>(Form);
  Memo->SetDataSource(Source);
  Memo->SetDataField(u"PageText");
  EXPECT_EQ(Heading(*Memo, u"b"), "early");
  Farmers->SetID(2);
  // Farmer 2 has no PageText, and the memo shows its replacement heading for that as well.
  EXPECT_EQ(Heading(*Memo, u"h3"), "- no data link provided -");

  auto* Holder = Make<TPanel>(Form);
  Holder->SetParent(Form);
  Holder->SetBounds(0, 150, 400, 200);
  auto* List = Make<TfwHtListView>(Holder, u"FarmerCrops");
  EXPECT_EQ(List->Align(), alClient);
  EXPECT_EQ(List->Constraints().MinHeight, 90);
  EXPECT_EQ(Heading(*List, u"h3"), "- no data present -");
  List->SetDataSource(Source);
  List->SetTableName(u"Farmers");
  // The heading changes as the properties arrive: first no table is named, then the table is known
  // but no field supplies the identity. Links appear once the field is set and the query stands on
  // farmer 1.
  EXPECT_EQ(Heading(*List, u"h3"), "- no data present for Farmers -");
  List->SetDataField(u"ID");
  Farmers->SetID(1);
  EXPECT_EQ(Links(*List), (std::vector<std::string>{"2 Barley", "1 Maize"}));
  List->Clicked(TPoint{5, 5}, u"1");
  // The link opens a record of the table set on the list view, Farmers, although the statement
  // lists Crops.
  EXPECT_EQ(Viewers.Opened, (std::vector<std::string>{"Farmers 1"}));
  ScriptedDialogs().Expect(dkMessage, SfwHtListViewCannotOpen);
  // An href that is no number cannot name a record, so a message appears instead.
  List->Clicked(TPoint{5, 5}, u"Maize");
}

}  // namespace
}  // namespace kvr::test
