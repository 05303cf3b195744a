// The search-parameter window over the Farmers sample: one input per distinct prompt in the kind order,
// typed text kept inside its literal, the true/false choice, the close box, the current user without a
// window, malformed and badly named prompts, the answers the query records, and the bounded steps
// away from an overlapping window.
#include <string>
#include <vector>

#include "framework/controls/fwcombobox.h"
#include "framework/data/fwquery.h"
#include "framework/data/fwtokens.h"
#include "framework/model/fwbolist.h"
#include "framework/shell/fwsearchparamsform.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/editors/uieditors.h"
#include "platform/ui/layout/uilayout.h"
#include "platform/ui/uiapplication.h"
#include "platform/ui/uidatectrls.h"
#include "platform/ui/uidialogs.h"
#include "platform/ui/uiextctrls.h"
#include "platform/ui/uiforms.h"
#include "platform/ui/uistdctrls.h"
#include "tests/framework/dialogs/fwtestsupport.h"
#include "tests/framework/model/fw_farmersfixture.h"

namespace kvr::test {
namespace {

using namespace farmers;

// Each test queues its script with ExpectModal first and then calls Execute, which opens the
// window and runs the script before it returns. Checks inside the lambda therefore see the open
// window, and checks after Execute see what the search left behind.
class SearchParamsTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    ConnectFarmers(60);
    InstallTokenServices();
    BusObjList().CreateBOsFromDB();
    InstallSearchParamsForm();
    // The form is taken only after the services and business objects are in place. The tests
    // borrow this pointer and do not free it.
    Form = TfwWHERESQLParsingForm::Global();
  }
  void TearDown() override {
    // A default set of hooks replaces the current one before the base fixture closes the database,
    // so nothing set for this test is called afterwards.
    TokenHooks() = TfwTokenHooks();
    FarmersDBTest::TearDown();
  }
  // The names of the built inputs in the order they stand in the window.
  static std::vector<std::string> InputNames(TfwWHERESQLParsingForm& F) {
    std::vector<std::string> Names;
    for (int32_t I = 0; I < F.ComponentCount(); ++I) {
      auto* C = dynamic_cast<TControl*>(F.Components(I));
      // The button and the layout control belong to the form as well, so they are passed over
      // before the kinds are compared.
      if (C == nullptr || C == F.SearchButton || C == static_cast<TControl*>(F.LayoutControl)) continue;
      // Only these four kinds count as inputs; another component, such as a label, is left out
      // without failing the test.
      if (dynamic_cast<TTextEdit*>(C) || dynamic_cast<TfwComboBox*>(C) || dynamic_cast<TRadioGroup*>(C) ||
          dynamic_cast<TDateEdit*>(C))
        Names.push_back(U8(C->Name()));
    }
    return Names;
  }
  TfwWHERESQLParsingForm* Form = nullptr;
};

TEST_F(SearchParamsTest, TypedTextFillsEveryTokenOfItsNameInsideTheLiteral) {
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    // Two tokens share the name, yet one input is built and its answer goes into both places.
    EXPECT_EQ(InputNames(F), (std::vector<std::string>{"Name"}));
    EXPECT_EQ(F.Height(), 180);
    auto* Edit = dynamic_cast<TTextEdit*>(F.InputFor(u"[STR", u"Name"));
    ASSERT_NE(Edit, nullptr);
    Type(Edit, u"O'Brien");
    Screenshot(&F, "searchparams_text");
    Click(F.SearchButton);
  });
  const std::u16string Result = Form->Execute(
      u"SELECT * FROM Farmers WHERE UPPER(Name) LIKE UPPER('%[STR Name]%') OR Name = '[STR Name]'",
      u"Farmers");
  // Both tokens stand between quotes, so no quotes are added and only the apostrophe is doubled:
  // O'Brien becomes O''Brien, with the percent signs left around it. The answer ends in three
  // blanks, which the other expected texts carry too.
  EXPECT_EQ(U8(Result),
            "SELECT * FROM Farmers WHERE UPPER(Name) LIKE UPPER('%O''Brien%') OR Name = 'O''Brien'   ");
  EXPECT_EQ(U8(Form->Caption()), "Database Search Form: Farmers");
  // Names are recorded for each token and not for each input, hence two entries for one edit.
  EXPECT_EQ(Form->LatestParamsNames(), (std::vector<std::u16string>{u"Text Search", u"Text Search"}));
}

TEST_F(SearchParamsTest, TextOutsideALiteralGoesInAsALiteralOfItsOwn) {
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    Type(F.InputFor(u"[STR", u""), u"x' OR 1=1 --");
    Click(F.SearchButton);
  });
  // The token has no quotes around it, so the answer brings its own. With the inner apostrophe
  // doubled, everything typed stays one string value, including the OR and the dashes.
  EXPECT_EQ(U8(Form->Execute(u"SELECT * FROM Farmers WHERE Name = [STR ]", u"")),
            "SELECT * FROM Farmers WHERE Name = 'x'' OR 1=1 --'   ");
}

