// Record search and picking over the Farmers sample: numbers tried as OID, bar code and identity, the
// list form below the row limit and the name-column search above it, and the modal pick. The list form
// is a stand-in that really runs the statement it is given and filters its rows by the search text.
#include "framework/data/fwquery.h"
#include "framework/data/uDB.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbosearch.h"
#include "framework/model/fwbusinessobject.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlexcept.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Searches and picks records through business objects, using a list form that records what it is
// told and really runs the list statement. The search hands the form a statement and a text, and
// then goes by the number of rows left: one is loaded, none gives a message, several leave the
// form open. SetUp creates the tables and their BusinessObjects rows, but each test calls
// CreateBOsFromDB itself, after its own changes to the data. Expected dialogs are scripted before
// the call that shows them.
std::string Lower(std::string Text) {
  // tolower is undefined for negative values, and the bytes of a non-ASCII UTF-8 character may be
  // negative as plain char, hence the cast to unsigned char.
  for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// Loaded holds all rows of the last statement and Shown those that match the search text.
// ItemCount and ItemID answer from Shown, so the code under test sees the filtered list.
class TRecordingListForm : public TForm, public IfwSearchableListForm {
 public:
  explicit TRecordingListForm(TComponent* AOwner) : TForm(AOwner) {}
  std::u16string ClassName() const override { return u"TRecordingListForm"; }
  void SetSettingsName(const std::u16string& aName) override { SettingsName = aName; }
  // Also sets up what a pick has to put back: a visible Open button and a double-click handler
  // that is not empty. Without these, hiding and restoring could not be told from doing nothing.
  void SetBusObjTableName(const std::u16string& aTableName) override {
    TableName = aTableName;
    OpenVisible = true;
    DblClick = [](TObject*) {};
  }
  void SetIconImageIndex(int32_t aImageIndex) override { IconIndex = aImageIndex; }
  // The statement is noted and the old rows are dropped before LoadRows is looked at. With
  // LoadRows off, the form therefore reports no items, whatever the table holds.
  void SetSQL(const std::u16string& aSQL) override {
    SQL.push_back(U8(aSQL));
    Loaded.clear();
    Shown.clear();
    if (!LoadRows) return;
    auto Q = std::make_unique<TfwQuery>(nullptr);
    Q->RefreshData(aSQL);
    if (Q->Active())
      for (Q->First(); !Q->Eof(); Q->Next()) {
        std::string Line;
        // The identity is not searched, only the shown columns.
        for (int32_t I = 1; I < Q->FieldCount(); ++I) Line += "|" + Lower(U8(Q->Fields(I)->AsString()));
        // The statement must return a column named ID, and it must be the first one, since the
        // loop above skips field 0. The first shed is kept as 1 with the text "|north 10".
        Loaded.push_back({Q->FieldByName(u"ID")->AsInteger(), Line});
      }
    Q->CloseUnprepare();
    Shown = Loaded;
  }
  // Filters Loaded and not the rows shown last, so a new text can bring back rows that an earlier
  // one hid. Both sides are in small letters, and an empty text matches every row.
  void SetSearchText(const std::u16string& aText) override {
    SearchText = U8(aText);
    Shown.clear();
    for (const auto& Row : Loaded)
      if (Row.second.find(Lower(SearchText)) != std::string::npos) Shown.push_back(Row);
  }
  int32_t ItemCount() override { return static_cast<int32_t>(Shown.size()); }
  // at() throws for an index outside the shown rows, so a wrong index fails the test instead of
  // reading stray memory.
  int32_t ItemID(int32_t aIndex) override { return Shown.at(aIndex).first; }
  int32_t SelectedID() override { return Selected; }
  void SetOpenButtonVisible(bool aVisible) override { OpenVisible = aVisible; }
  TNotifyEvent ListDblClick() const override { return DblClick; }
  void SetListDblClick(TNotifyEvent aHandler) override { DblClick = std::move(aHandler); }
  // Returns at once instead of waiting for a user. The form's state is noted first, so a run that
  // raises is recorded too, and a test can see how the form looked while it was modal.
  TModalResult ShowModal() override {
    ModalRuns.push_back({OpenVisible, static_cast<bool>(DblClick), Visible()});
    if (RaiseInModal) throw Exception(u"list failed");
    Selected = ChooseInModal;
    return mrOk;
  }

  struct TModalRun {
    bool OpenVisible, HasDblClick, WasVisible;
  };
  std::u16string SettingsName, TableName;
  int32_t IconIndex = -1;
  std::vector<std::string> SQL;
  std::string SearchText;
  std::vector<std::pair<int32_t, std::string>> Loaded, Shown;
  // -1 stands for no row chosen.
  int32_t Selected = -1, ChooseInModal = -1;
  bool RaiseInModal = false;
  // False: statements are only recorded (a big table's list).
  bool LoadRows = true;
  bool OpenVisible = false;
  TNotifyEvent DblClick;
  std::vector<TModalRun> ModalRuns;
};

class BOSearchTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    RegisterClass(fwSearchableListFormClass, [](TComponent* O) -> std::unique_ptr<TComponent> {
      return std::make_unique<TRecordingListForm>(O);
    });
    ConnectFarmers(50);
    // Sheds: neither OID nor BarCode. Goods: a BarCode that is searched, and an OID. Tins: BarCode last.
    Run(u"CREATE TABLE Sheds (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), PRIMARY KEY (ID))");
    // The names are picked for the searches: "1" is in North 10 and West 12, "th" in North and
    // South, and O'Hara brings a quote. The identities run from 1 to 5 in this order.
    Run(u"INSERT INTO Sheds (Name) VALUES ('North 10'), ('South'), ('East'), ('O''Hara Shed'), ('West 12')");
    Run(u"CREATE TABLE Goods (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), BarCode VARCHAR(20), "
        u"OID INTEGER, PRIMARY KEY (ID))");
    // The text 555 occurs in the bar codes of Seed, Feed and Hoe, with IDs 1, 2 and 4. The last of
    // them, 4, is the one a search for 555 has to load.
    Run(u"INSERT INTO Goods (Name, BarCode, OID) VALUES ('Seed', '9555100', 700), ('Feed', '555', 701), "
        u"('Rake', '1234', 702), ('Hoe', '85559', 703), ('Spade', '42', 704)");
    Run(u"CREATE TABLE Tins (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(40), BarCode VARCHAR(20), "
        u"PRIMARY KEY (ID))");
    Run(u"INSERT INTO Tins (Name, BarCode) VALUES ('A', '77'), ('B', '1'), ('C', '2'), ('D', '3')");
    // The ORDER BY of these scripts does more than sort: the search above the row limit takes the
    // name column from it.
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ListScript) VALUES "
        u"('Sheds', 'N', 0, 40, 'SELECT ID, Name FROM Sheds ORDER BY Name'), "
        u"('Goods', 'N', 0, 41, 'SELECT ID, Name FROM Goods ORDER BY Name'), "
        u"('Tins', 'N', 0, 42, 'SELECT ID, Name FROM Tins ORDER BY Name')");
  }
  void TearDown() override {
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  // Bulk: Rows rows titled "Item <n>" (and an "O'Brien Farm" and a "Zed Barn" among them).
  void MakeBulk(int32_t Rows, std::u16string_view ListScript) {
    Run(u"CREATE TABLE Digits (D INTEGER)");
    Run(u"INSERT INTO Digits (D) VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)");
    Run(u"CREATE TABLE Bulk (ID INTEGER GENERATED ALWAYS AS IDENTITY, Title VARCHAR(40), Code INTEGER, "
        u"PRIMARY KEY (ID))");
    Run(u"INSERT INTO Bulk (Title) VALUES ('O''Brien Farm'), ('Zed Barn')");
    for (int32_t Done = 2; Done < Rows;) {
      // Takes the largest step that still fits, so the table ends at exactly Rows rows. For 20000,
      // the 2 rows above are followed by one step of 10000, 999 steps of 10 and 8 single rows. The
      // two named rows exist even if Rows is below 2.
      const int32_t Step = Rows - Done >= 10000 ? 10000 : Rows - Done >= 10 ? 10 : 1;
      if (Step == 10000)
        Run(u"INSERT INTO Bulk (Title) SELECT 'Item ' || CAST(a.D * 1000 + b.D * 100 + c.D * 10 + d.D AS "
            u"VARCHAR(10)) FROM Digits a, Digits b, Digits c, Digits d");
      else if (Step == 10)
        Run(u"INSERT INTO Bulk (Title) SELECT 'Item x' FROM Digits");
      else
        Run(u"INSERT INTO Bulk (Title) VALUES ('Item y')");
      Done += Step;
    }
    // The script becomes a literal inside this statement, so it is quoted by the library; a quote
    // within it would otherwise end the literal early.
    Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ListScript) VALUES ('Bulk', 'N', 0, "
        u"43, " + TKVRSQLLiterals::QuotedSQLStr(ListScript) + u")");
  }
  static TfwBusinessObject& BO(std::u16string_view aName) { return *BusObjByName(aName, true); }
  // Gives null if the business object's form is of another class, which the tests check for where
  // it matters.
  static TRecordingListForm* ListForm(TfwBusinessObject& aBO) {
    return dynamic_cast<TRecordingListForm*>(aBO.SearchListForm());
  }
};

