// The merge windows: two ticked rows handed, in list order, to the database's merge procedure.
#include "apps/ztsys/ztsysmerge.h"
#include "framework/controls/fwcombobox.h"
#include "framework/controls/uToolbars.h"
#include "framework/dialogs/fwsearchlists.h"
#include "platform/ui/uitoolbar.h"
#include "tests/apps/ztsys/ztsys_rapidentry_fixture.h"

#include <gtest/gtest.h>

namespace kvr::test {
namespace {

// Tests the two windows that merge duplicate societies and people. Tick selects rows by clicking
// their check boxes, tbMergeSelected asks its question, and the outcome is read from the tables
// and from what Shown still lists. List order decides the result: the first ticked row is kept and
// the second merged into it. The people window has an additional step, as its list stays empty
// until a society is picked and fetched.
class ZTSysMergeTest : public ZTSysWindowsTest {
 protected:
  // Ticks the shown rows whose texts are given, by clicking their boxes.
  void Tick(TfwSearchableCheckListForm& F, std::initializer_list<std::u16string_view> aTexts) {
    TfwSearchableIDCheckList* List = F.SearchableCheckList;
    for (std::u16string_view Text : aTexts) {
      // -1 stands for not found, and the search stops at the first row with the text. A text that
      // is not listed fails the assertion before a click could land on a wrong place.
      int32_t Row = -1;
      for (int32_t I = 0; I < List->Count() && Row < 0; ++I)
        if (List->ItemText(I) == Text) Row = I;
      ASSERT_GE(Row, 0) << U8(Text);
      ClickAt(List, CheckBoxPoint(List, Row));
    }
  }
  // Rows without a positive ID are left out, so the result holds just the records that can be
  // merged.
  static std::vector<std::string> Shown(TfwSearchableCheckListForm& F) {
    std::vector<std::string> Texts;
    for (int32_t I = 0; I < F.SearchableCheckList->Count(); ++I)
      if (F.SearchableCheckList->RowID(I) > 0) Texts.push_back(U8(F.SearchableCheckList->ItemText(I)));
    return Texts;
  }
};

TEST_F(ZTSysMergeTest, TwoTickedSocietiesMergeInListOrderAfterTheQuestion) {
  auto* F = Make<TMergeDuplicateSocietiesForm>(&Application());
  F->Show();
  EXPECT_EQ(F->Caption(), ZTSysMergeSocietiesCaption);
  EXPECT_EQ(Shown(*F), (std::vector<std::string>{"Hilltop", "Riverside"}));

  // One row ticked: the message, nothing merged.
  Tick(*F, {u"Riverside"});
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysPickTwoSocieties));
  Click(F->tbMergeSelected);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Societies"), "2");

  // Two ticked, answered No: nothing merged.
  Tick(*F, {u"Hilltop"});
  const std::u16string Question = FormatValues(ZTSysMergeSocietiesQuestion, u"Hilltop, Riverside");
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrNo;
  Click(F->tbMergeSelected);
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Societies"), "2");
  Screenshot(F, "ztsys_merge_societies");

  // Yes: Hilltop (2), first in the list, keeps the rows of Riverside (1).
  ScriptedDialogs().Expect(dkMessage, Question).Result = mrYes;
  Click(F->tbMergeSelected);
  EXPECT_EQ(Rows(u"SELECT ID, Name FROM Societies"), std::vector<std::string>{"2|Hilltop"});
  // The three are Ama and Kofi, who came over from Riverside, and Esi, who was in Hilltop already.
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM People WHERE SocietiesID = 2"), "3");
  EXPECT_EQ(LastTimedMessage(), "Done");
  EXPECT_EQ(Shown(*F), std::vector<std::string>{"Hilltop"});
}

TEST_F(ZTSysMergeTest, AFailingMergeShowsItsErrorAndIsNotReportedDone) {
  // Without the procedure the merge call fails in the database itself, after the user has said
  // Yes.
  Run(u"DROP PROCEDURE MergeSocieties");
  auto* F = Make<TMergeDuplicateSocietiesForm>(&Application());
  F->Show();
  Tick(*F, {u"Hilltop", u"Riverside"});
  ScriptedDialogs().Expect(dkMessage, FormatValues(ZTSysMergeSocietiesQuestion, u"Hilltop, Riverside")).Result = mrYes;
  // The script runner shows the engine's error; the window adds no "Done".
  ScriptedDialogs().Expect(dkMessage,
                           u"Exec Script caused error: Kestrel Error #700 An error was found in the script at line 1 "
                           u"and column 20 (The procedure MergeSocieties does not exist in the schema Default) \r"
                           u"Running SQL: \r SCRIPT BEGIN CALL MergeSocieties(2, 1); END ");
  Click(F->tbMergeSelected);
  EXPECT_NE(LastTimedMessage(), "Done");
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM Societies"), "2");
}

TEST_F(ZTSysMergeTest, PeopleAreListedOnlyOnceTheirSocietyIsFetched) {
  auto* F = Make<TMergeDuplicatePeopleForm>(&Application());
  F->Show();
  // The %d is still unfilled at this point, as the statement needs the society's ID before it can
  // run. That is why the list starts empty and Fetch without a society just shows its message.
  EXPECT_EQ(F->TempSQLStr, u"SELECT FullName AS Name, ID FROM People WHERE SocietiesID = %d ORDER BY FullName");
  EXPECT_EQ(F->SearchableCheckList->Count(), 0);
  ScriptedDialogs().Expect(dkMessage, std::u16string(ZTSysPickSocietyFirst));
  Click(F->tbFetch);
  EXPECT_EQ(F->SearchableCheckList->Count(), 0);

  F->SocietiesLookup->SetID(1);
  Click(F->tbFetch);
  EXPECT_EQ(Shown(*F), (std::vector<std::string>{"Ama Mensah", "Kofi Boateng"}));
  Tick(*F, {u"Ama Mensah", u"Kofi Boateng"});
  Screenshot(F, "ztsys_merge_people");
  ScriptedDialogs()
      .Expect(dkMessage, FormatValues(ZTSysMergePeopleQuestion, u"Ama Mensah, Kofi Boateng"))
      .Result = mrYes;
  Click(F->tbMergeSelected);
  EXPECT_EQ(LastTimedMessage(), "Done");
  // Ama (2), first in the list, is kept; Kofi's field moved to her.
  EXPECT_EQ(Rows(u"SELECT ID FROM People WHERE ID IN (2, 3)"), std::vector<std::string>{"2"});
  EXPECT_EQ(One(u"SELECT COUNT(*) FROM FarmFields WHERE FarmersID = 2"), "2");
  EXPECT_EQ(Shown(*F), std::vector<std::string>{"Ama Mensah"});
  // Another society lists only its own people.
  F->SocietiesLookup->SetID(2);
  Click(F->tbFetch);
  EXPECT_EQ(Shown(*F), std::vector<std::string>{"Esi Owusu"});
}

}  // namespace
}  // namespace kvr::test
