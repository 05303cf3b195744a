// The Status and Types caches over the framework's databases: no cache before the main window or a
// refresh before the connection, the full and filtered lists with and without a Color column, the
// lookups (an unknown name answers -1), the duplicate warning above level 80, the items' texts and
// statements, and the Types query's near-duplicate warning.
#include "framework/data/fwconstraints.h"
#include "framework/dialogs/uFrameworkFunctions.h"
#include "framework/model/fwstatustypes.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbfields.h"
#include "platform/rtl/rtlformat.h"
#include "platform/rtl/rtlutf.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uiforms.h"
#include "tests/framework/data/fw_dbfixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Exercises two caches that load on first use, belong to the application's main form and answer
// lookups from memory. A test fills the tables, makes a main form and then calls gStatusList or
// gTypesList, which loads the rows as they are at that moment. Later table edits stay unseen until
// a refresh or until the cache is freed and made again. The order therefore matters: rows,
// columns, security level and expected dialogs must be in place before the first call. The
// remaining tests use single items, the registered query classes and the unit start and end
// functions without a cache.
class StatusTypesTest : public FrameworkDBTest {
 protected:
  void SetUp() override {
    FrameworkDBTest::SetUp();
    ConnectLocal();
    DBObject()->SetAuthorID(1);
    // Level 50 lies below the limit of 80 for the duplicate warning, so tests whose rows share a
    // full name load without a dialog unless they raise the level.
    DBObject()->SetSecurityLevel(50);
    DBObject()->SetSecurityValid(true);
  }
  void TearDown() override {
    // The form goes first, while the connection of the base fixture still stands, and takes any
    // cache with it.
    FreeMainForm();
    FrameworkDBTest::TearDown();
  }
  void MakeMainForm() {
    // The caches need a main form as their owner, so this must run before gStatusList or
    // gTypesList is called.
    MainForm = Make<TForm>(&Application());
    Application().SetMainForm(MainForm);
  }
  // Frees the main form and with it the caches it owns.
  void FreeMainForm() {
    // Tests may have freed the form already or never made one, and TearDown calls this in either
    // case.
    if (MainForm == nullptr) return;
    // The application lets go of the form before it is freed, so it does not keep a pointer to a
    // dead object.
    Application().SetMainForm(nullptr);
    MainForm->Free();
    MainForm = nullptr;
  }
  // Statuses of Farmers and Crops, one retired and two sharing a full name.
  static void AddStatuses(bool aWithColor) {
    if (aWithColor) Run(u"ALTER TABLE Status ADD COLUMN Color INTEGER");
    const std::u16string Color = aWithColor ? u", Color" : u"";
    // Without the colour column this gives an empty text, so one INSERT serves both table shapes:
    // the column list and the values shrink together.
    auto Value = [aWithColor](const char16_t* aColor) { return aWithColor ? std::u16string(u", ") + aColor : u""; };
    // The order of these rows counts. The tests number them from a base ID as 1 Open, 2 Closed, 3
    // Sown, 4 Gone and 5 the Crops row named Open, whose full name repeats that of row 1.
    Run(u"INSERT INTO Status (Name, LogicalOrder, LinkTable, FullName, \"Current\"" + Color + u") VALUES " +
        u"('Open', 1, 'Farmers', 'Farmers Open', TRUE" + Value(u"0") + u"), " +
        u"('Closed', 2, 'Farmers', 'Farmers Closed', TRUE" + Value(u"255") + u"), " +
        u"('Sown', 1, 'Crops', 'Crops Sown', TRUE" + Value(u"NULL") + u"), " +
        u"('Gone', 3, 'Farmers', 'Farmers Gone', FALSE" + Value(u"7") + u"), " +
        u"('Open', 4, 'Crops', 'Farmers Open', TRUE" + Value(u"9") + u")");
  }
  static std::vector<std::string> Entries(const TStringList& aList) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < aList.Count(); ++I) Result.push_back(U8(aList.Strings(I)));
    return Result;
  }
  TForm* MainForm = nullptr;
};