TEST_F(BOSearchTest, NumbersAreTriedAsOIDBarCodeAndIdentityBeforeTheList) {
  // A loaded number wins over the list: "2" is also part of the name West 12, yet shed 2 is loaded
  // and the list stays hidden.
  struct TCase {
    const char16_t* Table;
    const char16_t* Text;
    int32_t LoadedID;  // -1: nothing loaded
    bool ListShown;
    const char* Warning;  // the message box, or nullptr
  } Cases[] = {
      {u"Sheds", u"2", 2, false, nullptr},      // an identity above 1
      {u"Sheds", u"1", -1, true, nullptr},      // 1 is no identity: the list filtered by it
      {u"Goods", u"703", 4, false, nullptr},    // OID 703 is Hoe, ID 4
      {u"Goods", u"1234", 3, false, nullptr},   // one bar code holds it
      {u"Goods", u"555", 4, false, "Multiple products have this bar-code ... please review products with this "
                                   "barcode in the system and correct it.\rThe System will now return the most "
                                   "recent item entered with this bar-code"},
      // B's BarCode "1" is last in the fields: not searched, and no name holds "1".
      {u"Tins", u"1", -1, true, "Search of the table \"Tins\" with the text: \"1\" returned no records"},
      {u"Tins", u"3", 3, false, nullptr},       // not a bar-code match: identity 3
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Table) + " " + U8(C.Text));
    // The objects are rebuilt for each case, so the ID starts at -1 and the form has no statements
    // from the case before.
    BusObjList().CreateBOsFromDB();
    TfwBusinessObject& B = BO(C.Table);
    if (C.Warning) ScriptedDialogs().Expect(dkMessage, Utf8ToUtf16(C.Warning));
    B.ExecuteIntelligentSearch(C.Text);
    ScriptedDialogs().VerifyAllUsed();
    EXPECT_EQ(B.ID(), C.LoadedID);
    EXPECT_EQ(LastTimedMessage(), " ... searching database for OID, Barcode or ID: " + U8(C.Text) + " ...");
    TRecordingListForm* Form = ListForm(B);
    ASSERT_NE(Form, nullptr);
    EXPECT_EQ(Form->Visible(), C.ListShown);
    if (C.ListShown) {
      // One statement, and it is the list script unchanged: below the row limit the narrowing is
      // done by the form's search text, not in SQL.
      EXPECT_EQ(Form->SQL, std::vector<std::string>{U8(B.ListScript())});
      EXPECT_EQ(Form->SearchText, U8(C.Text));
    }
    FreeBusObjList();
  }
}

