// CI records over the Farmers sample: a record's first CI made at once through the live query's
// command, amending the only CI, choosing among three, and the cancel; the question, the pick list
// and the memo as the user sees them. Questions are answered by the scripted dialogs, the pick list by
// a stand-in list window.
#include "engine/base/kvrstredit.h"
#include "framework/data/fwlivequery.h"
#include "framework/data/uDB.h"
#include "framework/dialogs/fwglobaldialogs.h"
#include "framework/dialogs/fwsearchlists.h"
#include "framework/dialogs/uFrameworkDialogs.h"
#include "framework/model/fwbolist.h"
#include "framework/model/fwbusinessobject.h"
#include "framework/model/fwcirecords.h"
#include "platform/component/cmpclock.h"
#include "platform/component/cmpregistry.h"
#include "platform/data/dbtypes.h"
#include "platform/rtl/rtlformat.h"
#include "platform/ui/uiextctrls.h"
#include "tests/framework/model/fw_farmersfixture.h"
#include "tests/framework/model/fw_recordingwindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kvr::test {
namespace {

// Runs the adding of CI records from the command down to the table rows. The fixture builds the
// sample's objects and keeps the CIS object; NewCI puts existing CIs in by plain SQL. Dialog
// answers are scripted before the call that opens the dialogs, because AddCIRecord does not return
// until they are closed. Afterwards the tests compare the state of the CIS object with what the
// table holds.
class TCIPickListStandIn : public TForm, public IfwListForm {
 public:
  explicit TCIPickListStandIn(TComponent* AOwner) : TForm(AOwner) {}
  void SetSettingsName(const std::u16string&) override {}
};

// Searches depth first, because the list may sit inside panels at any depth of the form. Gives the
// first list found, or null if there is none.
TfwSearchableIDCheckList* PickListOn(TWinControl* Parent) {
  for (int32_t I = 0; I < Parent->ControlCount(); ++I) {
    TControl* Child = Parent->Controls(I);
    if (auto* List = dynamic_cast<TfwSearchableIDCheckList*>(Child)) return List;
    if (auto* Win = dynamic_cast<TWinControl*>(Child))
      if (TfwSearchableIDCheckList* Found = PickListOn(Win)) return Found;
  }
  return nullptr;
}

class CIRecordsTest : public FarmersDBTest {
 protected:
  void SetUp() override {
    FarmersDBTest::SetUp();
    RegisterRecordingEditWindows();
    RegisterClass(fwBaseListFormClass, [](TComponent* O) { return std::make_unique<TCIPickListStandIn>(O); });
    ConnectFarmers(50);
    BusObjList().CreateBOsFromDB();
    CIS = BusObjByName(u"CIS");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use CIS without
    // checking it.
    ASSERT_NE(CIS, nullptr);
  }
  void TearDown() override {
    FarmersDBTest::TearDown();
    UnregisterAllClasses();
  }
  // Bypasses the code under test, so it asks no question and writes only these columns. aName
  // fills both Name and FullName.
  static int32_t NewCI(std::u16string_view aLinkTable, int32_t aLinkID, std::u16string_view aName,
                       std::u16string_view aMemo) {
    Run(u"INSERT INTO CIS (LinkTable, LinkID, Name, FullName, InitialMemo) VALUES (" + QuoteString(aLinkTable, u'\'') +
        u", " + IntToStr(aLinkID) + u", " + QuoteString(aName, u'\'') + u", " + QuoteString(aName, u'\'') + u", " +
        QuoteString(aMemo, u'\'') + u")");
    // The highest ID is the row just inserted, as IDs ascend and nothing else inserts in between.
    return std::stoi(Rows(u"SELECT MAX(ID) FROM CIS")[0]);
  }
  // The choice of an existing CI: checks the question and picks aPick.
  void AnswerChoice(const std::u16string& aQuestion, int32_t aPick) {
    // Captures by value because the handler runs only when the dialog opens, after this method has
    // returned.
    ExpectModal<TfwRadioGroupForm>([this, aQuestion, aPick](TfwRadioGroupForm& F) {
      EXPECT_EQ(F.Caption(), u"Please pick one of the following");
      EXPECT_EQ(F.SelectedItem(), 0);
      TStrings& Items = F.RadioGroup->Items();
      EXPECT_EQ(Items.Count(), 3);
      // With a wrong count the expectation above already fails; this keeps the reads within the
      // list.
      if (Items.Count() == 3) {
        EXPECT_EQ(Items.Strings(0), aQuestion);
        EXPECT_EQ(Items.Strings(1), SfwCreateNewCI);
        EXPECT_EQ(Items.Strings(2), SfwExitWithoutCI);
      }
      F.SetSelectedItem(aPick);
      // Enabled here so that the click takes effect however the form treats a selection made in
      // code.
      F.btnOK->SetEnabled(true);
      Click(F.btnOK);
    });
  }
  // The part that amending appends to the old memo: "Seen in May" is followed by this header on
  // its own line and then the new text. The date comes from the same Clock() the program uses.
  static std::string Amendment(const std::string& aMemo) {
    return "\rAMENDED /EDITED by Test User. " + U8(DateToStr(Clock().Now())) + "\r" + aMemo;
  }
  TfwBusinessObject* CIS = nullptr;
};

TEST_F(CIRecordsTest, ARecordWithoutCIsGetsOneAtOnce) {
  TfwBusinessObject* Farmers = BusObjByName(u"Farmers");
  ASSERT_NE(Farmers, nullptr);
  Farmers->SetID(farmers::Anna);
  Farmers->Dataset()->AddCIClick(nullptr);
  // With no CI on the record there is nothing to choose, so no dialog may appear.
  EXPECT_TRUE(ScriptedDialogs().Records().empty());
  EXPECT_EQ(LastTimedMessage(), "Adding new CI records ...");
  const std::vector<std::string> Made =
      Rows(u"SELECT ID, LinkTable, LinkID, Name, InitialMemo, StaffNotifyingID, StaffResponsibleID FROM CIS");
  ASSERT_EQ(Made.size(), 1u);
  // The ID is generated, so it is cut from the row, up to the first '|', and used in the
  // comparisons below.
  const std::string NewID = Made[0].substr(0, Made[0].find('|'));
  EXPECT_EQ(Made[0], NewID + "|Farmers|1|Anna Berg|Issue with Farmers 1|1|1");
  EXPECT_EQ(Rows(u"SELECT LinkTable, ChangeType, StatusID, LinkID FROM EditHistory WHERE LinkTable = 'CIS'"),
            std::vector<std::string>{"CIS|Ins|-1|" + NewID});
  EXPECT_EQ(CIS->ID(), std::stoi(NewID));
  EXPECT_EQ(CIS->Parent(), nullptr);
  // A new CI is already posted at this point, whereas an amended one is left in edit.
  EXPECT_EQ(CIS->State(), dsBrowse);

  // An empty caption is the record's display name.
  AddCIRecord(*CIS, u"Crops", farmers::Wheat, u"", u"Rust");
  EXPECT_EQ(Rows(u"SELECT Name, InitialMemo FROM CIS WHERE LinkTable = 'Crops'"),
            std::vector<std::string>{"Wheat|Rust"});
}

TEST_F(CIRecordsTest, TheOnlyCIOfARecordIsAmendedOrANewOneMade) {
  // The table name is written in lower case on purpose of the check: this CI must still count as
  // one of the "Farmers" record.
  const int32_t Leak = NewCI(u"farmers", farmers::Bram, u"Leaking roof", u"Seen in May");
  // Belongs to Anna. If it were counted for Bram, the question would be the one that gives a
  // number of CIs.
  NewCI(u"Farmers", farmers::Anna, u"Other record", u"Not this one");
  const std::u16string Question = u"One or more CIs already exist for this \"Farmers\" record, AMEND one of them?";

  AnswerChoice(Question, 0);
  // With a single CI, choosing to amend goes straight to it and opens no pick list.
  AddCIRecord(*CIS, u"Farmers", farmers::Bram, u"Bram Cole", u"Issue with Farmers 2");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(CIS->ID(), Leak);
  EXPECT_EQ(CIS->State(), dsEdit);
  EXPECT_EQ(U8(CIS->FieldByName(u"InitialMemo")->AsString()), "Seen in May" + Amendment("Issue with Farmers 2"));
  // The amendment reaches the table only with this Post; until then it exists only in the edited
  // row.
  CIS->Post();
  EXPECT_EQ(Rows(u"SELECT InitialMemo FROM CIS WHERE ID = " + IntToStr(Leak)),
            std::vector<std::string>{"Seen in May" + Amendment("Issue with Farmers 2")});

  // Choice 1 makes a new CI beside the old one, whose memo must keep just the single amendment.
  AnswerChoice(Question, 1);
  AddCIRecord(*CIS, u"Farmers", farmers::Bram, u"Bram Cole", u"Second issue");
  EXPECT_EQ(Rows(u"SELECT Name, InitialMemo FROM CIS WHERE LinkID = 2 ORDER BY ID"),
            (std::vector<std::string>{"Leaking roof|Seen in May" + Amendment("Issue with Farmers 2"),
                                      "Bram Cole|Second issue"}));
}

TEST_F(CIRecordsTest, WithThreeCIsTheUserPicksWhichToAmend) {
  const int32_t Fence = NewCI(u"Farmers", farmers::Cara, u"Fence", u"Broken");
  const int32_t Well = NewCI(u"Farmers", farmers::Cara, u"Well", u"Dry");
  const int32_t Gate = NewCI(u"Farmers", farmers::Cara, u"Gate", u"Stuck");
  // Has Cara's ID but another table, so it must be missing from both the count of 3 and the list.
  NewCI(u"Crops", farmers::Cara, u"Not this record", u"");
  AnswerChoice(u"3 CI(s) already exist for this \"Farmers\" record, pick on of these to add an AMENDMENT?", 0);
  // Scripted after the question because the list opens second, once amending has been chosen.
  ExpectModal<TCIPickListStandIn>([&](TCIPickListStandIn& F) {
    EXPECT_EQ(F.Caption(), SfwCIsToPickFrom);
    TfwSearchableIDCheckList* List = PickListOn(&F);
    ASSERT_NE(List, nullptr);
    // The empty choice first, then the record's three CIs.
    std::vector<int32_t> Shown;
    for (int32_t I = 0; I < List->Count(); ++I) Shown.push_back(List->RowID(I));
    EXPECT_EQ(Shown, (std::vector<int32_t>{-1, Fence, Well, Gate}));
    List->SetID(Well);
    F.SetModalResult(mrOk);
  });
  AddCIRecord(*CIS, u"Farmers", farmers::Cara, u"Cara Diaz", u"Pump it");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(CIS->ID(), Well);
  EXPECT_EQ(U8(CIS->FieldByName(u"InitialMemo")->AsString()), "Dry" + Amendment("Pump it"));
  // Drops the unsaved amendment, so that no edit is pending when the fixture is torn down.
  CIS->Cancel();
}

TEST_F(CIRecordsTest, ExitWithoutCreatingChangesNothing) {
  const int32_t Leak = NewCI(u"Farmers", farmers::Bram, u"Leaking roof", u"Seen in May");
  AnswerChoice(u"One or more CIs already exist for this \"Farmers\" record, AMEND one of them?", 2);
  AddCIRecord(*CIS, u"Farmers", farmers::Bram, u"Bram Cole", u"Issue with Farmers 2");
  ScriptedDialogs().VerifyAllUsed();
  EXPECT_EQ(LastTimedMessage(), "Cancelled ...");
  EXPECT_EQ(Rows(u"SELECT ID, InitialMemo FROM CIS"), std::vector<std::string>{std::to_string(Leak) + "|Seen in May"});
  // After the cancel the CIS dataset has not been opened at all.
  EXPECT_FALSE(CIS->Active());
  // Without the CIS business object the command reports that it could not run.
  FreeBusObjList();
  // This variant takes no CIS object as an argument, so it can be called after the objects have
  // been freed, when the fixture's CIS pointer may no longer be used.
  EXPECT_FALSE(AddCIRecordOfCISObject(u"Farmers", farmers::Bram, u"Bram Cole", u"x"));
}

}  // namespace
}  // namespace kvr::test