TEST_F(StatusTypesTest, NoCacheBeforeTheMainFormAndNoRefreshBeforeTheConnection) {
  // With no main form there is no owner to give the cache, so both accessors must raise their own
  // message instead of returning a list.
  for (bool Status : {true, false}) {
    try {
      if (Status)
        gStatusList();
      else
        gTypesList();
      ADD_FAILURE() << "made without a main form";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), Status ? SfwStatusListBeforeMainForm : SfwTypesListBeforeMainForm);
    }
  }
  EXPECT_FALSE(StatusListExists());
  EXPECT_FALSE(TypesListExists());

  MakeMainForm();
  TfwStatusList& StatusList = gStatusList();
  TfwTypesList& TypesList = gTypesList();
  // A second call returns the same object, which shows that the accessor makes the cache once and
  // then hands it out.
  EXPECT_EQ(&gStatusList(), &StatusList);
  EXPECT_EQ(StatusList.Owner(), MainForm);
  EXPECT_EQ(TypesList.Owner(), MainForm);
  // Both caches are loaded by now, so the errors below come from Refresh itself and not from a
  // first load.
  DBObject()->Disconnect();
  try {
    StatusList.Refresh();
    ADD_FAILURE() << "status refresh while not connected";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), SfwStatusQNotConnected);
  }
  try {
    TypesList.Refresh();
    ADD_FAILURE() << "types refresh while not connected";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), SfwTypesQNotConnected);
  }
  // A first load that fails leaves no cache behind.
  TypesList.Free();
  EXPECT_FALSE(TypesListExists());
  // The database is still disconnected, so making the cache again fails during its first load. The
  // check after it shows that the half-made cache is not kept for the next caller. The TypesList
  // reference is dead from the Free above onwards.
  EXPECT_THROW(gTypesList(), Exception);
  EXPECT_FALSE(TypesListExists());
  // The main form frees its caches, and they are forgotten.
  FreeMainForm();
  EXPECT_FALSE(StatusListExists());
}