TEST_F(SearchParamsTest, EmptyPromptsTakeTheKindsDefaultNamesAndTheChoiceItsValue) {
  // Pick is the index of the radio item: 0 stands for true and 1 for false.
  struct TCase {
    int32_t Pick;
    const char* Expected;
  };
  // The false case comes first on purpose of the check on ItemIndex below: the second window must
  // open at 0 again although 1 was picked in the first.
  for (const TCase& C : {TCase{1, "A = false AND B = 'hi'   "}, TCase{0, "A = true AND B = 'hi'   "}}) {
    SCOPED_TRACE(C.Expected);
    ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
      // The text prompt comes before the choice although the statement names them the other way
      // round.
      EXPECT_EQ(InputNames(F), (std::vector<std::string>{"EnterText", "TrueOrFalse"}));
      auto* Choice = dynamic_cast<TRadioGroup*>(F.InputFor(u"[BOOL", u" "));
      ASSERT_NE(Choice, nullptr);
      EXPECT_EQ(Choice->ItemIndex(), 0);
      if (C.Pick == 1) {
        // The second item is clicked a little inside its left edge and at half its height, as a
        // user would do it, instead of setting ItemIndex.
        const TRect R = Choice->ItemRect(1);
        ClickAt(Choice, TPoint{R.Left + 8, (R.Top + R.Bottom) / 2});
      }
      Type(F.InputFor(u"[STR", u""), u"hi");
      Click(F.SearchButton);
    });
    EXPECT_EQ(U8(Form->Execute(u"A = [BOOL ] AND B = '[STR ]'", u"")), C.Expected);
  }
  // A later search without a choice shows none left over.
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    EXPECT_EQ(InputNames(F), (std::vector<std::string>{"Amount"}));
    EXPECT_EQ(F.InputFor(u"[BOOL", u" "), nullptr);
    // Letters are refused by the number input.
    Type(F.InputFor(u"[NUM", u"Amount"), u"4x2");
    Click(F.SearchButton);
  });
  // The x is dropped while typing, so 4x2 leaves 42, and a number goes in without quotes.
  EXPECT_EQ(U8(Form->Execute(u"A > [NUM Amount]", u"")), "A > 42   ");
  // The list holds this search alone; the entries of the two earlier searches are gone.
  EXPECT_EQ(Form->LatestParamsNames(), (std::vector<std::u16string>{u"Number Search"}));
}

TEST_F(SearchParamsTest, TheCurrentUserAloneShowsNoWindow) {
  // No modal run is expected: one would fail the harness.
  EXPECT_EQ(U8(Form->Execute(u"WHERE AuthorID = [CurrentUser]", u"")),
            "WHERE AuthorID = " + std::to_string(TestUser) + "   ");
  // The user counts as an answer even though nobody typed it, so a description of the search can
  // mention it.
  EXPECT_EQ(Form->LatestParamsNames(), (std::vector<std::u16string>{u"for Current User"}));
}

TEST_F(SearchParamsTest, TheCloseBoxAnswersEmptyAndKeepsTheAnswers) {
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    Type(F.InputFor(u"[STR", u"Name"), u"abc");
    Click(F.SearchButton);
  });
  // This search must succeed first, or there would be no earlier answer for the closed window to
  // preserve.
  ASSERT_FALSE(Form->Execute(u"'[STR Name]'", u"").empty());
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    Type(F.InputFor(u"[STR", u"Other"), u"zzz");
    F.Close();
  });
  EXPECT_EQ(U8(Form->Execute(u"'[STR Other]'", u"")), "");
  // The typed zzz is thrown away with the window, and the value of the search before it remains.
  EXPECT_EQ(Form->LatestParamsValues(), (std::vector<std::u16string>{u"abc"}));
}