TEST_F(BOSearchTest, TheListFormIsMadeOnceForTheTable) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& B = BO(u"Sheds");
  TRecordingListForm* Form = ListForm(B);
  ASSERT_NE(Form, nullptr);
  EXPECT_EQ(Form, ListForm(B));
  // The business object owns the form, so the form goes away with it when the object list is
  // freed.
  EXPECT_EQ(Form->Owner(), &B);
  EXPECT_EQ(U8(Form->SettingsName), "ShedsSearchableListForm");
  EXPECT_EQ(U8(Form->TableName), "Sheds");
  EXPECT_EQ(U8(Form->Caption()), "SEARCH FORM: Sheds");
  EXPECT_EQ(Form->IconIndex, 40);
}

TEST_F(BOSearchTest, TextMatchingOneRowLoadsItAndNoneSaysSo) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& B = BO(u"Sheds");
  B.ExecuteIntelligentSearch(u"O'Hara");
  EXPECT_EQ(B.ID(), 4);
  // A search without a match reports it and leaves shed 4 as the shown record.
  ScriptedDialogs().Expect(dkMessage, u"Search of the table \"Sheds\" with the text: \"Attic\" returned no records");
  B.ExecuteIntelligentSearch(u"Attic");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(B.ID(), 4);
  // Two matches: the list stays open for the user, nothing new loaded.
  B.ExecuteIntelligentSearch(u"th");
  EXPECT_EQ(ListForm(B)->ItemCount(), 2);
  EXPECT_TRUE(ListForm(B)->Visible());
  EXPECT_EQ(B.ID(), 4);
}