TEST_F(StatusTypesTest, StatusListsAndLookupsWithAndWithoutAColorColumn) {
  for (bool WithColor : {false, true}) {
    SCOPED_TRACE(WithColor ? "with Color" : "without Color");
    // The second pass must drop the first cache, because the presence of the Color column is found
    // when a list loads. Deleting the old rows keeps the count at four in both passes.
    if (WithColor) {
      FreeMainForm();
      Run(u"DELETE FROM Status");
    }
    AddStatuses(WithColor);
    std::vector<std::u16string> Trace;
    // The sink has to be in place before the first gStatusList call, since that call does the load
    // whose trace line is checked. It refers to a local vector, so the previous sink is put back
    // before the pass ends.
    TfwTraceSink Previous = SetDebugTraceSink([&](const std::u16string& Line) { Trace.push_back(Line); });
    MakeMainForm();
    TfwStatusList& List = gStatusList();
    SetDebugTraceSink(std::move(Previous));
    EXPECT_EQ(List.IncludeColor(), WithColor);
    // Five rows less the retired one give four. This is an ASSERT because the code below reads
    // entries 2 and 3 directly.
    ASSERT_EQ(List.FullList().Count(), 4);
    // "FullName=ID" in full-name order; the retired row is left out.
    const int32_t Base = List.LocateName(u"Crops Sown")->ID - 3;
    auto Id = [Base](int32_t N) { return std::to_string(Base + N); };
    // The two equal full names sort next to each other, but their order between themselves is not
    // assumed: the test takes the IDs from the attached items and merely requires them to differ.
    const TfwStatusItem* FirstOpen =
        static_cast<const TfwStatusItem*>(List.FullList().Objects(2));
    const TfwStatusItem* SecondOpen =
        static_cast<const TfwStatusItem*>(List.FullList().Objects(3));
    EXPECT_EQ(Entries(List.FullList()), (std::vector<std::string>{"Crops Sown=" + Id(3), "Farmers Closed=" + Id(2),
                                                                   "Farmers Open=" + std::to_string(FirstOpen->ID),
                                                                   "Farmers Open=" + std::to_string(SecondOpen->ID)}));
    EXPECT_NE(FirstOpen->ID, SecondOpen->ID);
    EXPECT_NE(std::find(Trace.begin(), Trace.end(),
                        u"TfwStatusList Global Status list class FillFullList completed, 4 records in the list"),
              Trace.end());

    // Lookups: the first of two equal names wins, letter case aside; an unknown name, the empty choice
    // included, is -1.
    EXPECT_EQ(List.IDByName(u"farmers OPEN"), FirstOpen->ID);
    EXPECT_EQ(List.IDByName(u"Nowhere"), -1);
    EXPECT_EQ(List.IDByName(fwEmptyChoice), -1);
    EXPECT_EQ(List.LocateName(u"Farmers Open"), FirstOpen);
    // Unlike IDByName, LocateName is strict about letter case, so this spelling finds nothing
    // although IDByName accepted a similar one above.
    EXPECT_EQ(List.LocateName(u"farmers open"), nullptr);
    EXPECT_EQ(List.NameByID(Base + 2), u"Farmers Closed");
    // Row 4 is the retired status. It exists in the table but not in the cache, so its ID answers
    // like an unknown one.
    EXPECT_EQ(List.NameByID(Base + 4), u"");
    EXPECT_EQ(List.NameByID(999999), u"");
    EXPECT_EQ(List.LocateID(999999), nullptr);

    // Colours: 0 and NULL give the default; the stored colour only from the column.
    EXPECT_EQ(List.ColorByID(Base + 1), fwDefaultStatusColor);
    EXPECT_EQ(List.ColorByID(Base + 3), fwDefaultStatusColor);
    // Row 2 stores 255 and row 5 stores 9, so they show their own colours once the column exists.
    // Rows 1 and 3 store 0 and NULL and keep the default in both passes.
    EXPECT_EQ(List.ColorByID(Base + 2), WithColor ? 255 : fwDefaultStatusColor);
    EXPECT_EQ(List.ColorByID(Base + 5), WithColor ? 9 : fwDefaultStatusColor);
    EXPECT_EQ(List.ColorByID(0), fwDefaultStatusColor);
    EXPECT_EQ(List.ColorByID(999999), fwDefaultStatusColor);

    // The filtered list holds the empty choice and the full names of exactly that table.
    List.SetLinkTable(u"Farmers");
    // "Farmers Open" appears once: the second row of that full name links to Crops, and the filter
    // goes by the link table, not by the start of the name.
    EXPECT_EQ(Entries(List.FilteredList()), (std::vector<std::string>{"     ", "Farmers Closed", "Farmers Open"}));
    List.SetLinkTable(u"farmers");
    // The table name is compared with its letter case. With no match, the list still holds the
    // empty choice, so it is not left empty.
    EXPECT_EQ(Entries(List.FilteredList()), (std::vector<std::string>{"     "}));
    List.SetLinkTable(u"Payroll");
    EXPECT_EQ(U8(List.LinkTable()), "Payroll");
    EXPECT_EQ(Entries(List.FilteredList()), (std::vector<std::string>{"     "}));

    // The cache sees table edits only after a refresh.
    Run(u"UPDATE Status SET \"Current\" = FALSE WHERE Name = 'Closed'");
    // The retired row is still counted because the list answers from memory.
    EXPECT_EQ(List.FullList().Count(), 4);
    List.Refresh();
    EXPECT_EQ(List.FullList().Count(), 3);
    EXPECT_EQ(List.IDByName(u"Farmers Closed"), -1);
  }
}

