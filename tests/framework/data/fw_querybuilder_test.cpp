// The query builder: the SELECT texts of chosen tables, fields, joins and conditions (checked exactly
// and run on the engine), and the dialog driven by clicks and typing, run into its grid, answering its
// text on OK and nothing on Cancel.
#include "framework/data/fwquerybuilder.h"

#include "platform/rtl/rtlvarconv.h"
#include "platform/rtl/rtlvariant.h"
#include "platform/ui/grid/uigrid.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/data/fw_qbfixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr::test {
namespace {


// Gives the first row whose text is exactly this one, case included, or -1, which callers must
// check before using it as a row.
int32_t RowOf(TStrings& Items, const std::u16string& Text) {
  for (int32_t I = 0; I < Items.Count(); ++I) {
    if (Items.Strings(I) == Text) return I;
  }
  return -1;
}

// Root owns the engine and its data set, while dialogs are made with the Main form as owner.
// Engine is shared between test and dialog, so what a dialog runs can be read through ResultRows.
class QueryBuilderTest : public QueryBuilderFixture {
 protected:
  void SetUp() override {
    QueryBuilderFixture::SetUp();
    Engine = Make<TfqbKVREngine>(Root.get());
    Engine->SetDatabase(D1);
    Main = Application().CreateForm<TForm>();
  }
  // The rows of the open result, fields joined by '|'.
  std::vector<std::string> ResultRows() {
    // Moves the cursor of the shared data set and leaves it past the last row. A row of three
    // fields reads like "13|3|0".
    std::vector<std::string> Rows;
    TDataSet& Result = *Engine->ResultDataSet();
    for (Result.First(); !Result.Eof(); Result.Next()) {
      std::string Row;
      for (int32_t I = 0; I < Result.FieldCount(); ++I) Row += (I > 0 ? "|" : "") + U8(Result.Fields(I)->AsString());
      Rows.push_back(Row);
    }
    return Rows;
  }
  // Clicks the box as a user would, which toggles it. An item that was already ticked would be
  // unticked and fail the last assertion. A failed ASSERT leaves only this helper; the calling
  // test goes on.
  void Tick(TCheckListBox* List, const std::u16string& Item) {
    ASSERT_NE(List, nullptr);
    const int32_t Row = RowOf(List->Items(), Item);
    ASSERT_GE(Row, 0) << U8(Item);
    ClickAt(List, CheckBoxPoint(List, Row));
    ASSERT_TRUE(List->Checked(Row)) << U8(Item);
  }
  // Selects the row directly, without opening the drop-down list.
  void Pick(TComboBox* Box, const std::u16string& Item) {
    const int32_t Row = RowOf(Box->Items(), Item);
    ASSERT_GE(Row, 0) << U8(Item);
    Box->SetItemIndex(Row);
  }