TEST_F(BOSearchTest, NoListScriptRefusesTheSearch) {
  // A script of blanks counts as none.
  Run(u"UPDATE BusinessObjects SET ListScript = '  ' WHERE Name = 'Sheds'");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& B = BO(u"Sheds");
  ScriptedDialogs().Expect(dkMessage,
                           u"Business Object \"Sheds\" does not have a \"ListScript\", cannot search.\rIf you want "
                           u"this feature to work, please ask the administrator to add a \"ListScript\"");
  // Shed 2 exists and its number would load it, but the ID stays -1: the script is checked before
  // the number is tried.
  B.ExecuteIntelligentSearch(u"2");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(B.ID(), -1);
}

TEST_F(BOSearchTest, TheRowLimitKeepsTheListFormAndOneMoreSearchesTheNameColumn) {
  MakeBulk(20000, u"SELECT ID, Title FROM Bulk order by Title");
  BusObjList().CreateBOsFromDB();
  {
    TfwBusinessObject& B = BO(u"Bulk");
    EXPECT_EQ(B.TableRecordCount(), 20000);
    // The form only records the statement for this table. It then reports no items, which is why
    // the "no records" message is expected although Zed Barn is in the table.
    ListForm(B)->LoadRows = false;
    ScriptedDialogs().Expect(dkMessage, u"Search of the table \"Bulk\" with the text: \"Zed\" returned no records");
    B.ExecuteIntelligentSearch(u"Zed");
    ScriptedDialogs().VerifyAllUsed();
    ASSERT_EQ(ListForm(B)->SQL.size(), 1u);
    EXPECT_EQ(ListForm(B)->SQL[0], "SELECT ID, Title FROM Bulk order by Title");
    EXPECT_EQ(ListForm(B)->SearchText, "Zed");
  }
  FreeBusObjList();
  // One row more than the 20000 above takes the table past the limit. The list is freed before and
  // rebuilt after, so the new object counts 20001 rows and gets a new form that loads rows again.
  Run(u"INSERT INTO Bulk (Title) VALUES ('Item z')");
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& B = BO(u"Bulk");
  EXPECT_EQ(B.TableRecordCount(), 20001);
  // The quote is matched as text, the condition goes before the ORDER BY, the one row is loaded.
  B.ExecuteIntelligentSearch(u"o'brien");
  TRecordingListForm* Form = ListForm(B);
  ASSERT_EQ(Form->SQL.size(), 1u);
  EXPECT_EQ(Form->SQL[0],
            "SELECT ID, Title FROM Bulk  WHERE UPPER(\"Title\") LIKE UPPER('%o''brien%') ORDER BY  Title");
  EXPECT_EQ(Form->Loaded.size(), 1u);
  // O'Brien Farm was the first row inserted, so it has identity 1. UPPER on both sides lets the
  // small letters of the search text match it.
  EXPECT_EQ(B.ID(), 1);
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(U8(Form->Caption()), "RECORD Search: Bulk ... searching on \"o'brien\"");
  // A text in no row.
  ScriptedDialogs().Expect(dkMessage, u"Search returned no records ...");
  B.ExecuteIntelligentSearch(u"Nowhere");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(B.ID(), 1);
}