TEST_F(StatusTypesTest, DuplicateFullNamesAreWarnedAboutOnlyAboveLevel80) {
  AddStatuses(false);
  MakeMainForm();
  // The IDs are read in ascending order because the warning names them in that order.
  const std::vector<std::string> IDs = Rows(u"SELECT ID FROM Status WHERE FullName = 'Farmers Open' ORDER BY ID");
  ASSERT_EQ(IDs.size(), 2u);
  for (int32_t Level : {80, 81, 100}) {
    SCOPED_TRACE(Level);
    DBObject()->SetSecurityLevel(Level);
    // The limit itself is still silent: 80 gives no dialog, while 81 and 100 give one each.
    if (Level > 80) {
      std::u16string Warning = std::u16string(SfwDuplicateStatusNames) + u"FullName: Farmers Open,Count: 2,IDs: " +
                               Utf8ToUtf16(IDs[0]) + u", " + Utf8ToUtf16(IDs[1]) + u"\r\n";
      // The dialog must be expected before the load, since the warning comes up while the list is
      // being filled.
      ScriptedDialogs().Expect(dkMessage, Warning);
    }
    // The warning does not stop the load.
    EXPECT_EQ(gStatusList().FullList().Count(), 4);
    ScriptedDialogs().VerifyAllUsed();
    // Freeing the cache makes the next pass load again under its own level; a kept cache would not
    // repeat the check.
    gStatusList().Free();
  }
  EXPECT_EQ(ScriptedDialogs().Records().size(), 2u);
}

TEST_F(StatusTypesTest, TypesListsWithAndWithoutAColorColumn) {
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField, \"Current\") VALUES "
      u"('Clay', 'Farmers', 'SoilID', TRUE), ('Sand', 'Farmers', 'SoilID', TRUE), "
      u"('Bog', 'Farmers', 'SoilID', FALSE), ('Grid', 'Resources', 'ComponentID', TRUE), "
      u"('Clay', 'Crops', 'SoilID', TRUE)");
  // The retired type's ID is taken before any list exists, so it can be looked up even in the pass
  // where the list leaves it out.
  const int32_t Bog = std::stoi(Rows(u"SELECT ID FROM Types WHERE Name = 'Bog'").at(0));
  for (bool WithColor : {false, true}) {
    SCOPED_TRACE(WithColor ? "with Color" : "without Color");
    // The rows stay for the second pass and just the column is added, so any difference in the
    // lists comes from the column. Sand alone is given a colour; the others hold NULL.
    if (WithColor) {
      FreeMainForm();
      Run(u"ALTER TABLE Types ADD COLUMN Color INTEGER");
      Run(u"UPDATE Types SET Color = 4210752 WHERE Name = 'Sand'");
    }
    MakeMainForm();
    TfwTypesList& List = gTypesList();
    EXPECT_EQ(List.IncludeColor(), WithColor);
    // Names gives the part of an entry before "=". With the colour column the order is
    // Crops/SoilID Clay, then Farmers/SoilID Clay, Sand and zzz/Bog, then Resources/ComponentID
    // Grid. The prefix "zzz/" is part of the name the cache holds, so lookups by ID return it as
    // well.
    std::vector<std::string> Names;
    for (int32_t I = 0; I < List.FullList().Count(); ++I) Names.push_back(U8(List.FullList().Names(I)));
    // Ordered by table, field and name; the retired type is in only with the colour column, after the
    // current ones of its table and field.
    if (WithColor)
      EXPECT_EQ(Names, (std::vector<std::string>{"Clay", "Clay", "Sand", "zzz/Bog", "Grid"}));
    else
      EXPECT_EQ(Names, (std::vector<std::string>{"Clay", "Clay", "Sand", "Grid"}));
    EXPECT_EQ(U8(List.NameByID(Bog)), WithColor ? "zzz/Bog" : "");
    for (int32_t I = 0; I < List.FullList().Count(); ++I) {
      const auto* Item = static_cast<const TfwTypesItem*>(List.FullList().Objects(I));
      EXPECT_TRUE(Item->Populated);
      EXPECT_EQ(List.FullList().ValueFromIndex(I), IntToStr(Item->ID));
      // The conditional applies to the whole && expression: 4210752 is expected for Sand with the
      // column present, and the default for the other items and for the first pass.
      EXPECT_EQ(Item->Color, WithColor && Item->FullName == u"Sand" ? 4210752 : fwDefaultTypesColor)
          << U8(Item->FullName);
    }

    // The filtered list needs both link members.
    List.LinkTable = u"Farmers";
    // These are plain members, so setting them does not refill the list as SetLinkTable does for
    // statuses; FillFilteredList has to be called after both are set.
    List.LinkField.clear();
    try {
      List.FillFilteredList();
      ADD_FAILURE() << "filled without LinkField";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), SfwTypesListNoLink);
    }
    // The refused fill leaves no entries behind, not even the empty choice.
    EXPECT_EQ(List.FilteredList().Count(), 0);
    List.LinkField = u"SoilID";
    List.FillFilteredList();
    if (WithColor)
      EXPECT_EQ(Entries(List.FilteredList()), (std::vector<std::string>{"     ", "Clay", "Sand", "zzz/Bog"}));
    else
      EXPECT_EQ(Entries(List.FilteredList()), (std::vector<std::string>{"     ", "Clay", "Sand"}));

    // LocateName matches name, table and field exactly; IDByName ignores case and answers -1 for none.
    const TfwTypesItem* Clay = List.LocateName(u"Clay");
    // Clay exists for Crops too, and that row comes first in the full list. The current link
    // members decide, so the Farmers row must be the one found.
    ASSERT_NE(Clay, nullptr);
    EXPECT_EQ(U8(Clay->LinkTable), "Farmers");
    EXPECT_EQ(List.LocateName(u"clay"), nullptr);
    // Grid is in the full list but belongs to Resources and ComponentID, so it is not found while
    // the members name Farmers and SoilID.
    EXPECT_EQ(List.LocateName(u"Grid"), nullptr);
    List.LinkTable = u"Resources";
    List.LinkField = u"ComponentID";
    // Changing the members is enough for LocateName, which searches without a new
    // FillFilteredList.
    ASSERT_NE(List.LocateName(u"Grid"), nullptr);
    EXPECT_EQ(List.IDByName(u"GRID"), List.LocateName(u"Grid")->ID);
    EXPECT_EQ(List.IDByName(u"Peat"), -1);
    EXPECT_EQ(List.IDByName(fwEmptyChoice), -1);
  }
}