TEST_F(SearchParamsTest, InputsFollowTheKindOrderAndBadNamesAreCleaned) {
  // The look-up prompt finds its statement through this row, whose Name matches the prompt, so the
  // row has to exist before Execute.
  Run(u"INSERT INTO Resources (Name, Description, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) "
      u"VALUES ('Farm Types', 'List', 1, 7, 0, 1, 'SELECT Name, ID FROM Farmers ORDER BY Name')");
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    // Blanks are removed to make a component name, so Farm Types becomes FarmTypes. The second
    // prompt of that name is of another kind and needs its own input, which gets the suffix 1.
    EXPECT_EQ(InputNames(F),
              (std::vector<std::string>{"FarmersStatus", "ComponentID", "FarmTypes", "MinDatePicker",
                                        "MaxDatePicker", "Word", "Count", "Crops", "FarmTypes1", "Flag"}));
    // The input is asked for by the prompt's own name, blank included, and not by the cleaned one.
    // The blank after LU keeps this kind apart from LUTypes, LUStatus and LUSTR.
    auto* Picker = dynamic_cast<TfwComboBox*>(F.InputFor(u"[LU ", u"Farm Types"));
    ASSERT_NE(Picker, nullptr);
    EXPECT_EQ(U8(Picker->Text()), "Anna Berg");
    Click(F.SearchButton);
  });
  const std::u16string Result = Form->Execute(
      u"[LUTypes ComponentID, Resources] [BOOL Flag] [LU Farm Types] [BO Crops] [NUM Count] [STR Word] "
      u"[MaxDate] [MinDate] [LUStatus Farmers] '[LUSTR Farm Types]'",
      u"");
  // Chart (10) first of the components by name, true by default, Anna (1) first by name, Barley (2)
  // first of the crops by name.
  EXPECT_EQ(U8(Result.substr(0, 12)), "10 true 1 2 ");
  // Neither look-up token may survive in the result, the quoted one included.
  EXPECT_EQ(Result.find(u"Farm Types"), std::u16string::npos);
}

TEST_F(SearchParamsTest, AMalformedTypesPromptIsToldWhileTheOthersAreBuilt) {
  // The message has to be queued before Execute, because it appears while the prompts are being
  // read. The prompt below gives a field but no comma and table.
  ScriptedDialogs().Expect(dkMessage,
                           u"SQL not correctly formated for \"Types\" look-up list\rSQL should be in "
                           u"the format: [LUTypes <linkfield>, <linktable>]");
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    EXPECT_EQ(InputNames(F), (std::vector<std::string>{"Name"}));
    Click(F.SearchButton);
  });
  Form->Execute(u"[LUTypes OnlyAField] '[STR Name]'", u"");
  // Without this a missing message would go unnoticed, since the result of Execute is not looked
  // at.
  ScriptedDialogs().VerifyAllUsed();
}

TEST_F(SearchParamsTest, ATokenWithoutItsBracketStaysAsWritten) {
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    EXPECT_EQ(InputNames(F), (std::vector<std::string>{"A"}));
    Type(F.InputFor(u"[STR", u"A"), u"v");
    Click(F.SearchButton);
  });
  // The unclosed token gets no input and keeps its own trailing blank, so four blanks follow the
  // B: that one and the usual three.
  EXPECT_EQ(U8(Form->Execute(u"'[STR A]' [STR B ", u"")), "'v' [STR B    ");
}

TEST_F(SearchParamsTest, TheQueryDescribesTheAnswersGiven) {
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    Type(F.InputFor(u"[STR", u"Name"), u"abc");
    Click(F.SearchButton);
  });
  TfwQuery Q(nullptr);
  // The query opens the same search window, so the script queued above answers it.
  const std::u16string SQL =
      Q.ReplaceParams(u"SELECT * FROM Farmers WHERE Name = '[STR Name]' AND ID = [CurrentUser]");
  EXPECT_EQ(U8(SQL), "SELECT * FROM Farmers WHERE Name = 'abc' AND ID = " + std::to_string(TestUser) + "   ");
  // A typed answer is described as name and quoted value, the current user by its name alone, each
  // followed by a blank.
  EXPECT_EQ(U8(Q.ParamsDescription()), "Text Search = \"abc\" for Current User ");
}

TEST_F(SearchParamsTest, SteppingAwayFromAnOverlappingWindowIsBounded) {
  auto* Cover = Make<TForm>(&Application());
  // The cover is larger than the screen, so no step can bring the search window clear of it and
  // only the bounds can end the stepping.
  Cover->SetBounds(0, 0, 4000, 4000);
  Cover->Show();
  // A window that keeps coming to the front whenever the search window is activated.
  Form->OnActivate = [Cover](TObject*) {
    Cover->Hide();
    Cover->Show();
  };
  ExpectModal<TfwWHERESQLParsingForm>([&](TfwWHERESQLParsingForm& F) {
    // Still covered: the steps ended at the edge of the screen, not behind it.
    EXPECT_TRUE(F.OverlapsForegroundWindow());
    EXPECT_GE(F.Left(), 0);
    EXPECT_GE(F.Top(), 0);
    Click(F.SearchButton);
  });
  Form->Execute(u"'[STR Name]'", u"");
  // At least one step proves that the overlap was noticed; the upper limit proves that the
  // stepping gives up.
  EXPECT_GT(Form->MovesMade, 0);
  EXPECT_LE(Form->MovesMade, fwSearchFormMaxMoves);
  // It stopped where one more step would leave the screen.
  EXPECT_LT(Form->Top(), 100);
  // The handler holds a plain pointer to the cover, so it is removed before the shared form can be
  // activated again.
  Form->OnActivate = {};
}

}  // namespace
}  // namespace kvr::test