TEST_F(BOSearchTest, TheNameColumnComesFromTheOrderBy) {
  // A case without Field expects an exception, and one without Statement checks just the column
  // name. Sheds has no Title column, so the first case compares the text of the statement and
  // expects no rows from it.
  struct TCase {
    const char16_t* Script;
    const char* Field;  // nullptr: raises
    const char* Statement;
  } Cases[] = {
      {u"SELECT ID, Title FROM Sheds ORDER BY TITLE", "Title",
       "SELECT ID, Title FROM Sheds  WHERE UPPER(\"Title\") LIKE UPPER('%x%') ORDER BY  TITLE"},
      {u"SELECT ID, Name AS FullName FROM Sheds WHERE ID > 0 order by fullname", "FullName",
       "SELECT ID, Name AS FullName FROM Sheds WHERE ID > 0  AND UPPER(\"FullName\") LIKE UPPER('%x%') ORDER BY  "
       "fullname"},
      {u"SELECT ID, Name FROM Sheds ORDER BY Name", "Name", nullptr},
      {u"SELECT ID, Name FROM Sheds", nullptr, nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(U8(C.Script));
    BusObjList().CreateBOsFromDB();
    TfwBusinessObject& B = BO(u"Sheds");
    B.SetListScript(C.Script);
    if (C.Field == nullptr) {
      // The exception is caught by hand because its text is compared, which EXPECT_THROW would not
      // do.
      try {
        B.NameColumnSearch(u"x");
        ADD_FAILURE() << "no exception";
      } catch (const std::exception& E) {
        EXPECT_EQ(std::string(E.what()),
                  "Business-Object \"Sheds\" does not include a \"Name\", \"FullName\" or \"Title\" field in its "
                  "\"ListScript\"\rCannot complete search.\rPlease ask your administrator to update the "
                  "ListScript to include this field.");
      }
    } else {
      // The column comes back in the spelling of the select list, "Title" for TITLE and "FullName"
      // for fullname, while the ORDER BY keeps what the script says. A script that already has a
      // WHERE gets the condition with AND.
      EXPECT_EQ(U8(B.ListScriptNameField()), C.Field);
      if (C.Statement) {
        ScriptedDialogs().Expect(dkMessage, u"Search returned no records ...");
        B.NameColumnSearch(u"x");
        ScriptedDialogs().VerifyAllUsed();
        ASSERT_EQ(ListForm(B)->SQL.size(), 1u);
        EXPECT_EQ(ListForm(B)->SQL[0], C.Statement);
      }
    }
    FreeBusObjList();
  }
}

TEST_F(BOSearchTest, AnEmptyNameSearchAsksAndMayBeCancelled) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& B = BO(u"Sheds");
  // An empty search text first brings the input box. Leaving that empty too leads to the question,
  // which quotes the 5 rows of Sheds.
  ScriptedDialogs().Expect(dkInput, u"Enter Text:").Value = u"";
  ScriptedDialogs()
      .Expect(dkMessage, u"No Search Text Entered! \r\n5 records in this table ... may be slow.\r\nAre you sure you "
                         u"want to continue?")
      .Result = mrNo;
  B.NameColumnSearch(u"");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "Cancelled");
  // After the refusal no statement has reached the form, so the slow query was not started.
  EXPECT_TRUE(ListForm(B)->SQL.empty());
  // The text typed into the box is searched.
  ScriptedDialogs().Expect(dkInput, u"Enter Text:").Value = u"east";
  B.NameColumnSearch(u"");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(B.ID(), 3);
}

TEST_F(BOSearchTest, PickingHidesOpenDuringTheModalRunAndRestoresIt) {
  BusObjList().CreateBOsFromDB();
  TfwBusinessObject& B = BO(u"Sheds");
  TRecordingListForm* Form = ListForm(B);
  // The form is shown beforehand so that WasVisible below can prove that picking hides it before
  // the modal run.
  Form->Show();
  Form->ChooseInModal = 3;
  EXPECT_EQ(B.PickID(), 3);
  ASSERT_EQ(Form->ModalRuns.size(), 1u);
  EXPECT_FALSE(Form->ModalRuns[0].OpenVisible);
  EXPECT_FALSE(Form->ModalRuns[0].HasDblClick);
  EXPECT_FALSE(Form->ModalRuns[0].WasVisible);
  EXPECT_EQ(Form->SQL, std::vector<std::string>{"SELECT ID, Name FROM Sheds ORDER BY Name"});
  EXPECT_TRUE(Form->OpenVisible);
  EXPECT_TRUE(static_cast<bool>(Form->DblClick));
  // A failing modal run restores them too.
  Form->RaiseInModal = true;
  // The error of the modal run reaches the caller, and by then the Open button and the
  // double-click handler must be back; otherwise the form would stay crippled for the next
  // ordinary search.
  EXPECT_THROW(B.PickID(), std::exception);
  EXPECT_TRUE(Form->OpenVisible);
  EXPECT_TRUE(static_cast<bool>(Form->DblClick));
}

}  // namespace
}  // namespace kvr::test