TEST_F(StatusTypesTest, ItemsDescribeThemselvesAndWriteStatementsThatRun) {
  Run(u"ALTER TABLE Status ADD COLUMN Color INTEGER");
  Run(u"ALTER TABLE Types ADD COLUMN Color INTEGER");
  // Items are plain values here, filled by hand with no cache or main form, so their texts depend
  // on nothing but these members.
  TfwStatusItem Status;
  Status.ID = 901;
  Status.LogicalOrder = 3;
  Status.StatusName = u"O'Brien's";
  Status.LinkTable = u"Farmers";
  Status.Color = 255;
  EXPECT_EQ(U8(Status.Details()), "901 O'Brien's (links to \"Farmers\") (color=\"255\")");
  // The statement doubles both quotes of the name, so O'Brien's is written as 'O''Brien''s', while
  // Details shows it unchanged.
  const std::u16string StatusSQL = Status.ReverseEngineerSQL();
  EXPECT_EQ(U8(StatusSQL),
            "INSERT INTO Status\r(ID, LogicalOrder, \"Name\", LinkTable, Color)\r VALUES\r"
            "(901, 3, 'O''Brien''s', 'Farmers', 255)\r!\r");
  TfwTypesItem Type;
  Type.ID = 902;
  Type.FullName = u"Clay";
  Type.LinkTable = u"Farmers";
  Type.LinkField = u"SoilID";
  Type.Color = 11984069;
  EXPECT_EQ(U8(Type.Details()), "902 Clay (links to \"Farmers\", \"SoilID\") (color=\"11984069\")");
  // The last "\r!\r" marks the end of the statement and is cut off before running, because Run is
  // given a single statement and not a script.
  const std::u16string TypeSQL = Type.ReverseEngineerSQL();
  // Each statement runs as the script runner reads it: the text before its "!" line.
  for (const std::u16string& SQL : {StatusSQL, TypeSQL}) Run(SQL.substr(0, SQL.rfind(u"\r!\r")));
  // The framework's tables generate their identities whatever the statement gives.
  EXPECT_EQ(Rows(u"SELECT LogicalOrder, Name, LinkTable, Color FROM Status"),
            (std::vector<std::string>{"3|O'Brien's|Farmers|255"}));
  // ID is left out of the comparison because the table numbers its own rows and need not keep 902.
  EXPECT_EQ(Rows(u"SELECT Name, LinkTable, LinkField, Color FROM Types"),
            (std::vector<std::string>{"Clay|Farmers|SoilID|11984069"}));

  // Clear puts back the starting values: ID -1, empty texts and not populated. The default colours
  // differ, 14670773 for a status and 0 for a type.
  Status.Clear();
  Type.Clear();
  EXPECT_EQ(U8(Status.Details()), "-1  (links to \"\") (color=\"14670773\")");
  EXPECT_EQ(U8(Type.Details()), "-1  (links to \"\", \"\") (color=\"0\")");
  EXPECT_FALSE(Status.Populated || Type.Populated);
}