  TfqbKVREngine* Engine = nullptr;
  TForm* Main = nullptr;
};

struct TBuildCase {
  const char* Name;
  // Filled in the order tables, fields, joins, condition and sort field.
  TfqbQuery Query;
  const char* SQL;
  // The rows the SQL gives on the fixture's database; none to skip the run.
  std::vector<std::string> Rows;
};

TEST_F(QueryBuilderTest, SelectTextsAreExactAndRun) {
  // Used in both orders below: the left join names Orders first although FROM starts with
  // Customers, and the ON clause keeps the order of the join.
  const TfqbFieldRef CustomerID{u"Customers", u"ID"}, OrderCustomer{u"Orders", u"CustomerID"};
  // A condition of blanks gives no WHERE. An unjoined table multiplies the rows: three customers
  // with the one order 13 give three names. When a join's tables are both in FROM already, it
  // moves into WHERE and the typed condition is put in parentheses, so an OR inside it could not
  // swallow the join. There only order 10 has an x above 0 that equals its customer's ID, 1. In
  // names, double and single quotes are both doubled.
  const TBuildCase Cases[] = {
      {"two tables joined, two fields, a condition",
       {{u"Customers", u"Orders"},
        {{u"Customers", u"Name"}, {u"Orders", u"OrderNo"}},
        {{CustomerID, OrderCustomer, jkInner}},
        u"x > 1",
        {}},
       "SELECT \"Customers\".\"Name\", \"Orders\".\"OrderNo\"\r\n"
       "FROM \"Customers\" INNER JOIN \"Orders\" ON \"Customers\".\"ID\" = \"Orders\".\"CustomerID\"\r\n"
       "WHERE x > 1",
       {"Ada|11", "Grace|12"}},
      {"no field ticked selects all, ordered",
       {{u"Orders"}, {}, {}, u"  ", {u"Orders", u"x"}},
       "SELECT *\r\nFROM \"Orders\"\r\nORDER BY \"Orders\".\"x\"",
       {"13|3|0", "10|1|1", "11|1|5", "12|2|7"}},
      {"a left join brings in the table not yet there",
       {{u"Customers", u"Orders"},
        {{u"Customers", u"Name"}, {u"Orders", u"x"}},
        {{OrderCustomer, CustomerID, jkLeftOuter}},
        u"",
        {u"Orders", u"x"}},
       "SELECT \"Customers\".\"Name\", \"Orders\".\"x\"\r\n"
       "FROM \"Customers\" LEFT OUTER JOIN \"Orders\" ON \"Orders\".\"CustomerID\" = \"Customers\".\"ID\"\r\n"
       "ORDER BY \"Orders\".\"x\"",
       {"Edsger|0", "Ada|1", "Ada|5", "Grace|7"}},
      {"every field of one table",
       {{u"Customers"}, {{u"Customers", u"*"}}, {}, u"ID = 2", {}},
       "SELECT \"Customers\".*\r\nFROM \"Customers\"\r\nWHERE ID = 2",
       {"2|Grace|Arlington"}},
      {"an unjoined table follows after a comma",
       {{u"Customers", u"Orders"}, {{u"Customers", u"Name"}}, {}, u"Orders.OrderNo = 13", {}},
       "SELECT \"Customers\".\"Name\"\r\nFROM \"Customers\", \"Orders\"\r\nWHERE Orders.OrderNo = 13",
       {"Ada", "Grace", "Edsger"}},
      {"a second join of tables already there is a condition",
       {{u"Customers", u"Orders"},
        {{u"Orders", u"OrderNo"}},
        {{CustomerID, OrderCustomer, jkInner}, {{u"Customers", u"ID"}, {u"Orders", u"x"}, jkInner}},
        u"x > 0",
        {}},
       "SELECT \"Orders\".\"OrderNo\"\r\n"
       "FROM \"Customers\" INNER JOIN \"Orders\" ON \"Customers\".\"ID\" = \"Orders\".\"CustomerID\"\r\n"
       "WHERE (x > 0) AND (\"Customers\".\"ID\" = \"Orders\".\"x\")",
       {"10"}},
      {"names with quotes and blanks",
       {{u"My \"Odd\" Table"}, {{u"My \"Odd\" Table", u"Its 'A'"}}, {}, u"", {}},
       "SELECT \"My \"\"Odd\"\" Table\".\"Its ''A''\"\r\nFROM \"My \"\"Odd\"\" Table\"",
       {}},
      {"no table", {}, "", {}},
  };
  for (const TBuildCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::u16string SQL = BuildSelectSQL(Case.Query);
    EXPECT_EQ(U8(SQL), Case.SQL);
    // Cases without rows are checked as text only; the oddly named table does not exist in D1, and
    // no table gives no statement.
    if (Case.Rows.empty()) continue;
    // Setting the text closes the result of the case before, so the Open below runs the new
    // statement.
    Engine->SetSQL(SQL);
    Engine->ResultDataSet()->Open();
    EXPECT_EQ(ResultRows(), Case.Rows);
  }
}

TEST_F(QueryBuilderTest, TheDialogBuildsJoinsByClicksRunsAndAnswersItsTextOnOK) {
  auto* Dialog = Make<TfqbDialog>(Main, *Engine);
  // The table list is filled as soon as the dialog is made, before it is shown.
  EXPECT_EQ(Lines(Dialog->TableList()->Items()), (std::vector<std::string>{"Customers", "Orders"}));
  const std::string Expected =
      "SELECT \"Customers\".\"Name\", \"Orders\".\"OrderNo\"\r\n"
      "FROM \"Customers\" INNER JOIN \"Orders\" ON \"Customers\".\"ID\" = \"Orders\".\"CustomerID\"\r\n"
      "WHERE x > 1\r\n"
      "ORDER BY \"Orders\".\"OrderNo\"";
  // Only registers what to do: the steps run once Execute below shows the dialog, so they come
  // before the call.
  ExpectModal<TfqbDialog>([&](TfqbDialog& D) {
    Tick(D.TableList(), u"Customers");
    Tick(D.TableList(), u"Orders");
    // A field list exists only for a ticked table, so the tables are ticked before their fields.
    EXPECT_EQ(Lines(D.FieldList(u"Customers")->Items()), (std::vector<std::string>{"*", "ID", "Name", "City"}));
    Tick(D.FieldList(u"Customers"), u"Name");
    Tick(D.FieldList(u"Orders"), u"OrderNo");
    // The join boxes offer the fields of both ticked tables, whether ticked or not, but leave out
    // the wildcard, which cannot be joined on.
    EXPECT_EQ(Lines(D.JoinLeft()->Items()),
              (std::vector<std::string>{"Customers.ID", "Customers.Name", "Customers.City", "Orders.OrderNo",
                                        "Orders.CustomerID", "Orders.x"}));
    Pick(D.JoinLeft(), u"Customers.ID");
    Pick(D.JoinRight(), u"Orders.CustomerID");
    Click(D.AddJoinButton());
    EXPECT_EQ(Lines(D.JoinList()->Items()), (std::vector<std::string>{"Customers.ID INNER JOIN Orders.CustomerID"}));
    Type(D.WhereEdit(), u"x > 1");
    Pick(D.OrderByBox(), u"Orders.OrderNo");
    EXPECT_EQ(U8(D.SQL()), Expected);
    Click(D.RunButton());
    EXPECT_TRUE(Engine->ResultDataSet()->Active());
    TGridTableView& View = D.ResultGrid()->View();
    ASSERT_EQ(View.ColumnCount(), 2);
    // The condition x > 1 leaves orders 11 and 12. Sorted by OrderNo, Ada's 11 comes first and
    // Grace's 12 second, which the two cells below confirm.
    ASSERT_EQ(View.RecordCount(), 2);
    EXPECT_EQ(U8(VarToStr(View.Value(0, *View.Columns(0)))), "Ada");
    EXPECT_EQ(U8(VarToStr(View.Value(1, *View.Columns(1)))), "12");
    Screenshot(&D, "query-builder");
    Click(D.OKButton());
  });
  EXPECT_EQ(U8(Dialog->Execute()), Expected);
  Dialog->Free();
}

// The engine's identifiers hold blanks, hyphens and parentheses but no double quote (a name with one
// is checked as text above).
TEST_F(QueryBuilderTest, AQuotedTableNameRunsAndCancelAnswersNothing) {
  // Created before the dialog is made, because that is when the dialog reads the table list.
  Run(*D1, u"CREATE TABLE \"Order Lines (2026)\" (\"Line - No\" INTEGER)");
  Run(*D1, u"INSERT INTO \"Order Lines (2026)\" VALUES (42)");
  auto* Dialog = Make<TfqbDialog>(Main, *Engine);
  const std::u16string Odd = u"Order Lines (2026)";
  ExpectModal<TfqbDialog>([&](TfqbDialog& D) {
    Tick(D.TableList(), Odd);
    Tick(D.FieldList(Odd), u"Line - No");
    EXPECT_EQ(U8(D.SQL()), "SELECT \"Order Lines (2026)\".\"Line - No\"\r\nFROM \"Order Lines (2026)\"");
    Click(D.RunButton());
    // The dialog ran the statement on the shared engine, so the test reads the same open result.
    EXPECT_EQ(ResultRows(), (std::vector<std::string>{"42"}));
    // Unticking the table takes it and its fields out of the text.
    ClickAt(D.TableList(), CheckBoxPoint(D.TableList(), RowOf(D.TableList()->Items(), Odd)));
    // Unticking the table removes its field list, so a pointer to it must not be kept. With no
    // table left the text is empty rather than a bare SELECT.
    EXPECT_EQ(D.FieldList(Odd), nullptr);
    EXPECT_EQ(U8(D.SQL()), "");
    Tick(D.TableList(), u"Orders");
    // Orders has no field ticked, which selects all of them, and nothing of the earlier table
    // remains.
    EXPECT_EQ(U8(D.SQL()), "SELECT *\r\nFROM \"Orders\"");
    Click(D.CancelButton());
  });
  // The dialog held a complete statement when it was cancelled, so the empty answer comes from
  // Cancel and not from a lack of text.
  EXPECT_EQ(U8(Dialog->Execute()), "");
  Dialog->Free();
}

TEST_F(QueryBuilderTest, AFailedRunShowsTheEngineMessage) {
  auto* Dialog = Make<TfqbDialog>(Main, *Engine);
  Tick(Dialog->TableList(), u"Orders");
  Dialog->Show();
  Application().ProcessMessages();
  // The text is taken as typed; the unknown column comes to light only when the engine runs it.
  Type(Dialog->WhereEdit(), u"NoSuchColumn = 1");
  // The message is the engine's: taken from the same SQL run directly.
  std::u16string Expected;
  try {
    Engine->SetSQL(Dialog->SQL());
    Engine->ResultDataSet()->Open();
  } catch (const Exception& E) {
    Expected = E.Message();
  }
  // Makes sure the statement really failed, as an empty expected message would prove nothing.
  ASSERT_FALSE(Expected.empty());
  // Has to be scripted before the click, because the dialog catches the error and shows it during
  // the click.
  ScriptedDialogs().Expect(dkMessage, Expected);
  Click(Dialog->RunButton());
  ScriptedDialogs().VerifyAllUsed();
  // The failed run leaves the data set closed, so no earlier rows can pass for its result.
  EXPECT_FALSE(Engine->ResultDataSet()->Active());
  Dialog->Free();
}

}  // namespace
}  // namespace kvr::test
