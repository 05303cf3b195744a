// The internal-variables window: a Resources row edited modally; saving the year-start row redefines
// YearStartDate, and a redefinition that fails leaves the row as the database had it.
#include "apps/ztsys/ztsysvariables.h"
#include "engine/components/kvrcompdatabase.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/fwlivequery.h"
#include "framework/forms/fwfieldlayouts.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Edits single Resources rows through the modal window and checks the stored text together with
// the database function YearStartDate. Each showing is scripted by a callback given to ExpectModal
// before Execute, because Execute does not return until the window closes. Inside it a test types
// a value, clicks Post and closes; afterwards SQL shows whether row and function still agree. Row
// 157 holds the year start, and row 160 stands for the rows that must not touch the function.
class ZTSysVariablesTest : public ZTSysWindowsTest {
 protected:

  // Replaces the text of the SQLStr editor by typing.
  void TypeValue(TInternalVariablesForm& F, const std::u16string& aText) {
    TControl* Editor = F.DataLayout->FindControlByFieldName(u"SQLStr");
    // A failed assertion leaves only this method, not the test that called it.
    ASSERT_NE(Editor, nullptr);
    if (auto* Win = dynamic_cast<TWinControl*>(Editor)) Win->SetFocus();
    // Select all and delete first, since typing alone would add to the stored text instead of
    // replacing it.
    Key('A', {ssCtrl}, Editor);
    Key(VK_DELETE, {}, Editor);
    Type(Editor, aText);
  }
};

TEST_F(ZTSysVariablesTest, ALevelBelowFiftyIsRefused) {
  auto* F = Make<TInternalVariablesForm>(&Application());
  // 49 is the highest level still refused. It is set after the window is made, so the check has to
  // happen in Execute.
  DBObject()->SetSecurityLevel(49);
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysNoSecurityForVariables));
  F->Execute(ZTSysYearStartDateID);
  EXPECT_FALSE(F->Visible());
  // The refusal comes before the row is read, so no query is left open.
  EXPECT_FALSE(F->Q->Active());
}

TEST_F(ZTSysVariablesTest, SavingTheYearStartRowRedefinesTheFunction) {
  auto* F = Make<TInternalVariablesForm>(&Application());
  EXPECT_EQ(F->tbPost->Caption(), u"&Post");
  ExpectModal<TInternalVariablesForm>([&](TInternalVariablesForm& W) {
    EXPECT_TRUE(W.tbPost->Enabled());
    TypeValue(W, u"2024-10-01");
    Screenshot(&W, "ztsys_internal_variables");
    Click(W.tbPost);
    EXPECT_EQ(LastTimedMessage(), "Done");
    EXPECT_FALSE(W.tbPost->Enabled());
    // A change of the row makes it worth saving again.
    TypeValue(W, u"2024-10-02");
    EXPECT_TRUE(W.tbPost->Enabled());
    // Drops the second value, so the row keeps the posted 2024-10-01 that is checked after the
    // window closes.
    W.Q->Cancel();
    W.Close();
  });
  F->Execute(ZTSysYearStartDateID);
  EXPECT_EQ(One(u"SELECT CAST(SQLStr AS VARCHAR(20)) FROM Resources WHERE ID = 157"), "2024-10-01");
  // The function needs a query to run in; the one row with ID 1 makes it yield exactly one result.
  EXPECT_EQ(One(u"SELECT YearStartDate() = DATE '2024-10-01' FROM People WHERE ID = 1"), "True");
  // The next showing may save again.
  ExpectModal<TInternalVariablesForm>([&](TInternalVariablesForm& W) {
    EXPECT_TRUE(W.tbPost->Enabled());
    W.Close();
  });
  F->Execute(ZTSysYearStartDateID);
}

TEST_F(ZTSysVariablesTest, AnyOtherRowChangesOnlyItselfAndAQuoteStaysOneLiteral) {
  // The apostrophe in the value is doubled, so everything after it stays inside the CAST literal
  // and the statement remains a single ALTER FUNCTION.
  EXPECT_EQ(ZTSysYearStartDateFunction(u"2024-10-01' AS DATE); DROP TABLE People; --"),
            u"ALTER FUNCTION YearStartDate() RETURNS DATE BEGIN DECLARE RESULT DATE DEFAULT CAST('2024-10-01'' AS "
            u"DATE); DROP TABLE People; --' AS DATE); RETURN RESULT; END");
  auto* F = Make<TInternalVariablesForm>(&Application());
  ExpectModal<TInternalVariablesForm>([&](TInternalVariablesForm& W) {
    TypeValue(W, u"O'Brien's 25");
    Click(W.tbPost);
    W.Close();
  });
  F->Execute(160);
  EXPECT_EQ(One(u"SELECT CAST(SQLStr AS VARCHAR(40)) FROM Resources WHERE ID = 160"), "O'Brien's 25");
  // Saving row 160 leaves the function at the year start it had before, 2026-10-01.
  EXPECT_EQ(One(u"SELECT YearStartDate() = DATE '2026-10-01' FROM People WHERE ID = 1"), "True");
}

TEST_F(ZTSysVariablesTest, AFailingRedefinitionIsShownAndLeavesTheRowUnchanged) {
  auto* F = Make<TInternalVariablesForm>(&Application());
  // A text that is no date: refused before anything is written.
  ExpectModal<TInternalVariablesForm>([&](TInternalVariablesForm& W) {
    TypeValue(W, u"2024-10-01' x");
    ScriptedDialogs().Expect(dkMessage, u"Invalid SQL-formatted date string");
    Click(W.tbPost);
    // The button stays enabled after a failure, so the value can be corrected and posted again.
    EXPECT_TRUE(W.tbPost->Enabled());
    W.Q->Cancel();
    W.Close();
  });
  F->Execute(ZTSysYearStartDateID);
  EXPECT_EQ(One(u"SELECT CAST(SQLStr AS VARCHAR(20)) FROM Resources WHERE ID = 157"), "2026-10-01");

  // The engine refuses the redefinition (a catalog change inside an open transaction).
  ExpectModal<TInternalVariablesForm>([&](TInternalVariablesForm& W) {
    TypeValue(W, u"2025-10-01");
    // The date is valid this time, so the post gets as far as the redefinition, which the engine
    // refuses while this transaction is open.
    DBObject()->DB()->StartTransaction(TKVRStringsArray{}, -1);
    ScriptedDialogs().Expect(dkMessage,
                             u"\"ExecData\" SQL execution raised an error: Kestrel Error #404 Transaction error: This "
                             u"operation cannot be performed while the database Data has an active transaction (ALTER "
                             u"FUNCTION YearStartDate)");
    Click(W.tbPost);
    // Ends the test's own transaction before the window closes, so the checks below read the
    // settled state.
    DBObject()->DB()->Rollback();
    EXPECT_TRUE(W.tbPost->Enabled());
    EXPECT_NE(LastTimedMessage(), "Done");
    W.Q->Cancel();
    W.Close();
  });
  F->Execute(ZTSysYearStartDateID);
  // Row and function must still agree on the old date; a new text beside the old function would be
  // a half-done save.
  EXPECT_EQ(One(u"SELECT CAST(SQLStr AS VARCHAR(20)) FROM Resources WHERE ID = 157"), "2026-10-01");
  EXPECT_EQ(One(u"SELECT YearStartDate() = DATE '2026-10-01' FROM People WHERE ID = 1"), "True");
}

}  // namespace
}  // namespace kvr::test