TEST_F(StatusTypesTest, TheTypesQueryWarnsOfANearDuplicateName) {
  RegisterStatusTypesQueryClasses();
  Run(u"INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Grid', 'Resources', 'ComponentID'), "
      u"('Chart', 'Resources', 'ComponentID')");
  const std::string Grid = Rows(u"SELECT ID FROM Types WHERE Name = 'Grid'").at(0);
  const std::string Chart = Rows(u"SELECT ID FROM Types WHERE Name = 'Chart'").at(0);
  for (const char16_t* Class : {u"TStatusQ", u"TTypesQ"}) {
    auto Made = FindClass(Class);
    ASSERT_NE(Made, nullptr) << U8(Class);
    // The class is found by name and made through the registry, as a form would do it. The
    // application owns the query, but it is freed at the end of each pass.
    TComponent* Query = MakeComponent(*Made, &Application());
    auto* Q = dynamic_cast<TfwLinkTableQ*>(Query);
    ASSERT_NE(Q, nullptr);
    EXPECT_EQ(Q->ClassName(), Class);
    EXPECT_EQ(Q->TableName(), std::u16string(Class) == u"TStatusQ" ? u"Status" : u"Types");
    Query->Free();
  }
  TTypesQ Q(nullptr);
  Q.SetID(std::stoi(Chart));
  ASSERT_TRUE(Q.DataPresent());
  Q.Edit();
  // The message names the ID of the Grid row, the record that the new name comes close to. It must
  // be expected before the field is set, because the assignment brings up the warning, not the
  // Post.
  ScriptedDialogs().Expect(dkMessage,
                           u"Other records similar to this one exist in the table: \rTypes\rID" + Utf8ToUtf16(Grid) +
                               u"\r does this record duplicate another one already in the table?\r"
                               u"If so, do not enter this record, go to the other record & add data there.\r"
                               u"Or: Please change this field so it is unique.");
  // "grid" differs from "Grid" in letter case alone and still counts as a duplicate.
  Q.FieldByName(u"Name")->SetAsString(u"grid");
  ScriptedDialogs().VerifyAllUsed();
  // A name of its own raises no warning.
  Q.FieldByName(u"Name")->SetAsString(u"Charts");
  // The name was set again before this Post, so "Charts" is what reaches the table and "grid" is
  // never stored.
  Q.Post();
  EXPECT_EQ(Rows(u"SELECT Name FROM Types WHERE ID = " + Utf8ToUtf16(Chart)), (std::vector<std::string>{"Charts"}));
}

// Calls the start and end functions directly and checks the order of their trace lines: status
// comes before types both times, so the end does not reverse the start. The previous sink is
// restored before the comparison because this one refers to the local vector.
TEST_F(StatusTypesTest, TheUnitsTraceTheirStartAndEnd) {
  std::vector<std::u16string> Trace;
  TfwTraceSink Previous = SetDebugTraceSink([&](const std::u16string& Line) { Trace.push_back(Line); });
  StatusTypesInitialization();
  StatusTypesFinalization();
  SetDebugTraceSink(std::move(Previous));
  EXPECT_EQ(Trace, (std::vector<std::u16string>{u"uStatus Initialization", u"uTypes Initialization",
                                                u"uStatus Finalization", u"uTypes Finalization"}));
}

}  // namespace
}  // namespace kvr::test
